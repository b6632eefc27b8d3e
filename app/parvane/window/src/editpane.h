// The value pane: for one section of the parameter tree, one row per
// parameter with its description, a bound edit showing the live value (and
// opening the edit dialog on focus) and its unit. The controls are children
// of the dialog; the pane places the rows that fall into its rectangle,
// from the first row the scroll bar selects.
//
// A section may hold thousands of parameters: the rows up to the first
// slice (every visible one among them) are made at once, the rest in slices
// of a few milliseconds each from the event loop, so the window never
// stalls and the visible rows are read first. Scrolling makes the rows it
// shows at once.
//
// The columns are as wide as the section's widest label, value and unit
// need (never narrower than the standard row), so nothing shown is cut.
#pragma once

#include <QRect>
#include <chrono>
#include <memory>
#include <vector>

#include "panecolumns.h"
#include "parvane/xpnode.h"

class CXpEdit;
class CXpMsvcDialog;
class QLabel;
class QTimer;

class CEditPane {
 public:
  static constexpr int kRowPitch = 23;
  static constexpr int kRowHeight = 20;
  // Rows made at once; every further slice runs at most this long.
  static constexpr int kFirstSlice = 200;
  static constexpr std::chrono::milliseconds kSliceTime{15};

  // Creates and binds a row for every child of section that has no children
  // itself, with identifiers label, edit, unit, label, ... from firstId.
  CEditPane(int firstId, CXpMsvcDialog *parent, const QRect &rect, CXpNode *section);
  // Destroys the rows' controls (which unsubscribes them).
  ~CEditPane();
  CEditPane(const CEditPane &) = delete;
  CEditPane &operator=(const CEditPane &) = delete;

  // Places and shows the rows from the first row on that fit; hides the rest.
  void Layout();
  // Scrolls: the first row shown, limited so that the last page is full
  // (0 to RowCount - VisibleRows).
  void SetFirstRow(int row);
  bool IsPaneEdit(int id) const;

  // Every parameter's row, made or still to be made.
  int RowCount() const { return static_cast<int>(params_.size()); }
  // Rows whose controls exist.
  int MadeRows() const { return static_cast<int>(rows_.size()); }
  int VisibleRows() const { return visibleRows_; }
  int FirstRow() const { return firstRow_; }
  // The highest first row: the last full page.
  int LastFirstRow() const;
  const QRect &Rect() const { return rect_; }
  const PaneColumns &Columns() const { return columns_; }
  // The dialog's x just right of the rows' units.
  int Right() const;

 private:
  struct Row {
    int labelId;
    XString path;
    QLabel *label;
    CXpEdit *edit;
    QLabel *unit;
  };

  // Makes and binds the rows up to (not including) row end.
  void makeRows(int end);
  void makeSlice();
  void placeRow(const Row &row, int i);

  CXpMsvcDialog *parent_;
  QRect rect_;
  PaneColumns columns_;
  int nextId_;
  int firstRow_ = 0;
  int visibleRows_ = 0;
  std::vector<CXpNode *> params_;  // the section's parameters, in order
  std::vector<Row> rows_;          // the rows made so far, from the first
  int shownFrom_ = 0;              // the rows the last layout showed
  int shownTo_ = 0;
  std::unique_ptr<QTimer> slicer_;
};
