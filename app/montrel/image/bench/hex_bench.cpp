// Intel HEX load and save next to srec_cat doing the same HEX-to-HEX copy of
// the same file, plus the load of a 1 MB file (which the bootloader's write
// operation does on the tick thread). Prints the time ratio and whether both
// copies hold the input's memory contents under srec_cmp.
//
//   montrel_image_bench [--size_mib=N] [benchmark options]
// The data size defaults to 16 MiB; CI runs a small one.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "datastore.h"

// Generates Intel HEX files from CSectorDataStore, times loading and saving one in this process
// against srec_cat in a child process, then has srec_cmp compare the results. The data size must
// be set from the command line before the first TheFiles call, because that call builds the
// inputs. The two copy benchmarks leave their outputs in the shared folder, so the comparison
// comes after they have run. RatioReporter gathers the times that main turns into the ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t Base = 0x08000000;
constexpr uint32_t BlockSize = 512;  // the block count is 16-bit: 32768 blocks are 16 MiB
uint32_t gSizeMiB = 16;

// Finds argv[0] through PATH and waits for the child to end. The result is its exit code, or -1
// when it could not be started or was ended by a signal, so callers need only test for 0.
int RunPeer(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    // The pointers refer to the strings in argv, which outlive the call; posix_spawnp does not
    // change them.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Files {
 public:
  Files() {
    // The process id keeps the folders of simultaneous runs apart.
    Dir = fs::temp_directory_path() / ("montrel_image_bench_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Input = Dir / "input.hex";
    Small = Dir / "small.hex";
    Write(Input, gSizeMiB << 20);
    Write(Small, 360 * 1024);  // about 1 MB of text
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  static void Write(const fs::path& path, uint32_t bytes) {
    CSectorDataStore image;
    image.AddRegion(Base, BlockSize, static_cast<uint16_t>(bytes / BlockSize));
    std::vector<uint8_t> data(bytes);
    uint32_t state = 1;
    for (uint8_t& b : data) {
      // The fixed seed gives the same bytes on every run. The arithmetic wraps modulo 2^32 and the
      // top byte is taken: the first state is 1015568748, which gives 60.
      state = state * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(state >> 24);
    }
    image.Write(Base, bytes, data.data(), true);
    std::ofstream out(path, std::ios::binary);
    image.WriteHex(out);
  }

  fs::path Dir, Input, Small;
};

Files& TheFiles() {
  // Built on the first call, so after main has set gSizeMiB; destroyed at normal exit, which
  // removes the folder.
  static Files files;
  return files;
}

bool LoadAndSave(const fs::path& in, const fs::path& out, uint32_t bytes) {
  // A new store for each call, so the timing includes setting up the region.
  CSectorDataStore image;
  image.AddRegion(Base, BlockSize, static_cast<uint16_t>(bytes / BlockSize));
  std::ifstream input(in, std::ios::binary);
  if (!image.ReadHex(input)) {
    return false;
  }
  std::ofstream output(out, std::ios::binary);
  return image.WriteHex(output);
}

void Copy_Ours(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state) {
    if (!LoadAndSave(f.Input, f.Dir / "ours.hex", gSizeMiB << 20)) {
      state.SkipWithError("load or save failed");
      break;
    }
  }
  // Throughput counts the HEX text read, not the data bytes it encodes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.Input)));
}

void Copy_SrecCat(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state) {
    // The measured time includes starting the process and waiting for it.
    if (RunPeer({"srec_cat", f.Input.string(), "-intel", "-o", (f.Dir / "srec_cat.hex").string(),
                 "-intel"}) != 0) {
      state.SkipWithError("srec_cat failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.Input)));
}

void Load_1MB(benchmark::State& state) {
  const Files& f = TheFiles();
  for (auto _ : state) {
    CSectorDataStore image;
    image.AddRegion(Base, BlockSize, 0x8000);
    std::ifstream input(f.Small, std::ios::binary);
    benchmark::DoNotOptimize(image.ReadHex(input));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.Small)));
}

// The child's work is not CPU time of this process, so wall-clock time is compared. UseRealTime
// also adds the "/real_time" to the names that main looks up.
BENCHMARK(Copy_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Copy_SrecCat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Load_1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Leaves out failed runs and aggregates such as the mean; with repetitions the last one
      // stays in the map.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        Millis[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> Millis;  // real time per iteration, in each run's unit (ms)
};

}  // namespace

int main(int argc, char** argv) {
  // Our own option first; the rest goes to the benchmark library.
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
      gSizeMiB = static_cast<uint32_t>(std::strtoul(argv[i] + 11, nullptr, 10));
      // 16 MiB takes 16 * 2048 = 32768 blocks, which fits the 16-bit count. Text without a number
      // gives 0 and is refused here too.
      if (gSizeMiB < 1 || gSizeMiB > 16) {
        std::fprintf(stderr, "--size_mib takes 1 to 16\n");
        return 2;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  // Initialize removes the options it knows and lowers count, so whatever is left after the
  // program name is unknown.
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
    return 1;
  }
  const Files& f = TheFiles();
  std::printf("input: %u MiB of data, %.1f MB of HEX text\n", gSizeMiB,
              static_cast<double>(fs::file_size(f.Input)) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto ours = reporter.Millis.find("Copy_Ours/real_time");
  const auto peer = reporter.Millis.find("Copy_SrecCat/real_time");
  // A benchmark that failed or was filtered out has no entry, and then no ratio is printed.
  if (ours != reporter.Millis.end() && peer != reporter.Millis.end() && peer->second > 0) {
    std::printf("\nHEX to HEX copy, time ours / srec_cat: %.2f (goal: at most 1.00)\n",
                ours->second / peer->second);
  }
  const auto load = reporter.Millis.find("Load_1MB/real_time");
  if (load != reporter.Millis.end()) {
    std::printf("load of a %.1f MB file: %.1f ms\n", static_cast<double>(fs::file_size(f.Small)) / 1e6,
                load->second);
  }
  const bool same =
      RunPeer({"srec_cmp", f.Input.string(), "-intel", (f.Dir / "ours.hex").string(), "-intel"}) == 0 &&
      RunPeer({"srec_cmp", f.Input.string(), "-intel", (f.Dir / "srec_cat.hex").string(), "-intel"}) == 0;
  std::printf("memory contents of both copies equal the input under srec_cmp: %s\n", same ? "yes" : "NO");
  benchmark::Shutdown();
  return same ? 0 : 1;
}
