/*
 * Runs the axis modes of a chart pane and turns the chart control's zoom signals into overridable
 * hooks. The signals reach three private listeners, which remember whether a zoom has started or
 * is in force and pass that on to OnZoomStart, OnZoomCancel, OnZoom and OnUndoZoom. Those save the
 * axis mode before the first zoom and bring it back afterwards through SetAxisMode, where a mode
 * becomes axis settings.
 */
#include "chartview.h"

#include <QPainter>

#include "desccursor.h"

CChartView::CChartView(QWidget *parent) : QWidget(parent), chart_(new CChartCtrl(this)) {
  chart_->TimeAxis.SetAutomatic(true);
  chart_->LeftAxis.SetAutomatic(true);
  chart_->RightAxis.SetAutomatic(true);
  connect(chart_, &CChartCtrl::zoomStarted, this, &CChartView::zoomStarted);
  connect(chart_, &CChartCtrl::zoomApplied, this, &CChartView::zoomApplied);
  connect(chart_, &CChartCtrl::zoomUndone, this, &CChartView::zoomUndone);
  connect(chart_, &CChartCtrl::chartContextMenu, this, [this](QPoint p) { OnChartContextMenu(p); });
  connect(chart_, &CChartCtrl::serieContextMenu, this,
          [this](CChartSerie *serie, QPoint p) { OnSerieContextMenu(serie, p); });
}

CChartView::~CChartView() = default;

void CChartView::Init(CMultiChartFrame *frame, ChartPaneKind kind, int row) {
  frame_ = frame;
  kind_ = kind;
  row_ = row;
  zoomStartedState_ = false;
  zoomedState_ = false;
  savedMode_ = AxisFit;
  zooming_ = false;
  chart_->SetPanEnabled(true);
  chart_->SetZoomEnabled(true);
  SetAxisMode(AxisFit);
}

void CChartView::SetPlace(ChartPaneKind kind, int row) {
  kind_ = kind;
  row_ = row;
}

CDragLineDescCursor *CChartView::CreateDescCursor() { return nullptr; }

void CChartView::OnZoomStart(bool alreadyZoomed) {
  if (!alreadyZoomed) {
    // A further zoom inside an applied one keeps the mode saved before the first; by then the pane
    // is normally in AxisFixed, and saving that would leave the undo nothing to return to.
    savedMode_ = axisMode_;
  }
  zooming_ = true;
  if (freezeOnZoom_) {
    SetAxisMode(AxisFixed);
  }
}

void CChartView::OnZoomCancel() {
  if (freezeOnZoom_) {
    SetAxisMode(savedMode_);
  }
  zooming_ = false;
}

void CChartView::OnZoom(bool alreadyZoomed) {
  // With zooming_ set, OnZoomStart has saved the mode already, and freezeOnZoom_ may have switched
  // the pane to AxisFixed since. Only a zoom that had no start saves it here.
  if (!alreadyZoomed && !zooming_) {
    savedMode_ = axisMode_;
  }
  zooming_ = false;
  SetAxisMode(AxisFixed);
}

void CChartView::OnUndoZoom(bool wasZoomed) {
  if (wasZoomed) {
    SetAxisMode(savedMode_);
  }
}

void CChartView::OnChartContextMenu(QPoint) {}
void CChartView::OnSerieContextMenu(CChartSerie *, QPoint) {}

void CChartView::SetAxisMode(ChartAxisMode mode) {
  axisMode_ = mode;
  CChartAxis &time = chart_->TimeAxis;
  switch (mode) {
    case AxisFit:
      time.SetAutomatic(true);
      chart_->LeftAxis.SetAutomatic(true);
      chart_->RightAxis.SetAutomatic(true);
      time.AutoScroll = false;
      {
        double min;
        double max;
        chart_->GetTimeDataRange(min, max);
        time.RefreshTime(min, max);
      }
      time.UndoZoom();
      break;
    case AxisFollow:
      chart_->LeftAxis.SetAutomatic(true);
      chart_->RightAxis.SetAutomatic(true);
      time.SetAutomatic(false);
      time.AutoScroll = true;
      break;
    case AxisFixed:
      time.SetAutomatic(false);
      chart_->LeftAxis.SetAutomatic(false);
      chart_->RightAxis.SetAutomatic(false);
      time.AutoScroll = false;
      break;
  }
  chart_->replot(QCustomPlot::rpQueuedReplot);
}

void CChartView::AttachCursor() {
  RemoveCursor();
  cursor_ = CreateDescCursor();
  chart_->SetCursor(cursor_);
}

void CChartView::RemoveCursor() {
  if (cursor_ != nullptr) {
    // The chart removes (and deletes) its cursor item itself.
    chart_->SetCursor(nullptr);
    cursor_ = nullptr;
  }
}

void CChartView::resizeEvent(QResizeEvent *) { chart_->setGeometry(0, 0, width(), height()); }

void CChartView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

void CChartView::zoomStarted() {
  zoomStartedState_ = true;
  OnZoomStart(zoomedState_);
}

void CChartView::zoomApplied() {
  zoomStartedState_ = false;
  const bool was = zoomedState_;
  zoomedState_ = true;
  OnZoom(was);
}

void CChartView::zoomUndone() {
  // Undo during a first zoom only cancels it, as nothing was applied. If a zoom is in force and a
  // second has just started, the undo ends the applied one: started, applied, started, undone
  // leads to OnUndoZoom(true).
  if (zoomStartedState_ && !zoomedState_) {
    OnZoomCancel();
  } else {
    OnUndoZoom(zoomedState_);
    zoomedState_ = false;
  }
  zoomStartedState_ = false;
}
