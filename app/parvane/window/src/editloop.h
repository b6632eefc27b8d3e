// The edit loop shared by the dialog-level editor and the bound controls:
// run the edit dialog, write what the user chose, show the dialog again
// while the text does not parse, beep on cancel.
#pragma once

#include "parvane/xpnode.h"

class CXpMsvc;
class QWidget;

enum class EditorKind {
  None,      // no editor for this control and type
  Toggle,    // a bool on a button: the opposite value, no dialog
  Numeric,   // CEditNumDialog
  Enum,      // CEditEnumDialog
  Bool,      // CEditBoolDialog
  DateTime,  // CEditTimeDialog
};

// The editor a control of this class opens for a node of this type, as the
// dialog-level editor chooses it.
EditorKind DialogEditorFor(const QWidget *control, const CXpNode *node);
// The editor a bound control's own focus handler opens.
EditorKind ControlEditorFor(const QWidget *control, const CXpNode *node);

// Runs the editor for the control's node with the observer (the control's
// dialog) and writes the result. A toggle writes the opposite of the current
// value and tries at most twice (the second try writes the current value's
// text). After a write the control is disabled until the next value arrives.
// The focus is moved to the dialog first, so no bound control keeps it while
// the editor runs.
void RunEditor(EditorKind kind, CXpMsvc &observer, QWidget *dialog, QWidget *control, CXpNode *node);

// What a cancelled editor sounds: the system beep unless a test counts them.
using EditorBeep = void (*)();
void SetEditorBeep(EditorBeep beep);
