// Value edit dialog for numbers, texts and durations: the value in an edit
// with the parameter's description, unit and limits. OK leaves the edit's
// text in the caller's text; the caller parses and writes it.
#pragma once

#include "parvane/xpnode.h"
#include "templatedialog.h"

class QLineEdit;

class CEditNumDialog : public TemplateDialog {
  Q_OBJECT

 public:
  CEditNumDialog(XString &text, CXpNode *node, QWidget *parent = nullptr);

  QLineEdit *edit() const;

 protected:
  void onOk() override;

 private:
  // Widens the dialog until the description and the limits show whole.
  void fitTexts();

  XString &text_;
};
