/*
 * Ties Qt widgets to device parameters through the parent CXpMsvcDialog. Bind subscribes a cyclic
 * read and stores the identifiers that Unbind later needs to remove it. A focus event that is a
 * request to edit passes through FocusArrived, which defers to OpenEditor, and that checks the
 * control again before running an editor. The control must already be a child of the dialog when
 * Bind runs.
 */
#include "xpcontrols.h"

#include <QFocusEvent>
#include <QTimer>

#include "editloop.h"
#include "xpmsvcdialog.h"

namespace {

// The read-only style of a bound control, for every control class.
constexpr char kReadOnly[] = "xpReadOnly";

// A line edit can carry the flag itself; other classes have just the property that Bind sets.
bool isReadOnly(const QWidget *w) {
  if (const auto *edit = qobject_cast<const QLineEdit *>(w); edit != nullptr && edit->isReadOnly()) {
    return true;
  }
  return w->property(kReadOnly).toBool();
}

// Focus that comes back with the window's activation is no request to edit.
bool opensEditor(const QFocusEvent *event) { return event->reason() != Qt::ActiveWindowFocusReason; }

}  // namespace

int CXpControl::GetControlId() { return Widget()->property("dlgId").toInt(); }

CXpMsvcDialog *CXpControl::GetParentDialog() {
  return qobject_cast<CXpMsvcDialog *>(Widget()->parentWidget());
}

bool CXpControl::Bind(XStringView path, int labelId, int unitId, XStringView format) {
  CXpMsvcDialog *dialog = GetParentDialog();
  if (dialog == nullptr) {
    return false;
  }
  const int id = GetControlId();
  if (!dialog->SubmitRead(path, XPM_CYCLIC, 1, 100, labelId, id, unitId, format, GetKind())) {
    return false;
  }
  const CXpNode *node = dialog->GetTree()->FindNode(path);
  if (node != nullptr && node->IsReadOnly()) {
    Widget()->setEnabled(false);
    Widget()->setProperty(kReadOnly, true);
    if (auto *edit = qobject_cast<QLineEdit *>(Widget())) {
      edit->setReadOnly(true);
    }
  }
  // The binding is recorded after the read was accepted, so a failed Bind leaves Dialog null and
  // Unbind has nothing to remove.
  Unbound = false;
  Dialog = dialog;
  ValueId = id;
  Path = path;
  LabelId = labelId;
  Mode = XPM_CYCLIC;
  Period = 100;
  UnitId = unitId;
  Format = format;
  return node != nullptr;
}

void CXpControl::Unbind() {
  // Null for a control that was not bound, or whose owner called ForgetBinding.
  if (Dialog == nullptr) {
    return;
  }
  Dialog->RemoveRead(Path, ValueId, UnitId, LabelId);
  Dialog->RemoveRead({}, ValueId, -1, -1);
  Dialog->RemoveRead({}, -1, -1, LabelId);
  Dialog->RemoveRead({}, -1, UnitId, -1);
  ForgetBinding();
}

void CXpControl::ForgetBinding() {
  Dialog = nullptr;
  Unbound = true;
}

void CXpControl::FocusArrived() {
  // With w as the timer's context, the call is dropped if the widget is destroyed first.
  QWidget *w = Widget();
  // Run outside the focus event: the editor is modal, and the focus moves
  // away before it opens.
  QTimer::singleShot(0, w, [this] { OpenEditor(); });
}

void CXpControl::OpenEditor() {
  QWidget *w = Widget();
  // Checked now and not in the focus event, because by the time the timer fires the focus may have
  // moved on or the binding may be gone.
  if (!w->hasFocus() || !w->isEnabled() || Unbound || Dialog == nullptr || isReadOnly(w)) {
    return;
  }
  CXpTree *tree = Dialog->GetTree();
  CXpNode *node = tree == nullptr ? nullptr : tree->FindNode(Path);
  if (node == nullptr) {
    return;
  }
  // The dialog goes first: when it answers true it has opened its own editor, and a second one
  // must not follow.
  if (Dialog->OnEditFocus(ValueId)) {
    return;
  }
  RunEditor(ControlEditorFor(w, node), *Dialog, Dialog, w, node);
}

void CXpEdit::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  if (opensEditor(event)) {
    FocusArrived();
  }
}

CXpStatic::CXpStatic(QWidget *parent) : QLabel(parent) {
  // A static takes the focus from a click, as its window would.
  setFocusPolicy(Qt::ClickFocus);
}

void CXpStatic::focusInEvent(QFocusEvent *event) {
  QLabel::focusInEvent(event);
  if (opensEditor(event)) {
    FocusArrived();
  }
}

void CXpButton::focusInEvent(QFocusEvent *event) {
  QCheckBox::focusInEvent(event);
  if (opensEditor(event)) {
    FocusArrived();
  }
}
