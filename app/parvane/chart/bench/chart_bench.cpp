// Chart data figures, each printed as its ratio to a bound or an anchor:
//   memory     20 series of N points: bytes per point (bound 32, pyramid included)
//   replot     a full replot at 1280 x 720 on the offscreen raster of one
//              series of 10 N points and of 20 series of N points (bound
//              16 ms each), beside bare QCustomPlot drawing the same points
//              from its own containers (the anchor); each figure is the least
//              CPU time of the drawing thread over a few replots, so that a
//              busy machine adds no waiting to it
//   live       100 000 points a second through AddValue, dispatched every
//              50 ms with a replot each time: the worst frame (bound 50 ms)
//   csv        an export of 10 N rows (bound 5 s), beside a plain buffered
//              write of the same bytes
// N is 1 000 000; --short makes it 100 000 for CI.
#include <QApplication>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "chartctrl.h"
#include "csvwriter.h"
#include "paramchartview.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Series s of a chart: the same shape, shifted, so that no two draw alike.
double PointY(size_t i, int s) { return std::sin(i * 0.0001 + s) * 1000 + (i % 7) + s * 10; }

void Fill(CChartPoints &points, size_t n, int s = 0) {
  for (size_t i = 0; i < n; ++i) {
    points.Add(i * 0.001, PointY(i, s), i);
  }
}

// The least CPU time of one immediate replot over `times` replots.
double LeastReplotMs(QCustomPlot &plot, int times) {
  double best = 1e9;
  for (int k = 0; k < times; ++k) {
    const double start = ThreadCpuMs();
    plot.replot(QCustomPlot::rpImmediateRefresh);
    best = std::min(best, ThreadCpuMs() - start);
  }
  return best;
}

void Memory(size_t n) {
  std::vector<std::unique_ptr<CChartPoints>> series;
  size_t bytes = 0;
  for (int s = 0; s < 20; ++s) {
    series.push_back(std::make_unique<CChartPoints>());
    Fill(*series.back(), n);
    bytes += series.back()->MemoryBytes();
  }
  const double perPoint = static_cast<double>(bytes) / (20.0 * n);
  std::printf("memory   20 x %zu points: %.2f bytes a point, ratio to the bound of 32: %.3f\n", n, perPoint,
              perPoint / 32);
}

void Replot(int seriesCount, size_t n) {
  double best;
  size_t drawn;
  {
    CChartCtrl chart;
    chart.resize(1280, 720);
    chart.show();
    for (int s = 0; s < seriesCount; ++s) {
      auto serie = std::make_unique<CChartSerie>(&chart, 0);
      Fill(serie->Points, n, s);
      chart.AddSerie(std::move(serie));
    }
    chart.replot();  // the first replot lays the plot out
    best = LeastReplotMs(chart, 7);
    drawn = chart.DrawnPoints();
  }

  double anchor;
  {
    QCustomPlot bare;
    bare.resize(1280, 720);
    bare.show();
    for (int s = 0; s < seriesCount; ++s) {
      QVector<QCPGraphData> data(static_cast<qsizetype>(n));
      for (size_t i = 0; i < n; ++i) {
        data[static_cast<qsizetype>(i)] = QCPGraphData(i * 0.001, PointY(i, s));
      }
      bare.addGraph()->data()->set(data, true);
    }
    bare.rescaleAxes();
    bare.replot();
    anchor = LeastReplotMs(bare, 3);
  }
  std::printf(
      "replot   %d x %zu points at 1280x720: %.2f ms (drew %zu), ratio to the bound of 16 ms: %.3f,"
      " to bare QCustomPlot (%.2f ms): %.3f\n",
      seriesCount, n, best, drawn, best / 16, anchor, best / anchor);
}

void Live() {
  CChartCtrl chart;
  chart.resize(1280, 720);
  chart.show();
  auto owned = std::make_unique<CParamLineSerie>(&chart, 0, nullptr, u"Bench");
  CParamLineSerie *serie = owned.get();
  chart.AddSerie(std::move(owned));
  chart.replot();
  constexpr int kPerSecond = 100000;
  constexpr int kFrames = 20;  // one second of 50 ms dispatches
  constexpr int kPerFrame = kPerSecond / kFrames;
  double worst = 0;
  size_t i = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const auto start = Clock::now();
    for (int k = 0; k < kPerFrame; ++k, ++i) {
      serie->AddValue(i * 1e-5, static_cast<double>(i % 1000), i);
    }
    chart.replot(QCustomPlot::rpImmediateRefresh);
    worst = std::max(worst, Ms(Clock::now() - start));
  }
  std::printf(
      "live     %d points a second in 50 ms frames: worst frame %.2f ms, ratio to the bound of 50 ms: %.3f\n",
      kPerSecond, worst, worst / 50);
}

void Csv(size_t rows) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path path = dir / ("parvane-chart-bench-" + std::to_string(getpid()) + ".csv");
  const std::filesystem::path plain =
      dir / ("parvane-chart-bench-plain-" + std::to_string(getpid()) + ".csv");
  CChartPoints a;
  CChartPoints b;
  for (size_t i = 0; i < rows; ++i) {
    a.Add(i * 0.01, i % 1000, 0);
    b.Add(i * 0.01, -static_cast<double>(i % 333), 0);
  }
  auto start = Clock::now();
  const bool ok = WriteCsvFile(path, {u"A", u"B"}, {&a, &b});
  const double ms = Ms(Clock::now() - start);

  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  start = Clock::now();
  {
    std::FILE *out = std::fopen(plain.c_str(), "wb");
    std::setvbuf(out, nullptr, _IOFBF, 256 * 1024);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  const double plainMs = Ms(Clock::now() - start);
  std::filesystem::remove(path);
  std::filesystem::remove(plain);
  std::printf(
      "csv      %zu rows%s: %.0f ms (%zu bytes), ratio to the bound of 5 s: %.3f,"
      " to a plain buffered write (%.0f ms): %.1f\n",
      rows, ok ? "" : " FAILED", ms, bytes.size(), ms / 5000, plainMs, ms / plainMs);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const size_t n = brief ? 100000 : 1000000;
  Memory(n);
  Replot(1, 10 * n);
  Replot(20, n);
  Live();
  Csv(10 * n);
  return 0;
}
