/*
 * Makes a templated dialog the observer of its own child controls. A timer, idle until
 * startNotifications, dispatches the core's notifications on the event loop, which is how values
 * reach the callbacks of CXpMsvc. Attach must come after the reads are submitted for their texts
 * to be requested.
 */
#include "xpmsvcdialog.h"

#include <QApplication>
#include <QTimer>

#include "coreaccess.h"
#include "editloop.h"

CXpMsvcDialog::CXpMsvcDialog(const DlgTemplateBuffer &buffer, CXpTree *tree, QWidget *parent)
    : TemplateDialog(buffer, parent), CXpMsvc(tree, this) {
  timer_ = new QTimer(this);
  timer_->setObjectName("notificationTimer");
  timer_->setInterval(kNotificationPeriod);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (Tree != nullptr) {
      XpDispatchNotifications(Tree);
    }
  });
}

CXpMsvcDialog::~CXpMsvcDialog() {
  timer_->stop();
  if (Tree != nullptr) {
    CXpMsvc::Detach();
  }
  // Bound controls reach the observer from their destructors: they go while
  // it still exists (detached, so they find nothing left to unsubscribe).
  qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

void CXpMsvcDialog::startNotifications() { timer_->start(); }

void CXpMsvcDialog::Attach() {
  CXpMsvc::Attach();
  RequestTexts();
}

void CXpMsvcDialog::done(int result) {
  // Stopped before the dialog closes, so this timer dispatches nothing more to a finished dialog.
  timer_->stop();
  TemplateDialog::done(result);
}

bool CXpMsvcDialog::OnEditFocus(int) { return false; }

void CXpMsvcDialog::EditFocusedControl() {
  QWidget *control = QApplication::focusWidget();
  // Just direct children count, as with the lookup in CXpMsvc::Control.
  if (control == nullptr || control->parentWidget() != this || Tree == nullptr) {
    return;
  }
  const int id = control->property("dlgId").toInt();
  // Maps the control's identifier back to the parameter this observer has bound to it; a control
  // without one ends at the null check.
  CXpNode *node = Tree->GetNode(Tree->FindBoundIndex(this, id));
  if (node == nullptr || node->IsReadOnly()) {
    return;
  }
  RunEditor(DialogEditorFor(control, node), *this, this, control, node);
}
