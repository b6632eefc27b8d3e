// XY windows 0-15: a grid of 240 x 80 text cells the device writes into. The
// grid is the model; a new text repaints its cell's rectangle, and the paint
// event draws the cells.
#pragma once

#include <QString>
#include <array>
#include <chrono>

#include "childwindow.h"

class QCheckBox;
class QPushButton;
class QTimer;

namespace montrel {
class CoreLink;
}

class XYWindow : public ChildWindow {
  Q_OBJECT

 public:
  static constexpr int kColumns = 240;
  static constexpr int kRows = 80;
  static constexpr int kCharWidth = 7;
  static constexpr int kLineHeight = 14;
  // Room above the text area for the buttons.
  static constexpr int kButtonStrip = 25;
  static constexpr std::chrono::milliseconds kPollPeriod{200};

  XYWindow(montrel::CoreLink &core, int number, QWidget *parent);

  int Number() const { return number_; }
  bool IsEmpty() const { return empty_; }
  bool GetAutoTop() const { return autoTop_; }
  void SetAutoTop(bool on);
  // Ignored outside the grid.
  void PutText(int x, int y, const QString &text);
  const QString &Cell(int x, int y) const {
    return grid_[static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)];
  }
  void EraseGrid();
  // The text area: the client area below the buttons.
  QRect TextArea() const;
  void Poll();

 public slots:
  // Esc and the close box: hides the window, which keeps its contents.
  void reject() override;

 signals:
  void filledChanged(bool filled);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  // Puts the text into its cell and repaints it; false outside the grid.
  bool StoreText(int x, int y, const QString &text);
  void UpdateMenuMark(bool empty);

  montrel::CoreLink &core_;
  const int number_;
  bool empty_ = true;
  bool autoTop_ = false;
  std::array<QString, static_cast<size_t>(kColumns) * kRows> grid_;
  QFont font_;
  QPushButton *erase_ = nullptr;
  QCheckBox *autoTopBox_ = nullptr;
  QTimer *pollTimer_ = nullptr;
};
