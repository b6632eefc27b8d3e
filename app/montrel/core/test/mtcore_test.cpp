// The core object end to end: over the FIFO pair and TCP against the device
// with a boot loader (an application written, verified, started, taken back
// into its boot loader and read back), against the test device of the
// protocol masters, and against the simulated sensor.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "corerig.h"
#include "datastore.h"
#include "mtcore.h"
#include "mtext.h"

using namespace montrel;
using namespace coretest;

namespace {

constexpr uint8_t kFlash = 0;

class CoreTest : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    gCore = &core_;
    TimeTickSetSlowSpeed(1);
    TimeTickSetSlowTick(&CoreTest::OnTick);
  }
  void TearDown() override {
    core_.Close();
    TimeTickSetSlowTick(nullptr);
    gCore = nullptr;
    Scratch::TearDown();
  }
  bool Open(Wire _wire, bool _xor = false) {
    std::u16string text = Utf8ToUtf16(Target(_wire).c_str());
    return core_.Open(1, 115200, 8, 0, 0, _wire == Wire::kFifoPair, text, _wire == Wire::kTcp, _xor, 0, 10);
  }
  // What the bootloader window does for "Run Bootloader".
  bool RunBootloader() {
    core_.ResetBootloader();
    if (!WaitFor([this] { return core_.Bootloader().IsIdle(); }, 5)) {
      return false;
    }
    core_.AttachBootloaderNoPoll();
    return WaitFor([this] { return core_.Bootloader().IsReady(); }, 15);
  }
  bool WaitOperation(int _seconds = 60) {
    return WaitFor(
        [this] {
          std::lock_guard<std::recursive_mutex> g(core_.Lock());
          uint32_t s = core_.Bootloader().GetStatus();
          return core_.Bootloader().GetOperation() == 0 && (s == CBLoaderMaster::kReady || s == 0);
        },
        _seconds);
  }
  std::string Error() { return Utf16ToUtf8(core_.Bootloader().GetErrorText()); }
  static int Run(const std::string &_cmd) { return std::system(_cmd.c_str()); }

  static void OnTick() {
    if (MTCore *c = gCore) {
      c->Tick();
    }
  }
  static inline std::atomic<MTCore *> gCore{nullptr};
  MTCore core_;
};

class CoreWireTest : public CoreTest, public ::testing::WithParamInterface<Wire> {};

// Reads the application's range from the information block of the file.
void AppRange(const char *_hex, uint32_t &_start, uint32_t &_end) {
  CByteDataStore img;
  ASSERT_TRUE(img.AddRegion(0x00400000, 512, 256));
  std::ifstream in(_hex);
  ASSERT_TRUE(img.ReadHex(in));
  uint8_t b[32];
  ASSERT_EQ(img.Read(0x0041F000, 32, b), 32u);
  std::memcpy(&_start, b + 4, 4);
  std::memcpy(&_end, b + 8, 4);
}

TEST_P(CoreWireTest, AnApplicationIsWrittenVerifiedStartedAndReadBackUnchanged) {
  StartDevice();
  ASSERT_TRUE(Open(GetParam()));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected(); }, 10)) << "the application echoes";
  ASSERT_TRUE(RunBootloader()) << Error();
  EXPECT_FALSE(core_.IsDeviceConnected()) << "the boot loader runs no application protocol";
  {
    std::lock_guard<std::recursive_mutex> g(core_.Lock());
    ASSERT_TRUE(core_.Bootloader().RequestWrite(kFlash, FIXTURE_HEX, false, true, true, true));
  }
  ASSERT_TRUE(WaitOperation()) << "status " << core_.Bootloader().GetStatus();
  ASSERT_EQ(core_.Bootloader().GetError(), 0u) << Error();
  EXPECT_FALSE(Logged("F2").empty()) << "the file's areas were erased first";
  EXPECT_FALSE(Logged("F9").empty()) << "the application was started";
  EXPECT_TRUE(core_.Bootloader().IsIdle());
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected(); }, 10)) << "the application answers again";

  ASSERT_TRUE(RunBootloader()) << Error();
  std::string back = File("back.hex");
  {
    std::lock_guard<std::recursive_mutex> g(core_.Lock());
    ASSERT_TRUE(core_.Bootloader().RequestRead(kFlash, back));
  }
  ASSERT_TRUE(WaitOperation()) << "status " << core_.Bootloader().GetStatus();
  ASSERT_EQ(core_.Bootloader().GetError(), 0u) << Error();

  // The expected image: the file with the application CRC (over its range)
  // and the block CRC (over bytes 0-29 of the block) filled in by srec_cat,
  // whose "-broken" CRC-16 is the common CCITT one (0xFFFF, not augmented).
  uint32_t start = 0, end = 0;
  AppRange(FIXTURE_HEX, start, end);
  char range[64];
  snprintf(range, sizeof range, "0x%X 0x%X", start, end);
  std::string step = File("step.hex"), expected = File("expected.hex");
  ASSERT_EQ(Run(std::string(SREC_CAT) + " " + FIXTURE_HEX + " -intel -exclude 0x41F012 0x41F014 " +
                FIXTURE_HEX + " -intel -crop " + range +
                " -crc16-l-e 0x41F012 -broken -crop 0x41F012 0x41F014" + " -o " + step + " -intel"),
            0);
  ASSERT_EQ(Run(std::string(SREC_CAT) + " " + step + " -intel -exclude 0x41F01E 0x41F020 " + step +
                " -intel -crop 0x41F000 0x41F01E -crc16-l-e 0x41F01E -broken -crop 0x41F01E 0x41F020" +
                " -o " + expected + " -intel"),
            0);
  EXPECT_EQ(Run(std::string(SREC_CMP) + " -v " + expected + " -intel " + back + " -intel -crop " + range +
                " 0x41F000 0x41F020"),
            0)
      << Slurp(back).substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Wires, CoreWireTest, ::testing::Values(Wire::kFifoPair, Wire::kTcp),
                         [](const auto &info) { return std::string(WireName(info.param)); });

