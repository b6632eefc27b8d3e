// Starts a device program (the test device, Lumetra's firmware) as a child
// process for a tool's test and stops it cleanly: the device and the tool
// never share a process, so each keeps its own tick and its own lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qeltest {

class DeviceProcess {
 public:
  DeviceProcess() = default;
  DeviceProcess(const DeviceProcess &) = delete;
  DeviceProcess &operator=(const DeviceProcess &) = delete;
  ~DeviceProcess() { Stop(); }

  // Runs _program with _args in _workDir (empty: the current directory) with
  // the extra environment _env, and waits (at most 10 s) until it prints
  // "ready". False, with the reason in error(), when it does not start or
  // ends before that. The device gets SIGTERM when the calling thread ends.
  bool Start(const std::string &_program, const std::vector<std::string> &_args, const std::string &_workDir = "",
             const std::vector<std::pair<std::string, std::string>> &_env = {});
  // SIGTERM, then waits at most 5 s for the exit (SIGKILL after that).
  // Returns the exit status (-1: killed or not running). Safe to call twice.
  int Stop();
  // A stop without a clean end: SIGKILL at once (a device that vanishes).
  void Kill();
  bool running() const { return pid_ > 0; }
  // The child's process id; -1 when none runs.
  pid_t pid() const { return pid_; }
  // The port the device printed as "tcp-port N"; 0 when none.
  int tcpPort() const { return tcpPort_; }
  // The terminal it printed as "pty PATH"; empty when none.
  const std::string &ptyPath() const { return ptyPath_; }
  const std::string &error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int tcpPort_ = 0;
  std::string ptyPath_;
  std::string error_;
};

// The test device program and its description, and Lumetra's headless
// firmware, as built.
const char *TestDeviceProgram();
const char *TestDeviceDescription();
const char *LumetraDeviceProgram();

// CPU time, user and system, in seconds: of this process (every thread),
// and of another process (-1 when it cannot be read), for benchmarks that
// set a tool's cost against its device's.
double OwnCpuSeconds();
double ProcessCpuSeconds(pid_t pid);

}  // namespace qeltest
