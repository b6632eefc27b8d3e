// A chart pane: one chart control with a time axis and two value axes, the
// axis modes, the zoom notifications and the context-menu hooks that the
// parameter pane builds on. Knows nothing of device parameters.
#pragma once

#include <QWidget>

#include "chartaxis.h"
#include "chartctrl.h"

class CMultiChartFrame;
class CDragLineDescCursor;

class CChartView : public QWidget {
  Q_OBJECT

 public:
  explicit CChartView(QWidget *parent = nullptr);
  ~CChartView() override;

  // First set-up: frame, kind and row; pan and zoom on; mode AxisFit.
  void Init(CMultiChartFrame *frame, ChartPaneKind kind, int row);
  // The frame moved the pane to another row.
  virtual void SetPlace(ChartPaneKind kind, int row);

  CChartCtrl *Chart() const { return chart_; }
  CMultiChartFrame *Frame() const { return frame_; }
  ChartPaneKind Kind() const { return kind_; }
  int Row() const { return row_; }
  ChartAxisMode AxisMode() const { return axisMode_; }
  ChartAxisMode SavedMode() const { return savedMode_; }
  bool Zooming() const { return zooming_; }

  // A new cursor for the chart (owned by the chart), or null.
  virtual CDragLineDescCursor *CreateDescCursor();
  virtual void OnZoomStart(bool alreadyZoomed);
  virtual void OnZoomCancel();
  virtual void OnZoom(bool alreadyZoomed);
  virtual void OnUndoZoom(bool wasZoomed);
  virtual void OnChartContextMenu(QPoint point);
  virtual void OnSerieContextMenu(CChartSerie *serie, QPoint point);
  virtual void SetAxisMode(ChartAxisMode mode);

  // Replaces the cursor by a new one from CreateDescCursor.
  void AttachCursor();
  // Takes the cursor off the chart.
  void RemoveCursor();
  CDragLineDescCursor *Cursor() const { return cursor_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

  bool freezeOnZoom_ = false;
  ChartAxisMode savedMode_ = AxisFit;  // the mode to return to after a zoom
  bool zooming_ = false;               // a mouse zoom started and is not finished

 private:
  // The zoom listener: what the chart reports, turned into the view's calls.
  void zoomStarted();
  void zoomApplied();
  void zoomUndone();

  CChartCtrl *chart_;
  CMultiChartFrame *frame_ = nullptr;
  ChartPaneKind kind_ = PaneOnly;
  int row_ = 0;
  ChartAxisMode axisMode_ = AxisFit;
  CDragLineDescCursor *cursor_ = nullptr;
  bool zoomStartedState_ = false;  // listener: a zoom started and is not applied
  bool zoomedState_ = false;       // listener: a zoom was applied since the last undo
};