// ---- against the protocol masters' test device ----

TEST_P(CoreWireTest, TestDeviceStaysConnectedGivesItsSoftwareInformationAndIsMissedWhenGone) {
  StartProgram(qeltest::TestDeviceProgram(), {"--data-version", "5"});
  ASSERT_TRUE(Open(GetParam()));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 10));
  EXPECT_EQ(core_.GetSwInfo().DataVersion, 5);
  ASSERT_TRUE(WaitTicks(500));
  EXPECT_TRUE(core_.IsDeviceConnected()) << "every test byte echoed";
  EXPECT_TRUE(core_.Bootloader().IsIdle()) << "the application does not answer the probe";

  device_.Kill();
  ASSERT_TRUE(WaitFor([this] { return !core_.IsDeviceConnected(); }, 5));
  EXPECT_TRUE(core_.Bootloader().IsIdle());
  EXPECT_EQ(core_.Bootloader().GetError(), 0u);

  // a device with other software is read anew
  ASSERT_TRUE(core_.Close());
  StartProgram(qeltest::TestDeviceProgram(), {"--data-version", "6"});
  ASSERT_TRUE(Open(GetParam()));
  ASSERT_TRUE(
      WaitFor([this] { return core_.IsDeviceConnected() && core_.GetSwInfo().DataVersion == 6; }, 10));
  EXPECT_TRUE(WaitFor([this] { return core_.Dbgw().IsGroupCountKnown(); }, 5))
      << "the debug windows reloaded";
}

// A COM port: the device's pseudo-terminal behind a port number, opened with
// 8 data bits as the main dialog asks; the open leaves its report.
TEST_F(CoreTest, TestDeviceAnswersOverASerialPort) {
  StartProgram(qeltest::TestDeviceProgram(), {"--pty", "--data-version", "7"});
  ASSERT_FALSE(device_.ptyPath().empty());
  constexpr uint8_t kPort = 9;
  ASSERT_TRUE(UartSetPortPath(kPort, device_.ptyPath().c_str()));
  const std::string report = File("comm.txt");
  ASSERT_TRUE(UartSetReportFile(report.c_str()));
  const bool opened = core_.Open(kPort, 115200, 8, 0, 0, false, u"", false, false, 0, 10);
  UartSetReportFile(nullptr);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 10));
  EXPECT_EQ(core_.GetSwInfo().DataVersion, 7);
  EXPECT_EQ(core_.GetSwInfo().MagicNumber, QDP_SWINFO_MAGIC);
  int fd = -1, error = -1;
  char tail[32] = {};
  EXPECT_EQ(std::sscanf(Slurp(report).c_str(), "%d %d\n%31[^\n]", &fd, &error, tail), 3) << Slurp(report);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(tail, "cfile true");
  ASSERT_TRUE(core_.Close());
  UartSetPortPath(kPort, nullptr);
}

// A device that misses every try of the first software-information read
// (busy, on a loaded machine) while it answers the test messages stays
// connected: the read is asked again soon, not a whole period of the
// core's 10000 ticks later.
TEST_F(CoreTest, ASoftwareInformationReadTheDeviceMissedIsAskedAgainSoon) {
  StartProgram(qeltest::TestDeviceProgram(), {"--fault", "drop,swinfo,3", "--data-version", "7"});
  const lticks_t start = ltmTicks();
  ASSERT_TRUE(Open(Wire::kFifoPair));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 30));
  EXPECT_LT(ltmTicks() - start, lticks_t{10000});
  EXPECT_EQ(core_.GetSwInfo().DataVersion, 7);
}

