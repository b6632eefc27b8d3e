// The point store: range extremes through the pyramid against a plain scan,
// nearest-point search and the per-column decimation.
#include "chartpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

void Fill(CChartPoints& points, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> y(-1000, 1000);
  for (size_t i = 0; i < n; ++i) {
    points.Add(static_cast<double>(i) * 0.01, y(rng), i);
  }
}

TEST(ChartPoints, KeepsEveryFieldAcrossChunks) {
  CChartPoints points;
  for (size_t i = 0; i < 10000; ++i) {
    points.Add(i * 0.5, -static_cast<double>(i), 0x0102030405060708ull + i);
  }
  ASSERT_EQ(points.Size(), 10000u);
  for (size_t i : {size_t{0}, size_t{4095}, size_t{4096}, size_t{9999}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(points.X(i), i * 0.5);
    EXPECT_EQ(points.Y(i), -static_cast<double>(i));
    EXPECT_EQ(points.Value(i), 0x0102030405060708ull + i);
  }
  CChartPoints copy;
  copy.Append(points);
  EXPECT_EQ(copy.Size(), 10000u);
  EXPECT_EQ(copy.Value(5000), points.Value(5000));
  points.Clear();
  EXPECT_TRUE(points.Empty());
  double a;
  double b;
  EXPECT_FALSE(points.GetXRange(a, b));
  EXPECT_FALSE(points.GetYRange(a, b));
}

TEST(ChartPoints, RangeExtremesMatchAPlainScan) {
  // Sizes around leaf blocks (64) and pyramid levels, and ranges that start
  // and end inside and on block edges.
  for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{129}, size_t{4097}, size_t{20000}}) {
    CChartPoints points;
    Fill(points, n, static_cast<unsigned>(n));
    std::mt19937 rng(7);
    for (int k = 0; k < 300; ++k) {
      size_t from = rng() % n;
      size_t to = from + 1 + rng() % (n - from);
      if (k == 0) {
        from = 0;
        to = n;
      }
      SCOPED_TRACE(testing::Message() << "n=" << n << " [" << from << "," << to << ")");
      double min;
      double max;
      ASSERT_TRUE(points.GetYRange(from, to, min, max));
      double emin = INFINITY;
      double emax = -INFINITY;
      for (size_t i = from; i < to; ++i) {
        emin = std::min(emin, points.Y(i));
        emax = std::max(emax, points.Y(i));
      }
      EXPECT_EQ(min, emin);
      EXPECT_EQ(max, emax);
    }
  }
}

