// The bootloader master's speed against the protocol's bound: a write and a
// verify of a whole memory through a byte-paced line (the tests' own relay
// between the master's FIFO pair and the device's, passing each byte after
// its 10 bit times), the device answering at once.
//
//   montrel_core_bench [--size-kib N]
//
// With one request in flight a write chunk of B bytes costs B + 14 bytes and
// a 9-byte acknowledgement, a read an 18-byte request and a B + 9-byte reply
// (data free of 0x10), so the bound is baud/10 x B/(B + 23) bytes a second
// for writes and baud/10 x B/(B + 27) for reads. Printed per case: the ratio
// of the rate reached to that bound, and the master's turnaround (last reply
// byte in to first request byte out) as median and 99th percentile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blmaster.h"
#include "devicelauncher.h"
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

// One direction of the paced line: bytes read from one FIFO leave into the
// other one at the line's rate. Frame ends (DLE ETX) and starts (DLE SOH)
// are time-stamped for the turnaround.
class Pacer {
 public:
  Pacer(int in, int out, double byteNs, bool stampEnds)
      : in_(in), out_(out), byteNs_(byteNs), stampEnds_(stampEnds) {}
  void Run(const std::atomic<bool> &stop) {
    std::deque<std::pair<uint8_t, Clock::time_point>> q;  // byte and when it leaves
    Clock::time_point lineFree = Clock::now();
    uint8_t buf[4096];
    while (!stop) {
      pollfd p{in_, POLLIN, 0};
      int wait = q.empty() ? 2 : 0;
      if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN) != 0) {
        ssize_t n = read(in_, buf, sizeof buf);
        Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < n; i++) {
          if (!stampEnds_) {
            Track(buf[i], now);
          }
          lineFree = std::max(lineFree, now) + std::chrono::nanoseconds((long long)byteNs_);
          q.emplace_back(buf[i], lineFree);
        }
      }
      Clock::time_point now = Clock::now();
      uint8_t outBuf[4096];
      size_t k = 0;
      while (!q.empty() && q.front().second <= now && k < sizeof outBuf) {
        outBuf[k++] = q.front().first;
        if (stampEnds_) {
          Track(q.front().first, q.front().second);
        }
        q.pop_front();
      }
      if (k > 0) {
        (void)!write(out_, outBuf, k);
      }
      if (!q.empty()) {
        auto next = q.front().second;
        if (next > Clock::now()) {
          std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::microseconds(200)));
        }
      }
    }
  }
  // Frame boundaries seen: the starts (requests) or the ends (replies).
  std::vector<Clock::time_point> Stamps() {
    std::lock_guard<std::mutex> g(lock_);
    return stamps_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    stamps_.clear();
  }

 private:
  void Track(uint8_t b, Clock::time_point t) {
    if (dle_) {
      dle_ = false;
      if ((b == KLP_SOH && !stampEnds_) || (b == KLP_ETX && stampEnds_)) {
        std::lock_guard<std::mutex> g(lock_);
        stamps_.push_back(t);
      }
    } else if (b == KLP_DLE) {
      dle_ = true;
    }
  }
  int in_, out_;
  double byteNs_;
  bool stampEnds_;
  bool dle_ = false;
  std::mutex lock_;
  std::vector<Clock::time_point> stamps_;
};

int OpenFifo(const std::string &dir, const std::string &name) {
  std::string path = dir + "/virtpipe" + name;
  (void)mkfifo(path.c_str(), 0600);
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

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

// Intel HEX of size bytes at the RAM's start, without a 0x10 byte.
void MakeHex(const std::string &path, uint32_t size) {
  std::ofstream out(path);
  auto rec = [&out](uint16_t addr, uint8_t type, const std::vector<uint8_t> &d) {
    unsigned sum = d.size() + (addr >> 8) + (addr & 0xFF) + type;
    char line[80];
    int n = snprintf(line, sizeof line, ":%02X%04X%02X", (unsigned)d.size(), addr, type);
    std::string s(line, (size_t)n);
    for (uint8_t b : d) {
      snprintf(line, sizeof line, "%02X", b);
      s += line;
      sum += b;
    }
    snprintf(line, sizeof line, "%02X\r\n", (unsigned)((256 - sum % 256) % 256));
    out << s << line;
  };
  for (uint32_t a = 0; a < size; a += 16) {
    if (a % 0x10000 == 0) {
      uint32_t upper = (kRamStart + a) >> 16;
      rec(0, 4, {(uint8_t)(upper >> 8), (uint8_t)upper});
    }
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < 16; i++) {
      uint8_t b = (uint8_t)((a + i) * 7 + 3);
      d.push_back(b == 0x10 ? 0x11 : b);
    }
    rec((uint16_t)a, 0, d);
  }
  out << ":00000001FF\r\n";
}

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
  MakeHex(hex, size);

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
      double byteNs = 1e9 * 10.0 / baud;
      int fromMaster = OpenFifo(fifoDir, mas + "B"), toMaster = OpenFifo(fifoDir, mas + "A");
      int fromDevice = OpenFifo(fifoDir, dev + "A"), toDevice = OpenFifo(fifoDir, dev + "B");
      Pacer up(fromMaster, toDevice, byteNs, false), down(fromDevice, toMaster, byteNs, true);
      std::atomic<bool> stop{false};
      std::thread tu([&] { up.Run(stop); }), td([&] { down.Run(stop); });
      Master m;
      bool ok = m.Open(mas) && m.Wait([&] { return m.Bl.IsReady(); }, 20);
      for (int op = 0; ok && op < 2; op++) {
        up.Clear();
        down.Clear();
        auto t0 = Clock::now();
        {
          std::lock_guard<std::recursive_mutex> g(m.Lock);
          ok = op == 0 ? m.Bl.RequestWrite(kRam, hex, false, false, false, false, kRamStart, kRamStart + size)
                       : m.Bl.RequestVerify(kRam, hex, false, kRamStart, kRamStart + size);
        }
        ok = ok && m.Wait([&] { return m.Idle(); }, 120) && m.Bl.GetError() == 0;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double bound = baud / 10.0 * block / (block + (op == 0 ? 23.0 : 27.0));
        Figures f = Measure(seconds, size, bound, down.Stamps(), up.Stamps());
        // A request that takes longer on the line than a try waits for its
        // answer is sent again before the answer can come: expected to fail.
        bool outlasts = (block + 14) * byteNs / 1e6 > m.Bl.kTryTicks;
        if (ok) {
          std::printf("%8u %6u %7s %8.3f %10.1f %10.1f %6zu\n", baud, block, op == 0 ? "write" : "verify",
                      f.Ratio, f.MedianUs, f.P99Us, f.Turns);
        } else {
          std::printf("%8u %6u %7s %8s %10s %10s %6s  %s\n", baud, block, op == 0 ? "write" : "verify", "-",
                      "-", "-", "-", outlasts ? "no answer within its tries" : "FAILED");
        }
        if (outlasts && op == 0) {
          std::printf("%8s a %u-byte request takes %.0f ms on this line, past a %u-tick try\n", "",
                      block + 14, (block + 14) * byteNs / 1e6, (unsigned)m.Bl.kTryTicks);
        }
        failures += ok || outlasts ? 0 : 1;
        if (!ok) {
          break;
        }
      }
      m.Close();
      stop = true;
      tu.join();
      td.join();
      for (int fd : {fromMaster, toMaster, fromDevice, toDevice}) {
        close(fd);
      }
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
