#include "chartpoints.h"

#include <algorithm>
#include <cmath>

CChartPoints::CChartPoints() = default;
CChartPoints::~CChartPoints() = default;

void CChartPoints::Add(double x, double y, uint64_t value) {
  const size_t i = Count;
  if ((i & kChunkMask) == 0) {
    Chunks.push_back(std::make_unique<Chunk>());
  }
  Chunk& chunk = *Chunks.back();
  chunk.X[i & kChunkMask] = x;
  chunk.Y[i & kChunkMask] = y;
  chunk.Value[i & kChunkMask] = value;
  ++Count;

  // Every level gets the new point's block; a level gains an entry when the
  // point opens a new block there, and a new top level appears once the top
  // one holds two entries.
  if (Levels.empty()) {
    Levels.emplace_back();
  }
  size_t block = i >> kBlockShift;
  for (size_t level = 0;; ++level) {
    if (level == Levels.size()) {
      // A new top level starts over the two entries of the one below.
      const std::vector<MinMax>& below = Levels[level - 1];
      Levels.push_back({{std::min(below[0].Min, below[1].Min), std::max(below[0].Max, below[1].Max)}});
    }
    std::vector<MinMax>& entries = Levels[level];
    if (block == entries.size()) {
      entries.push_back({y, y});
    } else {
      MinMax& m = entries[block];
      m.Min = std::min(m.Min, y);
      m.Max = std::max(m.Max, y);
    }
    if (entries.size() == 1 && level + 1 == Levels.size()) {
      break;
    }
    block >>= 1;
  }
}

void CChartPoints::Append(const CChartPoints& other) {
  // Self-append reads a growing source: stop at the size it had.
  const size_t n = other.Count;
  for (size_t i = 0; i < n; ++i) {
    Add(other.X(i), other.Y(i), other.Value(i));
  }
}

void CChartPoints::Clear() {
  Chunks.clear();
  Chunks.shrink_to_fit();
  Levels.clear();
  Levels.shrink_to_fit();
  Count = 0;
}

bool CChartPoints::GetXRange(double& min, double& max) const {
  if (Count == 0) {
    return false;
  }
  // Ascending X: the ends are the extremes.
  min = X(0);
  max = X(Count - 1);
  return true;
}

void CChartPoints::RawRange(size_t from, size_t to, double& min, double& max) const {
  for (size_t i = from; i < to; ++i) {
    const double y = Y(i);
    min = std::min(min, y);
    max = std::max(max, y);
  }
}

bool CChartPoints::GetYRange(size_t from, size_t to, double& min, double& max) const {
  to = std::min(to, Count);
  if (from >= to) {
    return false;
  }
  min = INFINITY;
  max = -INFINITY;
  // Loose points up to the first and from the last whole leaf block.
  size_t a = std::min(to, (from + kBlockMask) & ~kBlockMask);
  RawRange(from, a, min, max);
  size_t b = std::max(a, to & ~kBlockMask);
  RawRange(b, to, min, max);
  size_t lo = a >> kBlockShift;
  size_t hi = b >> kBlockShift;
  for (size_t level = 0; lo < hi; ++level) {
    if (lo & 1) {
      const MinMax& m = Levels[level][lo++];
      min = std::min(min, m.Min);
      max = std::max(max, m.Max);
    }
    if (hi & 1) {
      const MinMax& m = Levels[level][--hi];
      min = std::min(min, m.Min);
      max = std::max(max, m.Max);
    }
    lo >>= 1;
    hi >>= 1;
  }
  return true;
}

size_t CChartPoints::LowerBound(double x) const {
  size_t lo = 0;
  size_t hi = Count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (X(mid) < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

long CChartPoints::Nearest(double x) const {
  if (Count == 0) {
    return -1;
  }
  const size_t i = LowerBound(x);
  if (i == Count) {
    return static_cast<long>(Count - 1);
  }
  if (i == 0) {
    return 0;
  }
  return (x - X(i - 1) <= X(i) - x) ? static_cast<long>(i - 1) : static_cast<long>(i);
}

void CChartPoints::Decimate(double x0, double x1, int columns, std::vector<ChartXY>& out) const {
  out.clear();
  if (Count == 0 || !(x1 >= x0)) {
    return;
  }
  columns = std::max(columns, 1);
  size_t first = LowerBound(x0);
  size_t last = LowerBound(std::nextafter(x1, INFINITY));  // one past the last point <= x1
  if (first > 0) {
    --first;
  }
  if (last < Count) {
    ++last;
  }
  if (last - first <= static_cast<size_t>(columns) * 4) {
    out.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
      out.push_back({X(i), Y(i)});
    }
    return;
  }
  out.reserve(static_cast<size_t>(columns) * 4 + 2);
  const double width = (x1 - x0) / columns;
  size_t i = first;
  while (i < last) {
    // The column of point i; its end is the first point of a later column.
    const double xi = X(i);
    double col = std::floor((xi - x0) / width);
    size_t end;
    if (xi < x0 || xi > x1 || width <= 0) {
      end = i + 1;  // the points outside the range stand alone
    } else {
      const double colEnd = x0 + (col + 1) * width;
      end = std::min(last, LowerBound(colEnd));
      if (end <= i) {
        end = i + 1;
      }
    }
    const size_t n = end - i;
    if (n <= 4) {
      for (size_t k = i; k < end; ++k) {
        out.push_back({X(k), Y(k)});
      }
    } else {
      double min;
      double max;
      GetYRange(i, end, min, max);
      const double yFirst = Y(i);
      const double xLast = X(end - 1);
      const double yLast = Y(end - 1);
      const double xMid = xi + (xLast - xi) / 2;
      out.push_back({xi, yFirst});
      // Going towards the first extreme that lies nearer the first point's
      // value keeps the column's vertical stroke from doubling back.
      if (std::fabs(yFirst - min) <= std::fabs(yFirst - max)) {
        out.push_back({xMid, min});
        out.push_back({xMid, max});
      } else {
        out.push_back({xMid, max});
        out.push_back({xMid, min});
      }
      out.push_back({xLast, yLast});
    }
    i = end;
  }
}

size_t CChartPoints::MemoryBytes() const {
  size_t bytes = Chunks.capacity() * sizeof(Chunks[0]) + Chunks.size() * sizeof(Chunk);
  bytes += Levels.capacity() * sizeof(Levels[0]);
  for (const std::vector<MinMax>& level : Levels) {
    bytes += level.capacity() * sizeof(MinMax);
  }
  return bytes;
}
