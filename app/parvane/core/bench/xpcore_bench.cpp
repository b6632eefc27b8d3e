// Parvane's connection measured against its bounds, on the benchmark's test
// device (3872 one-byte, 64 four-byte and 64 eight-byte bulk parameters) in a
// child process, over the FIFO pair and over TCP. Each line prints a ratio:
//
//  - values per second the core reads of parameters of s bytes, against
//    k x R: k = min(64, 256 / (s + 4)) values fit one block reply, and R is
//    the exchanges per second a bare library master makes with back-to-back
//    block requests of k such codes to the same device over the same link;
//  - the same with all 4000 parameters subscribed, against the values per
//    second of R exchanges each carrying as many values as the three sizes
//    fill per block;
//  - the pump's request building with 4000 due parameters against the 1 ms
//    tick;
//  - the read-done queue under a stalled dispatcher against its cap;
//  - unsubscribing 4000 pane rows against the 50 ms dispatch period.
//
// --short runs each measurement briefly (the CI run).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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

class Counter : public CXpObj {
 public:
  explicit Counter(CXpTree* tree) : CXpObj(tree) {}
  ~Counter() override { Detach(); }
  void OnValue(CXpRObjItem*) override { ++Values; }
  long Values = 0;
};

struct Bench {
  double seconds = 3.0;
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

  // Values per second the core delivers with the dispatcher running.
  double CoreRate(CXpCore& core, Counter& counter) {
    auto warm = Clock::now();
    while (counter.Values == 0 && Seconds(Clock::now() - warm) < 10) {
      core.DispatchNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long before = counter.Values;
    auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
      core.DispatchNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return (counter.Values - before) / Seconds(Clock::now() - start);
  }

  void Run(MasterLink::Wire wire) {
    const char* name = wire == MasterLink::Wire::kTcp ? "TCP" : "FIFO pair";
    double rate1 = 0;
    for (const Size& size : kSizes) {
      double r = MasterRate(wire, size);
      if (size.bytes == 1) rate1 = r;
      auto core = Core(wire);
      if (core->GetOpenStatus() != XPO_OK || r == 0) {
        std::printf("%s, %u-byte values: no connection\n", name, size.bytes);
        continue;
      }
      Counter counter(core.get());
      // Twice k: a parameter is not read in two requests running while others
      // are due, so k alone would fill only every other request.
      Subscribe(*core, counter, size, std::min(size.count, 2 * PerBlock(size.bytes)));
      double values = CoreRate(*core, counter);
      double bound = PerBlock(size.bytes) * r;
      std::printf("%s, %u-byte values: core %.0f values/s, bound k x R = %u x %.0f = %.0f; ratio %.3f\n", name,
                  size.bytes, values, PerBlock(size.bytes), r, bound, values / bound);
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
    if (std::strcmp(argv[i], "--short") == 0) bench.seconds = 0.3;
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
