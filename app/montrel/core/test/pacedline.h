// A serial line between the master's FIFO pair and the device's, paced at
// a rate: each byte leaves one byte time after the previous one (10 bit
// times), as on a real line, and frame starts or ends are time-stamped. For
// the bootloader master's tests and its benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uklp1a.h"

namespace pacedline {

using Clock = std::chrono::steady_clock;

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

inline int OpenFifo(const std::string &dir, const std::string &name) {
  std::string path = dir + "/virtpipe" + name;
  (void)mkfifo(path.c_str(), 0600);
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// The two directions between the master's pair _master and the device's
// pair _device in the FIFO folder _dir, at _baud with 10 bits a byte.
class Line {
 public:
  Line(const std::string &_dir, const std::string &_master, const std::string &_device, uint32_t _baud)
      : fromMaster_(OpenFifo(_dir, _master + "B")),
        toMaster_(OpenFifo(_dir, _master + "A")),
        fromDevice_(OpenFifo(_dir, _device + "A")),
        toDevice_(OpenFifo(_dir, _device + "B")),
        Up(fromMaster_, toDevice_, 1e9 * 10.0 / _baud, false),
        Down(fromDevice_, toMaster_, 1e9 * 10.0 / _baud, true) {
    up_ = std::thread([this] { Up.Run(stop_); });
    down_ = std::thread([this] { Down.Run(stop_); });
  }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;
  ~Line() {
    stop_ = true;
    up_.join();
    down_.join();
    for (int fd : {fromMaster_, toMaster_, fromDevice_, toDevice_}) {
      close(fd);
    }
  }
  bool Open() const { return fromMaster_ >= 0 && toMaster_ >= 0 && fromDevice_ >= 0 && toDevice_ >= 0; }

 private:
  int fromMaster_, toMaster_, fromDevice_, toDevice_;

 public:
  Pacer Up;    // requests; stamps their starts
  Pacer Down;  // replies; stamps their ends

 private:
  std::atomic<bool> stop_{false};
  std::thread up_, down_;
};

// Intel HEX of size bytes at the RAM's start, without a 0x10 byte.
inline void MakeHex(const std::string &path, uint32_t ramStart, uint32_t size) {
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
      uint32_t upper = (ramStart + a) >> 16;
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

}  // namespace pacedline
