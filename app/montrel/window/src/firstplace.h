// Where a child window of Montrel first opens: in the room the desktop has
// beside its main dialog, on a spot no other window keeps, and never over
// the main dialog's menu bar (a child window stays above its owner, so a
// window there would hide the menu for good).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>

namespace montrel {

// What a first place is chosen from; screen pixels, window frames included.
struct FirstPlaceInput {
  QRect desk;        // the desktop's available area
  QRect owner;       // the main dialog's frame
  QRect menu;        // the main dialog's menu bar
  QSize frame;       // the window's frame at the size it opens with
  QSize leastFrame;  // the smallest frame the window may be shrunk to
  int step = 24;     // offset between windows placed one after the other
};

// The frame the window first opens with. The rooms are tried in turn:
// right of the main dialog, below it, left of it, above it, and the part
// of the desktop below its menu bar; in each the spots cascade a step down
// and right. The first spot in that order that no rectangle of _taken
// starts at wins (spots are compared by their top-left corner). Only a
// window that fits no room is shrunk, down to _leastFrame, to fit one.
// When every spot is taken the spots are given in turn, counted in _turn;
// a window too large for any room opens below the menu bar, hanging over
// the desktop's lower edge.
QRect FirstPlace(const FirstPlaceInput &in, const QSet<QPoint> &taken, int &turn);

}  // namespace montrel
