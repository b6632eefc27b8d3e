#include "chartframe.h"

#include <QResizeEvent>
#include <QSplitter>
#include <algorithm>

#include "chartview.h"

CMultiChartFrame::CMultiChartFrame(QWidget *parent)
    : QWidget(parent), splitter_(new QSplitter(Qt::Vertical, this)) {
  setObjectName("charts");
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(4);
}

CMultiChartFrame::~CMultiChartFrame() {
  // Removed panes whose deferred deletion never ran go with the frame.
  for (const QPointer<CChartView> &pane : removed_) {
    delete pane.data();
  }
}

void CMultiChartFrame::Populate() { InsertPane(CreatePane(), -1); }

QList<int> CMultiChartFrame::RowHeights() const { return splitter_->sizes(); }

void CMultiChartFrame::InsertPane(CChartView *pane, int at) {
  if (at < 0 || at > Rows()) {
    at = Rows();
  }
  panes_.insert(panes_.begin() + at, pane);
  splitter_->insertWidget(at, pane);
  renumber();
}

void CMultiChartFrame::DeletePane(CChartView *pane) {
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end()) {
    return;
  }
  panes_.erase(it);
  // The pane's own command may be what removes it: it goes once that returns.
  pane->hide();
  pane->setParent(nullptr);
  pane->deleteLater();
  removed_.erase(std::remove_if(removed_.begin(), removed_.end(), [](const auto &p) { return p.isNull(); }),
                 removed_.end());
  removed_.push_back(pane);
  renumber();
}

void CMultiChartFrame::renumber() {
  const int rows = Rows();
  for (int row = 0; row < rows; ++row) {
    panes_[static_cast<size_t>(row)]->SetPlace(ChartPaneKindOf(row, rows), row);
  }
  firstLayout_ = true;
  resizeEvent(nullptr);
}

void CMultiChartFrame::resizeEvent(QResizeEvent *event) {
  if (event != nullptr && event->size().height() == 0 && event->size().width() == 0) {
    return;
  }
  // The splitter would spread the change its own way: take its rows first.
  const QList<int> old = splitter_->sizes();
  splitter_->setGeometry(rect());
  const int rows = Rows();
  if (rows == 0) {
    return;
  }
  const int handles = splitter_->handleWidth() * (rows - 1);
  const int total = std::max(0, height() - handles);
  QList<int> sizes;
  if (firstLayout_ || lastHeight_ <= 0) {
    for (int row = 0; row < rows; ++row) {
      sizes.append(total / rows);
    }
    firstLayout_ = false;
  } else {
    // Every row but the last keeps its share; the last takes the rest.
    int used = 0;
    for (int row = 0; row + 1 < rows; ++row) {
      const int h = static_cast<int>(static_cast<long long>(old.value(row)) * total / lastHeight_);
      sizes.append(h);
      used += h;
    }
    sizes.append(std::max(0, total - used));
  }
  splitter_->setSizes(sizes);
  lastHeight_ = total;
}

void CMultiChartFrame::focusInEvent(QFocusEvent *) {
  if (!panes_.empty()) {
    panes_.front()->setFocus();
  }
}
