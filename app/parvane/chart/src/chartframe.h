// The chart window: panes stacked in rows of one column, the shared
// stopwatch that gives the panes' points their X values, and the row
// layout: equal heights after each change of rows, proportional on resize.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "charttimer.h"

class QSplitter;
class CChartView;

class CMultiChartFrame : public QWidget {
  Q_OBJECT

 public:
  explicit CMultiChartFrame(QWidget *parent = nullptr);
  ~CMultiChartFrame() override;

  // The panes in row order.
  const std::vector<CChartView *> &Panes() const { return panes_; }
  int Rows() const { return static_cast<int>(panes_.size()); }
  // The shared time base; it starts at its first Now and never pauses.
  COwnTimer &SharedTimer() { return sharedTimer_; }

  // Current row heights in pixels.
  QList<int> RowHeights() const;

 protected:
  // Puts the pane into row `at` (-1: after the last), renumbers every pane
  // and gives all rows the same height.
  void InsertPane(CChartView *pane, int at);
  // Takes the pane out and deletes it later; renumbers and evens the rows.
  void DeletePane(CChartView *pane);
  // The pane for the first row; the frame calls it once, from its creator's
  // constructor through Populate.
  virtual CChartView *CreatePane() = 0;
  void Populate();

  void resizeEvent(QResizeEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  void renumber();

  QSplitter *splitter_;
  std::vector<CChartView *> panes_;
  std::vector<QPointer<CChartView>> removed_;  // taken out, deletion pending
  COwnTimer sharedTimer_;
  bool firstLayout_ = true;  // the next layout gives every row the same height
  int lastHeight_ = 0;
};
