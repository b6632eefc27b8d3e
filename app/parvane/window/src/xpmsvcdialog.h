// A templated dialog that observes its own controls: it drains the core's
// notification queues from a 50 ms timer and opens the edit dialogs for the
// focused bound control. Every Parvane dialog that shows device values is one.
#pragma once

#include <chrono>

#include "templatedialog.h"
#include "xpmsvc.h"

class QTimer;

class CXpMsvcDialog : public TemplateDialog, public CXpMsvc {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kNotificationPeriod{50};

  CXpMsvcDialog(const DlgTemplateBuffer &buffer, CXpTree *tree, QWidget *parent = nullptr);
  ~CXpMsvcDialog() override;

  // Sets attached, then asks for the texts of every read item.
  void Attach() override;

  // The dialog-level editor of the focused bound control: the edit dialog
  // the parameter's type and the control's class call for, or for a bool on
  // a button a toggle without dialog; then the write. Read-only parameters
  // get no editor.
  void EditFocusedControl();

  // A bound control got the focus; true when the dialog opened its editor
  // (the control's own editor then stays shut).
  virtual bool OnEditFocus(int controlId);

  // The notification timer, started by the dialogs that show values.
  QTimer *notificationTimer() const { return timer_; }
  void startNotifications();

 protected:
  void done(int result) override;

 private:
  QTimer *timer_ = nullptr;
};
