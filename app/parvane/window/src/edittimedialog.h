// Value edit dialog for date-times: the date and the time in two edits;
// focusing either opens the numeric dialog for that half. OK leaves
// "date time" in the caller's text.
#pragma once

#include "parvane/xpnode.h"
#include "templatedialog.h"

class QLineEdit;

class CEditTimeDialog : public TemplateDialog {
  Q_OBJECT

 public:
  CEditTimeDialog(XString &text, CXpNode *node, QWidget *parent = nullptr);

  QLineEdit *dateEdit() const;
  QLineEdit *timeEdit() const;

 protected:
  void onOk() override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Edits one half in the numeric dialog, the node's unit reading `unit`
  // meanwhile.
  void editHalf(QLineEdit *edit, const char16_t *unit);

  XString &text_;
  CXpNode *node_;
  bool busy_ = false;
};
