// Serial-port transport over real pseudo-terminal pairs: the test holds the
// master side, the transport opens the slave through a port-number mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <chrono>

#include "posixport.h"
#include "timetick.h"
#include "transport_util.h"
#include "uart.h"
#include "xport.h"

using namespace qeltest;

// The communication setup, which the test program links wrapped: it fails,
// leaving gCommSetupError in errno, while gCommSetupFails is set.
static std::atomic<bool> gCommSetupFails{false};
static std::atomic<int> gCommSetupError{0};
extern "C" bool_t __real_CommInitialize(COMMDESC *_cmm, ticks_t _timeout);
extern "C" bool_t __wrap_CommInitialize(COMMDESC *_cmm, ticks_t _timeout) {
  if (gCommSetupFails) {
    errno = gCommSetupError;
    return FALSE;
  }
  return __real_CommInitialize(_cmm, _timeout);
}

namespace {

constexpr uint8_t kPort = 5;
constexpr ticks_t kGap = 1000;  // the manual clock never reaches it unless told

std::atomic<int> gCtrlOn;
std::atomic<int> gCtrlOff;
void CountSendCtrl(COMMDESC *, bool_t _on) { (_on ? gCtrlOn : gCtrlOff)++; }

class UartPty : public ::testing::Test, protected KeepsBuffers {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
    ASSERT_TRUE(UartSetPortPath(kPort, name));
    gCtrlOn = gCtrlOff = 0;
  }
  void TearDown() override {
    UartFinalize(&uart_);
    UartSetPortPath(kPort, nullptr);
    if (master_ >= 0) {
      close(master_);
    }
    close(slave_);
  }
  bool Open(uint32_t _baud = 115200, uint8_t _data = UART_DATA_8, uint8_t _parity = UART_PARITY_NONE,
            uint8_t _stop = UART_STOP_1) {
    if (!UartInitialize(&uart_, kPort, _baud, _data, _parity, _stop, 0, kGap)) {
      return false;
    }
    flock_t lock = FastLock();
    uart_.Cmm.cbSendCtrl = CountSendCtrl;
    FastUnlock(lock);
    return true;
  }
  COMMDESC *cmm() { return &uart_.Cmm; }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  UARTDESC uart_{};
};

