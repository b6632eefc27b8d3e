// Generation time of a large device: 4000 parameters (close to the 4096 a
// parameter code can number) in 100 groups, texts in all ten languages, many
// of them shared. Times the load and each generator family.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "xmlgenerate.h"

namespace {

// Parameter numbers run from 0 to Groups * PerGroup - 1, here 3999.
constexpr int Groups = 100;
constexpr int PerGroup = 40;
constexpr int Languages = 10;

// Returns Desc_ and Unit_ attributes for A to J, each with a leading space so that callers can
// append them after a closing quote. Nothing is escaped, so the stem must be free of XML special
// characters. The letter in the description keeps its sharing within one language. Number 98, a
// multiple of 7, becomes 98 % 50 = 48, the text that number 48 already has; numbers below 50 stay
// as they are.
std::string Texts(const std::string& stem, int number) {
  std::string attributes;
  for (int letter = 0; letter < Languages; letter++) {
    const char l = static_cast<char>('A' + letter);
    // Every seventh description repeats an earlier one, as real devices do.
    const int text = number % 7 == 0 ? number % 50 : number;
    attributes += std::string(" Desc_") + l + "=\"" + stem + " " + std::to_string(text) + " " + l + "\"";
    // The XML declaration names no encoding, so the degree sign has to reach the file as UTF-8.
    attributes += std::string(" Unit_") + l + "=\"" +
                  (number % 3 == 0   ? "mV"
                   : number % 3 == 1 ? "°C"
                                     : "") +
                  "\"";
  }
  return attributes;
}

std::string Description() {
  // The two arrays are indexed by the same kind, so they must stay in step with each other and
  // with number % 6; the Max of kind 5 relies on eMode being last.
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
  xml += "</eMode></Enum><Automatic>";
  // Each group's structure type goes straight into xml; its parameters and its member of the root
  // type are held back here, because they belong after all the group types.
  std::string params;
  std::string rootMembers;
  for (int group = 0; group < Groups; group++) {
    const std::string g = "G" + std::to_string(group);
    std::string members;
    std::string leaves;
    for (int i = 0; i < PerGroup; i++) {
      // Group 2 with i = 5 gives number 85 and kind 1, a uint16_t with VT_U16. P0 to P39 repeat in
      // each group, and only the group element tells them apart.
      const int number = group * PerGroup + i;
      const int kind = number % 6;
      const std::string name = "P" + std::to_string(i);
      members += "<" + name + " Type=\"" + types[kind] + "\" IfDef=\"TRUE\"/>";
      // Every tenth parameter gets its number as CanCode, 400 in all. Multiples of 10 are even, so
      // their kinds are 0, 2 or 4 and the CAN-coded ones are uint8_t, uint32_t or bool_t.
      leaves += "<" + name + " Type=\"" + types[kind] + "\" CommType=\"" + commTypes[kind] +
                "\" Min=\"0\" Max=\"" + (kind == 5 ? "4" : "1") +
                "\" Default=\"0\" Incr=\"1.0\" Scale=\"1.0\" Precision=\"" + std::to_string(number % 4) +
                "\" Access=\"0\" Valid=\"TRUE\" CanCode=\"" +
                (number % 10 == 0 ? std::to_string(number) : "") + "\" CanType=\"1\" IfDef=\"TRUE\"" +
                Texts("parameter", number) + "/>";
    }
    xml += "<Param" + g + " Type=\"Param" + g + "\" IfDef=\"TRUE\">" + members + "</Param" + g + ">";
    rootMembers += "<" + g + " Type=\"Param" + g + "\" IfDef=\"TRUE\"/>";
    params += "<" + g + " Type=\"Param" + g + "\" IfDef=\"TRUE\">" + leaves + "</" + g + ">\n";
  }
  xml += "<Param Type=\"Param\" IfDef=\"TRUE\">" + rootMembers + "</Param></Automatic></Definitions>\n";
  xml += "<Parameters><Param Type=\"Param\" IfDef=\"TRUE\">" + params + "</Param></Parameters><Strings>";
  for (int entry = 0; entry < 50; entry++) {
    xml += "<S" + std::to_string(entry) + " IfDef=\"TRUE\"" + Texts("string", entry) + "/>";
  }
  xml += "</Strings></root>\n";
  return xml;
}

// Owns a temporary folder with the input files for as long as the object lives. The process id in
// its name keeps simultaneous runs apart.
class CLargeDevice {
 public:
  CLargeDevice() {
    Folder = std::filesystem::temp_directory_path() / ("tablor_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything loads it.
    std::ofstream(Folder / "Dev.xml", std::ios::binary) << Description();
    std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml",
                               Folder / "Tablor.xml", std::filesystem::copy_options::overwrite_existing);
  }
  ~CLargeDevice() {
    // With an error code, a failed removal is reported without an exception, which would end the
    // program if it left the destructor.
    std::error_code error;
    std::filesystem::remove_all(Folder, error);
  }
  std::filesystem::path Path() const { return Folder / "Dev.xml"; }

 private:
  std::filesystem::path Folder;
};

// Built on the first call and then shared, so the description is written once per run and removed
// at normal exit.
const CLargeDevice& Device() {
  static const CLargeDevice device;
  return device;
}

void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    CXmlGenerate generator(nullptr);
    generator.Load(Device().Path());
    benchmark::DoNotOptimize(generator.LoadFailed());
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Loads before the loop, so that only the generator call is timed, repeated on the same loaded
// model. Any CXmlGenerate method that takes nothing and returns an XString can be the argument.
template <XString (CXmlGenerate::*Run)()>
void BM_Generator(benchmark::State& state) {
  CXmlGenerate generator(nullptr);
  generator.Load(Device().Path());
  // Otherwise a failed load would be timed as a fast generator. SkipWithError does not leave the
  // function, hence the return.
  if (generator.LoadFailed()) {
    state.SkipWithError("the description does not load");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize((generator.*Run)());
  }
}
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateConditions)
    ->Name("Conditions")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateEnumTypes)
    ->Name("EnumTypes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateTypes)->Name("Types")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateVariables)
    ->Name("Variables")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateConstants)
    ->Name("Constants")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateParamIndex)
    ->Name("ParamIndex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateStringIndex)
    ->Name("StringIndex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateStrings)
    ->Name("Strings")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateStringTable)
    ->Name("StringTable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateIndexDesc)
    ->Name("IndexDesc")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateDataDesc)
    ->Name("DataDesc")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateParamDesc)
    ->Name("ParamDesc")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanIndex)
    ->Name("CanIndex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanParamIndex)
    ->Name("CanParamIndex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanTypes)
    ->Name("CanTypes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanVariables)
    ->Name("CanVariables")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanConstants)
    ->Name("CanConstants")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Generator, &CXmlGenerate::GenerateCanDesc)
    ->Name("CanDesc")
    ->Unit(benchmark::kMillisecond);

// A whole run: load and every generator, as the command line's "all" does.
void BM_LoadAndGenerateAll(benchmark::State& state) {
  // A new generator for each iteration, so construction, load and destruction are timed too,
  // unlike in BM_Generator.
  for (auto _ : state) {
    CXmlGenerate generator(nullptr);
    generator.Load(Device().Path());
    generator.Generate(CXmlGenerate::CSelection::All());
  }
}
BENCHMARK(BM_LoadAndGenerateAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
