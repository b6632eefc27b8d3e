/*
 * Shows texts placed at column and row positions, kept in grid_ with one string per starting cell.
 * A timer calls Poll, which takes the waiting entries from the core, stores them through StoreText
 * and marks the menu item once. StoreText only asks for a repaint of the affected strip;
 * paintEvent later draws the texts from the grid, letting them run on over the cells to their
 * right.
 */
#include "xywindow.h"

#include <QCheckBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "corelink.h"

XYWindow::XYWindow(montrel::CoreLink &core, int number, QWidget *parent)
    : ChildWindow(parent), core_(core), number_(number), font_(FixedFont(kLineHeight)) {
  setObjectName(QStringLiteral("xy%1").arg(number));
  setWindowTitle(QString::asprintf("XY Window: %d", number));
  setSizeGripEnabled(true);
  erase_ = new QPushButton(QStringLiteral("Erase"), this);
  erase_->setObjectName(QStringLiteral("1021"));
  erase_->setAutoDefault(false);
  erase_->setGeometry(2, 2, 60, kButtonStrip - 4);
  autoTopBox_ = new QCheckBox(QStringLiteral("Auto Top"), this);
  autoTopBox_->setObjectName(QStringLiteral("1022"));
  autoTopBox_->setGeometry(70, 2, 100, kButtonStrip - 4);
  resize(560, 320);

  connect(erase_, &QPushButton::clicked, this, &XYWindow::EraseGrid);
  // Uses clicked, which setChecked does not emit, so SetAutoTop can set the box without being
  // called again.
  connect(autoTopBox_, &QCheckBox::clicked, this, &XYWindow::SetAutoTop);
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("pollTimer"));
  connect(pollTimer_, &QTimer::timeout, this, &XYWindow::Poll);
  pollTimer_->start(kPollPeriod);
}

QRect XYWindow::TextArea() const { return rect().adjusted(0, kButtonStrip, 0, 0); }

void XYWindow::SetAutoTop(bool on) {
  autoTop_ = on;
  autoTopBox_->setChecked(on);
  if (on) {
    ShowOnTop();
  }
}

void XYWindow::Poll() {
  // The menu item is marked once for all the texts of a poll.
  bool taken = false;
  for (const montrel::DbgwXYEntry &e : core_.TakeXYEntries(static_cast<unsigned>(number_))) {
    // StoreText stands before the ||, so it runs for every entry even once taken is true.
    taken = StoreText(e.X, e.Y, QString::fromStdU16String(e.Text)) || taken;
  }
  if (taken) {
    UpdateMenuMark(empty_);
  }
}

void XYWindow::PutText(int x, int y, const QString &text) {
  if (StoreText(x, y, text)) {
    UpdateMenuMark(empty_);
  }
}

// Returns false for a position outside the grid, which is dropped without a repaint or a menu
// mark. An empty text inside the grid clears its cell and still counts as stored.
bool XYWindow::StoreText(int x, int y, const QString &text) {
  if (x < 0 || x >= kColumns || y < 0 || y >= kRows) {
    return false;
  }
  // Can only go from true to false here; overwriting the last text with an empty one does not
  // bring it back, EraseGrid does.
  empty_ = empty_ && text.isEmpty();
  grid_[static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)] = text;
  // From the cell to the right edge: the new text, and white where a longer
  // old one was.
  const QRect area = TextArea();
  update(QRect(QPoint(area.left() + kCharWidth * x, area.top() + kLineHeight * y),
               QPoint(area.right(), area.top() + kLineHeight * (y + 1) - 1)));
  return true;
}

void XYWindow::EraseGrid() {
  for (QString &cell : grid_) {
    cell.clear();
  }
  empty_ = true;
  UpdateMenuMark(true);
  update();
}

void XYWindow::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  const QRect area = TextArea();
  painter.fillRect(event->rect().intersected(area), Qt::white);
  painter.setFont(font_);
  painter.setPen(Qt::black);
  painter.setBackground(Qt::white);
  painter.setBackgroundMode(Qt::OpaqueMode);
  const QRect dirty = event->rect();
  // Columns outside, rows inside, as the grid is kept: a later column's
  // text lies over an earlier one's overhang.
  for (int x = 0; x < kColumns; x++) {
    const int left = area.left() + kCharWidth * x;
    // Columns run left to right, so all later ones lie beyond the dirty area too. Columns to its
    // left are not skipped, since their text may reach into it.
    if (left > dirty.right()) {
      break;
    }
    for (int y = 0; y < kRows; y++) {
      const QString &text = Cell(x, y);
      const int top = area.top() + kLineHeight * y;
      if (text.isEmpty() || top > dirty.bottom() || top + kLineHeight <= dirty.top()) {
        continue;
      }
      const QRect cell(QPoint(left, top),
                       QPoint(area.right(), std::min(area.bottom(), top + kLineHeight - 1)));
      painter.setClipRect(cell);
      // Blanks the full width of the text before drawing, so nothing of an earlier column shows
      // through. With "abcd" at column 0 and "x" at column 2 of the same row, the row reads
      // "abxd".
      painter.fillRect(QRect(left, top, kCharWidth * static_cast<int>(text.size()), kLineHeight), Qt::white);
      painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
  }
}

void XYWindow::UpdateMenuMark(bool empty) {
  emit filledChanged(!empty);
  emit shownChanged(isVisible());
}

// Takes the menu mark off but leaves grid_ and empty_ alone, so the next stored text sets the mark
// again if the grid has held any text since the last erase.
void XYWindow::reject() {
  UpdateMenuMark(true);
  ChildWindow::reject();
}
