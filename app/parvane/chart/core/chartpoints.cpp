#include "chartpoints.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CChartPoints::CChartPoints() = default;
CChartPoints::~CChartPoints() = default;

void CChartPoints::Add(double x, double y, uint64_t value) {
  const size_t i = Count;
  if ((i & kChunkMask) == 0) {
    Chunks.push_back(std::make_unique<Chunk>());
  }
  Chunk& chunk = *Chunks.back();
  Block& leaf = chunk.Blocks[(i & kChunkMask) >> kBlockShift];
  leaf.X[i & kBlockMask] = x;
  leaf.Y[i & kBlockMask] = y;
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
  // The points come in runs, each within one leaf block: its Y values and
  // the run's place [k, stop) in them.
  auto forEachRun = [&](auto&& take) {
    while (from < to) {
      const double* y = BlockOf(from).Y;
      const size_t k = from & kBlockMask;
      const size_t stop = k + std::min(to - from, kBlockMask + 1 - k);
      from += stop - k;
      take(y, k, stop);
    }
  };
  // Four running pairs break the compare chains that bound a single pair.
#if defined(__SSE2__)
  // The same four pairs two to a register: each lane takes exactly the
  // compares of its scalar twin, so the result is bit for bit the same.
  __m128d lo01 = _mm_set1_pd(min);
  __m128d lo23 = lo01;
  __m128d hi01 = _mm_set1_pd(max);
  __m128d hi23 = hi01;
  forEachRun([&](const double* y, size_t k, size_t stop) {
    for (; k + 4 <= stop; k += 4) {
      const __m128d a = _mm_loadu_pd(y + k);
      const __m128d b = _mm_loadu_pd(y + k + 2);
      // min_pd(v, acc) is v < acc ? v : acc, as std::min(acc, v).
      lo01 = _mm_min_pd(a, lo01);
      hi01 = _mm_max_pd(a, hi01);
      lo23 = _mm_min_pd(b, lo23);
      hi23 = _mm_max_pd(b, hi23);
    }
    for (; k < stop; ++k) {
      const __m128d v = _mm_set_sd(y[k]);
      lo01 = _mm_move_sd(lo01, _mm_min_sd(v, lo01));
      hi01 = _mm_move_sd(hi01, _mm_max_sd(v, hi01));
    }
  });
  const double lo0 = _mm_cvtsd_f64(lo01);
  const double lo1 = _mm_cvtsd_f64(_mm_unpackhi_pd(lo01, lo01));
  const double lo2 = _mm_cvtsd_f64(lo23);
  const double lo3 = _mm_cvtsd_f64(_mm_unpackhi_pd(lo23, lo23));
  const double hi0 = _mm_cvtsd_f64(hi01);
  const double hi1 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi01, hi01));
  const double hi2 = _mm_cvtsd_f64(hi23);
  const double hi3 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi23, hi23));
#else
  double lo0 = min;
  double lo1 = min;
  double lo2 = min;
  double lo3 = min;
  double hi0 = max;
  double hi1 = max;
  double hi2 = max;
  double hi3 = max;
  forEachRun([&](const double* y, size_t k, size_t stop) {
    for (; k + 4 <= stop; k += 4) {
      lo0 = std::min(lo0, y[k]);
      hi0 = std::max(hi0, y[k]);
      lo1 = std::min(lo1, y[k + 1]);
      hi1 = std::max(hi1, y[k + 1]);
      lo2 = std::min(lo2, y[k + 2]);
      hi2 = std::max(hi2, y[k + 2]);
      lo3 = std::min(lo3, y[k + 3]);
      hi3 = std::max(hi3, y[k + 3]);
    }
    for (; k < stop; ++k) {
      lo0 = std::min(lo0, y[k]);
      hi0 = std::max(hi0, y[k]);
    }
  });
#endif
  min = std::min(std::min(lo0, lo1), std::min(lo2, lo3));
  max = std::max(std::max(hi0, hi1), std::max(hi2, hi3));
}

