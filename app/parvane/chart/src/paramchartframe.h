// Parvane's chart window ("Charts"): parameter panes in rows, added above or
// below a pane and removed again; the panes move between rows with their
// series, points, subscriptions and settings, and share one reading period.
#pragma once

#include "chartframe.h"

class CXpTree;
class CParamChartView;

class CMultiParamChartFrame : public CMultiChartFrame {
  Q_OBJECT

 public:
  explicit CMultiParamChartFrame(CXpTree *tree, QWidget *parent = nullptr);
  ~CMultiParamChartFrame() override;

  // A new, empty pane at row `at`; -1 puts it after the last row.
  CParamChartView *AddPane(int at);
  // Takes the pane out (it is deleted once its command has returned); the
  // last pane stays.
  void RemovePane(CParamChartView *pane);
  // The reading period of every pane and every pane made later.
  void SetPeriodAll(unsigned ms);
  unsigned ReadingPeriod() const { return period_; }
  CXpTree *Tree() const { return tree_; }
  CParamChartView *Pane(int row) const;

 protected:
  CChartView *CreatePane() override;

 private:
  CXpTree *tree_;
  unsigned period_ = 1000;
};
