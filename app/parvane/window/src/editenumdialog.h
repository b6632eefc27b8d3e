// Value edit dialog for enumerations: the items of the parameter's
// enumeration in a list. OK leaves the chosen item's text in the caller's
// text. The layout comes from the first enumeration the program edits.
#pragma once

#include "parvane/xpnode.h"
#include "templatedialog.h"

class QListWidget;

class CEditEnumDialog : public TemplateDialog {
  Q_OBJECT

 public:
  CEditEnumDialog(XString &text, CXpNode *node, QWidget *parent = nullptr);

  QListWidget *list() const;

 protected:
  void onOk() override;

 private:
  XString &text_;
};
