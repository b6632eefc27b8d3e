// A description of 4000 parameters (groups of plain parameters and
// hand-written arrays) normalised, and normalised and generated, as
// Tablor_cmd -n -comm -gall does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "xmlgenerate.h"
#include "xmlnormalize.h"

namespace {

// 40 groups of 90 plain parameters and one array of 10 make 40 * 100 = 4000 parameters.
constexpr int Groups = 40;
constexpr int PlainPerGroup = 90;
constexpr int ArrayCount = 10; // one array per group: 100 parameters a group

std::string RawDescription()
{
  std::string text = R"(<?xml version="1.0"?><root><Conditions><Versions/><Manual/><Automatic/></Conditions>
<Definitions><Languages><Language_A Name="ENU">English</Language_A><Language_B Name="CSY">Czech</Language_B></Languages>
<Implicit><unknown Type=""/><uint16_t Type="" CommType="VT_U16" Min="0" Max="65535" Default="0"/>
<float Type="" CommType="VT_FLT32" Min="-1e36" Max="1e36" Default="0.0"/><enum Type=""/></Implicit>
<Manual/><Enum/><Automatic/></Definitions><Parameters><Param>)";
  for (int g = 0; g < Groups; g++) {
    text += "<Group" + std::to_string(g) + ">";
    // Even numbers become uint16_t and odd ones float, 45 of each in a group.
    for (int p = 0; p < PlainPerGroup; p++) {
      text += "<P" + std::to_string(p) + R"( Type=")" + (p % 2 ? "float" : "uint16_t") + R"(" Desc="parameter )" +
              std::to_string(p) + R"(" Unit="V" CommCode=""/>)";
    }
    // The array is one element carrying a Count, so the text holds 40 * 91 = 3640 parameter
    // elements for the 4000 parameters counted.
    text += R"(<Table Type="uint16_t" Count=")" + std::to_string(ArrayCount) + R"(" Desc="table" CommCode=""/>)";
    text += "</Group" + std::to_string(g) + ">";
  }
  text += "</Param></Parameters><Strings/></root>";
  return text;
}

// Owns a scratch folder with a copy of "Tablor.xml" and the raw description text. The process id
// in its name keeps runs at the same time apart. Both benchmarks create it before their loop, so
// this setup is not timed.
class CBenchFolder {
public:
  CBenchFolder()
  {
    Path = std::filesystem::temp_directory_path() / ("tablor_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Path);
    std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml", Path / "Tablor.xml",
                               std::filesystem::copy_options::overwrite_existing);
    Raw = RawDescription();
  }
  ~CBenchFolder()
  {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  // Restores the start of an iteration: rewrites the description from Raw and deletes the files
  // whose names begin with "Bench.bak", so that no iteration works on the result of the one before
  // or piles up backups.
  std::filesystem::path Reset() const
  {
    std::filesystem::path description = Path / "Bench.xml";
    std::ofstream(description, std::ios::binary | std::ios::trunc) << Raw;
    for (const auto& entry : std::filesystem::directory_iterator(Path)) {
      if (entry.path().filename().string().starts_with("Bench.bak")) {
        std::filesystem::remove(entry.path());
      }
    }
    return description;
  }
  std::filesystem::path Path;
  std::string Raw;
};

bool Normalize(const std::filesystem::path& description)
{
  CXmlNormalize normalizer(nullptr);
  normalizer.Load(description);
  CXmlNormalize::COptions options;
  options.Comm = true;
  // A failed load ends the expression at once, so Normalize runs only on a loaded description.
  return !normalizer.LoadFailed() && normalizer.Normalize(options);
}

void BM_Normalize4000(benchmark::State& state)
{
  CBenchFolder folder;
  for (auto _ : state) {
    // Runs inside the timed loop, so the measured time includes rewriting the file.
    const auto description = folder.Reset();
    if (!Normalize(description)) {
      state.SkipWithError("normalization failed");
      break;
    }
  }
  // Counts 4000 items an iteration, which makes the reported rate parameters per second.
  state.SetItemsProcessed(state.iterations() * Groups * (PlainPerGroup + ArrayCount));
}
BENCHMARK(BM_Normalize4000)->Unit(benchmark::kMillisecond);

void BM_NormalizeAndGenerate4000(benchmark::State& state)
{
  CBenchFolder folder;
  for (auto _ : state) {
    const auto description = folder.Reset();
    if (!Normalize(description)) {
      state.SkipWithError("normalization failed");
      break;
    }
    CXmlGenerate generator(nullptr);
    // The generator gets the path and not the normalizer's document, so a second load of the file
    // is part of the time.
    generator.Load(description);
    generator.Generate(CXmlGenerate::CSelection::All());
  }
  state.SetItemsProcessed(state.iterations() * Groups * (PlainPerGroup + ArrayCount));
}
BENCHMARK(BM_NormalizeAndGenerate4000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
