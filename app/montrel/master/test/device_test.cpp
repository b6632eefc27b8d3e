// Montrel's masters over a real FIFO pair against the test device in its own
// process: a small headless driver (transport, link layers, proxy, masters
// on the tick source) as the core will build it.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dbgwmaster.h"
#include "devicelauncher.h"
#include "mtext.h"
#include "mtmasters.h"
#include "platform.h"
#include "qdpmproxy.h"
#include "ticktimer.h"
#include "tcpclient.h"
#include "uart.h"
#include "timetick.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "vpipe.h"

using namespace montrel;

namespace {

// The transport, its link layers, the proxy and four masters, stepped by
// the tick source as the core steps them.
class Driver {
 public:
  // Zeroes the descriptor before it is initialized and hands over to Stack, as OpenSerial and
  // OpenTcp also do. A test opens one transport per driver.
  bool Open(const std::string &name) {
    std::memset(static_cast<void *>(&pipe_), 0, sizeof pipe_);
    // The device writes name + "A" and reads name + "B".
    if (!VPipeInitialize(&pipe_, (name + "B").c_str(), (name + "A").c_str(), 10)) {
      return false;
    }
    // Besides feeding the link layers and the proxy, this pointer tells Close which transport to
    // shut: Close compares it with the address of each descriptor's Cmm.
    cmm_ = &pipe_.Cmm;
    return Stack();
  }
  // The serial transport on a terminal path, as a COM port.
  bool OpenSerial(const std::string &path) {
    std::memset(static_cast<void *>(&uart_), 0, sizeof uart_);
    if (!UartSetPortPath(kPort, path.c_str()) ||
        !UartInitialize(&uart_, kPort, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, 0, 10)) {
      return false;
    }
    cmm_ = &uart_.Cmm;
    return Stack();
  }
  bool OpenTcp(uint16_t port) {
    std::memset(static_cast<void *>(&tcp_), 0, sizeof tcp_);
    if (!TcpInitialize(&tcp_, "127.0.0.1", port, 10)) {
      return false;
    }
    cmm_ = &tcp_.Cmm;
    return Stack();
  }
  // Builds upwards from the open transport: link layers, proxy, masters. The masters are attached
  // and gActive is set before the tick callback goes in, so the first tick that runs them meets a
  // complete stack. The result is whether the proxy's engine runs, so an engine that failed to
  // start makes the open fail.
  bool Stack() {
    if (!Klp1AInitialize(&l1_, cmm_) ||
        !Klp2AInitialize(&l2_, cmm_, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START)) {
      return false;
    }
    proxy_ = std::make_unique<CQdpMProxy>(cmm_);
    Dbgw.Attach(proxy_.get());
    SwInfo.Attach(proxy_.get());
    Tst.Attach(proxy_.get());
    Key.Attach(proxy_.get());
    gActive = this;
    TimeTickSetSlowSpeed(1);
    TimeTickSetSlowTick(&Driver::OnTick);
    return proxy_->IsEngineRunning();
  }
  // Takes the stack down from the top: no new ticks, the running tick waited for, masters off the
  // proxy, the proxy destroyed, the transport shut. An empty proxy_ marks a closed driver, so a
  // second call returns at once; TearDown and the destructor both call this.
  void Close() {
    if (!proxy_) {
      return;
    }
    TimeTickSetSlowTick(nullptr);
    // A slow task that took the old callback before the reset may still be
    // running the masters, however long a loaded machine keeps it: wait for
    // its end, which the tick module marks under the fast lock.
    EXPECT_TRUE(WaitFor([] {
      // This runs inside WaitFor, so gLock is already held when the fast lock is taken, which
      // keeps the lock order. WaitFor frees gLock between checks; a tick blocked on it in OnTick
      // can therefore finish instead of waiting for us for ever.
      flock_t lock = FastLock();
      bool ticking = gTimeTickCtx.flSlowTick;
      FastUnlock(lock);
      return !ticking;
    })) << "the last tick ends";
    // The masters were given the raw pointer from proxy_.get(), so they are detached and stopped
    // while the proxy still exists. Resetting it first would leave them with a dangling pointer.
    Dbgw.Detach();
    SwInfo.Detach();
    Tst.Detach();
    Key.Detach();
    Dbgw.Stop();
    SwInfo.Stop();
    Tst.Stop();
    Key.Stop();
    proxy_.reset();
    gActive = nullptr;
    // Whichever descriptor cmm_ points into is the one that was opened. The last branch is the
    // serial one, which also takes back the path that OpenSerial set for kPort.
    if (cmm_ == &pipe_.Cmm) {
      VPipeFinalize(&pipe_);
    } else if (cmm_ == &tcp_.Cmm) {
      TcpClose(&tcp_);
    } else {
      UartFinalize(&uart_);
      UartSetPortPath(kPort, nullptr);
    }
  }
  // After TearDown's own Close this finds proxy_ empty and does nothing.
  ~Driver() { Close(); }

