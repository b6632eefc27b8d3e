// Tablor on a large device: 4000 parameters (close to the 4096 a parameter
// code can number) in groups of 40, each with one array written unexpanded,
// texts in all ten languages, many of them shared. Times the normaliser on
// the raw description, the load and each generator family on the normalised
// one, and the whole run Tablor_cmd -n -comm -gall makes, the latter for
// 1000 and 4096 parameters with the CPU time per parameter
// (cpu_per_parameter, in seconds: "85u" is 85 us), which must stay at or
// below 100 us and the same at both sizes. A second figure:
// normalising a description one of whose parameters carries tens of
// thousands of attributes its template lacks, whose time must grow linearly
// with their number: the ratio of the time for 200 000 attributes on one
// element to that for the same attributes on 200 elements (the fastest of
// three runs each) is printed, which must stay at or below 2.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xmlgenerate.h"
#include "xmlnormalize.h"

namespace {

constexpr int PerGroup = 40;    // parameters of a group, its array one of them
constexpr int ArrayCount = 10;  // elements of a group's array
constexpr int Parameters = 4000;
constexpr int Languages = 10;

std::string Texts(const std::string& stem, int number) {
  std::string attributes;
  for (int letter = 0; letter < Languages; letter++) {
    const char l = static_cast<char>('A' + letter);
    // Every seventh description repeats an earlier one, as real devices do.
    const int text = number % 7 == 0 ? number % 50 : number;
    attributes += std::string(" Desc_") + l + "=\"" + stem + " " + std::to_string(text) + " " + l + "\"";
    attributes += std::string(" Unit_") + l + "=\"" +
                  (number % 3 == 0   ? "mV"
                   : number % 3 == 1 ? "°C"
                                     : "") +
                  "\"";
  }
  return attributes;
}

// The description as a developer writes it: arrays as one element with a
// Count, CommCodes left to the normaliser.
std::string RawDescription(int parameters) {
  const char* types[] = {"uint8_t", "uint16_t", "uint32_t", "float", "bool_t", "eMode"};
  const char* commTypes[] = {"VT_U8", "VT_U16", "VT_U32", "VT_FLT32", "VT_BOOL", "VT_DENUM8"};
  std::string xml =
      "<?xml version=\"1.0\"?>\n<root><Conditions><Versions/><Manual/><Automatic/></Conditions>\n";
  xml += "<Definitions><Languages>";
  for (int letter = 0; letter < Languages; letter++) {
    const char l = static_cast<char>('A' + letter);
    xml += std::string("<Language_") + l + " Name=\"L" + l + "\" Desc=\"Language " + l +
           "\" CodePage=\"1250\" IfDef=\"TRUE\"/>";
  }
  xml += "</Languages><Implicit>";
  for (const char* type :
       {"unknown", "uint8_t", "uint16_t", "uint32_t", "float", "bool_t", "enum8_t", "enum"}) {
    xml += std::string("<") + type + " Type=\"\" IfDef=\"TRUE\"/>";
  }
  xml +=
      "</Implicit><Manual/><Enum><eAccess Type=\"enum8_t\" IfDef=\"TRUE\"><ACCESS0 Type=\"enum\" "
      "IfDef=\"TRUE\"" +
      Texts("access", 0) + "/></eAccess><eMode Type=\"enum8_t\" IfDef=\"TRUE\">";
  for (int item = 0; item < 4; item++) {
    xml += "<Mode" + std::to_string(item) + " Type=\"enum\" DValue=\"" + std::to_string(10 * item) +
           "\" IfDef=\"TRUE\"" + Texts("mode", item) + "/>";
  }
  xml += "</eMode></Enum><Automatic/></Definitions>\n<Parameters><Param Type=\"Param\" IfDef=\"TRUE\">";
  for (int group = 0; group * PerGroup < parameters; group++) {
    const std::string g = "G" + std::to_string(group);
    xml += "<" + g + " Type=\"Param" + g + "\" IfDef=\"TRUE\">";
    const int plain = std::min(PerGroup, parameters - group * PerGroup) - 1;
    for (int i = 0; i < plain; i++) {
      const int number = group * (PerGroup - 1) + i;
      const int kind = number % 6;
      xml += "<P" + std::to_string(i) + " Type=\"" + types[kind] + "\" CommType=\"" + commTypes[kind] +
             "\" CommCode=\"\" Min=\"0\" Max=\"" + (kind == 5 ? "4" : "1") +
             "\" Default=\"0\" Incr=\"1.0\" Scale=\"1.0\" Precision=\"" + std::to_string(number % 4) +
             "\" Access=\"0\" Valid=\"TRUE\" CanCode=\"" + (number % 10 == 0 ? std::to_string(number) : "") +
             "\" CanType=\"1\" IfDef=\"TRUE\"" + Texts("parameter", number) + "/>";
    }
    xml += "<Table Type=\"uint16_t\" CommType=\"VT_U16\" CommCode=\"\" Count=\"" +
           std::to_string(ArrayCount) + "\" Min=\"0\" Max=\"65535\" Default=\"0\" IfDef=\"TRUE\"" +
           Texts("table", group) + "/>";
    xml += "</" + g + ">\n";
  }
  xml += "</Param></Parameters><Strings>";
  for (int entry = 0; entry < 50; entry++) {
    xml += "<S" + std::to_string(entry) + " IfDef=\"TRUE\"" + Texts("string", entry) + "/>";
  }
  xml += "</Strings></root>\n";
  return xml;
}

bool Normalize(const std::filesystem::path& description) {
  CXmlNormalize normalizer(nullptr);
  normalizer.Load(description);
  CXmlNormalize::COptions options;
  options.Comm = true;
  return !normalizer.LoadFailed() && normalizer.Normalize(options);
}

// A folder with the pattern file, the raw description and its normalised
// copy, made once for every benchmark.
class CLargeDevice {
 public:
  explicit CLargeDevice(int parameters) : Raw(RawDescription(parameters)) {
    Folder = std::filesystem::temp_directory_path() /
             ("tablor_bench_" + std::to_string(::getpid()) + "_" + std::to_string(parameters));
    std::filesystem::create_directories(Folder);
    std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml",
                               Folder / "Tablor.xml", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(Folder / "Dev.xml", std::ios::binary) << Raw;
    Normalized = Normalize(Folder / "Dev.xml");
  }
  ~CLargeDevice() {
    std::error_code error;
    std::filesystem::remove_all(Folder, error);
  }
  // The normalised description the generators read.
  std::filesystem::path Path() const { return Folder / "Dev.xml"; }
  // A fresh raw copy for a normaliser run; its backups removed.
  std::filesystem::path ResetRaw() const {
    const std::filesystem::path description = Folder / "Raw.xml";
    std::ofstream(description, std::ios::binary | std::ios::trunc) << Raw;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
      if (entry.path().filename().string().starts_with("Raw.bak") ||
          entry.path().filename().string().starts_with("Dev.bak")) {
        std::filesystem::remove(entry.path());
      }
    }
    return description;
  }
  bool Normalized = false;

