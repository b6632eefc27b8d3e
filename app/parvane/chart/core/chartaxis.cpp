/*
 * Works out the range an axis shows as data arrives or the user zooms. RefreshTime and
 * RefreshValue compare the data with Min and Max and report a change. They and the two zoom
 * functions store their result through SetZoomRange, so undo returns to it; the scrolling step in
 * RefreshTime moves Min and Max alone.
 */
#include "chartaxis.h"

#include <cmath>

namespace {
// Share of the data span left free beyond each extreme.
constexpr double kValueMargin = 0.05;
// Share of a single value left free on each side of it.
constexpr double kSingleValueMargin = 0.1;
}  // namespace

std::pair<double, double> ValueRange(double dataMin, double dataMax) {
  double margin = (dataMax - dataMin) * kValueMargin;
  // A single value has no span to take a share of: 200 gives a margin of 20 and the range
  // 180..220, while 0 gives -1..1.
  if (!(dataMax > dataMin)) {
    margin = dataMin != 0 ? std::fabs(dataMin) * kSingleValueMargin : 1;
  }
  const double min = dataMin - margin;
  const double max = dataMax + margin;
  if (!std::isfinite(min) || !std::isfinite(max)) {
    return {dataMin, dataMax};
  }
  return {min, max};
}

ChartPaneKind ChartPaneKindOf(int row, int rows) {
  if (rows <= 1) {
    return PaneOnly;
  }
  if (row == 0) {
    return PaneFirst;
  }
  return row == rows - 1 ? PaneLast : PaneMiddle;
}

void CChartAxis::SetAutomatic(bool automatic) {
  Automatic = automatic;
  if (automatic) {
    SetRange(0, 0);
  }
}

void CChartAxis::SetZoomRange(double min, double max) {
  SetRange(min, max);
  UndoMin = min;
  UndoMax = max;
}

bool CChartAxis::RefreshTime(double dataMin, double dataMax) {
  if (Automatic) {
    if (dataMin == Min && dataMax == Max) {
      return false;
    }
    SetZoomRange(dataMin, dataMax);
    return true;
  }
  // With 10..40 shown, a newest X of 45 gives 15..45; the undo range stays.
  if (AutoScroll && dataMax > Max) {
    SetRange(dataMax - (Max - Min), dataMax);
    return true;
  }
  return false;
}

bool CChartAxis::RefreshValue(double dataMin, double dataMax) {
  if (!Automatic) {
    return false;
  }
  const auto [min, max] = ValueRange(dataMin, dataMax);
  if (min == Min && max == Max) {
    return false;
  }
  SetZoomRange(min, max);
  return true;
}

void CChartAxis::ZoomAtEnd(double factor, double dataMin, double dataMax) {
  double max = Max;
  double min = Max - (Max - Min) / factor;
  if (dataMax < max) {
    min -= max - dataMax;
    max = dataMax;
  }
  // Shifting the window instead of clipping it keeps the zoomed span: -5..15 with dataMin 0
  // becomes 0..20.
  if (min < dataMin) {
    max += dataMin - min;
    min = dataMin;
  }
  SetZoomRange(min, max);
}

void CChartAxis::ZoomAtCentre(double factor, double dataMin) {
  const double centre = Min + (Max - Min) / 2;
  const double half = (Max - Min) / factor / 2;
  double min = centre - half;
  double max = centre + half;
  if (min < dataMin) {
    max += dataMin - min;
    min = dataMin;
  }
  SetZoomRange(min, max);
}

std::pair<double, double> CChartAxis::DisplayRange() const {
  if (!(Max > Min)) {
    return {Min, Min + 1};
  }
  return {Min, Max};
}
