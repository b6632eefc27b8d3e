// The bootloader master's speed against the protocol's bound: a write and a
// verify of a whole memory through a byte-paced line (the tests' own relay
// between the master's FIFO pair and the device's, passing each byte after
// its 10 bit times), the device answering at once. The master knows the
// line's rate, so that a block that takes longer on the line than a try
// waits (2048 bytes at 115200 Bd) is still answered within its try.
//
//   montrel_core_bench [--size-kib N]
//
// With one request in flight a write chunk of B bytes costs B + 14 bytes and
// a 9-byte acknowledgement, a read an 18-byte request and a B + 9-byte reply
// (data free of 0x10), so the bound is baud/10 x B/(B + 23) bytes a second
// for writes and baud/10 x B/(B + 27) for reads. Printed per case: the ratio
// of the rate reached to that bound, and the master's turnaround (last reply
// byte in to first request byte out) as median and 99th percentile.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blmaster.h"
#include "devicelauncher.h"
#include "pacedline.h"
#include "platform.h"
#include "qdpmproxy.h"
#include "ticktimer.h"
#include "timetick.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "vpipe.h"

using namespace montrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kRam = 1;
constexpr uint32_t kRamStart = 0x20000000;

struct Master {
  VPIPEDESC Pipe{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  std::unique_ptr<CQdpMProxy> Proxy;
  CBLoaderMaster Bl;
  std::recursive_mutex Lock;
  static inline std::atomic<Master *> Active{nullptr};

  bool Open(const std::string &name) {
    if (!VPipeInitialize(&Pipe, (name + "B").c_str(), (name + "A").c_str(), 10) ||
        !Klp1AInitialize(&L1, &Pipe.Cmm) ||
        !Klp2AInitialize(&L2, &Pipe.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START)) {
      return false;
    }
    Proxy = std::make_unique<CQdpMProxy>(&Pipe.Cmm);
    Bl.SetLock(&Lock);
    Active = this;
    TimeTickSetSlowSpeed(1);
    TimeTickSetSlowTick([] {
      if (Master *m = Active) {
        m->Bl.Tick();
      }
    });
    return Bl.Attach(Proxy.get());
  }
  void Close() {
    TimeTickSetSlowTick(nullptr);
    {
      std::lock_guard<std::recursive_mutex> g(Lock);
      Active = nullptr;
      Bl.Reset();
      Bl.Finalize();
      Proxy.reset();
    }
    VPipeFinalize(&Pipe);
  }
  bool Wait(const std::function<bool()> &done, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool Idle() { return Bl.GetOperation() == 0 && (Bl.IsReady() || Bl.IsIdle()); }
};

struct Figures {
  double Ratio = 0;
  double MedianUs = 0;
  double P99Us = 0;
  size_t Turns = 0;
};

// Turnarounds: from each reply's end to the next request's start.
Figures Measure(double seconds, uint32_t bytes, double bound, const std::vector<Clock::time_point> &ends,
                const std::vector<Clock::time_point> &starts) {
  Figures f;
  f.Ratio = (bytes / seconds) / bound;
  std::vector<double> turns;
  size_t s = 0;
  for (size_t e = 0; e < ends.size(); e++) {
    while (s < starts.size() && starts[s] < ends[e]) {
      s++;
    }
    if (s < starts.size() && (e + 1 == ends.size() || starts[s] < ends[e + 1])) {
      turns.push_back(std::chrono::duration<double, std::micro>(starts[s] - ends[e]).count());
    }
  }
  std::sort(turns.begin(), turns.end());
  if (!turns.empty()) {
    f.MedianUs = turns[turns.size() / 2];
    f.P99Us = turns[std::min(turns.size() - 1, (size_t)(turns.size() * 0.99))];
  }
  f.Turns = turns.size();
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  uint32_t sizeKib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-kib") == 0) {
      sizeKib = (uint32_t)std::max(1, std::min(64, std::atoi(argv[i + 1])));
    }
  }
  const uint32_t size = sizeKib * 1024;
  char tmpl[] = "/tmp/montrelbenchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    return 1;
  }
  const std::string dir = tmpl, fifoDir = dir + "/qel-virtpipe";
  mkdir(fifoDir.c_str(), 0700);
  VPipeSetDirectory(fifoDir.c_str());
  SyncInitialize();
  TimeTickInitialize();
  TimeTicksHWInitialize(1);
  const std::string hex = dir + "/data.hex";
  pacedline::MakeHex(hex, kRamStart, size);

  std::printf("bootloader master through a paced line, %u KiB a case\n", sizeKib);
  std::printf("%8s %6s %7s %8s %10s %10s %6s\n", "baud", "B", "op", "ratio", "median_us", "p99_us", "turns");
  int failures = 0;
  for (uint32_t baud : {115200u, 921600u}) {
    for (uint32_t block : {256u, 1024u, 2048u}) {
      const std::string dev = "BD" + std::to_string(getpid()), mas = "BM" + std::to_string(getpid());
      qeltest::DeviceProcess device;
      if (!device.Start(BLDEVICE_PROGRAM,
                        {"--pipe", dev, "--boot", "1", "--block-size", std::to_string(block)}, dir,
                        {{"XDG_RUNTIME_DIR", dir}})) {
        std::printf("device: %s\n", device.error().c_str());
        return 1;
      }
      pacedline::Line line(fifoDir, mas, dev, baud);
      Master m;
      m.Bl.SetLineRate(baud, 10);
      bool ok = line.Open() && m.Open(mas) && m.Wait([&] { return m.Bl.IsReady(); }, 20);
      for (int op = 0; ok && op < 2; op++) {
        line.Up.Clear();
        line.Down.Clear();
        auto t0 = Clock::now();
        {
          std::lock_guard<std::recursive_mutex> g(m.Lock);
          ok = op == 0 ? m.Bl.RequestWrite(kRam, hex, false, false, false, false, kRamStart, kRamStart + size)
                       : m.Bl.RequestVerify(kRam, hex, false, kRamStart, kRamStart + size);
        }
        ok = ok && m.Wait([&] { return m.Idle(); }, 120) && m.Bl.GetError() == 0;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double bound = baud / 10.0 * block / (block + (op == 0 ? 23.0 : 27.0));
        Figures f = Measure(seconds, size, bound, line.Down.Stamps(), line.Up.Stamps());
        if (ok) {
          std::printf("%8u %6u %7s %8.3f %10.1f %10.1f %6zu\n", baud, block, op == 0 ? "write" : "verify",
                      f.Ratio, f.MedianUs, f.P99Us, f.Turns);
        } else {
          std::printf("%8u %6u %7s %8s %10s %10s %6s  FAILED\n", baud, block, op == 0 ? "write" : "verify",
                      "-", "-", "-", "-");
          failures++;
          break;
        }
      }
      m.Close();
      device.Stop();
    }
  }
  TimeTicksHWFinalize();
  TimeTickFinalize();
  VPipeSetDirectory(nullptr);
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
  return failures == 0 ? 0 : 1;
}
