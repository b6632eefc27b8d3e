#include "editnumdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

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
  fitTexts();
  connect(control<QPushButton>(DlgId::kNumClear), &QPushButton::clicked, this, [this] { edit()->clear(); });
}

void CEditNumDialog::fitTexts() {
  // Limits are printed whole (a float's -1e36 takes 45 characters) and
  // descriptions can be long: the dialog grows by what the widest of these
  // texts lacks, the texts and the edit grow with it, and the unit and the
  // buttons that end the dialog keep to its right edge.
  int extra = 0;
  for (int id : {DlgId::kNumName, DlgId::kNumMin, DlgId::kNumMax}) {
    auto *label = control<QLabel>(id);
    label->ensurePolished();
    extra = std::max(extra, label->sizeHint().width() - label->width());
  }
  if (const QScreen *shown = screen(); shown != nullptr) {
    extra = std::min(extra, shown->availableGeometry().width() - width());
  }
  if (extra <= 0) {
    return;
  }
  setFixedWidth(width() + extra);
  for (int id : {DlgId::kNumName, DlgId::kNumMin, DlgId::kNumMax, DlgId::kNumEdit}) {
    QWidget *w = control(id);
    w->resize(w->width() + extra, w->height());
  }
  for (int id : {DlgId::kNumUnit, DlgId::kOk, DlgId::kCancel}) {
    QWidget *w = control(id);
    w->move(w->x() + extra, w->y());
  }
}

QLineEdit *CEditNumDialog::edit() const { return control<QLineEdit>(DlgId::kNumEdit); }

void CEditNumDialog::onOk() {
  text_ = toXString(edit()->text());
  accept();
}