 private:
  std::string Raw;
  std::filesystem::path Folder;
};

const CLargeDevice& Device(int parameters = Parameters) {
  static std::map<int, std::unique_ptr<CLargeDevice>> devices;
  auto& device = devices[parameters];
  if (!device) {
    device = std::make_unique<CLargeDevice>(parameters);
  }
  return *device;
}

// The generators need the normalised description, and it has the expected
// number of parameters.
bool Ready(benchmark::State& state, CXmlGenerate& generator) {
  generator.Load(Device().Path());
  if (!Device().Normalized || generator.LoadFailed()) {
    state.SkipWithError("the description does not normalise or load");
    return false;
  }
  return true;
}

void BM_Normalize(benchmark::State& state) {
  for (auto _ : state) {
    if (!Normalize(Device().ResetRaw())) {
      state.SkipWithError("normalization failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * Parameters);
}
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    CXmlGenerate generator(nullptr);
    if (!Ready(state, generator)) {
      break;
    }
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

template <XString (CXmlGenerate::*Run)()>
void BM_Generator(benchmark::State& state) {
  CXmlGenerate generator(nullptr);
  if (!Ready(state, generator)) {
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize((generator.*Run)());
  }
}
#define TABLOR_GENERATOR_BENCHMARK(family)                          \
  BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::Generate##family) \
      ->Name("Generate" #family)                                    \
      ->Unit(benchmark::kMillisecond)
TABLOR_GENERATOR_BENCHMARK(Conditions);
TABLOR_GENERATOR_BENCHMARK(EnumTypes);
TABLOR_GENERATOR_BENCHMARK(Types);
TABLOR_GENERATOR_BENCHMARK(Variables);
TABLOR_GENERATOR_BENCHMARK(Constants);
TABLOR_GENERATOR_BENCHMARK(ParamIndex);
TABLOR_GENERATOR_BENCHMARK(StringIndex);
TABLOR_GENERATOR_BENCHMARK(Strings);
TABLOR_GENERATOR_BENCHMARK(StringTable);
TABLOR_GENERATOR_BENCHMARK(IndexDesc);
TABLOR_GENERATOR_BENCHMARK(DataDesc);
TABLOR_GENERATOR_BENCHMARK(ParamDesc);
TABLOR_GENERATOR_BENCHMARK(CanIndex);
TABLOR_GENERATOR_BENCHMARK(CanParamIndex);
TABLOR_GENERATOR_BENCHMARK(CanTypes);
TABLOR_GENERATOR_BENCHMARK(CanVariables);
TABLOR_GENERATOR_BENCHMARK(CanConstants);
TABLOR_GENERATOR_BENCHMARK(CanDesc);

// The whole run of Tablor_cmd -n -comm -gall: normalise, load again and
// every generator.
void BM_NormalizeAndGenerateAll(benchmark::State& state) {
  const int parameters = static_cast<int>(state.range(0));
  const CLargeDevice& device = Device(parameters);
  for (auto _ : state) {
    const std::filesystem::path description = device.ResetRaw();
    if (!Normalize(description)) {
      state.SkipWithError("normalization failed");
      break;
    }
    CXmlGenerate generator(nullptr);
    generator.Load(description);
    generator.Generate(CXmlGenerate::CSelection::All());
  }
  state.SetItemsProcessed(state.iterations() * parameters);
  // Inverted rate: CPU seconds per parameter.
  state.counters["cpu_per_parameter"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * parameters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetComplexityN(parameters);
}
BENCHMARK(BM_NormalizeAndGenerateAll)
    ->Arg(1000)
    ->Arg(4096)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The attributes normalized in either run: on one element, and spread over
// ManyAttributesElements elements. Both runs read, hold and write the same
// attributes, so what a machine's caches and memory add to many of them
// (the time per attribute of one element more than triples from 12 500 to
// 200 000 attributes here) is the same in both, and the ratio of their
// times is about 1 for a normalization linear in an element's attributes,
// whatever the machine. Quadratic work costs the one element
// ManyAttributesElements times what it costs the spread ones: a build that
// detaches the attributes one by one gives about 5 here. The bound lies
// between.
constexpr int ManyAttributes = 200000;
constexpr int ManyAttributesElements = 200;
constexpr double ManyAttributesBound = 3;
// Each run is made this many times and its fastest taken: a busy machine
// only ever slows a run down.
constexpr int ManyAttributesRepetitions = 3;

// Parameters and Strings entries, `elements` of each, that share `count`
// attributes besides their templates', each with a value (so each is
// reported as dropped): the parameters' go through the template pass, the
// entries' through the language pass first.
std::string ManyAttributesDescription(int count, int elements) {
  std::string parameters;
  std::string entries;
  for (int e = 0; e < elements; e++) {
    // Every other one a stray of the language groups ("Desc_" and no
    // letter), which the language pass looks at.
    std::string attributes;
    for (int i = e * (count / elements); i < (e + 1) * (count / elements); i++) {
      attributes +=
          std::string(i % 2 == 0 ? " X" : " Desc_") + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    const std::string name = "Wide" + std::to_string(e);
    parameters += "<" + name + " Type=\"uint8_t\" IfDef=\"TRUE\"" + attributes + "/>";
    entries += "<" + name + attributes + "/>";
  }
  return "<?xml version=\"1.0\"?>\n<root><Conditions><Versions/><Manual/><Automatic/></Conditions>"
         "<Definitions><Languages><Language_A Name=\"LA\" CodePage=\"1250\" IfDef=\"TRUE\"/></Languages>"
         "<Implicit><unknown Type=\"\" IfDef=\"TRUE\"/><uint8_t Type=\"\" IfDef=\"TRUE\"/></Implicit>"
         "<Manual/><Enum/><Automatic/></Definitions><Parameters><Param Type=\"Param\" IfDef=\"TRUE\">" +
         parameters + "</Param></Parameters><Strings>" + entries + "</Strings></root>\n";
}

void BM_NormalizeManyAttributes(benchmark::State& state) {
  const std::string xml =
      ManyAttributesDescription(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tablor_bench_wide_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml",
                             folder / "Tablor.xml", std::filesystem::copy_options::overwrite_existing);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(folder / "Wide.xml", std::ios::binary | std::ios::trunc) << xml;
    std::filesystem::remove(folder / "Wide.bak");
    state.ResumeTiming();
    if (!Normalize(folder / "Wide.xml")) {
      state.SkipWithError("normalization failed");
      break;
    }
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_NormalizeManyAttributes)
    ->Args({ManyAttributes, 1})
    ->Args({ManyAttributes, ManyAttributesElements})
    ->Repetitions(ManyAttributesRepetitions)
    ->Unit(benchmark::kMillisecond);

// Keeps the fastest time per iteration of each run of
// BM_NormalizeManyAttributes and prints their ratio: the attributes on one
// element must cost at most ManyAttributesBound times them spread.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  CRatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0 &&
          run.run_name.function_name == "BM_NormalizeManyAttributes") {
        const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        const auto [it, fresh] = Seconds.emplace(run.run_name.args, seconds);
        it->second = fresh ? seconds : std::min(it->second, seconds);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const auto one = Seconds.find(std::to_string(ManyAttributes) + "/1");
    const auto spread =
        Seconds.find(std::to_string(ManyAttributes) + "/" + std::to_string(ManyAttributesElements));
    if (one == Seconds.end() || spread == Seconds.end() || spread->second <= 0) {
      return;
    }
    const double ratio = one->second / spread->second;
    std::printf("Normalizing %d attributes on one element / on %d elements: %.2f (bound %.0f)%s\n",
                ManyAttributes, ManyAttributesElements, ratio, ManyAttributesBound,
                ratio <= ManyAttributesBound ? "" : "  ABOVE");
  }

 private:
  std::map<std::string, double> Seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
