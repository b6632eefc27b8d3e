// Axis ranges, zooms and the stopwatch time base.
#include "chartaxis.h"
#include "charttimer.h"

#include <gtest/gtest.h>

namespace {

// Both zooms divide the span by the factor, so 2 zooms in and 0.5 zooms out. ZoomAtEnd holds the
// right edge, pulled back to the newest data if it lies beyond: 0 to 100 with data up to 80
// becomes 30 to 80. A window that would start below the data minimum is shifted, not cut: 0 to 20
// zoomed out about its centre 10 would be -10 to 30 and becomes 0 to 40.
TEST(ChartAxis, ZoomsKeepTheWindowInsideTheData) {
  struct Case {
    const char* name;
    bool atEnd;
    double factor, min, max, dataMax;
    double newMin, newMax;
  } cases[] = {
      {"end, data up to 80", true, 2, 0, 100, 80, 30, 80},
      {"end, data up to 30", true, 2, 0, 100, 30, 0, 50},
      {"end, zoom out", true, 0.5, 40, 60, 100, 20, 60},
      {"centre, zoom out", false, 0.5, 40, 60, 100, 30, 70},
      {"centre at the start", false, 0.5, 0, 20, 100, 0, 40},
      {"centre, zoom in", false, 2, 0, 100, 100, 25, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CChartAxis axis;
    axis.SetAutomatic(false);
    axis.SetRange(c.min, c.max);
    if (c.atEnd) {
      axis.ZoomAtEnd(c.factor, 0, c.dataMax);
    } else {
      axis.ZoomAtCentre(c.factor, 0);
    }
    EXPECT_DOUBLE_EQ(axis.Min, c.newMin);
    EXPECT_DOUBLE_EQ(axis.Max, c.newMax);
    // A zoom also moves the undo range, so the two must agree afterwards.
    EXPECT_EQ(axis.UndoMin, axis.Min);
    EXPECT_EQ(axis.UndoMax, axis.Max);
  }
}

TEST(ChartAxis, TimeAxisFitsOrFollowsTheData) {
  CChartAxis axis;
  // The result tells whether the range changed. The axis stays 0 to 0 here, and only DisplayRange
  // widens it, so that drawing has a span to scale by.
  EXPECT_FALSE(axis.RefreshTime(0, 0));  // no series: 0 to 0
  EXPECT_EQ(axis.DisplayRange(), std::make_pair(0.0, 1.0));
  EXPECT_TRUE(axis.RefreshTime(0, 12));
  EXPECT_EQ(axis.Max, 12);
  EXPECT_EQ(axis.UndoMax, 12);
  // Following: the span stays, the right edge goes with the newest X.
  axis.Automatic = false;
  axis.SetRange(2, 6);
  // The newest X, 5, is still inside 2 to 6, so the window does not move.
  EXPECT_FALSE(axis.RefreshTime(0, 5));
  // 10 lies past the right edge 6, so the span of 4 moves to 6 to 10.
  EXPECT_TRUE(axis.RefreshTime(0, 10));
  EXPECT_EQ(axis.Min, 6);
  EXPECT_EQ(axis.Max, 10);
  // Fixed: nothing moves.
  axis.AutoScroll = false;
  EXPECT_FALSE(axis.RefreshTime(0, 50));
  EXPECT_EQ(axis.Max, 10);
  axis.SetAutomatic(true);
  EXPECT_EQ(axis.Max, 0);
}

// A steady value gets a tenth of its size on each side (500 gives 450 to 550), changing data a
// twentieth of its span (10 to 90 gives 6 to 94).
TEST(ChartAxis, ValueAxisKeepsItsDataOffTheFrame) {
  struct Case {
    const char* name;
    double dataMin, dataMax;
    double min, max;
  } cases[] = {
      {"no points", 0, 0, -1, 1},
      {"steady", 500, 500, 450, 550},
      {"steady below 0", -20, -20, -22, -18},
      {"changing", 10, 90, 6, 94},
      {"changing across 0", -100, 100, -110, 110},
      {"too wide to widen", -1e308, 1e308, -1e308, 1e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CChartAxis axis;
    EXPECT_TRUE(axis.RefreshValue(c.dataMin, c.dataMax));
    EXPECT_DOUBLE_EQ(axis.Min, c.min);
    EXPECT_DOUBLE_EQ(axis.Max, c.max);
    EXPECT_EQ(axis.UndoMin, axis.Min);
    EXPECT_EQ(axis.UndoMax, axis.Max);
    // The same data again gives the same range, so no change is reported.
    EXPECT_FALSE(axis.RefreshValue(c.dataMin, c.dataMax));
  }
  // Not automatic: the range stays where zoom or scrolling put it.
  CChartAxis fixed;
  fixed.SetAutomatic(false);
  fixed.SetRange(3, 4);
  EXPECT_FALSE(fixed.RefreshValue(0, 100));
  EXPECT_EQ(fixed.Min, 3);
  EXPECT_EQ(fixed.Max, 4);
}

uint32_t FakeTick = 0;
uint32_t ReadFakeTick() { return FakeTick; }

TEST(ChartTimer, StopwatchLeavesPausesOut) {
  COwnTimer::SetTickSource(ReadFakeTick);
  FakeTick = 0xFFFFF000u;  // the count wraps while the stopwatch runs
  COwnTimer timer;
  EXPECT_EQ(timer.Now(), 0);
  FakeTick += 1500;
  EXPECT_DOUBLE_EQ(timer.Now(), 1.5);
  timer.Pause();
  // Only 2596 ticks are left before the 32-bit count wraps, so this step crosses zero while the
  // stopwatch is paused.
  FakeTick += 10000;
  EXPECT_DOUBLE_EQ(timer.Now(), 1.5);
  EXPECT_DOUBLE_EQ(timer.Now(), 1.5);
  std::unique_ptr<CAxeXTimer> copy = timer.Clone();
  timer.Resume();
  FakeTick += 250;
  EXPECT_DOUBLE_EQ(timer.Now(), 1.75);
  EXPECT_DOUBLE_EQ(copy->Now(), 1.5);  // the copy is still paused
  COwnTimer::SetTickSource(nullptr);
}

// The arguments are the zero-based row and the number of rows; a single row is both first and last
// and has its own kind.
TEST(ChartPaneKind, ByRowAmongRows) {
  EXPECT_EQ(ChartPaneKindOf(0, 1), PaneOnly);
  EXPECT_EQ(ChartPaneKindOf(0, 3), PaneFirst);
  EXPECT_EQ(ChartPaneKindOf(1, 3), PaneMiddle);
  EXPECT_EQ(ChartPaneKindOf(2, 3), PaneLast);
}

}  // namespace