bool CChartPoints::GetYRange(size_t from, size_t to, double& min, double& max) const {
  to = std::min(to, Count);
  if (from >= to) {
    return false;
  }
  double lowest = INFINITY;
  double highest = -INFINITY;
  // Loose points up to the first and from the last whole leaf block.
  size_t a = std::min(to, (from + kBlockMask) & ~kBlockMask);
  size_t b = std::max(a, to & ~kBlockMask);
  RawRange(from, a, lowest, highest);
  RawRange(b, to, lowest, highest);
  size_t lo = a >> kBlockShift;
  size_t hi = b >> kBlockShift;
  for (size_t level = 0; lo < hi; ++level) {
    const MinMax* entries = Levels[level].data();
    if (hi - lo <= kScanEntries) {
      // A short run of entries is read straight through: neighbouring ranges
      // (the columns of one replot) then read memory in one sweep, where the
      // climb would visit every level at scattered places.
#if defined(__SSE2__)
      // Min and Max of an entry side by side in one register; the low lane
      // keeps the running minimum, the high one the maximum.
      __m128d low = _mm_set_sd(lowest);
      __m128d high = _mm_set1_pd(highest);
      for (; lo < hi; ++lo) {
        const __m128d e = _mm_loadu_pd(&entries[lo].Min);
        low = _mm_min_pd(e, low);
        high = _mm_max_pd(e, high);
      }
      lowest = _mm_cvtsd_f64(low);
      highest = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
#else
      for (; lo < hi; ++lo) {
        lowest = std::min(lowest, entries[lo].Min);
        highest = std::max(highest, entries[lo].Max);
      }
#endif
      break;
    }
    if (lo & 1) {
      lowest = std::min(lowest, entries[lo].Min);
      highest = std::max(highest, entries[lo].Max);
      ++lo;
    }
    if (hi & 1) {
      --hi;
      lowest = std::min(lowest, entries[hi].Min);
      highest = std::max(highest, entries[hi].Max);
    }
    lo >>= 1;
    hi >>= 1;
  }
  min = lowest;
  max = highest;
  return true;
}

size_t CChartPoints::LowerBound(double x) const { return LowerBoundIn(x, 0, Count); }

size_t CChartPoints::LowerBoundIn(double x, size_t lo, size_t hi) const {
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

size_t CChartPoints::LowerBoundNear(double x, size_t lo, size_t hi, size_t guess) const {
  // Steps that double from the guess bracket the answer; halving the bracket
  // then finds it. Neighbouring columns hold about as many points as the last,
  // so the bracket stays small.
  size_t a = lo;
  size_t b = hi;
  size_t p = std::min(lo + guess, hi);
  if (p < hi && X(p) < x) {
    a = p + 1;
    for (size_t step = 1; a < hi; step *= 2) {
      const size_t q = std::min(hi - 1, p + step);
      if (X(q) >= x) {
        b = q;
        break;
      }
      a = q + 1;
    }
  } else {
    b = p;
    for (size_t step = 1; b > lo; step *= 2) {
      const size_t q = p - std::min(step, p - lo);
      if (X(q) < x) {
        a = q + 1;
        break;
      }
      b = q;
    }
  }
  return LowerBoundIn(x, a, b);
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

void CChartPoints::Prefetch(size_t i) const {
  // The whole leaf around i: the edge is searched in its X and its loose
  // points are read from its Y. One real read comes first: a prefetch alone
  // is dropped when its page is not yet mapped in the TLB, and a long
  // recording spans far more pages than the TLB holds.
  const char* leaf = reinterpret_cast<const char*>(&BlockOf(i));
  (void)*static_cast<const volatile char*>(leaf);
  for (size_t line = 0; line < sizeof(Block); line += kLineBytes) {
    __builtin_prefetch(leaf + line);
  }
  __builtin_prefetch(&Levels[0][i >> kBlockShift]);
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
  size_t guess = (last - first) / static_cast<size_t>(columns);
  size_t ahead = first;
  size_t i = first;
  while (i < last) {
    // A long recording is far larger than the caches, and each column reads
    // a leaf at its edge that nothing read before: the leaves of the next
    // columns are asked for ahead, a batch at a time so that their loads
    // overlap, and arrive while the columns before them are worked on.
    if (ahead < std::min(i + kPrefetchColumns * guess, Count - 1)) {
      const size_t until = std::min(i + 2 * kPrefetchColumns * guess, Count - 1);
      while (ahead < until) {
        ahead = std::min(std::max(ahead, i) + guess, until);
        Prefetch(ahead);
      }
    }
    // The column of point i; its end is the first point of a later column.
    const double xi = X(i);
    double col = std::floor((xi - x0) / width);
    size_t end;
    if (xi < x0 || xi > x1 || width <= 0) {
      end = i + 1;  // the points outside the range stand alone
    } else {
      const double colEnd = x0 + (col + 1) * width;
      // Points before i lie at or below X(i), so only [i, last) can hold the end.
      end = LowerBoundNear(colEnd, i, last, guess);
      if (end <= i) {
        end = i + 1;
      }
      guess = end - i;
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
