// Load and save speed of the XML library next to pugixml and libxml2, on a
// large device description: the example description's parameter groups
// repeated to 62 000 parameters, about 50 MB as UTF-16LE.
//
// Loading and freeing a document is measured in a child process per load,
// so that each parser's peak memory is its own: rounds of the three parsers
// in turn, CPU time (user and system) and peak resident memory of each child,
// and the medians' ratios. The file is written by a child too, so that the
// parent stays small (a child's peak starts from its parent's). The in-process
// timings of load, save and writing follow.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "qelxml/qelxml.h"

namespace {

namespace fs = std::filesystem;

// Builds one large input file in a temporary directory and compares three parsers on it in two
// ways. The first call of TheFiles, in main, writes the input, and all later steps take its path
// and size from that one object. PrintChildRatios then has MeasureInChild fork one child per
// parser and round and prints ratios of medians. The registered benchmarks follow in this process;
// RatioReporter keeps their times, from which main prints the last ratios.
constexpr int kParameters = 62000;
constexpr int kRounds = 7;

// The example description with the content of its "Param" element repeated
// until it holds kParameters parameters; empty when the example is missing
// or not as expected.
XString MakeDescription()
{
  std::ifstream file(QELXML_EXAMPLE_XML, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  XString text = XDecodeFileText(bytes);
  // The mark is dropped because the Files constructor writes its own bytes FF FE ahead of the
  // text; keeping both would leave a second mark in the content.
  if (!text.empty() && text.front() == u'\xFEFF') {
    text.erase(0, 1);
  }
  const size_t section = text.find(u"<Parameters>");
  const size_t sectionEnd = text.find(u"</Parameters>");
  // A failed search is handed on as npos, so the single test below catches a missing section,
  // element or bracket.
  const size_t param = section == XString::npos ? section : text.find(u"<Param ", section);
  const size_t open = param == XString::npos ? param : text.find(u'>', param);
  const size_t close = sectionEnd == XString::npos ? sectionEnd : text.rfind(u"</Param>", sectionEnd);
  if (open == XString::npos || close == XString::npos || close < open) {
    return {};
  }
  const XStringView groups = XStringView(text).substr(open + 1, close - open - 1);
  // Each CommType= counts as one parameter. A count of zero has to be refused below, as n would
  // then never grow in the copying loop.
  size_t perCopy = 0;
  for (size_t at = groups.find(u"CommType="); at != XStringView::npos;
       at = groups.find(u"CommType=", at + 1)) {
    ++perCopy;
  }
  if (perCopy == 0) {
    return {};
  }
  XString out(XStringView(text).substr(0, open + 1));
  // Only whole copies are appended, so the total is rounded up: 500 per copy takes 124 copies for
  // exactly 62000, while 300 per copy takes 207 and gives 62100.
  for (size_t n = 0; n < kParameters; n += perCopy) {
    out.append(groups);
  }
  out.append(XStringView(text).substr(close));
  return out;
}

// Owns the temporary directory that holds the input and the saved outputs, and removes it with all
// its content when destroyed. The process id in its name keeps concurrent runs apart.
class Files {
public:
  Files()
  {
    Dir = fs::temp_directory_path() / ("qelxml_bench_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Input = Dir / "description.xml";
    const pid_t child = ::fork();
    if (child == 0) {
      const XString text = MakeDescription();
      std::ofstream file(Input, std::ios::binary);
      file.write("\xFF\xFE", 2);
      file.write(reinterpret_cast<const char*>(text.data()),
                 static_cast<std::streamsize>(text.size() * sizeof(XChar)));
      // _exit runs no destructors, so the stream is closed here to get its buffer into the file.
      // Closing before the test also lets the exit code report a failed last write.
      file.close();
      ::_exit(!text.empty() && file ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return;
    }
    std::error_code error;
    Bytes = static_cast<int64_t>(fs::file_size(Input, error));
  }
  ~Files() { fs::remove_all(Dir); }

  fs::path Dir;
  fs::path Input;
  int64_t Bytes = 0; // 0: the file could not be written
};

// Constructed on the first call and destroyed at normal exit. main makes that call before any
// measuring child is forked, so the children inherit the finished object instead of writing an
// input of their own.
Files& TheFiles()
{
  static Files files;
  return files;
}

// ------------------------------------------------ load and free in a child

enum Parser { kQelxml, kPugixml, kLibxml2, kParsers };
// Indexed by Parser, so the order must match the enumerators.
const char* const kParserNames[kParsers] = {"qelxml", "pugixml", "libxml2"};

// Each case frees its tree before the function returns, so the child's cost covers both steps: the
// temporary from XLoadFile dies with the return expression, the pugixml document with its scope,
// and the libxml2 tree by an explicit call.
bool LoadAndFree(Parser parser, const fs::path& path)
{
  switch (parser) {
  case kQelxml: {
    int status = 0;
    return XLoadFile(path, status) != nullptr;
  }
  case kPugixml: {
    pugi::xml_document document;
    return static_cast<bool>(document.load_file(path.c_str()));
  }
  default: {
    xmlDoc* document = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    // xmlFreeDoc accepts null, so a failed read needs no branch; afterwards the pointer is only
    // compared, not followed.
    xmlFreeDoc(document);
    return document != nullptr;
  }
  }
}

struct ChildCost {
  double Seconds = 0; // CPU time, user and system
  double Megabytes = 0; // peak resident memory
};

// wait4 yields the resource usage of this one child. cost is filled in only after a normal exit
// with code 0, so a child killed by a signal counts as a failure just like a failed load.
bool MeasureInChild(Parser parser, const fs::path& path, ChildCost& cost)
{
  const pid_t child = ::fork();
  // _exit skips the destructor of the static Files object, which would delete the directory that
  // the parent and later children still need. It also keeps output buffered before the fork from
  // being printed twice.
  if (child == 0) {
    ::_exit(LoadAndFree(parser, path) ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return false;
  }
  // Seconds and microseconds are summed separately: 1 s user and 0 s system with 300000 and 200000
  // microseconds give 1.5.
  cost.Seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux reports ru_maxrss in units of 1024 bytes, so 204800 becomes 200.0.
  cost.Megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return true;
}

// Sorts its own copy, leaving the caller's samples in order. The list must not be empty, or the
// even branch would index before its start. Seven values give the one at index 3; four give the
// mean of those at 1 and 2.
double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintChildRatios()
{
  std::vector<double> seconds[kParsers];
  std::vector<double> megabytes[kParsers];
  // Alternating the parsers within a round spreads a slow change in machine load over all three.
  for (int round = 0; round < kRounds; ++round) {
    for (int parser = 0; parser < kParsers; ++parser) {
      ChildCost cost;
      if (!MeasureInChild(static_cast<Parser>(parser), TheFiles().Input, cost)) {
        std::printf("%s could not load the description\n", kParserNames[parser]);
        // One failed child ends this report, but main still goes on to the in-process benchmarks.
        return;
      }
      seconds[parser].push_back(cost.Seconds);
      megabytes[parser].push_back(cost.Megabytes);
    }
  }
  double cpu[kParsers];
  double peak[kParsers];
  std::printf("Load and free in a child process, medians of %d rounds:\n", kRounds);
  for (int parser = 0; parser < kParsers; ++parser) {
    cpu[parser] = Median(seconds[parser]);
    peak[parser] = Median(megabytes[parser]);
    std::printf("  %-8s CPU %7.3f s   peak memory %7.1f MB\n", kParserNames[parser], cpu[parser],
                peak[parser]);
  }
  // Medians of 0.30 s and 0.40 s print 0.75; below 1 means qelxml used less.
  std::printf("%-44s %6.2f (goal at most 1.00)\n", "load and free CPU, qelxml / pugixml",
              cpu[kQelxml] / cpu[kPugixml]);
  std::printf("%-44s %6.2f\n", "load and free CPU, qelxml / libxml2", cpu[kQelxml] / cpu[kLibxml2]);
  std::printf("%-44s %6.2f (goal at most 1.50)\n", "peak memory, qelxml / pugixml",
              peak[kQelxml] / peak[kPugixml]);
  std::printf("%-44s %6.2f\n\n", "peak memory, qelxml / libxml2", peak[kQelxml] / peak[kLibxml2]);
}

// ------------------------------------------------------ in-process timings

// Times load(), which returns an owning pointer (null on failure); freeing
// the document is left out of the time.
template <class Load>
void TimeLoads(benchmark::State& state, Load load)
{
  for (auto _ : state) {
    auto document = load();
    if (!document) {
      state.SkipWithError("load failed");
      break;
    }
    // Left to the end of the loop body, the document's destructor would run inside the timed part.
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * TheFiles().Bytes);
}

void Load_Qelxml(benchmark::State& state)
{
  TimeLoads(state, [] {
    int status = 0;
    return XLoadFile(TheFiles().Input, status);
  });
}

void Load_Pugixml(benchmark::State& state)
{
  // The return type is spelled out because a lambda cannot deduce one from both nullptr and a
  // unique_ptr.
  TimeLoads(state, []() -> std::unique_ptr<pugi::xml_document> {
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_file(TheFiles().Input.c_str())) {
      return nullptr;
    }
    return document;
  });
}

void Load_Libxml2(benchmark::State& state)
{
  TimeLoads(state, [] {
    return std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>(
        xmlReadFile(TheFiles().Input.c_str(), nullptr, XML_PARSE_NONET), &xmlFreeDoc);
  });
}

void Save_Qelxml(benchmark::State& state)
{
  int status = 0;
  // Loaded ahead of the loop so that only saving is timed.
  auto document = XLoadFile(TheFiles().Input, status);
  const fs::path out = TheFiles().Dir / "qelxml_out.xml";
  for (auto _ : state) {
    if (XSaveFile(out, *document) != XFILE_OK) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(out)));
}

void Save_Pugixml(benchmark::State& state)
{
  pugi::xml_document document;
  document.load_file(TheFiles().Input.c_str());
  const fs::path out = TheFiles().Dir / "pugixml_out.xml";
  for (auto _ : state) {
    // The tab matches the indentation CXWriteInfo uses by default, and the encoding is that of the
    // input.
    if (!document.save_file(out.c_str(), "\t", pugi::format_default | pugi::format_write_bom,
                            pugi::encoding_utf16_le)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(out)));
}

// The XML text alone, without the file and its flush to disk.
void Text_Qelxml(benchmark::State& state)
{
  int status = 0;
  auto document = XLoadFile(TheFiles().Input, status);
  for (auto _ : state) {
    benchmark::DoNotOptimize(document->GetXml());
  }
}

// pugixml may deliver its output in several pieces, so each is appended. Text holds raw UTF-16LE
// bytes, not 8-bit characters.
class StringWriter : public pugi::xml_writer {
public:
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
  std::string Text;
};

void Text_Pugixml(benchmark::State& state)
{
  pugi::xml_document document;
  document.load_file(TheFiles().Input.c_str());
  for (auto _ : state) {
    // A new writer per iteration makes the string grow from empty each time, and its release is
    // timed too, as is that of the GetXml temporary in Text_Qelxml.
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf16_le);
    benchmark::DoNotOptimize(writer.Text);
  }
}

BENCHMARK(Load_Qelxml)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_Qelxml)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Qelxml)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Pugixml)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Failed runs have no usable time, and aggregates such as means are not single measurements.
      // With repetitions, the last run of a name replaces the earlier ones.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        Seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) const
  {
    const auto a = Seconds.find(ours);
    const auto b = Seconds.find(theirs);
    // Prints nothing when either benchmark has no time, for example when a command-line filter
    // left it out.
    if (a != Seconds.end() && b != Seconds.end() && b->second > 0) {
      std::printf("%-44s %6.2f\n", what, a->second / b->second);
    }
  }

  std::map<std::string, double> Seconds;
};

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (TheFiles().Bytes == 0) {
    std::fprintf(stderr, "the benchmark's description could not be written\n");
    return 1;
  }
  std::printf("input: %.1f MB UTF-16LE, %d parameters\n", static_cast<double>(TheFiles().Bytes) / 1e6,
              kParameters);
  // Must come before the in-process benchmarks, whose full trees would enlarge this process and so
  // raise the starting peak of every child.
  PrintChildRatios();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime ratios in process (qelxml / other):\n");
  reporter.PrintRatio("load into a tree, qelxml / pugixml", "Load_Qelxml", "Load_Pugixml");
  reporter.PrintRatio("load into a tree, qelxml / libxml2", "Load_Qelxml", "Load_Libxml2");
  reporter.PrintRatio("save to a UTF-16LE file, qelxml / pugixml", "Save_Qelxml", "Save_Pugixml");
  reporter.PrintRatio("write the text in memory, qelxml / pugixml", "Text_Qelxml", "Text_Pugixml");
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
