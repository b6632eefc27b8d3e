// The points of one chart series: X (seconds), Y and the 8-byte value the
// point was made from, kept in fixed-size chunks so that a long recording
// never copies or doubles its storage, plus a min/max pyramid over Y that
// answers the extremes of any index range in logarithmic time. The chart
// draws only a per-pixel-column summary of the visible points (Decimate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// One drawn point.
struct ChartXY {
  double X;
  double Y;
};

class CChartPoints {
 public:
  CChartPoints();
  ~CChartPoints();
  CChartPoints(const CChartPoints&) = delete;
  CChartPoints& operator=(const CChartPoints&) = delete;

  // Appends one point. X values are expected in non-decreasing order (they are
  // stopwatch readings); the range searches below rely on it.
  void Add(double x, double y, uint64_t value);
  // Appends every point of the other store in order.
  void Append(const CChartPoints& other);
  // Drops every point and frees the storage.
  void Clear();

  size_t Size() const { return Count; }
  bool Empty() const { return Count == 0; }
  double X(size_t i) const { return BlockOf(i).X[i & kBlockMask]; }
  double Y(size_t i) const { return BlockOf(i).Y[i & kBlockMask]; }
  uint64_t Value(size_t i) const { return Chunks[i >> kChunkShift]->Value[i & kChunkMask]; }

  // Smallest and largest X and Y of all points; false when empty. NaN Y values
  // never reach the store (the pane drops them), so they are not looked at.
  bool GetXRange(double& min, double& max) const;
  bool GetYRange(double& min, double& max) const { return GetYRange(0, Count, min, max); }
  // Smallest and largest Y of the points [from, to); false when the range is empty.
  bool GetYRange(size_t from, size_t to, double& min, double& max) const;

  // Index of the first point whose X is not below x (Size() when none).
  size_t LowerBound(double x) const;
  // Index of the point whose X is nearest to x (the earlier on a tie); -1 when empty.
  long Nearest(double x) const;

  // The points to draw for the X range [x0, x1] on a plot `columns` pixels
  // wide: every point when there are few, otherwise per pixel column the
  // first point, the column's minimum and maximum Y and its last point. One
  // point on each side outside the range is added so lines reach the edges.
  // out is replaced.
  void Decimate(double x0, double x1, int columns, std::vector<ChartXY>& out) const;

  // Bytes this store holds on the heap (points and pyramid).
  size_t MemoryBytes() const;

 private:
  static constexpr unsigned kChunkShift = 12;
  static constexpr size_t kChunkSize = size_t{1} << kChunkShift;
  static constexpr size_t kChunkMask = kChunkSize - 1;
  static constexpr unsigned kBlockShift = 6;  // points per pyramid leaf: 64
  static constexpr size_t kBlockMask = (size_t{1} << kBlockShift) - 1;
  static constexpr size_t kScanEntries = 32;  // pyramid entries a range query reads in a row
  static constexpr size_t kPrefetchColumns = 8;  // how far ahead Decimate asks for memory
  static constexpr size_t kLineBytes = 64;       // a cache line

  // The X and Y of one leaf's points side by side: a column edge inside the
  // leaf is found and its loose points read within one page.
  struct Block {
    double X[kBlockMask + 1];
    double Y[kBlockMask + 1];
  };
  struct Chunk {
    Block Blocks[kChunkSize >> kBlockShift];
    uint64_t Value[kChunkSize];
  };
  struct MinMax {
    double Min;
    double Max;
  };
  static_assert(sizeof(MinMax) == 2 * sizeof(double), "a range query loads Min and Max as one pair");

  const Block& BlockOf(size_t i) const { return Chunks[i >> kChunkShift]->Blocks[(i & kChunkMask) >> kBlockShift]; }
  // Widens [min, max] by the Y of the points [from, to).
  void RawRange(size_t from, size_t to, double& min, double& max) const;
  // Starts loading the memory a column edge at point i reads.
  void Prefetch(size_t i) const;
  // LowerBound within [lo, hi).
  size_t LowerBoundIn(double x, size_t lo, size_t hi) const;
  // LowerBound within [lo, hi), looking first at lo + guess.
  size_t LowerBoundNear(double x, size_t lo, size_t hi, size_t guess) const;

  std::vector<std::unique_ptr<Chunk>> Chunks;
  size_t Count = 0;
  // Levels[0][b] covers the points of leaf block b; Levels[k][b] covers the
  // blocks 2b and 2b+1 of level k-1. The last entry of a level may be partial.
  std::vector<std::vector<MinMax>> Levels;
};
