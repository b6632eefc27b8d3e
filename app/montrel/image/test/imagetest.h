// Helpers of the image tests: running the peer programs (srecord, python's
// intelhex) without a shell, scratch folders, and the set bytes of an image.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datastore.h"

extern char** environ;

namespace imagetest {

struct RunResult {
  int Status = -1;     // exit code, -1 when it did not exit normally
  std::string Output;  // standard output
};

// Runs argv[0] (looked up in PATH) with stdout captured; stderr passes on.
inline RunResult Run(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      result.Output.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (spawned != 0) {
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A scratch folder per test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    Path =
        std::filesystem::temp_directory_path() / ("montrel_image_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return Path / name; }
  std::filesystem::path Path;
};

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Contiguous runs of set bytes: start address -> bytes.
using Segments = std::map<uint64_t, std::vector<uint8_t>>;

// The runs a byte image delivers, adjacent chunks joined.
inline Segments SegmentsOf(CByteDataStore& image) {
  Segments segments;
  std::vector<uint8_t> buf(1 << 16);
  image.Rewind();
  uint32_t address = 0;
  uint32_t length = static_cast<uint32_t>(buf.size());
  uint64_t lastEnd = ~uint64_t{0};
  while (image.NextChunk(address, length, buf.data())) {
    if (length == 0) {
      break;
    }
    if (!segments.empty() && lastEnd == address) {
      auto& back = std::prev(segments.end())->second;
      back.insert(back.end(), buf.begin(), buf.begin() + length);
    } else {
      segments[address].assign(buf.begin(), buf.begin() + length);
    }
    lastEnd = uint64_t{address} + length;
    length = static_cast<uint32_t>(buf.size());
  }
  return segments;
}

// The address map python's intelhex reads from a file, as segments.
inline Segments PythonSegments(const std::filesystem::path& hex) {
  static const char* script =
      "import sys, intelhex\n"
      "ih = intelhex.IntelHex(sys.argv[1])\n"
      "for s, e in ih.segments():\n"
      "    print('%X %s' % (s, bytes(ih.tobinarray(start=s, end=e - 1)).hex()))\n";
  // /usr/bin/python3: the distribution's interpreter, which has the module.
  const RunResult r = Run({"/usr/bin/python3", "-c", script, hex.string()});
  Segments segments;
  if (r.Status != 0) {
    segments[~uint64_t{0}] = {};  // a map no image can equal
    return segments;
  }
  std::istringstream lines(r.Output);
  std::string start, data;
  while (lines >> start >> data) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
    }
    segments[std::stoull(start, nullptr, 16)] = bytes;
  }
  return segments;
}

}  // namespace imagetest
