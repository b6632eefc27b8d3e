// Parvane's connection measured against its bounds, on the benchmark's test
// device (3872 one-byte, 64 four-byte and 64 eight-byte bulk parameters) in a
// child process, over the FIFO pair and over TCP. Each line prints a ratio:
//
//  - values per second the core reads of parameters of s bytes, against
//    k x R: k = min(64, 256 / (s + 4)) values fit one block reply, and R is
//    the exchanges per second a bare library master makes with back-to-back
//    block requests of k such codes to the same device over the same link;
//  - exchanges per second the core makes in that run, and the CPU time each
//    takes (this process and the device together), against a plain
//    request/reply loop between this process and a child over the same kind
//    of link with the same message sizes (a framed block request of k codes
//    and its reply); the two take turns, and their medians are compared;
//  - the same with all 4000 parameters subscribed, against the values per
//    second of R exchanges each carrying as many values as the three sizes
//    fill per block;
//  - the pump's request building with 4000 due parameters against the 1 ms
//    tick;
//  - the read-done queue under a stalled dispatcher against its cap;
//  - unsubscribing 4000 pane rows against the 50 ms dispatch period.
//
// --short runs each measurement briefly (the CI run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devicelauncher.h"
#include "masterlink.h"
#include "parvane/xpcore.h"
#include "parvane/xplock.h"
#include "ticktimer.h"

using namespace qeltest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBytes = 3872, kWords = 64, kQuads = 64;
constexpr uint32_t kFirstBulk = 20;

struct Size {
  unsigned bytes;      // s
  uint32_t firstCode;  // its first bulk code
  uint32_t count;      // bulk parameters of that size
  const char* prefix;  // their names
};
const Size kSizes[] = {{1, kFirstBulk, kBytes, "B"},
                       {4, kFirstBulk + kBytes, kWords, "W"},
                       {8, kFirstBulk + kBytes + kWords, kQuads, "Q"}};

unsigned PerBlock(unsigned s) { return std::min(64u, 256u / (s + 4u)); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds this process has used, all threads.
double OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a child has used so far (user and system time of /proc/PID/stat).
double ChildCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  // After the name: state, then fields 4..13, then utime and stime.
  const char* p = stat.c_str() + at + 2;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

// CPU seconds the calling thread has used.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// CPU of this process and one child, read together.
struct CpuMark {
  double own, child;
  static CpuMark Take(pid_t child) { return {OwnCpu(), ChildCpu(child)}; }
  double Since(const CpuMark& before) const { return (own - before.own) + (child - before.child); }
};

// Bytes of a framed block request of k codes and of its reply with values of s
// bytes: DLE SOH, the three header bytes, the count, codes (and values), the
// CRC, DLE ETX (the test device's codes and values hold no DLE to double).
size_t RequestBytes(unsigned k) { return 2 + 3 + 1 + 4 * k + 2 + 2; }
size_t ReplyBytes(unsigned k, unsigned s) { return 2 + 3 + 1 + k * (4 + s) + 2 + 2; }

// Moves all n bytes with read or write, across partial moves and signals.
template <class Move, class Buf>
bool MoveFull(Move move, int fd, Buf* buf, size_t n) {
  while (n > 0) {
    ssize_t r = move(fd, buf, n);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    buf += r;
    n -= size_t(r);
  }
  return true;
}
bool ReadFull(int fd, char* buf, size_t n) { return MoveFull(read, fd, buf, n); }
bool WriteFull(int fd, const char* buf, size_t n) { return MoveFull(write, fd, buf, n); }

// The peer of the plain loop: a reply of rsp bytes for every req bytes read.
[[noreturn]] void Echo(int in, int out, size_t req, size_t rsp) {
  std::vector<char> buf(std::max(req, rsp));
  while (ReadFull(in, buf.data(), req) && WriteFull(out, buf.data(), rsp)) {
  }
  _exit(0);
}

struct Loop {
  double rate = 0;    // exchanges per second
  double cpu = 0;     // CPU seconds per exchange, both processes
};

// One request at a time from this process to a child over a FIFO pair or a
// TCP connection on the loopback address, nothing but the bytes moved.
Loop PlainLoop(bool tcp, const std::string& dir, size_t req, size_t rsp, double seconds) {
  int in = -1, out = -1;
  pid_t child = -1;
  if (tcp) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return {};
    }
    child = fork();
    if (child == 0) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
      Echo(s, s, req, rsp);
    }
    in = out = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int one = 1;
    setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    std::string toChild = dir + "/plainB", toParent = dir + "/plainA";
    mkfifo(toChild.c_str(), 0600);
    mkfifo(toParent.c_str(), 0600);
    child = fork();
    if (child == 0) {
      int r = open(toChild.c_str(), O_RDONLY);
      int w = open(toParent.c_str(), O_WRONLY);
      Echo(r, w, req, rsp);
    }
    out = open(toChild.c_str(), O_WRONLY | O_CLOEXEC);
    in = open(toParent.c_str(), O_RDONLY | O_CLOEXEC);
  }
  Loop result;
  std::vector<char> buf(std::max(req, rsp), 0x55);
  if (in >= 0 && out >= 0 && child > 0) {
    long n = 0;
    const CpuMark cpu0 = CpuMark::Take(child);
    const auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds && WriteFull(out, buf.data(), req) &&
           ReadFull(in, buf.data(), rsp)) {
      ++n;
    }
    const double took = Seconds(Clock::now() - start);
    const double cpu = CpuMark::Take(child).Since(cpu0);
    if (n > 0) result = {n / took, cpu / n};
  }
  if (in >= 0) close(in);
  if (out >= 0 && out != in) close(out);
  if (child > 0) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  if (!tcp) {
    unlink((dir + "/plainA").c_str());
    unlink((dir + "/plainB").c_str());
  }
  return result;
}