TEST_F(CoreTest, TestDeviceWritingDebugOutputConnectsOverTcp) {
  // Its debug lines go to the FIFO pair, which nobody reads here.
  StartProgram(qeltest::TestDeviceProgram(), {"--dbg-every", "5"});
  ASSERT_TRUE(Open(Wire::kTcp));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 10));
  ASSERT_TRUE(WaitTicks(500));
  EXPECT_TRUE(core_.IsDeviceConnected()) << "every test byte echoed in time";
}

// The round number of the newest line the device's flood has brought to
// scroll window 0 ("Teplota <round> °C, ..."), 0 when none has come.
unsigned long NewestRound(MTCore &core) {
  unsigned long round = 0;
  flock_t lock = FastLock();
  const auto &lines = core.Dbgw().ScrollQueue(0);
  for (auto it = lines.rbegin(); it != lines.rend() && round == 0; ++it) {
    const std::string text = Utf16ToUtf8(it->Text);
    if (text.rfind("Teplota ", 0) == 0) {
      round = std::strtoul(text.c_str() + 8, nullptr, 10);
    }
  }
  FastUnlock(lock);
  return round;
}

// A device that sends debug lines as fast as the FIFO pair takes them: the
// requests and their answers still get through, so the device counts as
// connected and its software information and watch table are read, while
// its lines keep coming.
TEST_F(CoreTest, RequestsAreAnsweredWhileTheDeviceFloodsTheLine) {
  StartProgram(qeltest::TestDeviceProgram(), {"--dbg-every", "1", "--data-version", "8"});
  ASSERT_TRUE(Open(Wire::kFifoPair));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 20));
  EXPECT_EQ(core_.GetSwInfo().DataVersion, 8);
  EXPECT_EQ(core_.GetSwInfo().MagicNumber, QDP_SWINFO_MAGIC);
  EXPECT_TRUE(WaitFor([this] { return core_.Dbgw().IsGroupListLoaded(); }, 20)) << "the watch table is read";

  const unsigned long before = NewestRound(core_);
  EXPECT_GT(before, 0u) << "the flood reaches the scroll window";
  ASSERT_TRUE(WaitTicks(1000));
  EXPECT_TRUE(core_.IsDeviceConnected()) << "every test byte echoed in time";
  EXPECT_TRUE(core_.IsSwInfoKnown());
  EXPECT_TRUE(WaitFor([&] { return NewestRound(core_) > before; }, 5)) << "the lines keep coming";
}

// While the device's test messages go unanswered the core does not count it
// as connected and rests its software-information master, but the debug
// lines that keep coming are taken all the same: none waits in the proxy
// for that master, so the tick's work stays what one line costs.
TEST_F(CoreTest, DebugLinesOfADeviceNotConnectedDoNotPileUp) {
  StartProgram(qeltest::TestDeviceProgram(), {"--dbg-every", "1", "--fault", "drop,tstmsg,0"});
  ASSERT_TRUE(Open(Wire::kFifoPair));
  ASSERT_TRUE(WaitFor([this] { return NewestRound(core_) > 0; }, 20)) << "the lines reach the scroll window";
  const unsigned long first = NewestRound(core_);
  size_t most = 0;
  const lticks_t start = ltmTicks();
  // 500 rounds are 2000 lines. Between two ticks the proxy may keep what
  // arrived during the tick: at most what the FIFO holds, a few hundred of
  // the shortest lines, however long the device goes unconnected.
  while (ltmTicks() - start < 1000 || NewestRound(core_) < first + 500) {
    most = std::max(most, core_.InboundCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(core_.IsDeviceConnected());
  EXPECT_LT(most, 500u) << "the device's lines wait in the proxy";
}

TEST_F(CoreTest, FramesCarryXorWhenAsked) {
  StartDevice({"--xor", "1"});
  ASSERT_TRUE(Open(Wire::kFifoPair, true));
  EXPECT_FALSE(core_.IsCrcUsed());
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected(); }, 10));
}

TEST_F(CoreTest, TcpTextsOutsideHostColonPortDoNotOpen) {
  StartDevice();
  const std::string port = std::to_string(device_.tcpPort());
  struct Case {
    std::string Text;
    bool Opens;
  } cases[] = {{"127.0.0.1:" + port, true}, {"127.0.0.1", false},  {"127.0.0.1:70000", false},
               {"127.0.0.1:0", false},      {"127.0.0.1:", false}, {":" + port, false},
               {"127.0.0.1:5x", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Text);
    bool opened = core_.Open(1, 115200, 8, 0, 0, false, Utf8ToUtf16(c.Text.c_str()), true, false, 0, 10);
    EXPECT_EQ(opened, c.Opens);
    EXPECT_EQ(core_.IsOpen(), c.Opens);
    EXPECT_EQ(core_.Close(), c.Opens);
  }
}

