// The application-information window: the connected device's software
// information, compared with the core's block every 200 ms; the text stays,
// greyed, while the link is closed.
#pragma once

#include <chrono>

#include "childwindow.h"
#include "mqdp.h"

class QLabel;
class QPushButton;
class QTimer;

namespace montrel {
class CoreLink;
}

class AppInfoWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPeriod{200};

  AppInfoWindow(montrel::CoreLink &core, QWidget *parent);

  // The block as the window shows it, one field a line.
  static QString InfoText(const montrel::SwInfoBlock &info);
  void Refresh();

 private:
  montrel::CoreLink &core_;
  montrel::SwInfoBlock shown_{};
  QLabel *text_ = nullptr;
  QPushButton *refresh_ = nullptr;
  QTimer *timer_ = nullptr;
};
