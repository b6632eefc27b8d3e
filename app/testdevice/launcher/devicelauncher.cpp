/*
 * Runs a device program as a child process and follows its start through a pipe on its standard
 * output. Start forks and executes the program, then reads lines until the child prints "ready",
 * picking up the port and terminal name on the way. The process id and the pipe's read end are the
 * state shared with Stop and Kill, which release them and set them to -1, so a further stop finds
 * nothing to do. The CPU time functions stand apart and use no such state.
 */
#include "devicelauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qeltest {

bool DeviceProcess::Start(const std::string &_program, const std::vector<std::string> &_args,
                          const std::string &_workDir, const std::vector<std::pair<std::string, std::string>> &_env) {
  Stop();
  error_.clear();
  tcpPort_ = 0;
  ptyPath_.clear();
  int fds[2];
  // Both ends close on exec, so the program does not inherit them. The copy that dup2 puts on
  // standard output lacks that flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return false;
  }
  std::vector<std::string> argvText{_program};
  argvText.insert(argvText.end(), _args.begin(), _args.end());
  std::vector<char *> argv;
  // These pointers lead into argvText, which must not change from here to the exec.
  for (auto &a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment is made here: between fork and exec only calls
  // that take no lock another thread may have held at the fork are safe.
  std::vector<std::string> envText;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The "=" belongs to the comparison: without it, a new value for PATH would also remove
    // PATHEXT.
    for (const auto &v : _env) replaced = replaced || entry.rfind(v.first + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto &v : _env) envText.push_back(v.first + "=" + v.second);
  std::vector<char *> envp;
  for (auto &e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Taken before the fork: if the parent ends before the child has asked for its death signal,
  // none would come, and the child sees this by its changed parent.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "no fork";
    return false;
  }
  if (pid == 0) {
    // A test that ends without stopping its device (halted by a sanitizer,
    // crashed) takes the device with it: left behind, it would hold the
    // test's output open. The signal follows the thread that forks, which is
    // the test's own.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(125);
    if (!_workDir.empty() && chdir(_workDir.c_str()) != 0) _exit(126);
    dup2(fds[1], STDOUT_FILENO);
    execve(_program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With the parent's write end open, read would never report the end of the output when the child
  // exits.
  close(fds[1]);
  pid_ = pid;
  out_ = fds[0];
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    size_t at;
    // A read may end in the middle of a line; the rest stays in text until its newline arrives.
    // The port and terminal must be printed before "ready", which ends the reading.
    while ((at = text.find('\n')) != std::string::npos) {
      std::string line = text.substr(0, at);
      text.erase(0, at + 1);
      if (line.rfind("tcp-port ", 0) == 0) tcpPort_ = atoi(line.c_str() + 9);
      if (line.rfind("pty ", 0) == 0) ptyPath_ = line.substr(4);
      if (line == "ready") return true;
    }
  }
  error_ = "the device did not report ready";
  Stop();
  return false;
}

int DeviceProcess::Stop() {
  int result = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (done == pid_ && WIFEXITED(status)) {
      // Only a normal exit within the time gives a status; death by a signal leaves -1.
      result = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  return result;
}

void DeviceProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The process id is already -1, so this only closes the pipe.
  Stop();
}

const char *TestDeviceProgram() { return TESTDEVICE_PROGRAM; }
const char *TestDeviceDescription() { return TESTDEVICE_XML; }
const char *LumetraDeviceProgram() {
#ifdef LUMETRA_DEVICE_PROGRAM
  return LUMETRA_DEVICE_PROGRAM;
#else
  return "";
#endif
}

double OwnCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return -1;
  }
  // The fields after the command name, which may hold spaces: state is the
  // third field, utime and stime the 14th and 15th.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  // Skips the bracket and the space, so reading starts at field 3: "12 (a b) S 1" leaves "S 1".
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; n++) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  // Both times are in clock ticks: 250 ticks at 100 per second make 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace qeltest
