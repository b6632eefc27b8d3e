// The screen window: a zoomable monochrome surface of 320 x 280 pixels with
// an optional grid, and its own menu bar.
#pragma once

#include <array>
#include <cstdint>

#include "childwindow.h"

class QAction;
class QMenuBar;

class ScreenWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 280;

  explicit ScreenWindow(QWidget *parent);

  int PixelWidth() const { return pixelWidth_; }
  int PixelHeight() const { return pixelHeight_; }
  bool Grid() const { return grid_; }
  bool GetAutoTop() const { return autoTop_; }
  // Only stores the flag (for the layout file): it neither shows the window
  // nor checks its menu item, whose check follows the window alone.
  void SetAutoTop(bool on) { autoTop_ = on; }
  void ZoomIn();
  // From the menu: down to 1; from the keypad and the wheel (_fromKeys): down to 2.
  void ZoomOut(bool fromKeys);
  void ToggleGrid();
  // Where the surface starts: below the window's own menu bar.
  int SurfaceTop() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

 private:
  uint8_t pixelWidth_ = 5;
  uint8_t pixelHeight_ = 5;
  bool grid_ = false;
  std::array<uint8_t, static_cast<size_t>(kWidth) * kHeight> pixels_{};
  bool autoTop_ = false;
  QMenuBar *menu_ = nullptr;
};
