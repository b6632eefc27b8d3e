// TCP client transport against a real listening socket on the loopback
// address, and its traffic log on a made-up clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tcpclient.h"
#include "ticktimer.h"
#include "transport_util.h"

using namespace qeltest;

namespace {

constexpr ticks_t kGap = 10;

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
// A port bound without a listener: every connect to it is refused, and no
// other socket (a test running beside this one, or the client's own source
// port) can take it while the object lives.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 4) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() {
    DropPeer();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // Waits (bounded) for the transport's connection.
  bool Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    DropPeer();
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  void DropPeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  void StopListening() {
    close(fd_);
    fd_ = -1;
  }
  int peer() const { return peer_; }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

std::string ReadFile(const std::string &_path) {
  std::ifstream in(_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The socket thread counts attempts and connections under the fast lock.
uint32_t Counted(const volatile uint32_t &_count) {
  flock_t lock = FastLock();
  uint32_t n = _count;
  FastUnlock(lock);
  return n;
}

class TcpClient : public ::testing::Test, protected KeepsBuffers {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qeltcpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/logfile.dat";
    ASSERT_TRUE(TcpSetLogPath(log_.c_str()));
    ASSERT_TRUE(TimeTicksHWInitialize(1));
    fds_ = OpenFds();
  }
  void TearDown() override {
    TcpClose(&tcp_);
    TimeTicksHWFinalize();
    EXPECT_EQ(OpenFds(), fds_);
    TcpSetLogPath(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  bool Open(uint16_t _port, const char *_host = "127.0.0.1") {
    if (!TcpInitialize(&tcp_, _host, _port, kGap)) return false;
    for (int i = 0; i < 4; i++) {
      rx_.push_back(std::make_unique<MsgBuf>(4096));
      tcp_.Cmm.RecvBuffPrepare(&tcp_.Cmm, rx_.back()->desc(), 4096);
    }
    return true;
  }
  bool Send(MsgBuf &_buf, const std::vector<uint8_t> &_bytes) {
    std::copy(_bytes.begin(), _bytes.end(), _buf.data());
    return tcp_.Cmm.Send(&tcp_.Cmm, _buf.desc(), static_cast<pktsize_t>(_bytes.size())) &&
           WaitFor([&] { return _buf.ready(); });
  }
  bool Receive(size_t _n) {
    return WaitFor([&] {
      tcp_.Cmm.Tick(&tcp_.Cmm);
      auto more = TakeReceived(&tcp_.Cmm);
      got_.insert(got_.end(), more.begin(), more.end());
      return got_.size() >= _n;
    });
  }

  std::string dir_, log_;
  int fds_ = 0;
  TCPDESC tcp_{};
  std::vector<std::unique_ptr<MsgBuf>> rx_;
  std::vector<uint8_t> got_;
};

TEST(TcpIpv4Text, FourDottedNumbersBelow256AndNothingElse) {
  struct Case {
    const char *text;
    bool ipv4;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},      {"255.255.255.255", true}, {"010.001.0.1", true},
      {"256.0.0.1", false},  {"1.2.3.256", false},   {"1.2.3", false},          {"1.2.3.4.", false},
      {"1.2.3.4.5", false},  {"1..2.3", false},      {".1.2.3", false},         {"1.2.3.4 ", false},
      {"1.2.3.4x", false},   {"1234.1.1.1", false},  {"-1.2.3.4", false},       {"+1.2.3.4", false},
      {"localhost", false},  {"", false},            {"1.2.3.0004", false},     {"a.b.c.d", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TcpIsIpv4Text(c.text) != FALSE, c.ipv4);
  }
  EXPECT_FALSE(TcpIsIpv4Text(nullptr));
}

TEST_F(TcpClient, RefusesAnEmptyHostAndPortZero) {
  EXPECT_FALSE(TcpInitialize(&tcp_, "", 5000, kGap));
  EXPECT_FALSE(TcpInitialize(&tcp_, nullptr, 5000, kGap));
  EXPECT_FALSE(TcpInitialize(&tcp_, "127.0.0.1", 0, kGap));
  EXPECT_FALSE(TcpInitialize(&tcp_, std::string(300, 'h').c_str(), 5000, kGap));
  EXPECT_EQ(OpenFds(), fds_);
}

TEST_F(TcpClient, BytesCrossBothWaysAndQueuedMessagesFollowInOrder) {
  Listener l;
  ASSERT_NE(l.port(), 0);
  for (const char *host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ASSERT_TRUE(Open(l.port(), host));
    ASSERT_TRUE(l.Accept());
    ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
    // Two messages queued at once: the second follows the first without a
    // wake-up of its own; a long one crosses in several sends.
    MsgBuf &a = Buffer(64), &b = Buffer(30000);
    auto pa = Pattern(40, 1), pb = Pattern(30000, 2);
    std::copy(pa.begin(), pa.end(), a.data());
    std::copy(pb.begin(), pb.end(), b.data());
    ASSERT_TRUE(tcp_.Cmm.Send(&tcp_.Cmm, a.desc(), 40));
    ASSERT_TRUE(tcp_.Cmm.Send(&tcp_.Cmm, b.desc(), 30000));
    auto wire = ReadExactly(l.peer(), 30040);
    std::vector<uint8_t> want(pa);
    want.insert(want.end(), pb.begin(), pb.end());
    EXPECT_EQ(wire, want);
    EXPECT_TRUE(WaitFor([&] { return a.ready() && b.ready(); }));

    auto back = Pattern(3000, 3);
    ASSERT_TRUE(WriteAll(l.peer(), back));
    ASSERT_TRUE(Receive(back.size()));
    EXPECT_EQ(got_, back);
    got_.clear();
    rx_.clear();
    TcpClose(&tcp_);
    EXPECT_FALSE(TcpConnected(&tcp_));
  }
}

TEST_F(TcpClient, MessagesKeepTheirOrderWithAndWithoutTheTrafficLog) {
  // Without a log a Send on an idle line writes itself; with one every byte
  // goes through the socket thread, which keeps the log.
  Listener l;
  for (bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "logged" : "no log");
    ASSERT_TRUE(TcpSetLogPath(logged ? log_.c_str() : ""));
    ASSERT_TRUE(Open(l.port()));
    ASSERT_TRUE(l.Accept());
    ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
    fcntl(l.peer(), F_SETFL, O_NONBLOCK);
    std::vector<uint8_t> want;
    auto got = SendToASlowReader(&tcp_.Cmm, l.peer(), want, Buffer(3000), Buffer(3000));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    if (logged) {
      std::string sent = "\tsent: " + std::to_string(want.size()) + "\t";
      EXPECT_TRUE(WaitFor([&] { return ReadFile(log_).find(sent) != std::string::npos; })) << ReadFile(log_);
    }
    TcpClose(&tcp_);
    rx_.clear();
  }
}

TEST_F(TcpClient, AMessageSentRightAfterOpeningReachesAListeningPeer) {
  Listener l;
  ASSERT_NE(l.port(), 0);
  // Opening waits for the connection made by the socket thread, which needs
  // the fast lock: a caller may hold it.
  for (bool lockHeld : {false, true}) {
    SCOPED_TRACE(lockHeld ? "fast lock held" : "no lock held");
    MsgBuf &m = Buffer(16);
    auto bytes = Pattern(10, 5);
    std::copy(bytes.begin(), bytes.end(), m.data());
    flock_t lock = lockHeld ? FastLock() : 0;
    bool opened = Open(l.port());
    bool accepted = opened && tcp_.Cmm.Send(&tcp_.Cmm, m.desc(), static_cast<pktsize_t>(bytes.size()));
    if (lockHeld) FastUnlock(lock);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(l.Accept());
    EXPECT_EQ(ReadExactly(l.peer(), bytes.size()), bytes);
    EXPECT_TRUE(WaitFor([&] { return m.ready(); }));
    EXPECT_EQ(Counted(tcp_.Connects), 1u);
    TcpClose(&tcp_);
    rx_.clear();
  }
}

TEST_F(TcpClient, APeersCloseIsFoundAtOnceAndTheNextMessageGoesToTheNewConnection) {
  Listener l;
  ASSERT_TRUE(Open(l.port()));
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
  l.DropPeer();
  ASSERT_TRUE(l.Accept());  // reconnected without anything sent
  ASSERT_TRUE(WaitFor([&] { return Counted(tcp_.Connects) == 2; }));
  MsgBuf &m = Buffer(16);
  ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
  ASSERT_TRUE(Send(m, Pattern(10, 4)));
  EXPECT_EQ(ReadExactly(l.peer(), 10), Pattern(10, 4));
}

TEST_F(TcpClient, WithoutAPeerMessagesAreRefusedAndCloseReturnsAtOnce) {
  // The port stays bound without a listener, so every attempt is refused and
  // no other socket of a test running beside this one can take it over.
  RefusingPort refusing;
  ASSERT_TRUE(Open(refusing.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few failed attempts
  EXPECT_FALSE(TcpConnected(&tcp_));
  MsgBuf &m = Buffer(16);
  EXPECT_FALSE(tcp_.Cmm.Send(&tcp_.Cmm, m.desc(), 4));
  EXPECT_TRUE(m.ready());
  EXPECT_TRUE(ReturnsInTime([&] { TcpClose(&tcp_); }));
}

// A peer that refuses every attempt, or takes each connection and drops it
// before it sends anything, is tried again after pauses that double from
// TCP_RETRY_MIN_MS: the sixth attempt comes no sooner than the first five
// pauses allow. (A load only makes the pauses longer.)
TEST_F(TcpClient, ConnectionAttemptsBackOffWhileThePeerRefusesOrDropsThem) {
  constexpr uint32_t kAttempts = 6;
  constexpr auto kPauses = std::chrono::milliseconds(TCP_RETRY_MIN_MS * ((1u << (kAttempts - 1)) - 1));
  for (bool accepting : {false, true}) {
    SCOPED_TRACE(accepting ? "drops each connection" : "refuses");
    RefusingPort refusing;
    Listener listener;
    // Before the first attempt, which opening makes: every pause comes after
    // this time.
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(Open(accepting ? listener.port() : refusing.port()));
    while (Counted(tcp_.Attempts) < kAttempts) {
      if (accepting && listener.Accept()) listener.DropPeer();
      ASSERT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(60));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - opened, kPauses);
    if (accepting) {
      EXPECT_GE(Counted(tcp_.Connects), kAttempts - 1);
    } else {
      EXPECT_EQ(Counted(tcp_.Connects), 0u);
    }
    TcpClose(&tcp_);
  }
}

// The pause before the next attempt. Only the socket thread changes it, each
// time before it takes the fast lock (to count a connection or to hand over
// bytes): read under that lock after such an event, it is what the thread
// left.
uint32_t RetryPause(const TCPDESC &_tcp) {
  flock_t lock = FastLock();
  uint32_t ms = _tcp.RetryMs;
  FastUnlock(lock);
  return ms;
}

// Connections the peer drops before it says anything make the pauses long;
// bytes from the peer show the connection works, so its loss is tried again
// after the shortest pause, and the doubling starts from there.
TEST_F(TcpClient, BytesFromThePeerMakeTheNextLossTriedAgainSoon) {
  constexpr uint32_t kDropped = 3;
  Listener l;
  ASSERT_TRUE(Open(l.port()));
  for (uint32_t i = 1; i <= kDropped; i++) {
    ASSERT_TRUE(l.Accept());
    ASSERT_TRUE(WaitFor([&] { return Counted(tcp_.Connects) == i; }));
    l.DropPeer();
  }
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(WaitFor([&] { return Counted(tcp_.Connects) == kDropped + 1; }));
  EXPECT_EQ(RetryPause(tcp_), TCP_RETRY_MIN_MS << kDropped);
  auto bytes = Pattern(10, 7);
  ASSERT_TRUE(WriteAll(l.peer(), bytes));
  ASSERT_TRUE(Receive(bytes.size()));
  EXPECT_EQ(RetryPause(tcp_), TCP_RETRY_MIN_MS);
  l.DropPeer();
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(WaitFor([&] { return Counted(tcp_.Connects) == kDropped + 2; }));
  EXPECT_EQ(RetryPause(tcp_), 2 * TCP_RETRY_MIN_MS);
}

TEST_F(TcpClient, CloseWithTheLockHeldAndARequestQueuedReturns) {
  Listener l;
  ASSERT_TRUE(Open(l.port()));
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
  EXPECT_TRUE(ReturnsInTime([&] {
    flock_t lock = FastLock();
    TcpClose(&tcp_);
    FastUnlock(lock);
  }));
}

TEST_F(TcpClient, TrafficIsCountedInTheLog) {
  Listener l;
  ASSERT_TRUE(Open(l.port()));
  ASSERT_TRUE(l.Accept());
  ASSERT_TRUE(WaitFor([&] { return TcpConnected(&tcp_); }));
  MsgBuf &m = Buffer(16);
  ASSERT_TRUE(Send(m, Pattern(12)));
  ASSERT_EQ(ReadExactly(l.peer(), 12).size(), 12u);
  ASSERT_TRUE(WriteAll(l.peer(), Pattern(34)));
  ASSERT_TRUE(Receive(34));
  EXPECT_TRUE(WaitFor([&] {
    std::string s = ReadFile(log_);
    return s.find("\tsent: 12\treceived: 34\t") != std::string::npos;
  })) << ReadFile(log_);
}

// ---- Traffic log on a made-up clock ----

class TrafficLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qeltcplogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/logfile.dat";
    const char *tz = getenv("TZ");
    oldTz_ = tz != nullptr ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static int64_t Clock(void *_ctx) { return *static_cast<int64_t *>(_ctx); }
  void Sent(uint64_t _n) { TcpLogSent(&start_, _n, path_.c_str(), Clock, &now_); }
  void Received(uint64_t _n) { TcpLogReceived(&start_, _n, path_.c_str(), Clock, &now_); }

  std::string dir_, path_, oldTz_;
  bool hadTz_ = false;
  int64_t now_ = 0;
  int64_t start_ = 0;
};

constexpr int64_t kDay = 1389744000;  // 2014-01-15 00:00:00 UTC

TEST_F(TrafficLog, OneLineADayRewrittenInPlaceWithGrowingCounters) {
  start_ = kDay + 3600;
  now_ = start_ + 10;
  Sent(5);
  EXPECT_EQ(ReadFile(path_),
            "2014-01-15\tsent: 5\treceived: 0\t start: 1389747600 last: 0000000010 total: 0000000010\t "
            "00:00:10 (h:m:s)\r\n");
  now_ += 3590;
  Received(7);
  Sent(1);
  EXPECT_EQ(ReadFile(path_),
            "2014-01-15\tsent: 6\treceived: 7\t start: 1389747600 last: 0000003600 total: 0000003600\t "
            "01:00:00 (h:m:s)\r\n");
  // A new connection later that day: its gap is not traffic time.
  start_ = now_ + 100;
  now_ = start_ + 20;
  Sent(2);
  EXPECT_EQ(ReadFile(path_),
            "2014-01-15\tsent: 8\treceived: 7\t start: 1389751300 last: 0000000020 total: 0000003620\t "
            "01:00:20 (h:m:s)\r\n");
}

TEST_F(TrafficLog, TheFirstTrafficOfADayAppendsALineStartingThen) {
  start_ = kDay + 86000;
  now_ = start_ + 100;
  Sent(5);
  now_ = kDay + 86400 + 30;  // after midnight, same connection
  Received(9);
  EXPECT_EQ(start_, now_);
  EXPECT_EQ(ReadFile(path_),
            "2014-01-15\tsent: 5\treceived: 0\t start: 1389830000 last: 0000000100 total: 0000000100\t "
            "00:01:40 (h:m:s)\r\n"
            "2014-01-16\tsent: 0\treceived: 9\t start: 1389830430 last: 0000000000 total: 0000000000\t "
            "00:00:00 (h:m:s)\r\n");
}

TEST_F(TrafficLog, ADayPast87000SecondsGoesToTheArchive) {
  // A day's count can only pass a day's length by a clock that was set back:
  // the line is written as such a clock left it.
  const std::string day =
      "2014-01-15\tsent: 1\treceived: 0\t start: 1389744010 last: 0000086000 total: 0000086990\t "
      "23:56:30 (h:m:s)\r\n";
  ASSERT_TRUE(std::ofstream(path_, std::ios::binary) << "2014-01-14\tearlier\r\n" << day);
  ASSERT_TRUE(std::ofstream(path_ + "_2014-01-15", std::ios::binary) << "older\r\n");
  start_ = 1389744010;
  now_ = start_ + 86000 + 11;
  Received(1);
  struct stat st;
  EXPECT_NE(stat(path_.c_str(), &st), 0) << "the log is removed";
  EXPECT_EQ(ReadFile(path_ + "_2014-01-15"), "older\r\n2014-01-14\tearlier\r\n" + day);
  // Ten seconds more would have stayed below the bound.
  ASSERT_TRUE(std::ofstream(path_, std::ios::binary) << day);
  now_ = start_ + 86000 + 10;
  Received(1);
  EXPECT_NE(ReadFile(path_).find("received: 1\t start: 1389744010 last: 0000086010 total: 0000087000"),
            std::string::npos)
      << ReadFile(path_);
}

TEST_F(TrafficLog, AnUnreadableLastLineStartsANewDayAndLosesNothing) {
  struct Case {
    const char *name;
    std::string before;  // the log as another program left it
    std::string kept;    // what stays in front of the new day's line
  };
  // Today's date with numbers no clock or count could give: summing them
  // would overflow.
  const std::string huge = "2014-01-15\tsent: 1\treceived: 0\t start: 9223372036854775807 last: 9223372036854775807 "
                           "total: 0000000010\t 00:00:10 (h:m:s)\r\n";
  const std::string hugeSent = "2014-01-15\tsent: 9223372036854775807\treceived: 0\t start: 1389744010 last: "
                               "0000000010 total: 0000000010\t 00:00:10 (h:m:s)\r\n";
  const std::string beyond64 = "2014-01-15\tsent: 1\treceived: 0\t start: 1389744010 last: 0000000010 total: "
                               "-99999999999999999999\t 00:00:10 (h:m:s)\r\n";
  const Case cases[] = {
      {"garbage without an end", "garbage without an end", "garbage without an end\r\n"},
      {"start and last beyond any clock", huge, huge},
      {"a count beyond any day's traffic", hugeSent, hugeSent},
      {"a number beyond 64 bits", beyond64, beyond64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.before);
    start_ = kDay + 1;
    now_ = kDay + 50;
    Sent(3);
    EXPECT_EQ(start_, now_);
    EXPECT_EQ(ReadFile(path_),
              c.kept +
                  "2014-01-15\tsent: 3\treceived: 0\t start: 1389744050 last: 0000000000 total: 0000000000\t "
                  "00:00:00 (h:m:s)\r\n");
  }
}

TEST_F(TrafficLog, ALogThatCannotBeMadeIsSkipped) {
  std::string sub = dir_ + "/missing/logfile.dat";
  TcpLogSent(&start_, 3, sub.c_str(), Clock, &now_);
  ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0700), 0);
  TcpLogSent(&start_, 3, (dir_ + "/adir").c_str(), Clock, &now_);
  TcpLogSent(&start_, 3, "", Clock, &now_);
  struct stat st;
  EXPECT_NE(stat(sub.c_str(), &st), 0);
}