TEST(ChartPoints, NearestPointByX) {
  CChartPoints points;
  for (double x : {1.0, 2.0, 4.0}) {
    points.Add(x, x * 10, 0);
  }
  struct Case {
    double x;
    long index;
  } cases[] = {{-5, 0}, {1, 0}, {1.4, 0}, {1.5, 0}, {1.6, 1}, {3.1, 2}, {3.0, 1}, {100, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(points.Nearest(c.x), c.index);
  }
  EXPECT_EQ(CChartPoints().Nearest(1), -1);
}

TEST(ChartPoints, DecimationKeepsEachColumnsExtremesAndEnds) {
  CChartPoints points;
  Fill(points, 100000, 3);  // X from 0 to 999.99
  std::vector<ChartXY> out;
  const int columns = 200;
  const double x0 = 100;
  const double x1 = 600;
  points.Decimate(x0, x1, columns, out);
  ASSERT_FALSE(out.empty());
  // At most four points a column (a point exactly at x1 opens one more) and
  // the two outside points.
  EXPECT_LE(out.size(), static_cast<size_t>(columns + 1) * 4 + 2);
  // One point on each side outside the range, so the line reaches the edges.
  EXPECT_LT(out.front().X, x0);
  EXPECT_GT(out.back().X, x1);
  for (size_t i = 1; i < out.size(); ++i) {
    ASSERT_LE(out[i - 1].X, out[i].X);
  }
  // Every column's extremes appear among the drawn points of that column.
  const double width = (x1 - x0) / columns;
  for (int c = 0; c < columns; c += 17) {
    SCOPED_TRACE(c);
    const double a = x0 + c * width;
    const double b = a + width;
    double emin = INFINITY;
    double emax = -INFINITY;
    for (size_t i = points.LowerBound(a); i < points.Size() && points.X(i) < b; ++i) {
      emin = std::min(emin, points.Y(i));
      emax = std::max(emax, points.Y(i));
    }
    double dmin = INFINITY;
    double dmax = -INFINITY;
    for (const ChartXY& p : out) {
      if (p.X >= a && p.X < b) {
        dmin = std::min(dmin, p.Y);
        dmax = std::max(dmax, p.Y);
      }
    }
    EXPECT_EQ(dmin, emin);
    EXPECT_EQ(dmax, emax);
  }
}

// The decimation as plainly as it can be said: a full binary search for each
// column's end and a scan of its points. The store's fast path must draw
// exactly this.
std::vector<ChartXY> PlainDecimate(const CChartPoints& p, double x0, double x1, int columns) {
  std::vector<ChartXY> out;
  size_t first = p.LowerBound(x0);
  size_t last = p.LowerBound(std::nextafter(x1, INFINITY));
  first -= first > 0 ? 1 : 0;
  last += last < p.Size() ? 1 : 0;
  if (last - first <= static_cast<size_t>(columns) * 4) {
    for (size_t i = first; i < last; ++i) out.push_back({p.X(i), p.Y(i)});
    return out;
  }
  const double width = (x1 - x0) / columns;
  for (size_t i = first; i < last;) {
    const double xi = p.X(i);
    size_t end = i + 1;
    if (!(xi < x0 || xi > x1 || width <= 0)) {
      end = std::max(i + 1, std::min(last, p.LowerBound(x0 + (std::floor((xi - x0) / width) + 1) * width)));
    }
    if (end - i <= 4) {
      for (size_t k = i; k < end; ++k) out.push_back({p.X(k), p.Y(k)});
    } else {
      double min = INFINITY;
      double max = -INFINITY;
      for (size_t k = i; k < end; ++k) {
        min = std::min(min, p.Y(k));
        max = std::max(max, p.Y(k));
      }
      const double xMid = xi + (p.X(end - 1) - xi) / 2;
      const bool minFirst = std::fabs(p.Y(i) - min) <= std::fabs(p.Y(i) - max);
      out.push_back({xi, p.Y(i)});
      out.push_back({xMid, minFirst ? min : max});
      out.push_back({xMid, minFirst ? max : min});
      out.push_back({p.X(end - 1), p.Y(end - 1)});
    }
    i = end;
  }
  return out;
}

TEST(ChartPoints, DecimationDrawsWhatAPlainScanDraws) {
  // Even spacing, bursts of equal X (a paused stopwatch) and stretches of
  // very different density, so that the column edges fall far from where the
  // previous column's width would put them.
  CChartPoints points;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> y(-1000, 1000);
  double x = 0;
  for (size_t i = 0; i < 300000; ++i) {
    const size_t phase = (i / 20000) % 3;
    x += phase == 0 ? 0.01 : (phase == 1 ? (i % 50 == 0 ? 0.5 : 0.0) : 0.0001 * (rng() % 100));
    points.Add(x, y(rng), i);
  }
  struct Case {
    double x0;
    double x1;
    int columns;
  } cases[] = {{0, x, 1280}, {0, x, 1}, {0, x, 7}, {100, 600, 1280}, {-50, x / 3, 333},
               {x / 2, x / 2 + 1, 1280}, {x * 0.9, x * 2, 640}, {200, 200, 100}};
  std::vector<ChartXY> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << ".." << c.x1 << " in " << c.columns);
    points.Decimate(c.x0, c.x1, c.columns, out);
    const std::vector<ChartXY> want = PlainDecimate(points, c.x0, c.x1, c.columns);
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].X, want[i].X) << i;
      ASSERT_EQ(out[i].Y, want[i].Y) << i;
    }
  }
}

TEST(ChartPoints, DecimationDrawsFewPointsAsTheyAre) {
  CChartPoints points;
  for (int i = 0; i < 10; ++i) {
    points.Add(i, i * i, 0);
  }
  std::vector<ChartXY> out;
  points.Decimate(2.5, 6.5, 100, out);
  ASSERT_EQ(out.size(), 6u);  // 2 .. 7: the visible 3..6 and one on each side
  EXPECT_EQ(out.front().X, 2);
  EXPECT_EQ(out.back().X, 7);
  points.Decimate(20, 30, 100, out);
  ASSERT_EQ(out.size(), 1u);  // only the last point, left of the range
  points.Decimate(5, 4, 100, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
