#include "editnumdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogtemplates.h"
#include "xpmsvc.h"

namespace {

const DlgTemplateBuffer &numTemplate() {
  static DlgTemplateBuffer buffer;
  static const bool written = WriteEditNumTemplate(buffer);
  (void)written;
  return buffer;
}

}  // namespace

CEditNumDialog::CEditNumDialog(XString &text, CXpNode *node, QWidget *parent)
    : TemplateDialog(numTemplate(), parent), text_(text) {
  if (!isBuilt() || node == nullptr) {
    return;
  }
  // A date-time arrives as one half of its text (the date or the time).
  edit()->setText(toQString(node->GetType() == XPT_DATETIME ? text : node->GetValueText()));
  edit()->deselect();
  edit()->setCursorPosition(edit()->text().size());
  control<QLabel>(DlgId::kNumName)->setText(toQString(node->GetDesc()));
  const XString unit = node->GetUnit();
  control<QLabel>(DlgId::kNumUnit)->setText(unit.empty() ? QString() : "[" + toQString(unit) + "]");
  control<QLabel>(DlgId::kNumMin)->setText(toQString(node->GetMinText()));
  control<QLabel>(DlgId::kNumMax)->setText(toQString(node->GetMaxText()));
  connect(control<QPushButton>(DlgId::kNumClear), &QPushButton::clicked, this, [this] { edit()->clear(); });
}

QLineEdit *CEditNumDialog::edit() const { return control<QLineEdit>(DlgId::kNumEdit); }

void CEditNumDialog::onOk() {
  text_ = toXString(edit()->text());
  accept();
}