TEST_F(TrafficLog, WhatWasPlantedInTheLogsPlaceIsLeftAloneAndTheUpdateSkipped) {
  // Whatever a link names, the tool (root, as likely as not) must not append
  // to it or rewrite it; a FIFO must not hold the socket thread.
  const std::string victim = dir_ + "/victim";
  const std::string archive = path_ + "_2014-01-15";
  const std::string fullDay =
      "2014-01-15\tsent: 1\treceived: 0\t start: 1389744010 last: 0000086000 total: 0000086990\t "
      "23:56:30 (h:m:s)\r\n";
  struct Case {
    const char *name;
    std::string linked;  // the place that holds a link to the victim
    std::string victim;  // what the victim holds
    std::string log;     // what the log holds beforehand ("" for none)
    int64_t now;
  };
  const Case cases[] = {
      {"a link in the log's place", path_, "not a log\n", "", kDay + 50},
      {"a link to what reads as today's log", path_, fullDay, "", kDay + 50},
      {"a link in the archive's place", archive, "not a log\n", fullDay, 1389744010 + 86000 + 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path_.c_str());
    unlink(archive.c_str());
    const std::string &before = c.victim;
    ASSERT_TRUE(std::ofstream(victim, std::ios::binary | std::ios::trunc) << before);
    if (!c.log.empty()) {
      ASSERT_TRUE(std::ofstream(path_, std::ios::binary) << c.log);
    }
    ASSERT_EQ(symlink(victim.c_str(), c.linked.c_str()), 0);
    start_ = 1389744010;
    now_ = c.now;
    Sent(3);
    Received(4);
    EXPECT_EQ(ReadFile(victim), before);
    struct stat st;
    ASSERT_EQ(lstat(c.linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    if (!c.log.empty()) {
      EXPECT_EQ(ReadFile(path_), c.log) << "the day's lines stay until the archive holds them";
    }
  }
  // A dangling link makes no file where it points.
  unlink(path_.c_str());
  const std::string nowhere = dir_ + "/nowhere";
  ASSERT_EQ(symlink(nowhere.c_str(), path_.c_str()), 0);
  Sent(3);
  struct stat st;
  EXPECT_NE(stat(nowhere.c_str(), &st), 0);
  // A FIFO, with or without a reader, is no log.
  unlink(path_.c_str());
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  Sent(3);
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Sent(3);
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
  close(reader);
}

}  // namespace
