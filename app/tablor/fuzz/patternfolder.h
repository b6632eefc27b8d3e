// The fuzz targets' private folder with the example pattern file in it, which
// the generators read beside the description.
#pragma once

#include <filesystem>

#include "fuzzscratch.h"

namespace tablorfuzz {

inline const std::filesystem::path& PatternFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& path = qelfuzz::ScratchFolder();
    std::filesystem::copy_file(std::filesystem::path(TABLOR_DATA_DIR) / "lumetra" / "Tablor.xml",
                               path / "Tablor.xml", std::filesystem::copy_options::overwrite_existing);
    return path;
  }();
  return folder;
}

}  // namespace tablorfuzz
