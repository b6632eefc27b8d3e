// A Qdp device and a Qdp master, each on its own transport, over real kernel
// objects: a FIFO pair, and two pseudo-terminals joined by a null-modem relay
// (the test's cable, which it can pull). Engines are ticked by a pump thread,
// as a main loop would; time comes from the real tick thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ticktimer.h"
#include "transport_util.h"
#include "uart.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

using namespace qeltest;

namespace {

constexpr uint8_t kRetries = 1;
constexpr uint16_t kTimeoutTicks = 150;
constexpr uint8_t kDevicePort = 21;
constexpr uint8_t kToolPort = 22;

enum class Wire { kFifoPair, kSerialPair };

// Two pseudo-terminals whose master sides a thread joins byte for byte.
class NullModem {
 public:
  bool Open() {
    char a[128], b[128];
    if (openpty(&ma_, &sa_, a, nullptr, nullptr) != 0 || openpty(&mb_, &sb_, b, nullptr, nullptr) != 0) {
      return false;
    }
    // The slaves stay open here so a pty never sees its last slave close.
    pathA_ = a;
    pathB_ = b;
    for (int fd : {ma_, mb_}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    stop_ = false;
    relay_ = std::thread([this] { Relay(); });
    return true;
  }
  void Close() {
    Cut();
    for (int *fd : {&ma_, &mb_, &sa_, &sb_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  // The cable is pulled (bytes on the line are lost) or put back.
  void Cut() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
  }
  void Mend() {
    stop_ = false;
    relay_ = std::thread([this] { Relay(); });
  }
  // The device's port vanishes: its pseudo-terminal is gone.
  void RemoveA() {
    Cut();
    close(ma_);
    ma_ = -1;
  }
  const std::string &pathA() const { return pathA_; }
  const std::string &pathB() const { return pathB_; }

 private:
  void Relay() {
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p[2] = {{ma_, POLLIN, 0}, {mb_, POLLIN, 0}};
      if (poll(p, 2, 5) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if ((p[i].revents & POLLIN) == 0) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n > 0) WriteAll(p[1 - i].fd, std::vector<uint8_t>(buf, buf + n));
      }
      if (((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  int ma_ = -1, mb_ = -1, sa_ = -1, sb_ = -1;
  std::string pathA_, pathB_;
  std::atomic<bool> stop_{true};
  std::thread relay_;
};

// Transport, link layers 1A and 2A, Qdp engine: the stack the device and the
// tools build, taken down transport first.
struct Stack {
  Wire wire = Wire::kFifoPair;
  bool isDevice = false;  // set here: the fixture's heap memory may hold anything
  UARTDESC uart{};
  VPIPEDESC pipe{};
  KLP1ADESC l1{};
  KLP2ADESC l2{};
  QDPDESC qdp{};
  std::mutex mutex;  // the pump ticks only a stack that is up
  bool up = false;
  std::atomic<int> replies{0};
  std::atomic<int> lastByte{-1};
  std::atomic<int> timeouts{0};
  std::atomic<int> swInfos{0};

  COMMDESC *cmm() { return wire == Wire::kFifoPair ? &pipe.Cmm : &uart.Cmm; }

  bool Up() {
    std::lock_guard<std::mutex> g(mutex);
    bool ok = wire == Wire::kFifoPair
                  ? VPipeInitialize(&pipe, isDevice ? "QdpDevA" : "QdpDevB", isDevice ? "QdpDevB" : "QdpDevA", 10)
                  : UartInitialize(&uart, isDevice ? kDevicePort : kToolPort, 115200, UART_DATA_8,
                                   UART_PARITY_NONE, UART_STOP_1, 0, 10);
    if (!ok) {
      ADD_FAILURE() << "the transport did not start";
      return false;
    }
    ok = Klp1AInitialize(&l1, cmm()) &&
         Klp2AInitialize(&l2, cmm(), CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) &&
         QdpInitialize(&qdp, cmm(), kRetries, kTimeoutTicks, this, nullptr);
    if (!ok) {
      return false;
    }
    flock_t lock = FastLock();
    qdp.cbGetTstMsgRsp = [](QDPDESC *_q, uint8_t _byte) {
      Stack *s = static_cast<Stack *>(_q->mUserData);
      s->lastByte = _byte;
      s->replies++;
    };
    qdp.cbGetSWInfoRsp = [](QDPDESC *_q, const QDP_SWINFO *_info) {
      if (_info->MagicNumber == QDP_SWINFO_MAGIC && _info->ProtocolVersion == QDP_PROTOCOL_VERSION) {
        static_cast<Stack *>(_q->mUserData)->swInfos++;
      }
    };
    qdp.cbTimeout = [](QDPDESC *_q, QDPBUFDESC *) { static_cast<Stack *>(_q->mUserData)->timeouts++; };
    FastUnlock(lock);
    up = true;
    return true;
  }
  void Down() {
    std::lock_guard<std::mutex> g(mutex);
    if (wire == Wire::kFifoPair) {
      VPipeFinalize(&pipe);
    } else {
      UartFinalize(&uart);
    }
    Klp1AFinalize(&l1);
    Klp2AFinalize(&l2);
    QdpFinalize(&qdp);
    up = false;
  }
  void Tick() {
    std::lock_guard<std::mutex> g(mutex);
    if (up) qdp.Tick(&qdp);
  }
  // Starts a test-message request when the master is free.
  bool Ask(uint8_t _byte) {
    std::lock_guard<std::mutex> g(mutex);
    flock_t lock = FastLock();
    bool ready = up && qdp.MReady(&qdp);
    if (ready) QdpMSendGetTstMsgRq(&qdp, _byte);
    FastUnlock(lock);
    return ready;
  }
  bool AskSwInfo() {
    std::lock_guard<std::mutex> g(mutex);
    flock_t lock = FastLock();
    bool ready = up && qdp.MReady(&qdp);
    if (ready) QdpMSendGetSWInfoRq(&qdp);
    FastUnlock(lock);
    return ready;
  }
};

class QdpOverTransport : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qelqdpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory(dir_.c_str()));
    if (GetParam() == Wire::kSerialPair) {
      ASSERT_TRUE(modem_.Open());
      ASSERT_TRUE(UartSetPortPath(kDevicePort, modem_.pathA().c_str()));
      ASSERT_TRUE(UartSetPortPath(kToolPort, modem_.pathB().c_str()));
    }
    device_.wire = tool_.wire = GetParam();
    device_.isDevice = true;
    ASSERT_TRUE(TimeTicksHWInitialize(1));
    pumping_ = true;
    pump_ = std::thread([this] {
      while (pumping_) {
        device_.Tick();
        tool_.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    fds_ = OpenFds();
  }
  void TearDown() override {
    device_.Down();
    tool_.Down();
    device_.Down();  // twice is harmless
    EXPECT_EQ(OpenFds(), fds_);
    pumping_ = false;
    pump_.join();
    TimeTicksHWFinalize();
    modem_.Close();
    UartSetPortPath(kDevicePort, nullptr);
    UartSetPortPath(kToolPort, nullptr);
    VPipeSetDirectory(nullptr);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  // One request: true when its reply came, false when the master gave up.
  bool RoundTrip(uint8_t _byte) {
    int replies = tool_.replies, timeouts = tool_.timeouts;
    if (!WaitFor([&] { return tool_.Ask(_byte); })) return false;
    EXPECT_TRUE(WaitFor([&] { return tool_.replies > replies || tool_.timeouts > timeouts; }));
    return tool_.replies > replies && tool_.lastByte == _byte;
  }

  std::string dir_;
  NullModem modem_;
  Stack device_, tool_;
  std::atomic<bool> pumping_{false};
  std::thread pump_;
  int fds_ = 0;
};

TEST_P(QdpOverTransport, RequestsAndRepliesCross) {
  ASSERT_TRUE(device_.Up());
  ASSERT_TRUE(tool_.Up());
  int infos = tool_.swInfos;
  ASSERT_TRUE(WaitFor([&] { return tool_.AskSwInfo(); }));
  EXPECT_TRUE(WaitFor([&] { return tool_.swInfos > infos; }));
  // Bytes the framing must escape travel as well as any other.
  for (uint8_t b : {0x00, 0x10, 0x01, 0x03, 0x7F, 0xFF}) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(RoundTrip(b));
  }
  EXPECT_EQ(tool_.timeouts, 0);
}

TEST_P(QdpOverTransport, TheDeviceGoesAndComesBack) {
  ASSERT_TRUE(tool_.Up());
  ASSERT_TRUE(device_.Up());
  ASSERT_TRUE(RoundTrip(1));
  device_.Down();
  EXPECT_FALSE(RoundTrip(2));  // nobody answers: the master's time-out says so
  ASSERT_TRUE(device_.Up());
  // The first request after the return may still be lost on the way in.
  EXPECT_TRUE(WaitFor([&] { return RoundTrip(3); }));
  EXPECT_TRUE(RoundTrip(4));
}

TEST_P(QdpOverTransport, TheToolGoesAndComesBack) {
  ASSERT_TRUE(device_.Up());
  ASSERT_TRUE(tool_.Up());
  ASSERT_TRUE(RoundTrip(1));
  tool_.Down();
  ASSERT_TRUE(tool_.Up());
  EXPECT_TRUE(WaitFor([&] { return RoundTrip(2); }));
  EXPECT_TRUE(RoundTrip(3));
}

std::string WireName(const ::testing::TestParamInfo<Wire> &_info) {
  return _info.param == Wire::kFifoPair ? "FifoPair" : "SerialPair";
}

INSTANTIATE_TEST_SUITE_P(Wires, QdpOverTransport, ::testing::Values(Wire::kFifoPair, Wire::kSerialPair),
                         WireName);

class QdpOverSerial : public QdpOverTransport {};

TEST_P(QdpOverSerial, ThePortVanishes) {
  ASSERT_TRUE(device_.Up());
  ASSERT_TRUE(tool_.Up());
  ASSERT_TRUE(RoundTrip(1));
  modem_.Cut();  // the cable is pulled
  EXPECT_FALSE(RoundTrip(2));
  modem_.Mend();
  EXPECT_TRUE(WaitFor([&] { return RoundTrip(3); }));
  modem_.RemoveA();  // the device's port is gone for good
  fds_--;            // the test's own end of it
  EXPECT_FALSE(RoundTrip(4));
  EXPECT_TRUE(ReturnsInTime([this] { device_.Down(); }));
}

INSTANTIATE_TEST_SUITE_P(Wires, QdpOverSerial, ::testing::Values(Wire::kSerialPair), WireName);

}  // namespace
