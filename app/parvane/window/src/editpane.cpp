#include "editpane.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "xpcontrols.h"
#include "xpmsvcdialog.h"

namespace {

// The label column's left, from the pane's left, and the room between columns.
constexpr int kLabelLeft = 10;
constexpr int kColumnGap = 20;

template <typename W>
W *named(W *w, int id) {
  w->setObjectName(QString::number(id));
  w->setProperty("dlgId", id);
  w->hide();
  return w;
}

// Thousands of controls take longer to destroy than the window may stall:
// they leave at once (hidden and nameless, so no lookup finds them) and are
// deleted from the event loop a slice at a time. The parent deletes what is
// left when it goes first.
void DeleteInSlices(QWidget *parent, std::vector<QWidget *> widgets) {
  if (widgets.size() <= static_cast<size_t>(3 * CEditPane::kFirstSlice)) {
    qDeleteAll(widgets);
    return;
  }
  auto pending = std::make_shared<std::vector<QPointer<QWidget>>>();
  pending->reserve(widgets.size());
  for (QWidget *w : widgets) {
    w->hide();
    w->setObjectName(QString());
    pending->emplace_back(w);
  }
  auto *timer = new QTimer(parent);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pending] {
    QElapsedTimer clock;
    clock.start();
    while (!pending->empty() && clock.elapsed() < CEditPane::kSliceTime.count()) {
      delete pending->back().data();
      pending->pop_back();
    }
    if (pending->empty()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(0);
}

}  // namespace

CEditPane::CEditPane(int firstId, CXpMsvcDialog *parent, const QRect &rect, CXpNode *section)
    : parent_(parent), rect_(rect), nextId_(firstId) {
  if (section == nullptr) {
    return;
  }
  const int x = rect_.left();
  for (CXNode *child : section->GetChildNodes()) {
    auto *node = static_cast<CXpNode *>(child);
    if (node->GetChildCount() != 0) {
      continue;
    }
    const int y = rect_.top() + visibleRows_ * kRowPitch;
    // Counts the rows whose top lies inside the rectangle.
    if (rect_.right() + 1 >= x + 10 && rect_.bottom() + 1 >= y) {
      visibleRows_++;
    }
    params_.push_back(node);
  }
  columns_ = MeasurePaneColumns(params_, parent_);
  makeRows(std::min(RowCount(), std::max(kFirstSlice, visibleRows_)));
  Layout();
  if (MadeRows() < RowCount()) {
    slicer_ = std::make_unique<QTimer>();
    slicer_->setSingleShot(true);
    QObject::connect(slicer_.get(), &QTimer::timeout, [this] { makeSlice(); });
    slicer_->start(0);
  }
}

CEditPane::~CEditPane() {
  slicer_.reset();
  // The rows' reads go here, each by its parameter (its row's item and the
  // refresh a write leaves), and the edits forget their binding: a pane
  // made next gives its rows the same identifiers, and an edit deleted
  // after that (a slice at a time) would unsubscribe those rows by
  // identifier. It also spares a walk of all of the dialog's items per edit.
  for (const Row &row : rows_) {
    parent_->RemoveRead(row.path, row.labelId + 1, row.labelId + 2, row.labelId);
    parent_->RemoveRead(row.path, row.labelId + 1, -1, -1);
    row.edit->ForgetBinding();
  }
  std::vector<QWidget *> widgets;
  widgets.reserve(rows_.size() * 3);
  for (const Row &row : rows_) {
    widgets.insert(widgets.end(), {row.label, row.edit, row.unit});
  }
  DeleteInSlices(parent_, std::move(widgets));
}

void CEditPane::makeRows(int end) {
  while (MadeRows() < end) {
    CXpNode *node = params_[rows_.size()];
    Row row;
    row.labelId = nextId_;
    row.path = node->GetPath();
    row.label = named(new QLabel(toQString(node->GetDesc()), parent_), nextId_++);
    row.edit = named(new CXpEdit(parent_), nextId_++);
    row.edit->setFrame(true);
    row.unit = named(new QLabel(toQString(node->GetUnit()), parent_), nextId_++);
    rows_.push_back(row);
    placeRow(rows_.back(), MadeRows() - 1);
    rows_.back().edit->Bind(row.path, row.labelId, row.labelId + 2);
  }
}

void CEditPane::makeSlice() {
  QElapsedTimer clock;
  clock.start();
  while (MadeRows() < RowCount() && clock.elapsed() < kSliceTime.count()) {
    makeRows(std::min(RowCount(), MadeRows() + 20));
  }
  if (MadeRows() < RowCount()) {
    slicer_->start(0);
  }
}

void CEditPane::placeRow(const Row &row, int i) {
  const int labelX = rect_.left() + kLabelLeft;
  const int editX = labelX + columns_.label + kColumnGap;
  const int unitX = editX + columns_.edit + kColumnGap;
  const int y = rect_.top() + (i - firstRow_) * kRowPitch;
  row.label->setGeometry(labelX, y, columns_.label, kRowHeight);
  row.edit->setGeometry(editX, y, columns_.edit, kRowHeight);
  row.unit->setGeometry(unitX, y, columns_.unit, kRowHeight);
}

int CEditPane::Right() const {
  return rect_.left() + kLabelLeft + columns_.label + kColumnGap + columns_.edit + kColumnGap + columns_.unit;
}

void CEditPane::Layout() {
  // Only the rows that were shown or are to be shown change; a pane of
  // thousands of rows is not walked on every scroll step.
  const int from = std::min(firstRow_, MadeRows());
  const int to = std::min(firstRow_ + visibleRows_, MadeRows());
  for (int i = shownFrom_; i < shownTo_; i++) {
    if (i < from || i >= to) {
      const Row &row = rows_[static_cast<size_t>(i)];
      row.label->hide();
      row.edit->hide();
      row.unit->hide();
    }
  }
  for (int i = from; i < to; i++) {
    const Row &row = rows_[static_cast<size_t>(i)];
    placeRow(row, i);
    row.label->show();
    row.edit->show();
    row.unit->show();
  }
  shownFrom_ = from;
  shownTo_ = to;
}

int CEditPane::LastFirstRow() const { return std::max(0, RowCount() - visibleRows_); }

void CEditPane::SetFirstRow(int row) {
  firstRow_ = std::clamp(row, 0, LastFirstRow());
  makeRows(std::min(RowCount(), firstRow_ + visibleRows_));
  Layout();
}

bool CEditPane::IsPaneEdit(int id) const {
  // Identifiers run label, edit, unit from the first row's label on.
  if (rows_.empty() || id <= rows_.front().labelId) {
    return false;
  }
  const int offset = id - rows_.front().labelId;
  return offset % 3 == 1 && offset / 3 < MadeRows();
}
