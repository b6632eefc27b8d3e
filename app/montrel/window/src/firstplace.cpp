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

// How much a frame at _spot covers of the main dialog: the pixels of its
// controls, then those of the whole dialog.
std::pair<int64_t, int64_t> Cover(const FirstPlaceInput &in, const QRect &spot) {
  auto area = [](const QRect &r) { return int64_t{r.width()} * r.height(); };
  return {area(spot.intersected(in.controls)), area(spot.intersected(in.owner))};
}

// The frames of _size that lie wholly in _area and off _avoid, a step apart
// from the one that covers the least of the main dialog, those that cover
// the least first (then from the top left).
void AddLeastCovering(const FirstPlaceInput &in, const QRect &area, QSize size, int step, const QRect &avoid,
                      QList<QRect> &spots) {
  if (area.width() < size.width() || area.height() < size.height()) {
    return;
  }
  const int lastX = area.right() + 1 - size.width();
  const int lastY = area.bottom() + 1 - size.height();
  // The least covering frame lies flush with an edge of the area, of the
  // dialog, of its controls or of _avoid.
  auto flush = [](int first, int last, int extent, std::initializer_list<QPair<int, int>> sides) {
    QList<int> at{first, last};
    for (const auto &[from, to] : sides) {
      at << std::clamp(from - extent, first, last) << std::clamp(to + 1, first, last);
    }
    return at;
  };
  const QList<int> xs = flush(area.left(), lastX, size.width(),
                              {{in.owner.left(), in.owner.right()},
                               {in.controls.left(), in.controls.right()},
                               {avoid.left(), avoid.right()}});
  const QList<int> ys = flush(area.top(), lastY, size.height(),
                              {{in.owner.top(), in.owner.bottom()},
                               {in.controls.top(), in.controls.bottom()},
                               {avoid.top(), avoid.bottom()}});
  QRect best;
  for (int y : ys) {
    for (int x : xs) {
      const QRect spot(QPoint(x, y), size);
      if (!spot.intersects(avoid) && (best.isNull() || Cover(in, spot) < Cover(in, best))) {
        best = spot;
      }
    }
  }
  if (best.isNull()) {
    return;
  }
  struct Scored {
    QRect spot;
    std::pair<int64_t, int64_t> cover;
  };
  QList<Scored> scored;
  for (int y = best.top() - (best.top() - area.top()) / step * step; y <= lastY; y += step) {
    for (int x = best.left() - (best.left() - area.left()) / step * step; x <= lastX; x += step) {
      const QRect spot(QPoint(x, y), size);
      if (!spot.intersects(avoid)) {
        scored.append({spot, Cover(in, spot)});
      }
    }
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) { return a.cover < b.cover; });
  for (const Scored &s : scored) {
    spots.append(s.spot);
  }
}

}  // namespace

QRect FirstPlace(const FirstPlaceInput &in, const QSet<QPoint> &taken, int &turn) {
  const QRect &desk = in.desk;
  const QRect &owner = in.owner;
  const int step = std::max(in.step, 1);
  const int gap = step / 2;
  const QRect underMenu(QPoint(desk.left(), in.menu.bottom() + 1 + gap), desk.bottomRight());
  // The menu bar and a strip below it that shows where it ends.
  const QRect menuBand = in.menu.adjusted(0, 0, 0, gap);
  const Room beside[] = {
      {QRect(QPoint(owner.right() + 1 + gap, desk.top()), desk.bottomRight()),
       QPoint(owner.right() + 1 + gap, owner.top())},
      {QRect(QPoint(desk.left(), owner.bottom() + 1 + gap), desk.bottomRight()),
       QPoint(owner.left(), desk.top())},
      {QRect(desk.topLeft(), QPoint(owner.left() - 1 - gap, desk.bottom())),
       QPoint(desk.left(), owner.top())},
      {QRect(desk.topLeft(), QPoint(desk.right(), owner.top() - 1 - gap)), QPoint(owner.left(), desk.top())},
  };
  QList<QRect> spots;
  for (const Room &room : beside) {
    AddSpots(room, in.frame, step, spots);
  }
  AddLeastCovering(in, desk, in.frame, step, menuBand, spots);
  if (spots.isEmpty()) {
    // Shrunk to fit a room beside the dialog or the desktop below its menu
    // bar, where it keeps the most of itself first.
    QList<std::pair<const Room *, QSize>> shrunk;
    const Room below{underMenu, underMenu.topLeft()};
    for (const Room *room : {&beside[0], &beside[1], &beside[2], &beside[3], &below}) {
      const QSize size = in.frame.boundedTo(room->area.size());
      if (size.width() >= in.leastFrame.width() && size.height() >= in.leastFrame.height()) {
        shrunk.append({room, size});
      }
    }
    std::stable_sort(shrunk.begin(), shrunk.end(), [](const auto &a, const auto &b) {
      return int64_t{a.second.width()} * a.second.height() > int64_t{b.second.width()} * b.second.height();
    });
    for (const auto &[room, size] : shrunk) {
      if (room == &below) {
        AddLeastCovering(in, desk, size, step, menuBand, spots);
      } else {
        AddSpots(*room, size, step, spots);
      }
    }
  }
  // A spot that leaves the dialog's controls clear, even one another window
  // keeps, before one that covers them.
  const auto covering = std::stable_partition(spots.begin(), spots.end(),
                                              [&in](const QRect &spot) { return !spot.intersects(in.controls); });
  for (const auto &[from, to] : {std::pair(spots.begin(), covering), std::pair(covering, spots.end())}) {
    for (auto spot = from; spot != to; ++spot) {
      if (!taken.contains(spot->topLeft())) {
        return *spot;
      }
    }
    if (from != to) {
      return from[turn++ % (to - from)];
    }
  }
  // Below the menu bar where it covers the least, and its title bar on the
  // desktop, where the user can take it, also below a menu bar that is not.
  const QSize size = in.frame.boundedTo(underMenu.size()).expandedTo(in.leastFrame).expandedTo(QSize(1, 1));
  const int top = std::clamp(underMenu.top(), desk.top(), std::max(desk.top(), desk.bottom() + 1 - step));
  QList<QRect> row;
  AddLeastCovering(in, QRect(desk.left(), top, std::max(desk.width(), size.width()), size.height()), size, step,
                   QRect(), row);
  return row.first();
}

}  // namespace montrel
