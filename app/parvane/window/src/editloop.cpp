/*
 * Picks which editor a control opens and runs it until the user's text is written or the dialog is
 * cancelled. DialogEditorFor and ControlEditorFor map a control's class and the node's type to an
 * EditorKind; RunEditor takes that kind, has makeDialog build the matching dialog around one text,
 * and hands the result to the observer's WriteValueText. The control is disabled only after a
 * successful write. The beep hook is the one piece of state kept between calls.
 */
#include "editloop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <memory>

#include "editbooldialog.h"
#include "editenumdialog.h"
#include "editnumdialog.h"
#include "edittimedialog.h"
#include "xpmsvc.h"

namespace {

EditorBeep gBeep = nullptr;

bool isEnum(int type) { return type == XPT_ENUM || type == XPT_DENUM; }

QString controlText(const QWidget *control) {
  if (const auto *edit = qobject_cast<const QLineEdit *>(control)) {
    return edit->text();
  }
  if (const auto *label = qobject_cast<const QLabel *>(control)) {
    return label->text();
  }
  if (const auto *list = qobject_cast<const QListWidget *>(control)) {
    return list->currentItem() == nullptr ? QString() : list->currentItem()->text();
  }
  return {};
}

void setControlText(QWidget *control, const XString &text) {
  if (auto *edit = qobject_cast<QLineEdit *>(control)) {
    edit->setText(toQString(text));
  } else if (auto *label = qobject_cast<QLabel *>(control)) {
    label->setText(toQString(text));
  }
}

// The dialog gets the caller's text to leave its result in, so that text must outlive the dialog.
// Toggle and None have no dialog and give null, which ends RunEditor.
std::unique_ptr<QDialog> makeDialog(EditorKind kind, XString &text, CXpNode *node, QWidget *parent) {
  switch (kind) {
    case EditorKind::Numeric:
      return std::make_unique<CEditNumDialog>(text, node, parent);
    case EditorKind::Enum:
      return std::make_unique<CEditEnumDialog>(text, node, parent);
    case EditorKind::Bool:
      return std::make_unique<CEditBoolDialog>(text, node, parent);
    case EditorKind::DateTime:
      return std::make_unique<CEditTimeDialog>(text, node, parent);
    default:
      return nullptr;
  }
}

}  // namespace

// Decides by the node's type first: a bool gives Bool on a line edit but None on a label, and a
// button on a numeric node gives None. List widgets count only for enumerations.
EditorKind DialogEditorFor(const QWidget *control, const CXpNode *node) {
  if (control == nullptr || node == nullptr) {
    return EditorKind::None;
  }
  const int type = node->GetType();
  const bool button = qobject_cast<const QAbstractButton *>(control) != nullptr;
  const bool edit = qobject_cast<const QLineEdit *>(control) != nullptr;
  const bool label = qobject_cast<const QLabel *>(control) != nullptr;
  const bool list = qobject_cast<const QListWidget *>(control) != nullptr;
  if (type == XPT_BOOL) {
    return button ? EditorKind::Toggle : edit ? EditorKind::Bool : EditorKind::None;
  }
  if (isEnum(type)) {
    return label || edit || list ? EditorKind::Enum : EditorKind::None;
  }
  if (type == XPT_DATETIME) {
    return edit ? EditorKind::DateTime : EditorKind::None;
  }
  return edit ? EditorKind::Numeric : EditorKind::None;
}

// Decides by the control's class first, so unlike in DialogEditorFor a button gives Toggle
// whatever the node's type, and a list widget gives None.
EditorKind ControlEditorFor(const QWidget *control, const CXpNode *node) {
  if (control == nullptr || node == nullptr) {
    return EditorKind::None;
  }
  const int type = node->GetType();
  if (qobject_cast<const QAbstractButton *>(control) != nullptr) {
    return EditorKind::Toggle;
  }
  if (qobject_cast<const QLabel *>(control) != nullptr) {
    return isEnum(type) ? EditorKind::Enum : EditorKind::None;
  }
  if (qobject_cast<const QLineEdit *>(control) != nullptr) {
    switch (type) {
      case XPT_BOOL:
        return EditorKind::Bool;
      case XPT_ENUM:
      case XPT_DENUM:
        return EditorKind::Enum;
      case XPT_DATETIME:
        return EditorKind::DateTime;
      default:
        return EditorKind::Numeric;
    }
  }
  return EditorKind::None;
}

void RunEditor(EditorKind kind, CXpMsvc &observer, QWidget *dialog, QWidget *control, CXpNode *node) {
  if (kind == EditorKind::None || control == nullptr || node == nullptr) {
    return;
  }
  const int id = control->property("dlgId").toInt();
  dialog->setFocus(Qt::OtherFocusReason);
  if (kind == EditorKind::Toggle) {
    // A text that does not parse ("Undefined TRUE") is replaced by the
    // current value's text; that second try is the last.
    XString text = node->GetType() == XPT_BOOL ? node->GetBoolText(!node->GetBool()) : XString();
    for (int attempt = 0; attempt < 2; attempt++) {
      if (observer.WriteValueText(text, node, id)) {
        control->setEnabled(false);
        return;
      }
    }
    return;
  }
  XString text = toXString(controlText(control));
  for (;;) {
    std::unique_ptr<QDialog> editor = makeDialog(kind, text, node, dialog);
    if (editor == nullptr) {
      return;
    }
    // Cancelling ends the loop without another write; the control stays enabled and keeps its old
    // text.
    if (editor->exec() != QDialog::Accepted) {
      if (gBeep != nullptr) {
        gBeep();
      } else {
        QApplication::beep();
      }
      return;
    }
    // Copied before the write because a failed parse replaces text, and after a success the
    // control should show what was entered. On failure the loop builds a fresh dialog around the
    // text as the write left it.
    const XString entered = text;
    if (observer.WriteValueText(text, node, id)) {
      control->setEnabled(false);
      setControlText(control, entered);
      return;
    }
  }
}

void SetEditorBeep(EditorBeep beep) { gBeep = beep; }
