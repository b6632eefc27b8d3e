// Scroll windows 0-15, the all-communication window (16) and the error
// window: each polls its queue every 200 ms and appends the lines to a
// bounded text, with Erase All, an erase mode, Auto Top, Auto Scroll and
// Pause. The text is the model; the view follows it once per poll by
// taking the dropped lines off its top and the new ones onto its end, and
// only while the window is shown: a hidden window lays its text out when it
// is shown again.
#pragma once

#include <QString>
#include <chrono>
#include <vector>

#include "childwindow.h"

class QCheckBox;
class QPushButton;
class QTextEdit;
class QTimer;

namespace montrel {
class CoreLink;
}

class ScrollWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr int kErrorWindow = -1;
  static constexpr int kAllComm = 16;
  static constexpr std::chrono::milliseconds kPollPeriod{200};
  // Drop-oldest keeps the text near this many characters ...
  static constexpr int kDropOldestLimit = 2500;
  // ... keep-oldest takes lines while the text is shorter than this.
  static constexpr int kKeepOldestLimit = 4501;
  // Cell height of the font.
  static constexpr int kLineHeight = 14;

  // _number 0-16, or kErrorWindow.
  ScrollWindow(montrel::CoreLink &core, int number, QWidget *parent);

  int Number() const { return number_; }
  bool IsEmpty() const { return empty_; }
  bool GetAutoTop() const { return autoTop_; }
  bool GetAutoScroll() const { return autoScroll_; }
  bool IsPaused() const { return paused_; }
  bool DropsOldest() const { return dropOldest_; }
  const QString &Text() const { return text_; }

  void SetAutoTop(bool on);
  void SetAutoScroll(bool on);
  // Appends the lines to the text, in order, as each would be taken on its
  // own, and shows the outcome once.
  void AppendLines(const std::vector<QString> &lines);
  void AppendLine(const QString &line) { AppendLines({line}); }
  void EraseAll();
  // Drains the queue now (the timer does it every 200 ms).
  void Poll();

 public slots:
  // Esc and the close box: hides the window, which keeps its contents.
  void reject() override;

 signals:
  // The window holds text (the menu item carries " [x]") or not.
  void filledChanged(bool filled);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  // Brings the view up to the text unless paused (or hidden).
  void RefreshView();
  // Replaces what the view holds by the first _length characters of the
  // text, changing only what differs.
  void SyncView(qsizetype length);
  void UpdateMenuMark(bool empty);
  void TogglePause();
  void ToggleEraseMode();

  montrel::CoreLink &core_;
  const int number_;
  QString text_;
  bool paused_ = false;
  bool empty_ = true;
  bool autoTop_ = false;
  bool autoScroll_ = true;
  bool dropOldest_ = true;
  // The view holds the first viewLength_ characters of the text as it was
  // when last shown; viewDropped_ of them have gone off its front since.
  qsizetype viewLength_ = 0;
  qsizetype viewDropped_ = 0;
  QPushButton *eraseAll_ = nullptr;
  QPushButton *eraseMode_ = nullptr;
  QCheckBox *autoTopBox_ = nullptr;
  QCheckBox *autoScrollBox_ = nullptr;
  QPushButton *pause_ = nullptr;
  QTextEdit *edit_ = nullptr;
  QTimer *pollTimer_ = nullptr;
};
