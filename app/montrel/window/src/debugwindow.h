// Debug windows 0-7: the device's watch table, the group names on the left
// and the items of the selected group on the right, refreshed every 200 ms
// by comparing the latest copy of the table with the one shown, so that
// only changed cells are written.
#pragma once

#include <chrono>
#include <memory>

#include "childwindow.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;

namespace montrel {
class CoreLink;
struct DbgwTable;
}  // namespace montrel

class DebugWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRefreshPeriod{200};
  static constexpr int kMinWidth = 280;
  static constexpr int kMinHeight = 100;

  DebugWindow(montrel::CoreLink &core, int number, QWidget *parent);
  ~DebugWindow() override;

  int Number() const { return number_; }
  int GetShownGroup() const { return shownGroup_; }
  int GetRefresh() const { return refresh_; }
  void SetRefresh(int value);
  bool IsPaused() const { return paused_; }
  void RefreshTable(bool full);

 private:
  void TogglePause();

  montrel::CoreLink &core_;
  const int number_;
  int refresh_ = 10;
  int shownGroup_ = -1;
  // Made at the first refresh: a hidden window keeps no copy of the table.
  std::unique_ptr<montrel::DbgwTable> shown_;
  std::unique_ptr<montrel::DbgwTable> latest_;
  bool paused_ = false;
  QListWidget *groups_ = nullptr;
  QTreeWidget *items_ = nullptr;
  QLabel *refreshLabel_ = nullptr;
  QSlider *slider_ = nullptr;
  QPushButton *pause_ = nullptr;
  QTimer *timer_ = nullptr;
};
