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

namespace {

// The room a restored window has: the desktop's available area; its frame
// counts, as the window manager's frame is on the desktop too.
struct Room {
  QRect desk;     // the available area
  QSize margins;  // the frame's size beyond the window's
};

Room RoomOf(const QWidget *window) {
  Room room{window->screen()->availableGeometry(), ChildWindow::FrameRect(window).size() - window->size()};
  // A window not yet framed will get a frame like its owner's.
  if (room.margins.isNull() && window->parentWidget() != nullptr) {
    const QWidget *owner = window->parentWidget()->window();
    room.margins = ChildWindow::FrameRect(owner).size() - owner->size();
  }
  return room;
}

bool Framed(const QWidget *window) { return ChildWindow::FrameRect(window) != window->geometry(); }

// The size _window takes for _wanted (null: its own): no more than the room
// holds, frame and all, and, as its layout needs, no less than its least.
QSize SizeIn(const QWidget *window, QSize wanted, const Room &room) {
  if (wanted.isNull()) {
    return window->size();
  }
  const QSize most = (room.desk.size() - room.margins).expandedTo(QSize(1, 1));
  return wanted.boundedTo(most).expandedTo(window->minimumSize()).expandedTo(window->minimumSizeHint());
}

// Whether a frame of _size and the margins at _left, _top lies wholly in
// the room; the place may be any number a file holds.
bool FitsAt(int64_t left, int64_t top, QSize size, const Room &room) {
  const QSize frame = size + room.margins;
  return left >= room.desk.left() && top >= room.desk.top() &&
         left + frame.width() <= int64_t{room.desk.left()} + room.desk.width() &&
         top + frame.height() <= int64_t{room.desk.top()} + room.desk.height();
}

// The extent from _from to _to, at least 1.
int Extent(int32_t from, int32_t to) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, 1, INT32_MAX));
}

// Puts _window at _left, _top with the size _wanted, cut and moved as far
// as needed to lie wholly in the room.
void Fit(QWidget *window, int64_t left, int64_t top, QSize wanted) {
  const Room room = RoomOf(window);
  window->resize(SizeIn(window, wanted, room));
  // A window not yet shown may still grow to what its layout needs.
  const QSize frame = window->size().expandedTo(window->minimumSizeHint()) + room.margins;
  auto inside = [](int64_t from, int extent, int deskFrom, int deskExtent) {
    return static_cast<int>(std::clamp<int64_t>(from, deskFrom, deskFrom + std::max(deskExtent - extent, 0)));
  };
  window->move(inside(left, frame.width(), room.desk.left(), room.desk.width()),
               inside(top, frame.height(), room.desk.top(), room.desk.height()));
}

// Fits a window again once the window manager has framed it: the frame's
// size is known only then. Ends with that one fit.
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
        window->isVisible() && Framed(window)) {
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

}  // namespace

bool ChildWindow::MoveToRect(const montrel::CfgRect &rect) {
  return Restore(rect, QSize(Extent(rect.Left, rect.Right), Extent(rect.Top, rect.Bottom)));
}

bool ChildWindow::MoveOnto(const montrel::CfgRect &rect) { return Restore(rect, QSize()); }

bool ChildWindow::Restore(const montrel::CfgRect &rect, QSize wanted) {
  const Room room = RoomOf(this);
  const QSize size = SizeIn(this, wanted, room);
  resize(size);
  unfitRect_.reset();
  if (!FitsAt(rect.Left, rect.Top, size, room)) {
    // Pulled just inside the desktop it would lie wherever that left it,
    // over the main dialog's menu bar or port settings as like as not.
    unfitRect_ = rect;
    setAttribute(Qt::WA_Moved, false);
    return false;
  }
  move(rect.Left, rect.Top);
  lower();
  return true;
}

void ChildWindow::PlaceAt(QWidget *window, const montrel::CfgRect &rect) {
  for (QObject *old : window->findChildren<QObject *>(FitWhenFramed::kName, Qt::FindDirectChildrenOnly)) {
    // Deleting a filter takes it off whatever it watches.
    delete old;
  }
  // The rectangle comes from a file that may hold any number: the window
  // gets no more than the desktop's room (a window larger than the whole
  // desktop could not even be painted).
  const QSize wanted(Extent(rect.Left, rect.Right), Extent(rect.Top, rect.Bottom));
  const bool framed = Framed(window);
  Fit(window, rect.Left, rect.Top, wanted);
  if (!framed) {
    new FitWhenFramed(window, rect.Left, rect.Top, wanted);
  }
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
  // Shown, it has a place of its own, which a save keeps.
  unfitRect_.reset();
  emit shownChanged(true);
}

void ChildWindow::hideEvent(QHideEvent *event) {
  QDialog::hideEvent(event);
  // Where the user left it (a move by the window manager is no move() of
  // ours): the next show must not centre it again.
  setAttribute(Qt::WA_Moved, true);
  emit shownChanged(false);
}