  // Runs _check every 5 ms until it holds (at most 10 s), under the lock the
  // masters are ticked under, as the windows reach them through the core.
  static bool WaitFor(const std::function<bool()> &check) {
    // 2000 rounds with a 5 ms sleep make up the 10 s; the time spent in the checks and in waiting
    // for the lock comes on top. The check runs at least once and may act as well as look: some
    // tests pass a request and repeat it until it is accepted.
    for (int i = 0; i < 2000; i++) {
      bool done;
      {
        // The inner scope frees the lock before the sleep. Held across it, the lock would keep
        // OnTick out and the awaited state would hardly ever come.
        std::lock_guard<std::recursive_mutex> g(gLock);
        done = check();
      }
      if (done) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Runs _call under the lock the masters are ticked under, as a window's
  // call into a master is made.
  template <class F>
  static void Locked(F &&_call) {
    // The lock is recursive, so a call made here may take it again on the same thread without
    // blocking.
    std::lock_guard<std::recursive_mutex> g(gLock);
    _call();
  }

  CDbgwMaster Dbgw;
  CSwInfoMaster SwInfo;
  CTstMsgMaster Tst;
  CKeyMaster Key;
  // Counted in OnTick and read by the tests, in places without gLock, hence atomic.
  std::atomic<int> Echoes{0}, Misses{0};

 private:
  // The tick callback takes no argument, so it finds its driver through gActive. The last exchange
  // is judged first, then a new one is asked for, then the masters are stepped; a request made
  // here is thus stepped within the same tick.
  static void OnTick() {
    std::lock_guard<std::recursive_mutex> g(gLock);
    Driver *d = gActive;
    if (d == nullptr) {
      return;
    }
    // The core's connection check: a test message every 100 ticks, each
    // ended exchange counted once.
    bool done = d->Tst.IsDone();
    // IsDone can hold over several ticks, so the change from not done to done is what counts.
    // Without wasDone_ one echo would add to Echoes on each of those ticks.
    if (done && !d->wasDone_) {
      (d->Tst.IsEchoed() ? d->Echoes : d->Misses)++;
    }
    d->wasDone_ = done;
    // Tick 100 sends byte 1, tick 200 byte 2, and tick 25600 gives 256, which the cast wraps to 0.
    // A refused request is not repeated at once; the next attempt comes 100 ticks later.
    if (++d->ticks_ % 100 == 0) {
      (void)d->Tst.RequestTstMsg((uint8_t)(d->ticks_ / 100));
    }
    d->Tst.Tick();
    d->SwInfo.Tick();
    d->Dbgw.Refresh();
    d->Dbgw.ClientTick();
    d->Key.Tick();
  }

  // The port number that UartSetPortPath ties to a path; UartInitialize must be given the same one
  // to open that path.
  static constexpr uint8_t kPort = 8;
  // Stack and Close write this without holding gLock while OnTick reads it, hence atomic. One
  // pointer for the class means one open driver at a time.
  static inline std::atomic<Driver *> gActive{nullptr};
  // The core's lock: it comes before the proxy's and the fast lock.
  static inline std::recursive_mutex gLock;
  // Points into pipe_, uart_ or tcp_, and so lives as long as the driver itself.
  COMMDESC *cmm_ = nullptr;
  VPIPEDESC pipe_{};
  UARTDESC uart_{};
  TCPDESC tcp_{};
  KLP1ADESC l1_{};
  KLP2ADESC l2_{};
  // Null until Stack has built the link layers and again after Close, which makes it the sign of
  // an open driver.
  std::unique_ptr<CQdpMProxy> proxy_;
  uint32_t ticks_ = 0;
  bool wasDone_ = false;
};

// Gives each test its own temporary directory, pipe name, device process and driver. The
// synchronization and tick services are started in SetUp before a driver opens, and the ticks are
// stopped in TearDown after it has closed.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/montrelmasterXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    ASSERT_TRUE(TcpSetLogPath(""));
    // The process id keeps test processes that run side by side from meeting on the same pipe
    // name.
    name_ = "MT" + std::to_string(getpid());
    ASSERT_TRUE(SyncInitialize());
    ASSERT_TRUE(TimeTickInitialize());
    ASSERT_TRUE(TimeTicksHWInitialize(1));
  }
  void TearDown() override {
    // The driver goes first because its Close reads the tick module's state while waiting for the
    // last tick. The tick source and the module are finalized after that, in the reverse of their
    // start order.
    driver_.Close();
    TimeTicksHWFinalize();
    TimeTickFinalize();
    EXPECT_EQ(device_.Stop(), 0) << "the device ends cleanly";
    VPipeSetDirectory(nullptr);
    TcpSetLogPath(nullptr);
    // The path comes from the fixed mkdtemp template plus generated letters and digits, so it
    // holds no quote that could break out of the shell's quoting.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // The extra arguments follow the common ones. The device receives dir_ as XDG_RUNTIME_DIR while
  // this process names the pipe directory under dir_ directly; both must arrive at the same place
  // for the pipe ends to meet.
  void Start(std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"--pipe", name_, "--keyb-log", dir_ + "/keyb.log"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(device_.Start(qeltest::TestDeviceProgram(), all, dir_, {{"XDG_RUNTIME_DIR", dir_}}))
        << device_.error();
  }
  void Open() { ASSERT_TRUE(driver_.Open(name_)); }

  std::string dir_, name_;
  qeltest::DeviceProcess device_;
  Driver driver_;
};

// Matches the start of a line, so what follows the prefix may vary. A line shorter than the prefix
// compares unequal rather than failing. The callers run it inside WaitFor, so no tick of the
// masters changes the queue meanwhile.
bool Contains(const std::deque<DbgwTextLine> &q, const std::u16string &prefix) {
  for (const auto &l : q) {
    if (l.Text.compare(0, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

// A Czech locale prints 1.5 with a decimal comma, so finding "1.50" shows that the lines are
// formatted independently of the locale. The window texts and their prefixed copies in the common
// queue are both awaited.
TEST_F(DeviceTest, DebugLinesReachTheScrollAndAllCommunicationQueuesUnderADecimalCommaLocale) {
  // Copied into a string at once, since a later setlocale call may overwrite the buffer it
  // returned.
  std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr) << "install-deps.sh provides cs_CZ.UTF-8";
  Start({"--dbg-every", "50"});
  Open();
  const std::u16string text = u"Teplota 2 \u00b0C, \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148";
  bool seen = Driver::WaitFor([&] {
    return Contains(driver_.Dbgw.ScrollQueue(0), text) &&
           Contains(driver_.Dbgw.AllCommQueue(), u"DbgScr[0]: " + text) &&
           Contains(driver_.Dbgw.ScrollQueue(1), u"  1.50") &&
           Contains(driver_.Dbgw.ScrollQueue(1), u"1 234 567") &&
           Contains(driver_.Dbgw.AllCommQueue(), u"DbgScrF[1]:   1.50") && !driver_.Dbgw.XYQueue(2).empty();
  });
  // Restored before the assertion, which leaves the test on failure and would otherwise pass the
  // Czech locale on to the next test.
  setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(seen);
  // Ticks go on after WaitFor has returned, so the entry is copied out under the fast lock and
  // compared afterwards.
  flock_t lock = FastLock();
  DbgwXYEntry xy = driver_.Dbgw.XYQueue(2).front();
  FastUnlock(lock);
  EXPECT_EQ(xy.X, 3);
  EXPECT_EQ(xy.Y, 4);
  EXPECT_EQ(xy.Text, u"XY \u00e1");
}

TEST_F(DeviceTest, WatchTableIsReadGroupByGroupAndShownGroupsRefreshed) {
  Start();
  Open();
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Dbgw.IsGroupListLoaded(); }));
  auto table = std::make_unique<DbgwTable>();
  ASSERT_TRUE(Driver::WaitFor([&] {
    driver_.Dbgw.CopyTable(*table);
    // Item 2 is the last of the group's three and items are read in order, so its name shows that
    // the whole group has arrived.
    return table->Groups[0].Items[2].Name == u"Rounds";
  }));
  EXPECT_EQ(table->GroupCount, 2);
  EXPECT_EQ(table->Groups[0].Name, u"Counters");
  EXPECT_EQ(table->Groups[1].Name, u"Hodnoty \u017elut\u00e9");
  EXPECT_EQ(table->Groups[0].ItemCount, 3);
  EXPECT_EQ(table->Groups[0].Items[2].TypeText, u"u32 fn()");
  // Group 1 is read once it is shown; group 0's ticks move on while shown.
  Driver::Locked([&] { driver_.Dbgw.SetGroupActive(1, 1); });
  ASSERT_TRUE(Driver::WaitFor([&] {
    driver_.Dbgw.CopyTable(*table);
    return table->Groups[1].Items[2].ValueText == u"-5";
  }));
  EXPECT_EQ(table->Groups[1].Items[0].Name, u"Teplota \u00b0C");
  EXPECT_EQ(table->Groups[1].Items[0].ValueText, u"21.500000");
  EXPECT_EQ(table->Groups[1].Items[1].ValueText, u"TRUE");
  EXPECT_EQ(table->Groups[1].Items[2].TypeText, u"i64");
  // One lock around both calls keeps a tick from falling between them and seeing the group shown
  // with its old period.
  Driver::Locked([&] {
    driver_.Dbgw.SetGroupActive(0, 1);
    driver_.Dbgw.SetGroupRefresh(0, 5);
  });
  ASSERT_TRUE(Driver::WaitFor([&] {
    driver_.Dbgw.CopyTable(*table);
    return table->Groups[0].Items[0].Value != 0;
  }));
  // The wait above proves one read of a running counter. A second, different value proves that the
  // shown group is read again by itself.
  uint64_t first = table->Groups[0].Items[0].Value;
  ASSERT_TRUE(Driver::WaitFor([&] {
    driver_.Dbgw.CopyTable(*table);
    return table->Groups[0].Items[0].Value != first;
  }));
}

TEST_F(DeviceTest, KeyboardTextReachesTheDeviceInCp1250WithItsIndex) {
  Start();
  Open();
  // SendText is tried until it is accepted, and the first success ends the wait, so the text is
  // sent once.
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Key.SendText(7, u"P\u0159\u00edkaz \u017e"); }));
  std::string line;
  // The log is opened afresh in each round because the device may not have created it, or written
  // its line, at the first look.
  ASSERT_TRUE(Driver::WaitFor([&] {
    std::ifstream log(dir_ + "/keyb.log");
    return static_cast<bool>(std::getline(log, line));
  }));
  // 7 is the index. The bytes are the CP1250 text: 50 is P, F8 and ED are the two accented
  // letters, 6B617A is "kaz", 20 the space, 9E the accented z, and 00 the closing NUL.
  EXPECT_EQ(line, "keyb 7 50F8ED6B617A209E00");
}

