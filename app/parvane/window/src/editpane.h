// The value pane: for one section of the parameter tree, one row per
// parameter with its description, a bound edit showing the live value (and
// opening the edit dialog on focus) and its unit. The controls are children
// of the dialog; the pane places the rows that fall into its rectangle,
// from the first row the scroll bar selects.
#pragma once

#include <QRect>
#include <vector>

#include "parvane/xpnode.h"

class CXpEdit;
class CXpMsvcDialog;
class QLabel;

class CEditPane {
 public:
  static constexpr int kRowPitch = 23;
  static constexpr int kRowHeight = 20;

  // Creates and binds a row for every child of section that has no children
  // itself, with identifiers label, edit, unit, label, ... from firstId.
  CEditPane(int firstId, CXpMsvcDialog *parent, const QRect &rect, CXpNode *section);
  // Destroys the rows' controls (which unsubscribes them).
  ~CEditPane();
  CEditPane(const CEditPane &) = delete;
  CEditPane &operator=(const CEditPane &) = delete;

  // Places and shows the rows from the first row on that fit; hides the rest.
  void Layout();
  // Scrolls: the first row shown, limited to the rows there are.
  void SetFirstRow(int row);
  bool IsPaneEdit(int id) const;

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int VisibleRows() const { return visibleRows_; }
  int FirstRow() const { return firstRow_; }
  const QRect &Rect() const { return rect_; }

 private:
  struct Row {
    int labelId;
    XString path;
    QLabel *label;
    CXpEdit *edit;
    QLabel *unit;
  };

  CXpMsvcDialog *parent_;
  QRect rect_;
  int nextId_;
  int firstRow_ = 0;
  int visibleRows_ = 0;
  std::vector<Row> rows_;
};
