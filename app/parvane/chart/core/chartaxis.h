// The chart's axis state kept apart from the drawing: the automatic flag, the
// current and zoom-undo ranges and, for the time axis, auto-scroll. An empty
// chart spans 0 to 0, a range the drawing layer cannot show as such, so the
// range lives here and the drawing gets a usable one (DisplayRange).
#pragma once

#include <utility>

// How a view's axes follow the data.
enum ChartAxisMode : int {
  AxisFit = 0,     // time axis 0 .. newest X, value axes automatic
  AxisFollow = 1,  // time span kept, moved along with the newest X; value axes automatic
  AxisFixed = 2,   // nothing automatic: ranges stay where zoom or scrolling put them
};

// A pane's place among the rows of its frame.
enum ChartPaneKind : int {
  PaneFirst = 0,  // top row of several
  PaneMiddle = 1,
  PaneLast = 2,  // bottom row of several
  PaneOnly = 3,  // the frame has one row
};

// The range an automatic value axis shows for data from dataMin to dataMax:
// a twentieth of the span more at each end, so that the extremes are drawn
// inside the plot and not on its frame lines. A single value (an axis
// without points has the single value 0) is centred, with a tenth of
// itself on each side, or 1 around 0. Data whose widened range does not fit
// in a double is shown as is.
std::pair<double, double> ValueRange(double dataMin, double dataMax);

// The kind of row `row` among `rows` rows.
ChartPaneKind ChartPaneKindOf(int row, int rows);

struct CChartAxis {
  bool Automatic = true;   // the range follows the data
  bool AutoScroll = true;  // time axis, not automatic: the span moves with the newest X
  double Min = 0;
  double Max = 0;
  double UndoMin = 0;  // where an undone zoom returns to
  double UndoMax = 0;

  // Switching automatic on or off clears the range to 0..0.
  void SetAutomatic(bool automatic);
  void SetRange(double min, double max) {
    Min = min;
    Max = max;
  }
  // The range becomes current and zoom-undo range.
  void SetZoomRange(double min, double max);
  void UndoZoom() { SetRange(UndoMin, UndoMax); }

  // The automatic refresh of the time axis against the data range (dataMin is
  // 0): automatic: the range becomes the data range; following: the span
  // stays and its right edge moves to a larger data max. True when the range
  // changed.
  bool RefreshTime(double dataMin, double dataMax);
  // A value axis: automatic takes the data range with a margin at both ends
  // (ValueRange). True when it changed.
  bool RefreshValue(double dataMin, double dataMax);

  // Zoom by factor (2 halves the span) keeping the window's right edge at
  // the data end, or around the current centre; neither starts before
  // dataMin. The result becomes current and zoom-undo range.
  void ZoomAtEnd(double factor, double dataMin, double dataMax);
  void ZoomAtCentre(double factor, double dataMin);

  // The range to draw: the current one, widened to a unit span when empty.
  std::pair<double, double> DisplayRange() const;
};