class Counter : public CXpObj {
 public:
  explicit Counter(CXpTree* tree) : CXpObj(tree) {}
  ~Counter() override { Detach(); }
  void OnValue(CXpRObjItem*) override { ++Values; }
  long Values = 0;
};

struct Bench {
  double seconds = 3.0;
  int turns = 5;  // of the core and the plain loop, taken in turn
  std::string dir, pipe = "ParvaneBench";
  DeviceProcess device;

  std::string Comm(MasterLink::Wire wire) const {
    return wire == MasterLink::Wire::kTcp ? "127.0.0.1:" + std::to_string(device.tcpPort()) : pipe;
  }

  // Exchanges per second of a bare master with back-to-back blocks of k codes.
  double MasterRate(MasterLink::Wire wire, const Size& size) {
    MasterLink link;
    bool tcp = wire == MasterLink::Wire::kTcp;
    if (!link.Open(wire, tcp ? "127.0.0.1" : pipe, static_cast<uint16_t>(device.tcpPort()), 1000)) {
      return 0;
    }
    std::vector<uint32_t> codes;
    for (unsigned i = 0; i < PerBlock(size.bytes); i++) codes.push_back(size.firstCode + i);
    (void)link.Block(codes);  // the first exchange opens the line
    long n = 0;
    auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
      if (link.Block(codes).status != QDPS_OK) return 0;
      ++n;
    }
    double rate = n / Seconds(Clock::now() - start);
    link.Close();
    TimeTicksHWFinalize();
    return rate;
  }

  std::unique_ptr<CXpCore> Core(MasterLink::Wire wire) {
    return CXpCore::Create(TESTDEVICE_LARGE_XML, XFromUtf8(Comm(wire)), 0, 1000, 1000);
  }

  static void Subscribe(CXpCore& core, Counter& counter, const Size& size, uint32_t count) {
    CXpLock lock;
    for (uint32_t i = 0; i < count; i++) {
      int index = core.FindIndex(XFromUtf8("Param.Bulk." + std::string(size.prefix) + std::to_string(i)));
      core.AddReadItem(CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 0, &counter));
    }
  }

  // Values per second the core delivers with the dispatcher running, and the
  // CPU seconds a second this process and the device spent meanwhile, and of
  // those the dispatching thread (this one).
  double CoreRate(CXpCore& core, Counter& counter, double* cpu = nullptr, double* dispatchCpu = nullptr) {
    auto warm = Clock::now();
    while (counter.Values == 0 && Seconds(Clock::now() - warm) < 10) {
      core.DispatchNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long before = counter.Values;
    const CpuMark cpu0 = CpuMark::Take(device.pid());
    const double thread0 = ThreadCpu();
    auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
      core.DispatchNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = Seconds(Clock::now() - start);
    if (cpu != nullptr) *cpu = CpuMark::Take(device.pid()).Since(cpu0) / took;
    if (dispatchCpu != nullptr) *dispatchCpu = (ThreadCpu() - thread0) / took;
    return (counter.Values - before) / took;
  }

  // One run of the core reading parameters of one size: exchanges a second
  // and CPU seconds per exchange (both processes, and of it the dispatching
  // thread). False when the core did not connect.
  struct CoreRun {
    double values = 0, exchanges = 0, cpu = 0, dispatch = 0;
  };
  bool RunCore(MasterLink::Wire wire, const Size& size, CoreRun* out) {
    auto core = Core(wire);
    if (core->GetOpenStatus() != XPO_OK) return false;
    double cpu = 0;       // CPU seconds per second, both processes
    double dispatch = 0;  // of which the dispatching thread
    {
      Counter counter(core.get());
      // Twice k: a parameter is not read in two requests running while
      // others are due, so k alone would fill only every other request.
      Subscribe(*core, counter, size, std::min(size.count, 2 * PerBlock(size.bytes)));
      out->values = CoreRate(*core, counter, &cpu, &dispatch);
    }
    // Every request of this run carries k codes.
    out->exchanges = out->values / PerBlock(size.bytes);
    out->cpu = out->exchanges > 0 ? cpu / out->exchanges : 0;
    out->dispatch = out->exchanges > 0 ? dispatch / out->exchanges : 0;
    return true;
  }

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }

  void Run(MasterLink::Wire wire) {
    const char* name = wire == MasterLink::Wire::kTcp ? "TCP" : "FIFO pair";
    double rate1 = 0;
    for (const Size& size : kSizes) {
      double r = MasterRate(wire, size);
      if (size.bytes == 1) rate1 = r;
      const unsigned k = PerBlock(size.bytes);
      const size_t req = RequestBytes(k), rsp = ReplyBytes(k, size.bytes);
      // The core and the plain loop take turns, each on a machine of its own
      // (the core is gone while the loop runs); the medians of the turns
      // are compared.
      std::vector<double> values, exchanges, cpu, dispatch, plainRate, plainCpu;
      bool connected = r > 0;
      for (int turn = 0; turn < turns && connected; turn++) {
        CoreRun run;
        connected = RunCore(wire, size, &run);
        const Loop plain = PlainLoop(wire == MasterLink::Wire::kTcp, dir, req, rsp, seconds);
        values.push_back(run.values);
        exchanges.push_back(run.exchanges);
        cpu.push_back(run.cpu);
        dispatch.push_back(run.dispatch);
        plainRate.push_back(plain.rate);
        plainCpu.push_back(plain.cpu);
      }
      if (!connected) {
        std::printf("%s, %u-byte values: no connection\n", name, size.bytes);
        continue;
      }
      const double bound = k * r;
      const double v = Median(values), x = Median(exchanges), c = Median(cpu), d = Median(dispatch);
      const double pr = Median(plainRate), pc = Median(plainCpu);
      std::printf("%s, %u-byte values: core %.0f values/s, bound k x R = %u x %.0f = %.0f; ratio %.3f\n", name,
                  size.bytes, v, k, r, bound, v / bound);
      std::printf(
          "%s, %u-byte values: core %.0f exchanges/s at %.1f us CPU each (%.1f of it dispatching), plain loop of"
          " %zu/%zu bytes %.0f/s at %.1f us CPU each (medians of %d turns); ratio %.3f, CPU ratio %.2f\n",
          name, size.bytes, x, c * 1e6, d * 1e6, req, rsp, pr, pc * 1e6, turns, pr > 0 ? x / pr : 0,
          pc > 0 ? c / pc : 0);
    }
    auto core = Core(wire);
    if (core->GetOpenStatus() != XPO_OK || rate1 == 0) {
      return;
    }
    Counter counter(core.get());
    for (const Size& size : kSizes) Subscribe(*core, counter, size, size.count);
    double values = CoreRate(*core, counter);
    double exchanges = 0;
    for (const Size& size : kSizes) exchanges += std::ceil(double(size.count) / PerBlock(size.bytes));
    double bound = (kBytes + kWords + kQuads) / exchanges * rate1;
    std::printf("%s, 4000 subscribed: core %.0f values/s, bound %.0f (R %.0f, %.0f exchanges a round); ratio %.3f\n",
                name, values, bound, rate1, exchanges, values / bound);

    // Nobody dispatches: the read-done queue grows to its cap and no further.
    auto start = Clock::now();
    size_t length = 0;
    while (Seconds(Clock::now() - start) < std::max(seconds, 1.0) * 3 &&
           (length = core->GetQueueLength(XPQ_READ_DONE)) <= CXpTree::XpQueueCap) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    length = core->GetQueueLength(XPQ_READ_DONE);
    std::printf("%s, stalled dispatcher: read-done queue %zu against the cap %zu; ratio %.4f\n", name, length,
                CXpTree::XpQueueCap, double(length) / CXpTree::XpQueueCap);

    // A pane's rows go one by one.
    auto t0 = Clock::now();
    {
      for (const Size& size : kSizes) {
        for (uint32_t i = 0; i < size.count; i++) {
          int index = core->FindIndex(XFromUtf8("Param.Bulk." + std::string(size.prefix) + std::to_string(i)));
          core->RemoveReadItem(CXpRObjItem::Create(index, &counter));
        }
      }
    }
    double took = Seconds(Clock::now() - t0);
    std::printf("%s, unsubscribing 4000 rows: %.2f ms against the 50 ms dispatch period; ratio %.3f\n", name,
                took * 1000, took / 0.050);
  }

  // Request building alone, on a tree whose connection is not open.
  void PumpStep() {
    auto core = CXpCore::Create(TESTDEVICE_LARGE_XML, u"256");
    Counter counter(core.get());
    for (const Size& size : kSizes) Subscribe(*core, counter, size, size.count);
    long n = 0;
    auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
      core->BuildReadRequest();
      ++n;
    }
    double step = Seconds(Clock::now() - start) / n;
    std::printf("pump step with 4000 due parameters: %.3f ms against the 1 ms tick; ratio %.3f\n", step * 1000,
                step / 0.001);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--short") == 0) {
      bench.seconds = 0.3;
      bench.turns = 3;
    }
  }
  char tmpl[] = "/tmp/parvanebenchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  bench.dir = tmpl;
  VPipeSetDirectory((bench.dir + "/qel-virtpipe").c_str());
  TcpSetLogPath("");
  if (!bench.device.Start(TESTDEVICE_LARGE_PROGRAM, {"--pipe", bench.pipe, "--tcp", "0"}, bench.dir,
                          {{"XDG_RUNTIME_DIR", bench.dir}})) {
    std::fprintf(stderr, "the benchmark's device did not start: %s\n", bench.device.error().c_str());
    return 1;
  }
  bench.Run(MasterLink::Wire::kFifoPair);
  bench.Run(MasterLink::Wire::kTcp);
  bench.PumpStep();
  int rc = bench.device.Stop();
  std::string cmd = "rm -rf '" + bench.dir + "'";
  (void)!system(cmd.c_str());
  return rc == 0 ? 0 : 1;
}
