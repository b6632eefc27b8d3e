// Value edit dialog for bools: the parameter's FALSE and TRUE texts in a
// sorted list. OK leaves the chosen text in the caller's text.
#pragma once

#include "parvane/xpnode.h"
#include "templatedialog.h"

class QListWidget;

class CEditBoolDialog : public TemplateDialog {
  Q_OBJECT

 public:
  CEditBoolDialog(XString &text, CXpNode *node, QWidget *parent = nullptr);

  QListWidget *list() const;

 protected:
  void onOk() override;

 private:
  XString &text_;
};
