#include "editpane.h"

#include <QLabel>
#include <algorithm>

#include "xpcontrols.h"
#include "xpmsvcdialog.h"

namespace {

template <typename W>
W *named(W *w, int id) {
  w->setObjectName(QString::number(id));
  w->setProperty("dlgId", id);
  w->hide();
  return w;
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
    Row row;
    row.labelId = nextId_;
    row.path = node->GetPath();
    row.label = named(new QLabel(toQString(node->GetDesc()), parent_), nextId_++);
    row.label->setGeometry(x + 10, y, 180, kRowHeight);
    row.edit = named(new CXpEdit(parent_), nextId_++);
    row.edit->setFrame(true);
    row.edit->setGeometry(x + 210, y, 120, kRowHeight);
    row.unit = named(new QLabel(toQString(node->GetUnit()), parent_), nextId_++);
    row.unit->setGeometry(x + 350, y, 50, kRowHeight);
    rows_.push_back(row);
    rows_.back().edit->Bind(row.path, row.labelId, row.labelId + 2);
  }
  Layout();
}

CEditPane::~CEditPane() {
  for (const Row &row : rows_) {
    delete row.label;
    delete row.edit;
    delete row.unit;
  }
}

void CEditPane::Layout() {
  const int x = rect_.left();
  for (int i = 0; i < RowCount(); i++) {
    const Row &row = rows_[static_cast<size_t>(i)];
    const bool shown = i >= firstRow_ && i < firstRow_ + visibleRows_;
    if (shown) {
      const int y = rect_.top() + (i - firstRow_) * kRowPitch;
      row.label->setGeometry(x + 10, y, 180, kRowHeight);
      row.edit->setGeometry(x + 210, y, 120, kRowHeight);
      row.unit->setGeometry(x + 350, y, 50, kRowHeight);
    }
    row.label->setVisible(shown);
    row.edit->setVisible(shown);
    row.unit->setVisible(shown);
  }
}

void CEditPane::SetFirstRow(int row) {
  firstRow_ = std::clamp(row, 0, std::max(0, RowCount() - 1));
  Layout();
}

bool CEditPane::IsPaneEdit(int id) const {
  for (const Row &row : rows_) {
    if (row.labelId + 1 == id) {
      return true;
    }
  }
  return false;
}