TEST_F(DeviceTest, TheSoftwareInformationAndTestMessagesOfTheDevice) {
  Start({"--data-version", "9"});
  Open();
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Echoes > 2; }));
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.SwInfo.RequestSwInfo(); }));
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.SwInfo.IsSwInfoValid() && driver_.SwInfo.IsReady(); }));
  flock_t lock = FastLock();
  // GetSwInfo returns a pointer, so the block is copied before the lock is freed; a later failed
  // read would drop it.
  SwInfoBlock info = *driver_.SwInfo.GetSwInfo();
  FastUnlock(lock);
  EXPECT_EQ(info.MagicNumber, QDP_SWINFO_MAGIC);
  EXPECT_EQ(info.DataVersion, 9);
  EXPECT_EQ(driver_.Misses, 0);
}

// Faults on the device's 0xE7 answers: the table is read all the same.
class DeviceFaultTest : public DeviceTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DeviceFaultTest, TheTableLoadsDespiteTheFault) {
  Start({"--dbgw-fault", GetParam()});
  Open();
  auto table = std::make_unique<DbgwTable>();
  // The check also drives the recovery: it runs under gLock, so it may call Reload itself, and the
  // rounds that follow wait for the fresh reading.
  ASSERT_TRUE(Driver::WaitFor([&] {
    if (!driver_.Dbgw.IsGroupListLoaded()) {
      return false;
    }
    driver_.Dbgw.CopyTable(*table);
    // A short answer reads as zero groups: the windows reload then.
    if (table->GroupCount == 0) {
      driver_.Dbgw.Reload();
      return false;
    }
    return table->Groups[0].Items[2].Name == u"Rounds";
  }));
  EXPECT_EQ(table->GroupCount, 2);
  EXPECT_EQ(table->Groups[1].Name, u"Hodnoty \u017elut\u00e9");
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFaultTest,
                         ::testing::Values("error,2,12", "drop,1", "duplicate,0", "delay,1,300", "short,1",
                                           "badcrc,2"));