TEST(UartPort, MapsPortNumbersToDevices) {
  char buf[UART_PATH_SIZE];
  ASSERT_TRUE(UartPortPath(1, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyS0");
  ASSERT_TRUE(UartPortPath(12, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyS11");
  EXPECT_FALSE(UartPortPath(0, buf, sizeof buf));
  EXPECT_FALSE(UartPortPath(12, buf, 5));  // does not fit

  ASSERT_TRUE(UartSetPortPath(12, "/dev/ttyUSB0"));
  ASSERT_TRUE(UartSetPortPath(12, "/dev/ttyUSB1"));  // replaces, not a second slot
  ASSERT_TRUE(UartPortPath(12, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyUSB1");
  ASSERT_TRUE(UartSetPortPath(12, nullptr));
  ASSERT_TRUE(UartPortPath(12, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyS11");

  EXPECT_FALSE(UartSetPortPath(0, "/dev/ttyUSB0"));
  EXPECT_FALSE(UartSetPortPath(3, std::string(UART_PATH_SIZE, 'x').c_str()));
}

// The user's setting in the environment comes between a program's own
// mapping and the default.
TEST(UartPort, EnvironmentSettingMapsAPort) {
  char buf[UART_PATH_SIZE];
  ASSERT_EQ(setenv("QEL_SERIAL_PORT_13", "/dev/pts/9", 1), 0);
  ASSERT_TRUE(UartPortPath(13, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/pts/9");
  ASSERT_TRUE(UartPortPath(14, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyS13");  // other ports keep their default
  ASSERT_TRUE(UartSetPortPath(13, "/dev/ttyUSB2"));
  ASSERT_TRUE(UartPortPath(13, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyUSB2");
  ASSERT_TRUE(UartSetPortPath(13, nullptr));
  ASSERT_EQ(setenv("QEL_SERIAL_PORT_13", "", 1), 0);  // empty: the default
  ASSERT_TRUE(UartPortPath(13, buf, sizeof buf));
  EXPECT_STREQ(buf, "/dev/ttyS12");
  unsetenv("QEL_SERIAL_PORT_13");
}

struct LineCase {
  uint32_t baud;
  uint8_t data, parity, stop;
  speed_t speed;
  tcflag_t size;
  bool parenb, parodd, cstopb;
};
const LineCase kLines[] = {
    {38400, UART_DATA_8, UART_PARITY_EVEN, UART_STOP_1, B38400, CS8, true, false, false},
    {115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, B115200, CS8, false, false, false},
    {9600, UART_DATA_7, UART_PARITY_ODD, UART_STOP_2, B9600, CS7, true, true, true},
    {1200, UART_DATA_5, UART_PARITY_NONE, UART_STOP_2, B1200, CS5, false, false, true},
    {19200, UART_DATA_6, UART_PARITY_EVEN, UART_STOP_1, B19200, CS6, true, false, false},
};

void ExpectRaw(const termios &_tio) {
  EXPECT_EQ(_tio.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(_tio.c_cflag & CREAD, 0u);
  EXPECT_NE(_tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(_tio.c_iflag & (IXON | IXOFF | INPCK | ISTRIP | ICRNL | IGNBRK), 0u);
  EXPECT_EQ(_tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(_tio.c_oflag & OPOST, 0u);
}

TEST(UartLine, MakesTheTermiosOfEachSetting) {
  for (const LineCase &c : kLines) {
    SCOPED_TRACE(c.baud);
    termios tio{};
    tio.c_iflag = IXON | ICRNL;  // what a port may have had before
    tio.c_cflag = CRTSCTS | CS8 | PARENB;
    ASSERT_TRUE(UartMakeTermios(&tio, c.baud, c.data, c.parity, c.stop));
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parenb);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.parodd);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.cstopb);
    ExpectRaw(tio);
  }
}

// A pseudo-terminal keeps the rate, the stop bits and the raw mode, though it
// always reports 8 data bits without parity.
TEST_F(UartPty, SetsTheLineOnThePort) {
  for (const LineCase &c : kLines) {
    SCOPED_TRACE(c.baud);
    ASSERT_TRUE(Open(c.baud, c.data, c.parity, c.stop));
    termios tio{};
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.cstopb);
    ExpectRaw(tio);
    UartFinalize(&uart_);
  }
}

// What decides is what the port carries afterwards, field by field; flags a
// previous user left (local mode, input extensions) never do.
TEST(UartLine, HoldsWhenTheLineCarriesRateFrameAndStopBits) {
  termios tio{};
  ASSERT_TRUE(UartMakeTermios(&tio, 38400, UART_DATA_8, UART_PARITY_EVEN, UART_STOP_1));
  const UARTLINE want = {static_cast<uint32_t>(tio.c_cflag), 38400, 38400};
  struct Case {
    const char *what;
    void (*change)(UARTLINE *);
    bool real, pseudo;  // accepted on a real port, on a pseudo-terminal
  };
  const Case cases[] = {
      {"as asked", [](UARTLINE *) {}, true, true},
      {"local mode and receiver differ", [](UARTLINE *_l) { _l->Cflag ^= CLOCAL | CREAD; }, true, true},
      {"parity dropped", [](UARTLINE *_l) { _l->Cflag &= ~static_cast<uint32_t>(PARENB); }, false, true},
      {"odd instead of even", [](UARTLINE *_l) { _l->Cflag |= PARODD; }, false, true},
      {"7 data bits", [](UARTLINE *_l) { _l->Cflag = (_l->Cflag & ~static_cast<uint32_t>(CSIZE)) | CS7; }, false,
       true},
      // A driver that cannot run the rate reports the one it runs.
      {"other output rate", [](UARTLINE *_l) { _l->OutBaud = 57600; }, false, false},
      {"other input rate", [](UARTLINE *_l) { _l->InBaud = 9600; }, false, false},
      {"two stop bits", [](UARTLINE *_l) { _l->Cflag |= CSTOPB; }, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UARTLINE got = want;
    c.change(&got);
    EXPECT_EQ(UartLineHolds(&want, &got, FALSE) != 0, c.real);
    EXPECT_EQ(UartLineHolds(&want, &got, TRUE) != 0, c.pseudo);
  }
}

// Rates without a termios constant (100, 14400, 56000, any typed number) go
// through the arbitrary-rate interface; a constant rate after one of them
// sets both directions again.
TEST_F(UartPty, RunsEveryRateWithOrWithoutAConstant) {
  for (uint32_t baud : {100u, 14400u, 56000u, 12345u, 115200u, 50u, 921600u, 14400u, 9600u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(Open(baud, UART_DATA_8, UART_PARITY_NONE, UART_STOP_2));
    UARTLINE line{};
    ASSERT_TRUE(UartReadLine(slave_, &line));
    EXPECT_EQ(line.OutBaud, baud);
    EXPECT_EQ(line.InBaud, baud);
    EXPECT_NE(line.Cflag & CSTOPB, 0u) << "the rest of the line stays set";
    // Bytes still pass both ways.
    MsgBuf &msg = Buffer(3);
    msg.data()[0] = 1;
    msg.data()[1] = 2;
    msg.data()[2] = 3;
    ASSERT_TRUE(cmm()->Send(cmm(), msg.desc(), 3));
    EXPECT_EQ(ReadExactly(master_, 3), (std::vector<uint8_t>{1, 2, 3}));
    UartFinalize(&uart_);
  }
}

// Each open of the same pseudo-terminal finds what the last one left on it
// (its local mode set, parity already dropped): every one must succeed.
TEST_F(UartPty, OpensTheSameLineAgainAndAgain) {
  for (int open = 1; open <= 4; open++) {
    SCOPED_TRACE(open);
    ASSERT_TRUE(Open(38400, UART_DATA_8, UART_PARITY_EVEN, UART_STOP_1));
    UartFinalize(&uart_);
  }
}

TEST_F(UartPty, RefusesWhatItCannotDoAndLeavesNothingOpen) {
  struct Case {
    const char *what;
    const char *path;  // nullptr: the pseudo-terminal
    uint32_t baud;
    uint8_t data, parity, stop;
  };
  const Case cases[] = {
      {"4 data bits", nullptr, 9600, UART_DATA_4, UART_PARITY_NONE, UART_STOP_1},
      {"data-bit index", nullptr, 9600, 5, UART_PARITY_NONE, UART_STOP_1},
      {"parity index", nullptr, 9600, UART_DATA_8, 3, UART_STOP_1},
      {"stop-bit index", nullptr, 9600, UART_DATA_8, UART_PARITY_NONE, 2},
      {"baud rate 0", nullptr, 0, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1},
      {"missing device", "/nonexistent/ttyQ", 9600, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1},
      {"not a serial port", "/dev/null", 9600, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1},
  };
  const int fds = OpenFds();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(UartSetPortPath(kPort, c.path != nullptr ? c.path : path_.c_str()));
    EXPECT_FALSE(UartInitialize(&uart_, kPort, c.baud, c.data, c.parity, c.stop, 0, kGap));
    EXPECT_FALSE(uart_.Cmm.flRunning);
    MsgBuf &msg = Buffer(4);
    EXPECT_FALSE(cmm()->Send(cmm(), msg.desc(), 4));  // nothing runs to send it
    UartFinalize(&uart_);
    UartFinalize(&uart_);
    EXPECT_EQ(OpenFds(), fds);
  }
  // Unmapped port 0 has no device at all.
  EXPECT_FALSE(UartInitialize(&uart_, 0, 9600, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, 0, kGap));
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(UartPty, SendsQueuedBuffersWithoutLosingAByte) {
  const int fds = OpenFds();
  ASSERT_TRUE(Open());
  // 25000 bytes take three batches; the second buffer follows the first on
  // the line without a gap in the data.
  MsgBuf &big = Buffer(25000), &small = Buffer(300);
  auto a = Pattern(big.size(), 1), b = Pattern(small.size(), 2);
  std::copy(a.begin(), a.end(), big.data());
  std::copy(b.begin(), b.end(), small.data());
  ASSERT_TRUE(cmm()->Send(cmm(), big.desc(), static_cast<pktsize_t>(a.size())));
  ASSERT_TRUE(cmm()->Send(cmm(), small.desc(), static_cast<pktsize_t>(b.size())));
  EXPECT_FALSE(cmm()->Send(cmm(), small.desc(), 10));  // still queued: refused

  auto got = ReadExactly(master_, a.size() + b.size());
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(got, a);
  EXPECT_TRUE(WaitFor([&] { return big.ready() && small.ready(); }));
  EXPECT_TRUE(WaitFor([] { return gCtrlOff.load() == 1; }));
  EXPECT_EQ(gCtrlOn, 1);

  // A size of 0 is handed back at once, nothing goes out.
  EXPECT_TRUE(cmm()->Send(cmm(), small.desc(), 0));
  EXPECT_TRUE(small.ready());

  UartFinalize(&uart_);
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(UartPty, ASentBufferStaysBusyUntilItsBytesHaveLeftThePort) {
  ASSERT_TRUE(Open());
  // Fill the line's buffer from a second opener of the port, so the next
  // bytes cannot leave until the far end reads.
  int filler = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(filler, 0);
  size_t stuffed = 0;
  std::vector<uint8_t> junk(1024, 0x55);
  // The kernel moves bytes on to the far end in the background: stuff again
  // until a whole pass finds no room.
  for (size_t pass = 1; pass != 0;) {
    pass = 0;
    for (ssize_t n; (n = write(filler, junk.data(), junk.size())) > 0;) {
      pass += (size_t)n;
    }
    stuffed += pass;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(filler);
  MsgBuf &msg = Buffer(300);
  auto a = Pattern(msg.size(), 3);
  std::copy(a.begin(), a.end(), msg.data());
  ASSERT_TRUE(cmm()->Send(cmm(), msg.desc(), static_cast<pktsize_t>(a.size())));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(msg.ready()) << "the engine's reply time-out must not start before the request has left";
  auto got = ReadExactly(master_, stuffed + a.size());
  ASSERT_EQ(got.size(), stuffed + a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.end() - (long)a.size()));
  EXPECT_TRUE(WaitFor([&] { return msg.ready(); }));
}

TEST_F(UartPty, DeliversIntoPreparedBuffersAndKeepsBytesUntilThen) {
  ASSERT_TRUE(Open());
  auto sent = Pattern(150, 3);
  ASSERT_TRUE(WriteAll(master_, sent));
  // No receive buffer yet: the bytes wait, none is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MsgBuf &r1 = Buffer(64), &r2 = Buffer(64), &r3 = Buffer(64);
  for (MsgBuf *r : {&r1, &r2, &r3}) {
    cmm()->RecvBuffPrepare(cmm(), r->desc(), static_cast<pktsize_t>(r->size()));
  }
  std::vector<uint8_t> got;
  ASSERT_TRUE(WaitFor([&] {
    auto more = TakeReceived(cmm());
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= 128;
  }));
  // The rest of the message ends when the line has been quiet for the gap.
  EXPECT_TRUE(WaitFor([&] {
    flock_t lock = FastLock();
    bool all = cmm()->Rcv.CurDesc != nullptr && cmm()->Rcv.DataSize == 64 - 22;
    FastUnlock(lock);
    return all;
  }));
  gTimeTickCtx.AddTimerCnt = kGap + 1;
  FastLock();
  TimeTick();
  FastUnlock(1);
  cmm()->Tick(cmm());
  auto rest = TakeReceived(cmm());
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, sent);
}

TEST_F(UartPty, FinaliseOfANeverInitialisedRecordDoesNothing) {
  const int fds = OpenFds();
  UARTDESC zero{};  // Fd 0 here must not be taken for an open port
  UartFinalize(&zero);
  EXPECT_EQ(OpenFds(), fds);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Open());  // initialising a running record stops it first
  UartFinalize(&uart_);
  EXPECT_EQ(OpenFds(), fds);
}

TEST_F(UartPty, APauseLongerThanTheGapEndsAMessage) {
  // Gap framing, as the Modbus slave uses it: two requests with a quiet line
  // between them land in two buffers.
  ASSERT_TRUE(Open());
  MsgBuf &r1 = Buffer(64), &r2 = Buffer(64);
  cmm()->RecvBuffPrepare(cmm(), r1.desc(), 64);
  cmm()->RecvBuffPrepare(cmm(), r2.desc(), 64);
  auto filled = [this](pktsize_t _n) {
    return WaitFor([&] {
      flock_t lock = FastLock();
      bool done = cmm()->Rcv.CurDesc != nullptr && cmm()->Rcv.DataSize == 64 - _n;
      FastUnlock(lock);
      return done;
    });
  };
  ASSERT_TRUE(WriteAll(master_, {1, 3, 0, 0, 0, 2}));
  ASSERT_TRUE(filled(6));
  gTimeTickCtx.AddTimerCnt = kGap;  // exactly the gap: the line was quiet long enough
  FastLock();
  TimeTick();
  FastUnlock(1);
  ASSERT_TRUE(WriteAll(master_, {1, 6, 0, 1}));
  ASSERT_TRUE(filled(4));
  EXPECT_EQ(TakeReceived(cmm()), (std::vector<uint8_t>{1, 3, 0, 0, 0, 2}));
}

TEST_F(UartPty, SecondOpenOfTheSamePortIsRefused) {
  ASSERT_TRUE(Open());
  UARTDESC second{};
  EXPECT_FALSE(UartInitialize(&second, kPort, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, 0, kGap));
  UartFinalize(&second);
  // The first one still works.
  MsgBuf &msg = Buffer(3);
  std::copy_n("abc", 3, msg.data());
  ASSERT_TRUE(cmm()->Send(cmm(), msg.desc(), 3));
  EXPECT_EQ(ReadExactly(master_, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The writer hands the buffer back once the port has sent it: only then
  // may it go.
  EXPECT_TRUE(WaitFor([&] { return msg.ready(); }));
}

TEST_F(UartPty, SurvivesThePortVanishing) {
  ASSERT_TRUE(Open());
  close(master_);
  master_ = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Sends still hand their buffers back (the bytes are lost, the engine's
  // time-out covers them), and the stop is prompt.
  MsgBuf &msg = Buffer(100);
  ASSERT_TRUE(cmm()->Send(cmm(), msg.desc(), 100));
  EXPECT_TRUE(WaitFor([&] { return msg.ready(); }));
  EXPECT_TRUE(ReturnsInTime([this] { UartFinalize(&uart_); }));
}

TEST_F(UartPty, StopsWhileTheReaderWaitsForABufferAndTheLockIsHeld) {
  const int fds = OpenFds();
  ASSERT_TRUE(Open());
  ASSERT_TRUE(WriteAll(master_, Pattern(500)));  // no buffer: the reader waits
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ReturnsInTime([this] {
    FastLockAll();
    UartFinalize(&uart_);
    UartFinalize(&uart_);
    FastUnlockAll();
  }));
  EXPECT_EQ(OpenFds(), fds);
}

}  // namespace

namespace {

std::string ReadWhole(const std::string &_path) {
  std::string text;
  FILE *f = std::fopen(_path.c_str(), "rb");
  if (f == nullptr) {
    return "<missing>";
  }
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  std::fclose(f);
  return text;
}

}  // namespace

TEST_F(UartPty, TheReportFileTellsHowEachOpenWent) {
  char dir[] = "/tmp/uartreportXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string report = std::string(dir) + "/comm.txt";
  ASSERT_TRUE(UartSetReportFile(report.c_str()));

  ASSERT_TRUE(Open());
  EXPECT_EQ(ReadWhole(report), std::to_string(uart_.Fd) + " 0\ncfile true");
  UartFinalize(&uart_);

  // A port without its device: the file says so, rewritten, not appended.
  ASSERT_TRUE(UartSetPortPath(kPort, (std::string(dir) + "/no-such-tty").c_str()));
  EXPECT_FALSE(Open());
  EXPECT_EQ(ReadWhole(report), "-1 " + std::to_string(ENOENT) + "\ncfile false");

  // A link planted in the report's place is not followed.
  const std::string target = std::string(dir) + "/elsewhere";
  {
    FILE *f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_EQ(unlink(report.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), report.c_str()), 0);
  ASSERT_TRUE(UartSetPortPath(kPort, path_.c_str()));
  EXPECT_TRUE(Open());
  EXPECT_EQ(ReadWhole(target), "keep");

  // Without a report file nothing is written.
  UartFinalize(&uart_);
  ASSERT_EQ(unlink(report.c_str()), 0);
  ASSERT_TRUE(UartSetReportFile(nullptr));
  EXPECT_TRUE(Open());
  EXPECT_EQ(ReadWhole(report), "<missing>");

  unlink(target.c_str());
  rmdir(dir);
}

// A report that cannot be written (here a folder holds its name) leaves the
// reason the port's open failed for what the caller shows of it.
TEST_F(UartPty, AReportThatCannotBeWrittenKeepsTheOpensOwnCause) {
  char dir[] = "/tmp/uartreportXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_TRUE(UartSetReportFile(dir));
  const std::string missing = std::string(dir) + "/no-such-tty";
  ASSERT_TRUE(UartSetPortPath(kPort, missing.c_str()));
  DebugClearLast();
  EXPECT_FALSE(Open());
  EXPECT_STREQ(
      DebugLastMessage(),
      ("'uart::UartInitialize cannot open " + missing + ": " + std::strerror(ENOENT) + "'\n").c_str());
  ASSERT_TRUE(UartSetReportFile(nullptr));
  rmdir(dir);
}

// A call refused before the port is opened rewrites the report as a failed
// open, so that it never keeps the previous open's success.
TEST_F(UartPty, ARefusalBeforeTheOpenIsReportedAsAFailure) {
  char dir[] = "/tmp/uartrefusalXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string report = std::string(dir) + "/comm.txt";
  ASSERT_TRUE(UartSetReportFile(report.c_str()));
  enum Cause { kNone, kSetupFails, kNoTransportFree };
  const struct {
    const char *Name;
    uint8_t Port;
    uint32_t Baud;
    uint8_t Data, Parity, Stop;
    Cause Fault;
    int SetupError;  // the errno a failing communication setup leaves
    int Error;
  } cases[] = {
      {"port 0", 0, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, kNone, 0, ENODEV},
      {"rate 0", kPort, 0, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, kNone, 0, EINVAL},
      {"4 data bits", kPort, 115200, UART_DATA_4, UART_PARITY_NONE, UART_STOP_1, kNone, 0, EINVAL},
      {"no such parity", kPort, 115200, UART_DATA_8, 255, UART_STOP_1, kNone, 0, EINVAL},
      {"no such stop bits", kPort, 115200, UART_DATA_8, UART_PARITY_NONE, 255, kNone, 0, EINVAL},
      {"setup fails with a system error", kPort, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1,
       kSetupFails, ENOMEM, ENOMEM},
      {"setup fails without one", kPort, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, kSetupFails, 0,
       0},
      {"no transport free", kPort, 115200, UART_DATA_8, UART_PARITY_NONE, UART_STOP_1, kNoTransportFree, 0,
       EMFILE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Open());
    ASSERT_EQ(ReadWhole(report), std::to_string(uart_.Fd) + " 0\ncfile true");
    UartFinalize(&uart_);
    // Other records take every place a live transport may have.
    char others[XPORT_LIVE_MAX];
    std::vector<const void *> taken;
    for (size_t i = 0; c.Fault == kNoTransportFree && i < XPORT_LIVE_MAX; i++) {
      if (XportSetLive(&others[i], TRUE)) {
        taken.push_back(&others[i]);
      }
    }
    gCommSetupFails = c.Fault == kSetupFails;
    gCommSetupError = c.SetupError;
    EXPECT_FALSE(UartInitialize(&uart_, c.Port, c.Baud, c.Data, c.Parity, c.Stop, 0, kGap));
    gCommSetupFails = false;
    for (const void *record : taken) {
      XportSetLive(record, FALSE);
    }
    EXPECT_EQ(ReadWhole(report), "-1 " + std::to_string(c.Error) + "\ncfile false");
  }
  ASSERT_TRUE(UartSetReportFile(nullptr));
  unlink(report.c_str());
  rmdir(dir);
}
