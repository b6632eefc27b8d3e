// A private folder for the files a fuzz target writes: made fresh with
// mkdtemp on first use (mode 0700, a name no other run has) and removed with
// everything in it when the fuzzer ends, so that two runs on one machine
// never share a file and nobody else can plant one where a target writes.
// It lies in memory where the machine has a memory file system and TMPDIR
// names no other place: targets write files for every input, and a disk's
// flush (the XML library's safe writer syncs what it saves) would take most
// of an input's time.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qelfuzz {

class CScratchFolder {
 public:
  CScratchFolder() {
    std::error_code error;
    const bool inMemory =
        std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error);
    const std::filesystem::path parent =
        inMemory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string name = (parent / "qelfuzzXXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    Path = name;
  }
  ~CScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  std::filesystem::path Path;
};

// The process's scratch folder; libFuzzer leaves through exit(), which
// removes it.
inline const std::filesystem::path& ScratchFolder() {
  static const CScratchFolder folder;
  return folder.Path;
}

// Empties the scratch folder, so that one input's files do not meet the next.
inline void ClearScratchFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace qelfuzz
