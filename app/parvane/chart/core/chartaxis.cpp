#include "chartaxis.h"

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
  if (AutoScroll && dataMax > Max) {
    SetRange(dataMax - (Max - Min), dataMax);
    return true;
  }
  return false;
}

bool CChartAxis::RefreshValue(double dataMin, double dataMax) {
  if (!Automatic || (dataMin == Min && dataMax == Max)) {
    return false;
  }
  SetZoomRange(dataMin, dataMax);
  return true;
}

void CChartAxis::ZoomAtEnd(double factor, double dataMin, double dataMax) {
  double max = Max;
  double min = Max - (Max - Min) / factor;
  if (dataMax < max) {
    min -= max - dataMax;
    max = dataMax;
  }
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
