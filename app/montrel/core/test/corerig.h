// What the core's tests share: a scratch folder with its own FIFO directory,
// the tick source, the device with a boot loader as a child process and its
// request log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devicelauncher.h"
#include "platform.h"
#include "ticktimer.h"
#include "timetick.h"
#include "vpipe.h"

namespace coretest {

enum class Wire { kFifoPair, kTcp };

inline const char *WireName(Wire w) { return w == Wire::kTcp ? "Tcp" : "FifoPair"; }

// Polls _check every 2 ms until it holds, at most _seconds.
inline bool WaitFor(const std::function<bool()> &_check, int _seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(_seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (_check()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return _check();
}

// Waits until _ticks of the library's millisecond tick have passed, at most
// _seconds. What the tick source drives (time-outs, polls, periods) is
// measured in these ticks, which a loaded machine drops: the wall clock would
// give it fewer.
inline bool WaitTicks(lticks_t _ticks, int _seconds = 20) {
  const lticks_t start = ltmTicks();
  return WaitFor([&] { return ltmTicks() - start >= _ticks; }, _seconds);
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/montrelcoreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    name_ = "BL" + std::to_string(getpid());
    ASSERT_TRUE(SyncInitialize());
    ASSERT_TRUE(TimeTickInitialize());
    ASSERT_TRUE(TimeTicksHWInitialize(1));
  }
  void TearDown() override {
    TimeTickSetSlowTick(nullptr);
    TimeTicksHWFinalize();
    TimeTickFinalize();
    if (device_.running()) {
      EXPECT_EQ(device_.Stop(), 0) << "the device ends cleanly";
    }
    VPipeSetDirectory(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // Starts the device with a boot loader on the FIFO pair and a TCP port.
  void StartDevice(std::vector<std::string> _args = {}) {
    _args.insert(_args.end(), {"--log", Log()});
    StartProgram(BLDEVICE_PROGRAM, _args);
  }
  // Another device program on the same FIFO pair and a TCP port.
  void StartProgram(const char *_program, std::vector<std::string> _args) {
    std::vector<std::string> all = {"--pipe", name_, "--tcp", "0"};
    all.insert(all.end(), _args.begin(), _args.end());
    ASSERT_TRUE(device_.Start(_program, all, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
  }
  std::string Log() const { return dir_ + "/requests.log"; }
  std::vector<std::string> LogLines() const {
    std::ifstream in(Log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  // Requests logged whose line starts with _prefix.
  std::vector<std::string> Logged(const std::string &_prefix) const {
    std::vector<std::string> out;
    for (const auto &l : LogLines()) {
      if (l.compare(0, _prefix.size(), _prefix) == 0) {
        out.push_back(l);
      }
    }
    return out;
  }
  void ClearLog() { std::ofstream(Log(), std::ios::trunc); }
  std::string Target(Wire _w) const {
    return _w == Wire::kTcp ? "127.0.0.1:" + std::to_string(device_.tcpPort()) : name_;
  }
  std::string File(const std::string &_name) const { return dir_ + "/" + _name; }
  static std::string Slurp(const std::string &_path) {
    std::ifstream in(_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, name_;
  qeltest::DeviceProcess device_;
};

}  // namespace coretest
