// Load and save speed of the XML library next to pugixml and libxml2, on a
// large generated UTF-16LE device description. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "qelxml/qelxml.h"

namespace {

namespace fs = std::filesystem;

// A description-like document: nested parameter groups with attributed
// leaves, and string tables with texts, about 30 MB as UTF-16LE.
XString MakeDescription()
{
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\r\n<Device Name=\"Bench\" Version=\"1.0\">\r\n\t<Parameters>\r\n";
  int n = 0;
  for (int g = 0; g < 2000; ++g) {
    out << "\t\t<Group_" << g << " Desc_A=\"Parameter group number " << g
        << "\" Desc_B=\"Parametergruppe Nummer " << g << "\">\r\n";
    for (int p = 0; p < 40; ++p, ++n) {
      out << "\t\t\t<Param_" << p << " Type=\"" << (p % 3 == 0 ? "u16" : p % 3 == 1 ? "s32" : "float")
          << "\" Min=\"" << -p << "\" Max=\"" << 1000 + n << "\" Default=\"" << p
          << "\" Unit=\"mV\" Access=\"rw\" CommCode=\"0x" << std::hex << 0x10000 + n << std::dec
          << "\" Desc_A=\"Measured value " << n << " of the sensor channel\" Desc_B=\"Messwert "
          << n << " des Sensorkanals, gefiltert\"/>\r\n";
    }
    out << "\t\t</Group_" << g << ">\r\n";
  }
  out << "\t</Parameters>\r\n\t<Strings>\r\n";
  for (int s = 0; s < 50000; ++s) {
    out << "\t\t<Str_" << s << " Lang=\"A\">Text number " << s
        << " for the display, with some words &amp; more</Str_" << s << ">\r\n";
  }
  out << "\t</Strings>\r\n</Device>\r\n";
  return XFromUtf8(out.str());
}

class Files {
public:
  Files()
  {
    Dir = fs::temp_directory_path() / ("qelxml_bench_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Input = Dir / "description.xml";
    const XString text = MakeDescription();
    std::ofstream file(Input, std::ios::binary);
    file.write("\xFF\xFE", 2);
    file.write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size() * sizeof(XChar)));
    Bytes = 2 + static_cast<int64_t>(text.size() * sizeof(XChar));
  }
  ~Files() { fs::remove_all(Dir); }

  fs::path Dir;
  fs::path Input;
  int64_t Bytes = 0;
};

Files& TheFiles()
{
  static Files files;
  return files;
}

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
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        Seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) const
  {
    const auto a = Seconds.find(ours);
    const auto b = Seconds.find(theirs);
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
  std::printf("input: %.1f MB UTF-16LE\n", static_cast<double>(TheFiles().Bytes) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime ratios (qelxml / other; the load goal is at most 2.00 against pugixml):\n");
  reporter.PrintRatio("load into a tree, qelxml / pugixml", "Load_Qelxml", "Load_Pugixml");
  reporter.PrintRatio("load into a tree, qelxml / libxml2", "Load_Qelxml", "Load_Libxml2");
  reporter.PrintRatio("save to a UTF-16LE file, qelxml / pugixml", "Save_Qelxml", "Save_Pugixml");
  reporter.PrintRatio("write the text in memory, qelxml / pugixml", "Text_Qelxml", "Text_Pugixml");
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
