// Bound controls: a control that shows one device parameter through its
// dialog's observer and lets the user edit it. Binding subscribes the
// parameter (cyclic, every 100 ms) for the control, its label and its unit;
// focusing the control opens the matching edit dialog (or, on a button,
// writes the opposite bool at once). Destroying it unsubscribes.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "msvcitems.h"

class CXpMsvcDialog;
class QFocusEvent;

class CXpControl {
 public:
  CXpControl() = default;
  CXpControl(const CXpControl &) = delete;
  CXpControl &operator=(const CXpControl &) = delete;
  virtual ~CXpControl() = default;

  // Subscribes the parameter at path in the parent dialog's observer for
  // this control (the control must already be a child of a CXpMsvcDialog).
  // A read-only parameter makes the control read-only and disabled (the
  // first value enables it again, read-only stays). False, and unbound, when
  // the path is not in the description or the dialog observes no tree.
  bool Bind(XStringView path, int labelId, int unitId, XStringView format = {});

  // Forgets the binding without unsubscribing, for an owner that has
  // removed the control's reads itself and destroys the control later: by
  // then its identifiers may belong to new controls, whose reads the
  // unsubscription by identifier would take.
  void ForgetBinding();

  bool IsBound() const { return !Unbound; }
  const XString &GetPath() const { return Path; }
  int GetLabelId() const { return LabelId; }
  int GetUnitId() const { return UnitId; }

  virtual QWidget *Widget() = 0;
  virtual int GetKind() const = 0;
  int GetControlId();
  CXpMsvcDialog *GetParentDialog();

 protected:
  // The four unsubscriptions; each concrete destructor runs it first.
  void Unbind();
  // The shared part of the focus handlers: run from the event loop after
  // the focus arrived.
  void FocusArrived();

 private:
  void OpenEditor();

  bool Unbound = true;
  XString Path;
  CXpMsvcDialog *Dialog = nullptr;
  int Mode = 0;
  int Period = 0;
  int LabelId = -1;
  int ValueId = -1;
  int UnitId = -1;
  XString Format;
};

class CXpEdit : public QLineEdit, public CXpControl {
  Q_OBJECT
 public:
  explicit CXpEdit(QWidget *parent = nullptr) : QLineEdit(parent) {}
  ~CXpEdit() override { Unbind(); }
  QWidget *Widget() override { return this; }
  int GetKind() const override { return MSVC_EDIT; }

 protected:
  void focusInEvent(QFocusEvent *event) override;
};

class CXpStatic : public QLabel, public CXpControl {
  Q_OBJECT
 public:
  explicit CXpStatic(QWidget *parent = nullptr);
  ~CXpStatic() override { Unbind(); }
  QWidget *Widget() override { return this; }
  int GetKind() const override { return MSVC_STATIC; }

 protected:
  void focusInEvent(QFocusEvent *event) override;
};

class CXpListBox : public QListWidget, public CXpControl {
  Q_OBJECT
 public:
  explicit CXpListBox(QWidget *parent = nullptr) : QListWidget(parent) {}
  ~CXpListBox() override { Unbind(); }
  QWidget *Widget() override { return this; }
  int GetKind() const override { return MSVC_LISTBOX; }
};

// A check box showing a bool; focusing it writes the opposite value.
class CXpButton : public QCheckBox, public CXpControl {
  Q_OBJECT
 public:
  explicit CXpButton(QWidget *parent = nullptr) : QCheckBox(parent) {}
  ~CXpButton() override { Unbind(); }
  QWidget *Widget() override { return this; }
  int GetKind() const override { return MSVC_BUTTON; }

 protected:
  void focusInEvent(QFocusEvent *event) override;
};