// The same masters over each transport the device serves.
enum class Wire { kFifo, kPty, kTcp };

class DeviceWireTest : public DeviceTest, public ::testing::WithParamInterface<Wire> {};

TEST_P(DeviceWireTest, TestMessagesAndTheWatchTable) {
  // The device is started before the driver opens in each case. For the pseudo-terminal and TCP
  // this is essential, as the path and the port number are known from the running device alone.
  switch (GetParam()) {
    case Wire::kFifo:
      Start();
      Open();
      break;
    case Wire::kPty:
      Start({"--pty"});
      ASSERT_FALSE(device_.ptyPath().empty());
      ASSERT_TRUE(driver_.OpenSerial(device_.ptyPath()));
      break;
    case Wire::kTcp:
      // Port 0 lets the system choose a free port, so parallel runs do not collide; the device's
      // real port is then asked for and checked to be nonzero.
      Start({"--tcp", "0"});
      ASSERT_NE(device_.tcpPort(), 0);
      ASSERT_TRUE(driver_.OpenTcp(static_cast<uint16_t>(device_.tcpPort())));
      break;
  }
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Echoes > 0 && driver_.Dbgw.IsGroupListLoaded(); }));
  auto table = std::make_unique<DbgwTable>();
  Driver::Locked([&] { driver_.Dbgw.CopyTable(*table); });
  EXPECT_EQ(table->GroupCount, 2);
  EXPECT_EQ(table->Groups[1].Name, u"Hodnoty \u017elut\u00e9");
  EXPECT_EQ(driver_.Misses, 0);
}

