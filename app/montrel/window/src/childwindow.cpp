#include "childwindow.h"

#include <QEvent>
#include <QFontDatabase>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdint>

ChildWindow::ChildWindow(QWidget *parent) : QDialog(parent) {
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void ChildWindow::ShowWin(bool show) {
  setVisible(show);
  emit shownChanged(show);
}

void ChildWindow::MoveToRect(const montrel::CfgRect &rect) { PlaceAt(this, rect); }

namespace {

// The room a restored window has: the desktop's available area; its frame
// counts, as the window manager's frame is on the desktop too.
struct Room {
  QRect desk;      // the available area
  QRect whole;     // the whole desktop, for what shows a part of itself
  QSize margins;   // the frame's size beyond the window's
};

Room RoomOf(const QWidget *window) {
  Room room{window->screen()->availableGeometry(), window->screen()->virtualGeometry(),
            ChildWindow::FrameRect(window).size() - window->size()};
  // A window not yet framed will get a frame like its owner's.
  if (room.margins.isNull() && window->parentWidget() != nullptr) {
    const QWidget *owner = window->parentWidget()->window();
    room.margins = ChildWindow::FrameRect(owner).size() - owner->size();
  }
  return room;
}

// Where a frame of _extent along one axis goes for a place at _from: a
// frame that fits nowhere else lies inside the room; one that shows a part
// of itself stays, hanging over the edge.
int Along(int64_t from, int extent, bool cut, int deskFrom, int deskExtent, int wholeFrom, int wholeExtent,
          bool &off) {
  const bool overlaps = from < int64_t{wholeFrom} + wholeExtent && from + extent > wholeFrom;
  off = off || !overlaps;
  if (!cut && overlaps) {
    return static_cast<int>(from);
  }
  return static_cast<int>(std::clamp<int64_t>(from, deskFrom, deskFrom + std::max(deskExtent - extent, 0)));
}

// Puts _window at _left, _top with the size _wanted (null: its own), the
// size cut to the room; true when the room changed the place or the size.
bool Fit(QWidget *window, int64_t left, int64_t top, QSize wanted) {
  const Room room = RoomOf(window);
  const QSize most = (room.desk.size() - room.margins).expandedTo(QSize(1, 1));
  const bool keepSize = wanted.isNull();
  if (keepSize) {
    wanted = window->size();
  }
  const QSize size = wanted.boundedTo(most);
  const bool cutX = !keepSize && size.width() < wanted.width();
  const bool cutY = !keepSize && size.height() < wanted.height();
  if (!keepSize) {
    window->resize(size);
  }
  // A window not yet shown may still grow to what its layout needs.
  const QSize frame = window->size().expandedTo(window->minimumSizeHint()) + room.margins;
  bool off = false;
  const int x = Along(left, frame.width(), cutX, room.desk.left(), room.desk.width(), room.whole.left(),
                      room.whole.width(), off);
  const int y = Along(top, frame.height(), cutY, room.desk.top(), room.desk.height(), room.whole.top(),
                      room.whole.height(), off);
  if (off) {
    // Wholly off the desktop on one axis is off it: both come inside.
    window->move(
        Along(left, frame.width(), true, room.desk.left(), room.desk.width(), room.whole.left(), room.whole.width(), off),
        Along(top, frame.height(), true, room.desk.top(), room.desk.height(), room.whole.top(), room.whole.height(),
              off));
  } else {
    window->move(x, y);
  }
  return cutX || cutY || off;
}

// Fits a restored window again once the window manager has framed it: the
// frame's size is known only then. Ends with that one fit.
class FitWhenFramed : public QObject {
 public:
  FitWhenFramed(QWidget *window, int64_t left, int64_t top, QSize wanted)
      : QObject(window), left_(left), top_(top), wanted_(wanted) {
    setObjectName(kName);
    window->installEventFilter(this);
  }
  static constexpr const char *kName = "fitWhenFramed";
  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = static_cast<QWidget *>(parent());
    const QEvent::Type type = event->type();
    if (watched == window && type == QEvent::Show && window->windowHandle() != nullptr) {
      // The window system tells the frame to the window's handle.
      window->windowHandle()->installEventFilter(this);
    }
    if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Expose) &&
        window->isVisible() && ChildWindow::FrameRect(window) != window->geometry()) {
      window->removeEventFilter(this);
      if (window->windowHandle() != nullptr) {
        window->windowHandle()->removeEventFilter(this);
      }
      Fit(window, left_, top_, wanted_);
      deleteLater();
    }
    return false;
  }

 private:
  int64_t left_, top_;
  QSize wanted_;
};

void Restore(QWidget *window, int64_t left, int64_t top, QSize wanted) {
  for (QObject *old : window->findChildren<QObject *>(FitWhenFramed::kName, Qt::FindDirectChildrenOnly)) {
    // Deleting a filter takes it off whatever it watches.
    delete old;
  }
  const bool framed = ChildWindow::FrameRect(window) != window->geometry();
  if (Fit(window, left, top, wanted) && !framed) {
    new FitWhenFramed(window, left, top, wanted);
  }
}

}  // namespace

void ChildWindow::PlaceAt(QWidget *window, const montrel::CfgRect &rect) {
  // The rectangle comes from a file that may hold any number: the window
  // gets no more than the desktop's room (a window larger than the whole
  // desktop could not even be painted).
  auto extent = [](int32_t from, int32_t to) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, 1, INT32_MAX));
  };
  Restore(window, rect.Left, rect.Top, QSize(extent(rect.Left, rect.Right), extent(rect.Top, rect.Bottom)));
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
  // any number a file may hold) could not be found: it comes inside, frame
  // and all. One that shows any part of itself stays where it was put.
  Restore(window, left, top, QSize());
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
