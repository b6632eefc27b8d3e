/*
 * Splits a node's date-time text over two edits and joins them again on OK. Focus on either edit
 * reaches eventFilter, which queues editHalf; that runs a nested CEditNumDialog on the half and
 * copies the result back only if it was accepted. The busy_ flag spans the nested run, so a second
 * one cannot start meanwhile.
 */
#include "edittimedialog.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTimer>

#include "dialogtemplates.h"
#include "editnumdialog.h"
#include "xpmsvc.h"

namespace {

const DlgTemplateBuffer &timeTemplate() {
  static DlgTemplateBuffer buffer;
  static const bool written = WriteEditTimeTemplate(buffer);
  (void)written;
  return buffer;
}

}  // namespace

CEditTimeDialog::CEditTimeDialog(XString &text, CXpNode *node, QWidget *parent)
    : TemplateDialog(timeTemplate(), parent), text_(text), node_(node) {
  if (!isBuilt()) {
    return;
  }
  if (node != nullptr) {
    const QString value = toQString(node->GetValueText());
    // The halves are cut by position: a 19-character value such as 2024-05-17 08:30:00 loses only
    // the character between them, which onOk puts back as a space.
    dateEdit()->setText(value.left(10));
    timeEdit()->setText(value.right(8));
  }
  dateEdit()->installEventFilter(this);
  timeEdit()->installEventFilter(this);
}

QLineEdit *CEditTimeDialog::dateEdit() const { return control<QLineEdit>(DlgId::kTimeDate); }
QLineEdit *CEditTimeDialog::timeEdit() const { return control<QLineEdit>(DlgId::kTimeTime); }

bool CEditTimeDialog::eventFilter(QObject *watched, QEvent *event) {
  // Window activation is left out because an edit that still has the focus gets it again when its
  // window becomes active, and that must not open an editor.
  if (event->type() == QEvent::FocusIn && !busy_ &&
      static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason) {
    // Not inside the focus event: the nested dialog runs from the event loop.
    if (watched == dateEdit()) {
      QTimer::singleShot(0, this, [this] { editHalf(dateEdit(), u"Date"); });
    } else if (watched == timeEdit()) {
      QTimer::singleShot(0, this, [this] { editHalf(timeEdit(), u"Time"); });
    }
  }
  return TemplateDialog::eventFilter(watched, event);
}

void CEditTimeDialog::editHalf(QLineEdit *edit, const char16_t *unit) {
  // Tested again because two calls may have been queued before the first one ran.
  if (busy_ || node_ == nullptr) {
    return;
  }
  busy_ = true;
  setFocus(Qt::OtherFocusReason);
  const XString kept = node_->GetUnit();
  node_->SetUnit(unit);
  XString half = toXString(edit->text());
  CEditNumDialog dialog(half, node_, this);
  const int result = dialog.exec();
  node_->SetUnit(kept);
  if (result == QDialog::Accepted) {
    edit->setText(toQString(half));
  }
  setFocus(Qt::OtherFocusReason);
  busy_ = false;
}

void CEditTimeDialog::onOk() {
  text_ = toXString(dateEdit()->text() + " " + timeEdit()->text());
  accept();
}
