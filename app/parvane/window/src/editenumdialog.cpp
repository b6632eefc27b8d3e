/*
 * Lets the user choose an item of an enumeration parameter by its text. The constructor lists the
 * definition's items, selects the one matching the current value, and OK writes the selected text
 * into the caller's string, which must outlive the dialog.
 */
#include "editenumdialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "dialogtemplates.h"
#include "xpmsvc.h"

namespace {

// Items of the node's enumeration definition.
int64_t itemCount(const CXpNode *node) {
  const CXpNode *def = node->GetEnumDef();
  return def == nullptr ? 0 : def->GetChildCount();
}

// Highest index the list shows: a dynamic enumeration shows every item of
// its definition.
int64_t lastIndex(const CXpNode *node) {
  // The result is an inclusive index: a dynamic enumeration of four items gives 3, and an empty
  // one gives -1, so the fill loop adds nothing.
  switch (node->GetType()) {
    case XPT_ENUM:
      return node->GetEnumMax();
    case XPT_DENUM:
      return itemCount(node) - 1;
    default:
      return 0;
  }
}

// Built once, for the first node the program edits.
const DlgTemplateBuffer &enumTemplate(const CXpNode *node) {
  static DlgTemplateBuffer buffer;
  static const bool written = [&] {
    const int type = node == nullptr ? -1 : node->GetType();
    const bool isEnum = type == XPT_ENUM || type == XPT_DENUM;
    // A null node or one of another type asks for the height that belongs to last index 1.
    return WriteEditEnumTemplate(buffer, isEnum ? EnumListHeight(static_cast<int>(lastIndex(node))) : 1);
  }();
  (void)written;
  return buffer;
}

}  // namespace

CEditEnumDialog::CEditEnumDialog(XString &text, CXpNode *node, QWidget *parent)
    : TemplateDialog(enumTemplate(node), parent), text_(text) {
  if (!isBuilt() || node == nullptr) {
    return;
  }
  QListWidget *items = list();
  if (const CXpNode *def = node->GetEnumDef()) {
    // For other types that have a definition, the last index 0 lists just the first item.
    const int64_t last = node->GetType() == XPT_ENUM || node->GetType() == XPT_DENUM ? lastIndex(node) : 0;
    for (int64_t i = 0; i <= last; i++) {
      items->addItem(toQString(node->GetEnumItemText(def, i)));
    }
  }
  int64_t selected = 0;
  switch (node->GetType()) {
    case XPT_ENUM:
    case XPT_BOOL:
      selected = node->GetEnum();
      break;
    case XPT_DENUM:
      // A dynamic enumeration's value is not its row, so it has to be looked up. A value without
      // an item falls back to the first row.
      if (!node->FindDEnumItem(node->GetDEnum(), selected)) {
        selected = 0;
      }
      break;
    default:
      break;
  }
  items->setCurrentRow(static_cast<int>(selected));
  control<QLabel>(DlgId::kEnumName)->setText(toQString(node->GetDesc()));
  connect(control<QPushButton>(DlgId::kEnumClear), &QPushButton::clicked, this,
          [this] { list()->setCurrentRow(0); });
}

QListWidget *CEditEnumDialog::list() const { return control<QListWidget>(DlgId::kEnumList); }

void CEditEnumDialog::onOk() {
  const QListWidgetItem *item = list()->currentItem();
  // An empty list or a cleared selection gives the caller an empty text.
  text_ = item == nullptr ? XString() : toXString(item->text());
  accept();
}
