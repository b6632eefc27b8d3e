// Where a child window of Montrel first opens: in the room the desktop has
// beside its main dialog, on a spot no other window keeps, and never over
// the main dialog's menu bar (a child window stays above its owner, so a
// window there would hide the menu for good). A window with no room beside
// the dialog covers as little of it as it can, and its port settings and
// Open and Close not at all where the desktop has a place for that.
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
  QRect controls;    // the main dialog's port settings, Open and Close
  QSize frame;       // the window's frame at the size it opens with
  QSize leastFrame;  // the smallest frame the window may be shrunk to
  int step = 24;     // offset between windows placed one after the other
};

// The frame the window first opens with. The rooms beside the main dialog
// are tried in turn: right of it, below it, left of it, above it; in each
// the spots cascade a step down and right. Then the spots anywhere on the
// desktop off the menu bar, a step apart from the one that covers the least
// of the main dialog, those that cover the least first: the least of its
// controls, then the least of the whole dialog. Of these spots the first
// that leaves the controls clear and that no rectangle of _taken starts at
// wins (spots are compared by their top-left corner); when every such spot
// is taken they are given in turn, counted in _turn; only then come the
// spots that cover the controls, in the same way. Only a window that fits
// nowhere off the menu bar is shrunk, down to _leastFrame, to fit. A window
// too large for any spot opens below the menu bar where it covers the
// least, hanging over the desktop's lower edge. Whatever the case, the
// frame's top-left corner and a title bar's height (a step) below it lie on
// the desktop.
QRect FirstPlace(const FirstPlaceInput &in, const QSet<QPoint> &taken, int &turn);

}  // namespace montrel
