// The chart control every pane hosts: a QCustomPlot with a time axis at the
// bottom and value axes left and right whose ranges live in our own axis
// state, series whose points live in our own stores, and the mouse handling
// of the panes: a left-drag rectangle zooms, Shift with the right button
// pans, a right click asks for a context menu, and while a drag-line cursor
// is shown the left button moves it. Before every replot each series hands
// the plot only its visible points, decimated per pixel column.
#pragma once

#include <qcustomplot.h>

#include <QScrollBar>
#include <memory>
#include <vector>

#include "chartaxis.h"
#include "chartpoints.h"

class CChartCtrl;
class CDragLineDescCursor;

// One line series: a graph of the plot on the left or right value axis, fed
// from the series' own point store.
class CChartSerie {
 public:
  CChartSerie(CChartCtrl *chart, int side);
  virtual ~CChartSerie();
  CChartSerie(const CChartSerie &) = delete;
  CChartSerie &operator=(const CChartSerie &) = delete;

  int Side() const { return side_; }  // 0 left value axis, 1 right
  QColor Color() const;
  void SetColor(const QColor &color);
  QString Name() const;
  void SetName(const QString &name);
  QCPGraph *Graph() const { return graph_; }
  // Hands the graph these points to draw in place of the ones before.
  void SetDrawnPoints(const std::vector<ChartXY> &points);

  // The text a cursor shows for point i; empty in a plain series.
  virtual QString ValueText(size_t index) const;

  CChartPoints Points;

 private:
  QCPGraph *graph_;  // owned by the plot, removed with the series
  QVector<QCPGraphData> drawn_;  // the graph's points, shared with its container
  int side_;
};

class CChartCtrl : public QCustomPlot {
  Q_OBJECT

 public:
  explicit CChartCtrl(QWidget *parent = nullptr);
  ~CChartCtrl() override;

  // Takes the series over and returns it; it is drawn after the earlier ones.
  CChartSerie *AddSerie(std::unique_ptr<CChartSerie> serie);
  // Deletes the series.
  void RemoveSerie(CChartSerie *serie);
  // Takes the series out without deleting it.
  std::unique_ptr<CChartSerie> TakeSerie(CChartSerie *serie);
  const std::vector<std::unique_ptr<CChartSerie>> &Series() const { return series_; }
  // The index of the series in the chart's order, or -1.
  int IndexOf(const CChartSerie *serie) const;

  // The time axis' data range: 0 to the largest X of all series (0 to 0 without points).
  void GetTimeDataRange(double &min, double &max) const;
  // The Y range of the series on one side (0 to 0 without points).
  void GetValueDataRange(int side, double &min, double &max) const;

  CChartAxis TimeAxis;
  CChartAxis LeftAxis;
  CChartAxis RightAxis;
  CChartAxis &ValueAxis(int side) { return side == 1 ? RightAxis : LeftAxis; }

  void SetPanEnabled(bool on) { panEnabled_ = on; }
  void SetZoomEnabled(bool on);
  bool PanEnabled() const { return panEnabled_; }
  bool ZoomEnabled() const { return zoomEnabled_; }

  // Restores every axis to its zoom-undo range and reports the undo.
  void UndoZoom();

  // The cursor shown on the chart (owned by the plot), or null.
  void SetCursor(CDragLineDescCursor *cursor);
  CDragLineDescCursor *Cursor() const { return cursor_; }

  // Points the last replot handed the plot, over all series (for checks).
  size_t DrawnPoints() const { return drawnPoints_; }

  // The axes' scroll bars: 0 time, 1 left, 2 right. Each is hidden until the
  // mouse comes over its strip along the plotting area's edge.
  QScrollBar *ScrollBar(int axis) const { return bars_[axis]; }

 signals:
  void zoomStarted();
  void zoomApplied();
  void zoomUndone();
  // A right click inside the plotting area, after any serieContextMenu.
  void chartContextMenu(QPoint point);
  // A right click that hit the series' line.
  void serieContextMenu(CChartSerie *serie, QPoint point);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void prepareReplot();
  void placeScrollBars();
  void syncScrollBars();
  void scrolled(int axis, int value);
  void showScrollBarAt(QPoint pos);
  CChartAxis &AxisState(int axis) { return axis == 0 ? TimeAxis : ValueAxis(axis - 1); }
  void applyRectZoom(const QRect &rect);

  std::vector<std::unique_ptr<CChartSerie>> series_;
  CDragLineDescCursor *cursor_ = nullptr;
  bool panEnabled_ = true;
  bool zoomEnabled_ = true;
  bool panning_ = false;
  bool menuArmed_ = false;
  bool draggingCursor_ = false;
  QPoint panLast_;
  size_t drawnPoints_ = 0;
  std::vector<ChartXY> scratch_;
  QScrollBar *bars_[3];
  double barLow_[3] = {};  // the scrolled stretch: data and current range together
  double barHigh_[3] = {};
  bool syncing_ = false;  // the bars are being set from the axes, not by the user
};
