// Fuzz target: a device description normalised, then every generator run on
// what the normaliser wrote; whatever the description, nothing may crash,
// loop or grow without bound, no generated file may land outside the
// description's folder, and none may hold the "???" mark of a place the
// generators cannot write (a description without "??" of its own cannot
// bring one in). The generated files stay in memory, written through
// the same generator code as a real run's files, so that one input costs
// little more than the work itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patternfolder.h"
#include "xmlgenerate.h"
#include "xmlnormalize.h"

namespace {

// Keeps nothing but checks where each file would go and that every opened
// file is stored once.
class CMemoryOutput : public CXmLib::COutput {
 public:
  bool Open(const std::filesystem::path& path, std::string&) override {
    if (Opened || path.parent_path() != tablorfuzz::PatternFolder()) {
      std::abort();
    }
    Opened = true;
    return true;
  }
  bool Store(std::string_view content, std::string&) override {
    if (!Opened || (!TextMayHoldMarks && content.find("???") != std::string_view::npos)) {
      std::abort();
    }
    Opened = false;
    Bytes += content.size();
    return true;
  }
  bool Opened = false;
  size_t Bytes = 0;
  bool TextMayHoldMarks = true;  // the description itself holds "??"
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = tablorfuzz::PatternFolder() / "Device.xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    CXmlNormalize normalizer(nullptr);
    normalizer.Load(path);
    if (!normalizer.LoadFailed()) {
      CXmlNormalize::COptions options;
      options.Comm = true;
      options.Can = true;
      normalizer.Normalize(options);
    }
  }
  CMemoryOutput output;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  output.TextMayHoldMarks = input.find("??") != std::string_view::npos ||
                            input.find(std::string_view("?\0?", 3)) != std::string_view::npos;
  CXmlGenerate generator(nullptr);
  generator.SetOutput(&output);
  generator.Load(path);
  generator.Generate(CXmlGenerate::CSelection::All());
  if (output.Opened) {
    std::abort();
  }
  std::error_code error;
  std::filesystem::remove(tablorfuzz::PatternFolder() / "Device.bak", error);
  return 0;
}
