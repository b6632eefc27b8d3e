/*
 * Lets the user choose between the two texts of a bool parameter. The constructor fills the list
 * and selects the row of the current value, and OK writes the selected text through the reference
 * given by the caller, whose string must therefore outlive the dialog.
 */
#include "editbooldialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dialogtemplates.h"
#include "xpmsvc.h"

namespace {

const DlgTemplateBuffer &boolTemplate() {
  static DlgTemplateBuffer buffer;
  // The static initializer writes the template on the first call only; later dialogs share the
  // buffer.
  static const bool written = WriteEditBoolTemplate(buffer);
  (void)written;
  return buffer;
}

}  // namespace

CEditBoolDialog::CEditBoolDialog(XString &text, CXpNode *node, QWidget *parent)
    : TemplateDialog(boolTemplate(), parent), text_(text) {
  if (!isBuilt() || node == nullptr) {
    return;
  }
  list()->addItem(toQString(node->GetBoolText(false)));
  list()->addItem(toQString(node->GetBoolText(true)));
  // By index in the sorted list, as the value reads (0 or 1).
  list()->setCurrentRow(node->GetType() == XPT_BOOL && node->GetBool() ? 1 : 0);
  control<QLabel>(DlgId::kBoolName)->setText(toQString(node->GetDesc()));
  connect(control<QPushButton>(DlgId::kBoolClear), &QPushButton::clicked, this,
          [this] { list()->setCurrentRow(0); });
}

QListWidget *CEditBoolDialog::list() const { return control<QListWidget>(DlgId::kBoolList); }

void CEditBoolDialog::onOk() {
  const QListWidgetItem *item = list()->currentItem();
  // With no row selected the caller gets an empty text, and the dialog still closes as accepted.
  text_ = item == nullptr ? XString() : toXString(item->text());
  accept();
}