INSTANTIATE_TEST_SUITE_P(Wires, DeviceWireTest, ::testing::Values(Wire::kFifo, Wire::kPty, Wire::kTcp),
                         [](const auto &info) {
                           // The returned text becomes part of the test's name, so it has to be
                           // unique and made of letters and digits.
                           return std::string(info.param == Wire::kFifo  ? "FifoPair"
                                              : info.param == Wire::kPty ? "PseudoTerminal"
                                                                         : "Tcp");
                         });

// The driver stays open throughout. The second Start uses the same pipe name, so the masters must
// find the new device over the transport they already hold.
TEST_F(DeviceTest, ADeviceThatVanishesAndComesBackIsReadAgain) {
  Start();
  Open();
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Echoes > 0 && driver_.Dbgw.IsGroupListLoaded(); }));
  device_.Kill();
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Misses > 0; }));
  Start();
  // Echoes from the first device are still in the counter, so the wait is for a number above this
  // one rather than above zero.
  int echoes = driver_.Echoes;
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Echoes > echoes; }));
  // The list read from the first device still counts as loaded. Without Reload the wait below
  // would succeed at once and prove nothing.
  Driver::Locked([&] { driver_.Dbgw.Reload(); });
  ASSERT_TRUE(Driver::WaitFor([&] { return driver_.Dbgw.IsGroupListLoaded(); }));
}

}  // namespace
