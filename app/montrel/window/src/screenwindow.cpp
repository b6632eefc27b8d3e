/*
 * Shows a grid of monochrome pixels, each drawn as a block of pixelWidth_ by pixelHeight_ screen
 * pixels below the window's own menu bar. Menu, keys and wheel change only the block size and the
 * grid flag, then call update(); paintEvent redraws everything from that state.
 */
#include "screenwindow.h"

#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

ScreenWindow::ScreenWindow(QWidget *parent) : ChildWindow(parent) {
  setObjectName(QStringLiteral("screen0"));
  setWindowTitle(QStringLiteral("Screen Shot"));
  setSizeGripEnabled(true);
  menu_ = new QMenuBar(this);
  // Uses the numeric id as the object name and returns the action, so the caller can disable or
  // connect it.
  auto add = [](QMenu *menu, const char *text, int id) {
    QAction *a = menu->addAction(QString::fromLatin1(text));
    a->setObjectName(QString::number(id));
    return a;
  };
  QMenu *window = menu_->addMenu(QStringLiteral("Window"));
  add(window, "Save", 32890)->setEnabled(false);
  add(window, "Load", 32891)->setEnabled(false);
  add(window, "Erase", 32892);
  connect(add(window, "Exit", 32893), &QAction::triggered, this, &QDialog::reject);
  QMenu *view = menu_->addMenu(QStringLiteral("View"));
  connect(add(view, "Zoom In", 32784), &QAction::triggered, this, &ScreenWindow::ZoomIn);
  // The lambda fixes fromKeys at false; triggered carries a bool of its own that a direct
  // connection would pass in its place.
  connect(add(view, "Zoom Out", 32785), &QAction::triggered, this, [this] { ZoomOut(false); });
  connect(add(view, "Grid", 32786), &QAction::triggered, this, &ScreenWindow::ToggleGrid);
  QMenu *setting = menu_->addMenu(QStringLiteral("Setting"));
  add(setting, "Contrast", 32788);
  QAction *print = menu_->addAction(QStringLiteral("PrintScreen"));
  print->setObjectName(QStringLiteral("32790"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setMenuBar(menu_);
  layout->addStretch(1);
  resize(400, 360);
}

// QRect::bottom() is the last row inside the rectangle, hence the + 1: a bar 22 pixels high at the
// top ends at row 21 and the surface starts at 22.
int ScreenWindow::SurfaceTop() const { return menu_->isVisible() ? menu_->geometry().bottom() + 1 : 0; }

void ScreenWindow::ZoomIn() {
  // A pixel size is one byte: zoom stops at 255 instead of wrapping to 0,
  // which would also stall the grid loop.
  if (pixelWidth_ < 255 && pixelHeight_ < 255) {
    pixelWidth_++;
    pixelHeight_++;
  }
  update();
}

// At size 2 the menu still goes down to 1, while keypad and wheel stay at 2. At 1 neither changes
// anything.
void ScreenWindow::ZoomOut(bool fromKeys) {
  const int least = fromKeys ? 2 : 1;
  if (pixelWidth_ > least && pixelHeight_ > least) {
    pixelWidth_--;
    pixelHeight_--;
  }
  update();
}

void ScreenWindow::ToggleGrid() {
  grid_ = !grid_;
  update();
}

void ScreenWindow::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  const QRect area = rect().adjusted(0, SurfaceTop(), 0, 0);
  painter.fillRect(area, Qt::white);
  // From here on (0, 0) is the surface's corner, so the loops need no menu offset.
  painter.translate(area.topLeft());
  const int w = pixelWidth_;
  const int h = pixelHeight_;
  if (grid_) {
    painter.setPen(Qt::black);
    for (int x = 0; x < area.width(); x += w) {
      painter.drawLine(x, 0, x, area.height() - 1);
    }
    for (int y = 0; y < area.height(); y += h) {
      painter.drawLine(0, y, area.width() - 1, y);
    }
  }
  // Drawn after the grid, so a set pixel covers the lines under it. At size 5, pixel (3, 2) is
  // element 2 * 320 + 3 = 643 and fills the 5 x 5 block at (15, 10).
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      if (pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] != 0) {
        painter.fillRect(w * x, h * y, w, h, Qt::black);
      }
    }
  }
}

// Plus and equals zoom in from either part of the keyboard, but minus counts only on the keypad;
// the main minus goes on to ChildWindow like any other key.
void ScreenWindow::keyPressEvent(QKeyEvent *event) {
  const bool keypad = (event->modifiers() & Qt::KeypadModifier) != 0;
  if (event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus) {
    ZoomIn();
  } else if (event->key() == Qt::Key_Minus && keypad) {
    ZoomOut(true);
  } else {
    ChildWindow::keyPressEvent(event);
  }
}

// One step per event however large the delta; a purely sideways scroll has delta 0 and does
// nothing.
void ScreenWindow::wheelEvent(QWheelEvent *event) {
  const int delta = event->angleDelta().y();
  if (delta > 0) {
    ZoomIn();
  } else if (delta < 0) {
    ZoomOut(true);
  }
}
