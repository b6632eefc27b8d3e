#include "childwindow.h"

#include <QFontDatabase>
#include <QScreen>
#include <QWindow>
#include <algorithm>

ChildWindow::ChildWindow(QWidget *parent) : QDialog(parent) {
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void ChildWindow::ShowWin(bool show) {
  setVisible(show);
  emit shownChanged(show);
}

void ChildWindow::MoveToRect(const montrel::CfgRect &rect) { PlaceAt(this, rect); }

void ChildWindow::PlaceAt(QWidget *window, const montrel::CfgRect &rect) {
  // The rectangle comes from a file that may hold any number: a window
  // larger than the whole desktop could not even be painted.
  const QSize most = window->screen()->virtualSize();
  auto extent = [](int32_t from, int32_t to, int limit) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, 1, std::max(limit, 1)));
  };
  window->resize(extent(rect.Left, rect.Right, most.width()), extent(rect.Top, rect.Bottom, most.height()));
  MoveOnto(window, rect.Left, rect.Top);
  window->lower();
}

QRect ChildWindow::FrameRect(const QWidget *window) {
  // A widget keeps the frame's margins from its last move or resize: read
  // while the window manager was still building the frame (it starts 1x1),
  // they stay wrong until the next one. The window system's answer is
  // current; a frame that does not hold the window is not built yet.
  const QRect inner = window->geometry();
  const QWindow *handle = window->windowHandle();
  const QRect frame = handle != nullptr ? handle->frameGeometry() : inner;
  return frame.contains(inner) ? frame : inner;
}

void ChildWindow::MoveOnto(QWidget *window, int32_t left, int32_t top) {
  // A window wholly off the desktop (saved with a screen that is gone, or
  // any number a file may hold) could not be found: it comes inside. One
  // that shows any part of itself stays where it was put.
  const QRect desk = window->screen()->virtualGeometry();
  // A window not yet shown may still grow to what its layout needs.
  const QSize size = window->size().expandedTo(window->minimumSizeHint());
  auto overlaps = [](int32_t from, int extent, int deskFrom, int deskExtent) {
    return int64_t{from} < int64_t{deskFrom} + deskExtent && int64_t{from} + extent > deskFrom;
  };
  auto inside = [](int32_t from, int extent, int deskFrom, int deskExtent) {
    return static_cast<int>(std::clamp<int64_t>(from, deskFrom, deskFrom + std::max(deskExtent - extent, 0)));
  };
  if (overlaps(left, size.width(), desk.left(), desk.width()) &&
      overlaps(top, size.height(), desk.top(), desk.height())) {
    window->move(left, top);
  } else {
    window->move(inside(left, size.width(), desk.left(), desk.width()),
                 inside(top, size.height(), desk.top(), desk.height()));
  }
}

montrel::CfgRect ChildWindow::Rect() const {
  const QRect r = (isMinimized() || isMaximized()) ? normalGeometry() : QRect(pos(), size());
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void ChildWindow::ShowOnTop() {
  ShowWin(true);
  raise();
}

QFont ChildWindow::FixedFont(int height) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  }
  // A cell height of 14 holds the glyphs and their leading.
  font.setPixelSize(height * 6 / 7);
  font.setWeight(QFont::Normal);
  return font;
}

void ChildWindow::TakeFirstSize() {
  if (!testAttribute(Qt::WA_Resized)) {
    adjustSize();
  }
}

void ChildWindow::TakeFirstPlace() {
  if (HasOwnPlace() || !firstPlacement_) {
    return;
  }
  // The size the first show would give it, before the placement looks at
  // it: a window never shown has none of its own yet.
  TakeFirstSize();
  firstPlacement_(*this);
}

void ChildWindow::setVisible(bool visible) {
  // A window without a position of its own would be centred over the main
  // dialog, each one on the same spot over its menu.
  if (visible && !isVisible()) {
    TakeFirstPlace();
  }
  QDialog::setVisible(visible);
}

void ChildWindow::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  emit shownChanged(true);
}

void ChildWindow::hideEvent(QHideEvent *event) {
  QDialog::hideEvent(event);
  // Where the user left it (a move by the window manager is no move() of
  // ours): the next show must not centre it again.
  setAttribute(Qt::WA_Moved, true);
  emit shownChanged(false);
}
