/*
 * Builds the rows of parameter panes and hands each pane the tree and the common reading period;
 * the base class does the row keeping.
 */
#include "paramchartframe.h"

#include "paramchartview.h"

CMultiParamChartFrame::CMultiParamChartFrame(CXpTree *tree, QWidget *parent)
    : CMultiChartFrame(parent), tree_(tree) {
  setWindowTitle("Charts");
  // Populate calls the virtual CreatePane, which resolves to this class only once the base
  // constructor is done, and which needs tree_ set.
  Populate();
}

CMultiParamChartFrame::~CMultiParamChartFrame() = default;

CChartView *CMultiParamChartFrame::CreatePane() {
  auto *pane = new CParamChartView();
  // Kind and row are set when the frame files the pane into its rows.
  pane->Init(PaneOnly, 0, this, tree_);
  return pane;
}

CParamChartView *CMultiParamChartFrame::Pane(int row) const {
  if (row < 0 || row >= Rows()) {
    return nullptr;
  }
  return static_cast<CParamChartView *>(Panes()[static_cast<size_t>(row)]);
}

CParamChartView *CMultiParamChartFrame::AddPane(int at) {
  auto *pane = static_cast<CParamChartView *>(CreatePane());
  InsertPane(pane, at);
  return pane;
}

void CMultiParamChartFrame::RemovePane(CParamChartView *pane) {
  if (Rows() <= 1) {
    return;
  }
  DeletePane(pane);
}

void CMultiParamChartFrame::SetPeriodAll(unsigned ms) {
  // Kept as well as passed on, because a pane made later reads it in its Init.
  period_ = ms;
  for (CChartView *pane : Panes()) {
    static_cast<CParamChartView *>(pane)->SetReadingPeriod(ms);
  }
}
