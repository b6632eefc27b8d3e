// Fuzz target: a device description normalised with options taken from the
// input's first byte; whatever the description, nothing may crash, loop or
// grow without bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzzscratch.h"
#include "xmlnormalize.h"

namespace {

std::filesystem::path Folder()
{
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& path = qelfuzz::ScratchFolder();
    std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml",
                               path / "Tablor.xml", std::filesystem::copy_options::overwrite_existing);
    return path;
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  const uint8_t flags = data[0];
  const auto path = Folder() / "Device.xml";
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
  std::filesystem::remove(Folder() / "Device.bak", error);
  return 0;
}
