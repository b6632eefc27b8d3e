// Helpers of the host port's thread and transport tests: message buffers,
// bounded waits on real threads, and reads from the far end of a kernel
// object.
#ifndef QEL_TEST_TRANSPORT_UTIL_H
#define QEL_TEST_TRANSPORT_UTIL_H

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm.h"
#include "platform.h"

namespace qeltest {

constexpr auto kGenerous = std::chrono::seconds(10);

// A BUFDESC with its data area right behind it, as the descriptor expects.
class MsgBuf {
 public:
  explicit MsgBuf(size_t _size) : mem_(sizeof(BUFDESC) + _size) {
    desc()->Status = BUFDESC_FREE;
    desc()->BufSize = static_cast<pktsize_t>(_size);
  }
  BUFDESC *desc() { return reinterpret_cast<BUFDESC *>(mem_.data()); }
  uint8_t *data() { return BufDescData(desc()); }
  size_t size() const { return mem_.size() - sizeof(BUFDESC); }
  bool ready() {
    flock_t lock = FastLock();
    bool r = BufDescReady(desc());
    FastUnlock(lock);
    return r;
  }
  std::vector<uint8_t> used() { return std::vector<uint8_t>(data(), data() + desc()->UsedSize); }

 private:
  std::vector<uint8_t> mem_;
};

// A fixture's message buffers, kept until the fixture is destroyed, after
// its TearDown has finalised the transports: a buffer still queued or being
// filled when a test fails is never freed under a thread that uses it.
class KeepsBuffers {
 protected:
  MsgBuf &Buffer(size_t _size) {
    bufs_.push_back(std::make_unique<MsgBuf>(_size));
    return *bufs_.back();
  }

 private:
  std::vector<std::unique_ptr<MsgBuf>> bufs_;
};

// Waits (bounded) until _cond holds; the threads under test run on real time.
template <typename F>
bool WaitFor(F _cond, std::chrono::milliseconds _limit = kGenerous) {
  auto deadline = std::chrono::steady_clock::now() + _limit;
  while (!_cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs _fn on another thread; false when it did not return within the bound
// (a deadlock would otherwise hang the whole run).
template <typename F>
bool ReturnsInTime(F _fn) {
  auto done = std::async(std::launch::async, _fn);
  return done.wait_for(kGenerous) == std::future_status::ready;
}

// Reads exactly _n bytes from _fd (non-blocking or not), bounded in time.
inline std::vector<uint8_t> ReadExactly(int _fd, size_t _n) {
  std::vector<uint8_t> out;
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  uint8_t buf[4096];
  while (out.size() < _n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    ssize_t k = read(_fd, buf, sizeof buf < _n - out.size() ? sizeof buf : _n - out.size());
    if (k > 0) {
      out.insert(out.end(), buf, buf + k);
    }
  }
  return out;
}

// Writes all bytes to a blocking or non-blocking _fd, bounded in time.
inline bool WriteAll(int _fd, const std::vector<uint8_t> &_bytes) {
  size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (done < _bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t k = write(_fd, _bytes.data() + done, _bytes.size() - done);
    if (k > 0) {
      done += static_cast<size_t>(k);
    } else {
      pollfd p{_fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
  return done == _bytes.size();
}

inline std::vector<uint8_t> Pattern(size_t _n, uint8_t _seed = 0) {
  std::vector<uint8_t> v(_n);
  for (size_t i = 0; i < _n; i++) {
    v[i] = static_cast<uint8_t>((i * 7 + _seed + i / 251) & 0xFF);
  }
  return v;
}

// Number of open file descriptors of this process (to see leaks). Anonymous
// pipes are left out: a thread starting under the address sanitizer opens and
// closes a pipe pair of its own, which a count taken as the test's threads
// start would otherwise catch now and then; the code under test opens none.
inline int OpenFds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) {
      char target[64];
      std::string fd = std::string("/proc/self/fd/") + e->d_name;
      ssize_t len = readlink(fd.c_str(), target, sizeof target - 1);
      if (len < 0) {
        continue;  // ".", "..", or closed since the listing
      }
      target[len] = '\0';
      if (std::strncmp(target, "pipe:", 5) != 0) {
        n++;
      }
    }
    closedir(d);
  }
  return n;
}

// Takes every completed message off the descriptor's receive queue and gives
// the buffer back for the next one; returns the bytes received.
inline std::vector<uint8_t> TakeReceived(COMMDESC *_cmm) {
  std::vector<uint8_t> out;
  RSTSTYPE st;
  while (BUFDESC *b = _cmm->Recv(_cmm, &st)) {
    out.insert(out.end(), BufDescData(b), BufDescData(b) + b->UsedSize);
    _cmm->RecvBuffPrepare(_cmm, b, b->BufSize);
  }
  return out;
}

// Sends messages of mixed sizes (around the most a Send writes itself) from
// this thread, each as soon as one of the two buffers (of 3000 bytes, the
// caller's to keep past the transport's finalise) is back, while a peer
// reads _fd in small bites: Sends then meet an idle line, a queue, a writer
// that still holds bytes, and a full line. Returns what the peer read, which
// must be every message in order (the expected bytes go to _want).
inline std::vector<uint8_t> SendToASlowReader(COMMDESC *_cmm, int _fd, std::vector<uint8_t> &_want, MsgBuf &_a,
                                              MsgBuf &_b) {
  const size_t kSizes[] = {1, 17, 1023, 1024, 1025, 3000, 5, 200};
  MsgBuf *bufs[2] = {&_a, &_b};
  _want.clear();
  for (int round = 0; round < 24; round++) {
    for (size_t i = 0; i < std::size(kSizes); i++) {
      auto bytes = Pattern(kSizes[i], static_cast<uint8_t>(round * 8 + i));
      _want.insert(_want.end(), bytes.begin(), bytes.end());
    }
  }
  std::vector<uint8_t> got;
  std::thread reader([&] {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    uint8_t bite[700];
    while (got.size() < _want.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        continue;
      }
      ssize_t k = read(_fd, bite, sizeof bite);
      if (k > 0) {
        got.insert(got.end(), bite, bite + k);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  size_t at = 0, n = 0;
  for (int round = 0; round < 24; round++) {
    for (size_t i = 0; i < std::size(kSizes); i++, n++) {
      MsgBuf &buf = *bufs[n % 2];
      if (!WaitFor([&] { return buf.ready(); })) {
        break;
      }
      std::copy(_want.begin() + static_cast<long>(at), _want.begin() + static_cast<long>(at + kSizes[i]), buf.data());
      at += kSizes[i];
      if (!_cmm->Send(_cmm, buf.desc(), static_cast<pktsize_t>(kSizes[i]))) {
        break;
      }
    }
  }
  reader.join();
  (void)WaitFor([&] { return _a.ready() && _b.ready(); });
  return got;
}

}  // namespace qeltest

#endif
