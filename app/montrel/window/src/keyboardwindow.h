// Keyboard windows 0-15: a text with its history of sent texts (most recent
// first), sent to the device's keyboard of the same number.
#pragma once

#include "childwindow.h"

class QComboBox;
class QPushButton;

namespace montrel {
class CoreLink;
}

class KeyboardWindow : public ChildWindow {
  Q_OBJECT

 public:
  KeyboardWindow(montrel::CoreLink &core, int number, QWidget *parent);

  int Number() const { return number_; }
  // The history list 1024 (the configuration file reads and fills it).
  QComboBox *History() const { return history_; }
  void SendKeyboardText();

 private:
  montrel::CoreLink &core_;
  const int number_;
  QComboBox *history_ = nullptr;
  QPushButton *send_ = nullptr;
};
