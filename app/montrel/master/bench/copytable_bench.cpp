// How long the debug windows hold the fast lock (which the tick thread waits
// for) to copy the watch table, every 200 ms per window: the copy of what the
// windows read, for the test device's table (2 groups, 6 items) and a full
// 255 x 255 one, beside the copy of the whole fixed 256 x 256 table. The
// closing lines give each as a share of the 1 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbgwmaster.h"

using namespace montrel;

namespace {

std::unique_ptr<DbgwTable> MakeTable(unsigned groups, const std::vector<unsigned> &items) {
  auto t = std::make_unique<DbgwTable>();
  t->Reset();
  t->GroupCount = (uint8_t)groups;
  for (unsigned g = 0; g < groups; g++) {
    DbgwGroup &grp = t->Groups[g];
    grp.Name = u"Group " + std::u16string(1, (char16_t)(u'A' + g % 26));
    grp.ItemCount = (uint8_t)items[g % items.size()];
    for (unsigned i = 0; i < grp.ItemCount; i++) {
      DbgwItem &it = grp.Items[i];
      it.Name = u"Item with a longer name " + std::u16string(1, (char16_t)(u'a' + i % 26));
      it.Type = 0x13;
      it.Value = i;
      it.TypeText = u"u32";
      it.ValueText = u"123456";
    }
  }
  return t;
}

const DbgwTable &TestDeviceTable() {
  static auto t = MakeTable(2, {3, 3});
  return *t;
}

const DbgwTable &FullTable() {
  static auto t = MakeTable(255, {255});
  return *t;
}

void BM_CopyUsedTestDevice(benchmark::State &state) {
  auto dst = std::make_unique<DbgwTable>();
  for (auto _ : state) {
    CDbgwMaster::CopyUsed(TestDeviceTable(), *dst);
    benchmark::DoNotOptimize(dst->Groups[1].Items[2].ValueText.data());
  }
}
BENCHMARK(BM_CopyUsedTestDevice);

void BM_CopyUsedFull(benchmark::State &state) {
  auto dst = std::make_unique<DbgwTable>();
  for (auto _ : state) {
    CDbgwMaster::CopyUsed(FullTable(), *dst);
    benchmark::DoNotOptimize(dst->Groups[254].Items[254].ValueText.data());
  }
}
BENCHMARK(BM_CopyUsedFull)->Unit(benchmark::kMicrosecond);

// The whole fixed table, as a copy of every group and item.
void BM_CopyWholeTestDevice(benchmark::State &state) {
  auto dst = std::make_unique<DbgwTable>();
  for (auto _ : state) {
    *dst = TestDeviceTable();
    benchmark::DoNotOptimize(dst->Groups[1].Items[2].ValueText.data());
  }
}
BENCHMARK(BM_CopyWholeTestDevice)->Unit(benchmark::kMicrosecond);

class TickShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        mNs[r.run_name.function_name] = r.real_accumulated_time * 1e9 / (double)r.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Print() const {
    for (const auto &[name, ns] : mNs) {
      std::printf("%s: %.3f us per copy = %.4f of the 1 ms tick\n", name.c_str(), ns / 1e3, ns / 1e6);
    }
  }

 private:
  std::map<std::string, double> mNs;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TickShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  benchmark::Shutdown();
  return 0;
}
