// Fuzz target: a device description normalised with options taken from the
// input's first byte; whatever the description, nothing may crash, loop or
// grow without bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "patternfolder.h"
#include "xmlnormalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  const uint8_t flags = data[0];
  const auto path = tablorfuzz::PatternFolder() / "Device.xml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  CXmlNormalize model(nullptr);
  model.Load(path);
  CXmlNormalize::COptions options;
  options.InputMin = flags & 0x01;
  options.Comm = flags & 0x02;
  options.Can = flags & 0x04;
  options.OutputMin1 = flags & 0x08;
  options.OutputMin2 = flags & 0x10;
  options.EraseUnused = flags & 0x20;
  if (model.Normalize(options)) {
    // The written file loads again.
    CXmlNormalize again(nullptr);
    again.Load(path);
  }
  std::error_code error;
  std::filesystem::remove(tablorfuzz::PatternFolder() / "Device.bak", error);
  return 0;
}
