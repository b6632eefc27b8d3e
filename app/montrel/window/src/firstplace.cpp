#include "firstplace.h"

#include <QList>
#include <algorithm>
#include <cstdint>
#include <utility>

namespace montrel {
namespace {

struct Room {
  QRect area;
  QPoint origin;  // where the cascade starts, pulled inside the area
};

// Positions a step apart on a line from _first to _last, counted from
// _origin: first those from the origin on, then those before it.
struct Steps {
  int origin, after, count, step;
  Steps(int first, int last, int from, int by)
      : origin(from),
        after((last - from) / by),
        count((from - first) / by + (last - from) / by + 1),
        step(by) {}
  int At(int index) const { return index <= after ? origin + index * step : origin - (index - after) * step; }
};

// The frames of _size that lie wholly in _room, in cascade order: a step
// down and right each from the room's origin, runs that wrap where the
// room ends, each run one step further right than the last.
void AddSpots(const Room &room, QSize size, int step, QList<QRect> &spots) {
  if (room.area.width() < size.width() || room.area.height() < size.height()) {
    return;
  }
  const int lastX = room.area.right() + 1 - size.width();
  const int lastY = room.area.bottom() + 1 - size.height();
  const Steps across(room.area.left(), lastX, std::clamp(room.origin.x(), room.area.left(), lastX), step);
  const Steps down(room.area.top(), lastY, std::clamp(room.origin.y(), room.area.top(), lastY), step);
  for (int k = 0; k < across.count * down.count; k++) {
    const int row = k % down.count;
    spots.append(QRect(QPoint(across.At((row + k / down.count) % across.count), down.At(row)), size));
  }
}

}  // namespace

QRect FirstPlace(const FirstPlaceInput &in, const QSet<QPoint> &taken, int &turn) {
  const QRect &desk = in.desk;
  const QRect &owner = in.owner;
  const int step = std::max(in.step, 1);
  const int gap = step / 2;
  const QRect underMenu(QPoint(desk.left(), in.menu.bottom() + 1 + gap), desk.bottomRight());
  const Room rooms[] = {
      {QRect(QPoint(owner.right() + 1 + gap, desk.top()), desk.bottomRight()),
       QPoint(owner.right() + 1 + gap, owner.top())},
      {QRect(QPoint(desk.left(), owner.bottom() + 1 + gap), desk.bottomRight()),
       QPoint(owner.left(), desk.top())},
      {QRect(desk.topLeft(), QPoint(owner.left() - 1 - gap, desk.bottom())),
       QPoint(desk.left(), owner.top())},
      {QRect(desk.topLeft(), QPoint(desk.right(), owner.top() - 1 - gap)), QPoint(owner.left(), desk.top())},
      {underMenu, QPoint(owner.left() + step, underMenu.top())},
  };
  QList<QRect> spots;
  for (const Room &room : rooms) {
    AddSpots(room, in.frame, step, spots);
  }
  if (spots.isEmpty()) {
    // The rooms where it keeps the most of itself first.
    QList<std::pair<const Room *, QSize>> shrunk;
    for (const Room &room : rooms) {
      const QSize size = in.frame.boundedTo(room.area.size());
      if (size.width() >= in.leastFrame.width() && size.height() >= in.leastFrame.height()) {
        shrunk.append({&room, size});
      }
    }
    std::stable_sort(shrunk.begin(), shrunk.end(), [](const auto &a, const auto &b) {
      return int64_t{a.second.width()} * a.second.height() > int64_t{b.second.width()} * b.second.height();
    });
    for (const auto &[room, size] : shrunk) {
      AddSpots(*room, size, step, spots);
    }
  }
  for (const QRect &spot : spots) {
    if (!taken.contains(spot.topLeft())) {
      return spot;
    }
  }
  if (!spots.isEmpty()) {
    return spots[turn++ % spots.size()];
  }
  // Its title bar stays on the desktop, where the user can take it.
  const QSize size = in.frame.boundedTo(underMenu.size()).expandedTo(in.leastFrame);
  const int left =
      std::clamp(owner.left(), desk.left(), std::max(desk.left(), desk.right() + 1 - size.width()));
  return QRect(QPoint(left, underMenu.top()), size);
}

}  // namespace montrel