TEST_F(CoreTest, CloseWithFramesInFlightAndOpenAgain) {
  StartDevice({"--fault", "late,F1,0,0,20"});
  ASSERT_TRUE(Open(Wire::kFifoPair));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected(); }, 10));
  ASSERT_TRUE(RunBootloader()) << Error();
  {
    std::lock_guard<std::recursive_mutex> g(core_.Lock());
    ASSERT_TRUE(core_.Bootloader().RequestWrite(kFlash, FIXTURE_HEX, false, false, false, false));
  }
  ASSERT_TRUE(WaitFor([this] { return !Logged("F1").empty(); }, 10));
  ASSERT_TRUE(core_.Close());
  EXPECT_FALSE(core_.IsOpen());
  EXPECT_TRUE(core_.Bootloader().IsIdle());
  EXPECT_FALSE(core_.Close());
  // every master works on the new connection
  ASSERT_TRUE(Open(Wire::kFifoPair));
  ASSERT_TRUE(RunBootloader()) << Error();
  EXPECT_TRUE(WaitFor([this] { return core_.Bootloader().GetDescriptorCount() == 4; }, 5));
}

// Carries one TCP client's bytes to and from a device's FIFO pair, for a
// device that serves no TCP itself.
class TcpRelay {
 public:
  bool Start(const std::string &_fifoDir, const std::string &_name) {
    in_ = open((_fifoDir + "/virtpipe" + _name + "A").c_str(), O_RDWR | O_CLOEXEC);
    out_ = open((_fifoDir + "/virtpipe" + _name + "B").c_str(), O_RDWR | O_CLOEXEC);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (in_ < 0 || out_ < 0 || listen_ < 0 || bind(listen_, (sockaddr *)&a, sizeof a) != 0 ||
        listen(listen_, 1) != 0 || getsockname(listen_, (sockaddr *)&a, &len) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~TcpRelay() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (int fd : {in_, out_, listen_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    int client = -1;
    char buf[4096];
    while (!stop_) {
      if (client < 0) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
          client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        continue;
      }
      pollfd p[2] = {{client, POLLIN, 0}, {in_, POLLIN, 0}};
      if (poll(p, 2, 10) <= 0) {
        continue;
      }
      if (p[0].revents != 0) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) {
          close(client);
          client = -1;
          continue;
        }
        (void)!write(out_, buf, (size_t)n);
      }
      if ((p[1].revents & POLLIN) != 0) {
        ssize_t n = read(in_, buf, sizeof buf);
        if (n > 0) {
          (void)!send(client, buf, (size_t)n, MSG_NOSIGNAL);
        }
      }
    }
    if (client >= 0) {
      close(client);
    }
  }
  int in_ = -1, out_ = -1, listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(CoreTest, SimulatedSensorConnectsOverTcpThroughARelay) {
  const char *program = qeltest::LumetraDeviceProgram();
  if (program == nullptr || program[0] == '\0') {
    GTEST_SKIP() << "the sensor's firmware is not built";
  }
  ASSERT_TRUE(device_.Start(program, {}, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
  TcpRelay relay;
  ASSERT_TRUE(relay.Start(dir_ + "/qel-virtpipe", "Lumetra"));
  std::u16string text = Utf8ToUtf16(("127.0.0.1:" + std::to_string(relay.port())).c_str());
  ASSERT_TRUE(core_.Open(1, 115200, 8, 0, 0, false, text, true, false, 0, 10));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 10));
  EXPECT_EQ(core_.GetSwInfo().MagicNumber, QDP_SWINFO_MAGIC);
  ASSERT_TRUE(core_.Close());
}

TEST_F(CoreTest, SimulatedSensorConnectsOverTheFifoPair) {
  const char *program = qeltest::LumetraDeviceProgram();
  if (program == nullptr || program[0] == '\0') {
    GTEST_SKIP() << "the sensor's firmware is not built";
  }
  ASSERT_TRUE(device_.Start(program, {}, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
  ASSERT_TRUE(core_.Open(1, 115200, 8, 0, 0, true, u"Lumetra", false, false, 0, 10));
  ASSERT_TRUE(WaitFor([this] { return core_.IsDeviceConnected() && core_.IsSwInfoKnown(); }, 10));
  EXPECT_EQ(core_.GetSwInfo().MagicNumber, QDP_SWINFO_MAGIC);
}

}  // namespace
