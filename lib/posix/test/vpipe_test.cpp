// Pipe-pair transport over real FIFOs in a private temporary directory: a
// device side and a tool side in one process, as two programs would be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "crc16.h"
#include "ticktimer.h"
#include "timetick.h"
#include "transport_util.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uklpaddr.h"
#include "vpipe.h"
#include "xor8.h"
#include "xport.h"

using namespace qeltest;

namespace {

constexpr ticks_t kGap = 10;

std::atomic<int> gIdle[2];
void DeviceIdle(COMMDESC *, bool_t _on) {
  if (!_on) gIdle[0]++;
}
void ToolIdle(COMMDESC *, bool_t _on) {
  if (!_on) gIdle[1]++;
}

// One side with a few receive buffers kept in circulation.
struct Side {
  VPIPEDESC pipe{};
  std::vector<std::unique_ptr<MsgBuf>> rx;
  std::vector<uint8_t> got;

  bool Open(const char *_out, const char *_in, cmSendCtrl_t _ctrl) {
    if (!VPipeInitialize(&pipe, _out, _in, kGap)) {
      return false;
    }
    flock_t lock = FastLock();
    pipe.Cmm.cbSendCtrl = _ctrl;
    FastUnlock(lock);
    rx.clear();
    for (int i = 0; i < 4; i++) {
      rx.push_back(std::make_unique<MsgBuf>(4096));
      pipe.Cmm.RecvBuffPrepare(&pipe.Cmm, rx.back()->desc(), 4096);
    }
    got.clear();
    return true;
  }
  // Collects until _n bytes have come (bounded), ending a message that
  // waits for its gap.
  bool Receive(size_t _n) {
    return WaitFor([&] {
      pipe.Cmm.Tick(&pipe.Cmm);
      auto more = TakeReceived(&pipe.Cmm);
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= _n;
    });
  }
  bool Send(MsgBuf &_buf, const std::vector<uint8_t> &_bytes) {
    std::copy(_bytes.begin(), _bytes.end(), _buf.data());
    return pipe.Cmm.Send(&pipe.Cmm, _buf.desc(), static_cast<pktsize_t>(_bytes.size())) &&
           WaitFor([&] { return _buf.ready(); });
  }
};

bool TxOn(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  bool on = _cmm->Snd.flCtrl;
  FastUnlock(lock);
  return on;
}

std::vector<uint8_t> Bytes(const char *_s) { return std::vector<uint8_t>(_s, _s + strlen(_s)); }

class VPipe : public ::testing::Test, protected KeepsBuffers {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qelvpipeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory(dir_.c_str()));
    ASSERT_TRUE(TimeTicksHWInitialize(1));  // the writer's connect window is counted in ticks
    gIdle[0] = gIdle[1] = 0;
    fds_ = OpenFds();
  }
  void TearDown() override {
    VPipeFinalize(&device_.pipe);
    VPipeFinalize(&tool_.pipe);
    TimeTicksHWFinalize();
    EXPECT_EQ(OpenFds(), fds_);
    VPipeSetDirectory(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  bool OpenDevice() { return device_.Open("LumetraA", "LumetraB", DeviceIdle); }
  bool OpenTool() { return tool_.Open("LumetraB", "LumetraA", ToolIdle); }
  std::string Path(const char *_name) { return dir_ + "/" VPIPE_PREFIX + _name; }
  // Waits until the device's reader holds _len bytes for want of a buffer.
  bool ReaderHolds(size_t _len) {
    const XPORT &xp = device_.pipe.Xp;
    return WaitFor([&] {
      flock_t lock = FastLock();
      bool held = xp.ParkedLen == _len;
      FastUnlock(lock);
      return held;
    });
  }
  // The device side alone, with a gap the clock does not reach here (a
  // message ends when its buffer is full), and a plain writer in the tool's
  // place: the writer's descriptor, -1 when either cannot be opened.
  int OpenDeviceForAPlainWriter() {
    if (!VPipeInitialize(&device_.pipe, "LumetraA", "LumetraB", 30000)) {
      return -1;
    }
    return open(Path("LumetraB").c_str(), O_WRONLY | O_NONBLOCK);
  }
  // Ten bytes written to the device's only receive buffer, _first, of five:
  // it takes "first", and its reader holds "next!" for want of another.
  bool FillOneAndHoldTheNext(int _peer, MsgBuf &_first) {
    device_.pipe.Cmm.RecvBuffPrepare(&device_.pipe.Cmm, _first.desc(), 5);
    return WriteAll(_peer, Bytes("firstnext!")) && ReaderHolds(5);
  }

  std::string dir_;
  int fds_ = 0;
  Side device_, tool_;
};

TEST_F(VPipe, RefusesNamesThatAreUnsafeOrDoNotFit) {
  const std::string longest(42, 'n');
  const std::string tooLong(43, 'n');
  const char *bad[] = {"", "a/b", "../x", "a b", "x\n", "\xc3\xa9", tooLong.c_str()};
  for (const char *name : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(VPipeInitialize(&device_.pipe, name, "In", kGap));
    EXPECT_FALSE(VPipeInitialize(&device_.pipe, "Out", name, kGap));
    VPipeFinalize(&device_.pipe);
  }
  EXPECT_FALSE(VPipeInitialize(&device_.pipe, "Same", "Same", kGap));  // would read its own bytes
  EXPECT_EQ(OpenFds(), fds_);
  ASSERT_TRUE(VPipeInitialize(&device_.pipe, longest.c_str(), "In", kGap));
  EXPECT_STREQ(device_.pipe.OutName, (VPIPE_PREFIX + longest).c_str());
  struct stat st;
  ASSERT_EQ(lstat(Path(longest.c_str()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VPipe, RefusesWhatIsNotOurPrivateFifo) {
  struct Case {
    const char *what;
    std::function<void(const std::string &fifo)> plant;
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string &f) { ASSERT_EQ(symlink("/tmp", f.c_str()), 0); }},
      {"regular file", [](const std::string &f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"FIFO open to others",
       [](const std::string &f) {
         ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         ASSERT_EQ(chmod(f.c_str(), 0666), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name : {"LumetraA", "LumetraB"}) {
      std::string f = Path(name);
      unlink(f.c_str());
      c.plant(f);
      EXPECT_FALSE(OpenDevice());
      VPipeFinalize(&device_.pipe);
      unlink(f.c_str());
    }
  }
  // A directory that others can enter is not private either, nor a link to one.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_FALSE(OpenDevice());
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  std::string link = dir_ + "/link";
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir_ + "/real").c_str(), link.c_str()), 0);
  ASSERT_TRUE(VPipeSetDirectory(link.c_str()));
  EXPECT_FALSE(OpenDevice());
  // A missing directory is made, private.
  std::string fresh = dir_ + "/fresh";
  ASSERT_TRUE(VPipeSetDirectory(fresh.c_str()));
  ASSERT_TRUE(OpenDevice());
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(VPipeSetDirectory("relative/dir"));
}

// Another user's FIFO or directory, private as it may be, is not ours: that
// user could read our requests or forge replies. Only root can plant one.
TEST_F(VPipe, RefusesTheFifoOrDirectoryOfAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a FIFO to another user";
  }
  const uid_t other = 65534;  // nobody
  for (const char *name : {"LumetraA", "LumetraB"}) {
    SCOPED_TRACE(name);
    std::string f = Path(name);
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    ASSERT_EQ(chown(f.c_str(), other, other), 0);
    EXPECT_FALSE(OpenDevice());
    VPipeFinalize(&device_.pipe);
    ASSERT_EQ(unlink(f.c_str()), 0);
  }
  ASSERT_EQ(chown(dir_.c_str(), other, other), 0);
  EXPECT_FALSE(OpenDevice());
  VPipeFinalize(&device_.pipe);
  ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
  ASSERT_TRUE(OpenDevice());  // and ours again is fine
}

TEST_F(VPipe, ASecondProgramOnTheSameSideIsRefused) {
  ASSERT_TRUE(OpenDevice());
  VPIPEDESC second{};
  EXPECT_FALSE(VPipeInitialize(&second, "LumetraA", "LumetraB", kGap));
  VPipeFinalize(&second);
  // The first one still talks to a tool.
  ASSERT_TRUE(OpenTool());
  MsgBuf &m = Buffer(16);
  ASSERT_TRUE(tool_.Send(m, Bytes("ping")));
  ASSERT_TRUE(device_.Receive(4));
  EXPECT_EQ(device_.got, Bytes("ping"));
}

TEST_F(VPipe, CarriesLargeMessagesBothWaysWithoutLoss) {
  // Each side sends a message several times what the line and the other
  // side's receive buffers hold, while each takes what arrives, as a peer
  // does: both arrive whole and in order, however the gaps of a busy machine
  // cut them into receive buffers.
  ASSERT_TRUE(OpenDevice());
  ASSERT_TRUE(OpenTool());
  auto big = Pattern(25000, 5), back = Pattern(12000, 9);
  MsgBuf &out = Buffer(big.size()), &reply = Buffer(back.size());
  auto deviceGot = std::async(std::launch::async, [&] { return device_.Receive(big.size()); });
  auto toolGot = std::async(std::launch::async, [&] { return tool_.Receive(back.size()); });
  EXPECT_TRUE(tool_.Send(out, big));
  EXPECT_TRUE(device_.Send(reply, back));
  ASSERT_TRUE(deviceGot.get());
  ASSERT_TRUE(toolGot.get());
  EXPECT_TRUE(device_.got == big);
  EXPECT_TRUE(tool_.got == back);
  EXPECT_TRUE(WaitFor([] { return gIdle[0] >= 1 && gIdle[1] >= 1; }));
}

TEST_F(VPipe, AWaiterWakesWhenBytesArriveAndOnlyThen) {
  // The first wait makes the process's arrival signal and the thread's
  // deadline timer, which then stay.
  (void)XportWaitArrival(1);
  fds_ = OpenFds();
  ASSERT_TRUE(OpenDevice());
  ASSERT_TRUE(OpenTool());
  while (XportWaitArrival(0)) {
  }
  EXPECT_FALSE(XportWaitArrival(20000)) << "nothing came";

  MsgBuf &out = Buffer(5);
  auto sender = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return tool_.Send(out, Bytes("hello"));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(XportWaitArrival(20 * 1000 * 1000L));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "woken by the bytes";
  EXPECT_TRUE(sender.get());
  ASSERT_TRUE(device_.Receive(5));
  EXPECT_EQ(device_.got, Bytes("hello"));
}

TEST_F(VPipe, ReadsThatFillTheWholeBufferAreDelivered) {
  // A peer that has written far ahead: every read takes a full transfer
  // buffer, and none of them may be taken for an error.
  VPIPEDESC &p = device_.pipe;
  int peer = OpenDeviceForAPlainWriter();
  ASSERT_GE(peer, 0);
  auto bytes = Pattern(3 * VPIPE_MAX_BUFF_SIZE + 123, 4);
  std::thread writer([&] { EXPECT_TRUE(WriteAll(peer, bytes)); });
  MsgBuf &rx = Buffer(40000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the FIFO fill first
  p.Cmm.RecvBuffPrepare(&p.Cmm, rx.desc(), static_cast<pktsize_t>(bytes.size()));
  EXPECT_TRUE(WaitFor([&] { return rx.ready(); }));
  writer.join();
  close(peer);
  EXPECT_EQ(rx.used(), bytes);
}

TEST_F(VPipe, ASenderMayFreeItsBufferOnceItIsReady) {
  // A sender that copies each message into a buffer of its own frees the
  // copy as soon as the transport has released it, and the transport's tick
  // work follows. The second message is queued behind the first, so the
  // first is released while the second is still going.
  ASSERT_TRUE(OpenDevice());
  int peer = open(Path("LumetraA").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  auto first = Pattern(3000, 6), second = Pattern(200, 7);
  auto a = std::make_unique<MsgBuf>(first.size());
  auto b = std::make_unique<MsgBuf>(second.size());
  std::copy(first.begin(), first.end(), a->data());
  std::copy(second.begin(), second.end(), b->data());
  COMMDESC *cmm = &device_.pipe.Cmm;
  ASSERT_TRUE(cmm->Send(cmm, a->desc(), static_cast<pktsize_t>(first.size())));
  ASSERT_TRUE(cmm->Send(cmm, b->desc(), static_cast<pktsize_t>(second.size())));
  auto got = ReadExactly(peer, first.size() + second.size());
  const bool released = WaitFor([&] { return a->ready() && b->ready(); });
  if (!released) {
    VPipeFinalize(&device_.pipe);  // nothing reads them any more once they are freed
  }
  ASSERT_TRUE(released);
  a.reset();
  b.reset();
  cmm->Tick(cmm);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(got, first);
  close(peer);
}

TEST_F(VPipe, ASlowPeerGetsEveryByteOfALongMessage) {
  // The peer's FIFO holds one page only: every batch of the writer goes out
  // in partial writes, each completed once the peer has read on.
  ASSERT_TRUE(OpenDevice());
  int peer = open(Path("LumetraA").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_GT(fcntl(peer, F_SETPIPE_SZ, 4096), 0);
  auto big = Pattern(25000, 3);
  MsgBuf &out = Buffer(big.size());
  std::copy(big.begin(), big.end(), out.data());
  ASSERT_TRUE(device_.pipe.Cmm.Send(&device_.pipe.Cmm, out.desc(), static_cast<pktsize_t>(big.size())));
  EXPECT_EQ(ReadExactly(peer, big.size()), big);
  EXPECT_TRUE(WaitFor([&] { return out.ready(); }));
  close(peer);
}

TEST_F(VPipe, MessagesKeepTheirOrderWhetherTheSenderOrTheWriterWritesThem) {
  // A Send on an idle line writes itself; it must never overtake bytes the
  // writer still holds, nor leave a byte behind when the line is full.
  ASSERT_TRUE(OpenDevice());
  int peer = open(Path("LumetraA").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  ASSERT_GT(fcntl(peer, F_SETPIPE_SZ, 4096), 0);
  std::vector<uint8_t> want;
  auto got = SendToASlowReader(&device_.pipe.Cmm, peer, want, Buffer(3000), Buffer(3000));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  // Every start of the transmitter has its end once the line is idle.
  EXPECT_TRUE(WaitFor([&] { return !TxOn(&device_.pipe.Cmm); }));
  close(peer);
}

std::atomic<int> gSigpipes;
void CountSigpipe(int) { gSigpipes++; }

// A program may keep a SIGPIPE handler of its own (a test harness's ends the
// program): the transport's writes raise no SIGPIPE either way, whether the
// writing thread keeps the signal blocked (XportQuietThread) or not.
struct SigpipeCase {
  bool ownHandler;
  bool quietThread;
};

class VPipeSigpipe : public VPipe, public ::testing::WithParamInterface<SigpipeCase> {
 protected:
  void SetUp() override {
    VPipe::SetUp();
    gSigpipes = 0;
    struct sigaction counting {};
    counting.sa_handler = GetParam().ownHandler ? CountSigpipe : SIG_DFL;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &old_), 0);
  }
  void TearDown() override {
    VPipe::TearDown();
    sigaction(SIGPIPE, &old_, nullptr);
    EXPECT_EQ(gSigpipes, 0);
  }
  // Runs _body on a thread of its own, which keeps SIGPIPE blocked when the
  // case says so (the test's own thread keeps its mask).
  void OnWritingThread(const std::function<void()> &_body) {
    std::thread writer([&] {
      if (GetParam().quietThread) {
        XportQuietThread();
      }
      _body();
    });
    writer.join();
  }
  struct sigaction old_ {};
};

INSTANTIATE_TEST_SUITE_P(Handlers, VPipeSigpipe,
                         ::testing::Values(SigpipeCase{false, false}, SigpipeCase{true, false},
                                           SigpipeCase{false, true}, SigpipeCase{true, true}),
                         [](const auto &_info) {
                           return std::string(_info.param.ownHandler ? "OwnHandler" : "Default") +
                                  (_info.param.quietThread ? "QuietThread" : "");
                         });

TEST_P(VPipeSigpipe, APeerThatVanishesMidStreamEndsNeitherTheProgramNorTheLink) {
  // A write into a FIFO whose reader has gone raises SIGPIPE, which would
  // end the whole program; the transport takes it as the peer's leaving.
  ASSERT_TRUE(OpenDevice());
  int peer = open(Path("LumetraA").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  MsgBuf &out = Buffer(64);
  OnWritingThread([&] {
    ASSERT_TRUE(device_.Send(out, Bytes("hello")));
    ASSERT_EQ(ReadExactly(peer, 5), Bytes("hello"));
    close(peer);
    ASSERT_TRUE(device_.Send(out, Bytes("nobody reads this")));  // handed back, bytes lost
    // The failed write is noticed before a new peer can take these bytes.
    ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&device_.pipe.flWriterError, __ATOMIC_ACQUIRE) != 0; }));
    // A new peer is served.
    peer = open(Path("LumetraA").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(device_.Send(out, Bytes("again")));
    EXPECT_EQ(ReadExactly(peer, 5), Bytes("again"));
    // What the blocked signal left pending was taken back.
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(peer);
  });
}

TEST_F(VPipe, AByteAfterTheGapWaitsForABufferWhenTheGapEndsTheLastOne) {
  // One buffer in hand: the first byte after the gap ends that message before
  // the tick does, and must then wait for the next buffer, not be dropped.
  VPIPEDESC &p = device_.pipe;
  ASSERT_TRUE(VPipeInitialize(&p, "LumetraA", "LumetraB", kGap));
  int peer = open(Path("LumetraB").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  MsgBuf &first = Buffer(64), &second = Buffer(64);
  p.Cmm.RecvBuffPrepare(&p.Cmm, first.desc(), 64);
  ASSERT_TRUE(WriteAll(peer, Bytes("first")));
  auto underLock = [&p](auto _cond) {
    return WaitFor([&] {
      flock_t lock = FastLock();
      bool holds = _cond(p.Cmm.Rcv);
      FastUnlock(lock);
      return holds;
    });
  };
  ASSERT_TRUE(underLock([](const CMDESC &_rcv) { return _rcv.CurDesc != nullptr && _rcv.DataSize == 64 - 5; }));
  ASSERT_TRUE(underLock([](const CMDESC &_rcv) { return tmElapsed(_rcv.Timer); }));
  ASSERT_TRUE(WriteAll(peer, Bytes("next")));
  // The reader has taken them out of the FIFO before the tick ends the first.
  ASSERT_TRUE(WaitFor([peer] {
    int queued = -1;
    return ioctl(peer, FIONREAD, &queued) == 0 && queued == 0;
  }));
  p.Cmm.Tick(&p.Cmm);
  EXPECT_EQ(TakeReceived(&p.Cmm), Bytes("first"));
  device_.got.clear();
  p.Cmm.RecvBuffPrepare(&p.Cmm, second.desc(), 64);
  ASSERT_TRUE(device_.Receive(4));
  EXPECT_EQ(device_.got, Bytes("next"));
  close(peer);
}

TEST_F(VPipe, BytesHeldForABusyEngineGoIntoTheBufferItGivesBack) {
  // A peer that writes faster than the engine takes its messages: what the
  // reader holds for want of a buffer goes into the next one within the call
  // that gives it back, so the engine's next tick finds that message whole
  // rather than wait for the reader to wake.
  VPIPEDESC &p = device_.pipe;
  int peer = OpenDeviceForAPlainWriter();
  ASSERT_GE(peer, 0);
  MsgBuf &first = Buffer(5), &second = Buffer(5);
  p.Cmm.RecvBuffPrepare(&p.Cmm, first.desc(), 5);
  ASSERT_TRUE(WriteAll(peer, Bytes("firstnext!")));
  ASSERT_TRUE(WaitFor([&] { return first.ready(); }));
  ASSERT_TRUE(ReaderHolds(5));
  p.Cmm.RecvBuffPrepare(&p.Cmm, second.desc(), 5);
  EXPECT_TRUE(second.ready()) << "filled within the call";
  EXPECT_EQ(second.used(), Bytes("next!"));
  EXPECT_EQ(first.used(), Bytes("first"));
  close(peer);
}

// A record freed without its finalise (one on a stack that has gone) stays
// registered by its address; the engine's hand-back of another transport
// reaches its own transport through its own descriptor and reads nothing of
// the freed record.
TEST_F(VPipe, AHandBackReadsOnlyItsOwnTransport) {
  struct Record {
    COMMDESC Cmm;
    XPORT Xp;
  };
  auto gone = std::make_unique<Record>();
  volatile uintptr_t address = reinterpret_cast<uintptr_t>(gone.get());  // compared, never read
  ASSERT_TRUE(XportAttach(
      gone.get(), &gone->Cmm, &gone->Xp, kGap, [](COMMDESC *, BUFDESC *, pktsize_t) { return bool_t(FALSE); },
      [](COMMDESC *, BUFDESC *, pktsize_t) {}, "vpipe_test"));
  gone.reset();
  VPIPEDESC &p = device_.pipe;
  int peer = OpenDeviceForAPlainWriter();
  ASSERT_GE(peer, 0);
  MsgBuf &first = Buffer(5), &second = Buffer(5);
  ASSERT_TRUE(FillOneAndHoldTheNext(peer, first));
  p.Cmm.RecvBuffPrepare(&p.Cmm, second.desc(), 5);
  EXPECT_EQ(second.used(), Bytes("next!"));
  EXPECT_TRUE(XportSetLive(reinterpret_cast<const void *>(address), FALSE));
  close(peer);
}

TEST_F(VPipe, BytesTheEngineTakesFromTheReaderWakeAWaiter) {
  // A pump asleep until bytes arrive wakes for those too that the reader
  // held and the engine took as it gave a buffer back on another thread.
  // The first wait makes the process's arrival signal and the thread's
  // deadline timer, which then stay.
  (void)XportWaitArrival(1);
  fds_ = OpenFds();
  VPIPEDESC &p = device_.pipe;
  int peer = OpenDeviceForAPlainWriter();
  ASSERT_GE(peer, 0);
  while (XportWaitArrival(0)) {
  }
  MsgBuf &first = Buffer(5), &second = Buffer(5);
  ASSERT_TRUE(FillOneAndHoldTheNext(peer, first));
  EXPECT_TRUE(XportWaitArrival(20 * 1000 * 1000L)) << "the first message";
  EXPECT_TRUE(first.ready());
  p.Cmm.RecvBuffPrepare(&p.Cmm, second.desc(), 5);
  EXPECT_TRUE(second.ready());
  EXPECT_TRUE(XportWaitArrival(20 * 1000 * 1000L)) << "the message the engine took";
  EXPECT_EQ(second.used(), Bytes("next!"));
  close(peer);
}

TEST_F(VPipe, AStopWhileBytesAreHeldLeavesNothingForTheEngineToTake) {
  // The held bytes live in the reader's own buffer: once the reader has
  // stopped, a buffer the engine gives back must not reach for them.
  VPIPEDESC &p = device_.pipe;
  int peer = OpenDeviceForAPlainWriter();
  ASSERT_GE(peer, 0);
  MsgBuf &first = Buffer(5), &second = Buffer(5);
  ASSERT_TRUE(FillOneAndHoldTheNext(peer, first));
  XportStop(&p.Cmm, &p.Xp);
  EXPECT_EQ(p.Xp.Parked, nullptr);
  EXPECT_EQ(p.Xp.ParkedLen, 0u);
  p.Cmm.RecvBuffPrepare(&p.Cmm, second.desc(), 5);
  EXPECT_FALSE(second.ready());
  EXPECT_EQ(second.used(), Bytes(""));
  EXPECT_EQ(first.used(), Bytes("first"));
  close(peer);
}

TEST_F(VPipe, ARestartDoesNotReadWhatWasLeftForTheLastRun) {
  VPIPEDESC &p = device_.pipe;
  ASSERT_TRUE(VPipeInitialize(&p, "LumetraA", "LumetraB", kGap));
  int peer = open(Path("LumetraB").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(peer, 0);
  // No receive buffer: the bytes stay unread in the FIFO, the peer keeps it
  // open. As many as the FIFO holds.
  const int held = fcntl(peer, F_GETPIPE_SZ);
  ASSERT_GT(held, 512);
  ASSERT_TRUE(WriteAll(peer, Pattern(static_cast<size_t>(held), 8)));
  VPipeFinalize(&p);
  ASSERT_TRUE(device_.Open("LumetraA", "LumetraB", DeviceIdle));
  ASSERT_TRUE(WriteAll(peer, Bytes("fresh")));
  ASSERT_TRUE(device_.Receive(5));
  EXPECT_EQ(device_.got, Bytes("fresh"));
  close(peer);
}

TEST_F(VPipe, EitherSideMayStartFirstAndTheToolMayComeBack) {
  // The tool starts first; the device comes later.
  ASSERT_TRUE(OpenTool());
  ASSERT_TRUE(OpenDevice());
  MsgBuf &rq = Buffer(64), &rsp = Buffer(64);
  ASSERT_TRUE(tool_.Send(rq, Bytes("request 1")));
  ASSERT_TRUE(device_.Receive(9));
  ASSERT_TRUE(device_.Send(rsp, Bytes("reply 1")));
  ASSERT_TRUE(tool_.Receive(7));
  EXPECT_EQ(tool_.got, Bytes("reply 1"));

  // The tool goes away; what the device sends meanwhile is lost, not kept
  // for the next tool.
  VPipeFinalize(&tool_.pipe);
  int idle = gIdle[0];
  ASSERT_TRUE(device_.Send(rsp, Bytes("lost")));
  ASSERT_TRUE(WaitFor([&] { return gIdle[0] > idle; }));

  ASSERT_TRUE(OpenTool());
  device_.got.clear();
  ASSERT_TRUE(tool_.Send(rq, Bytes("request 2")));
  ASSERT_TRUE(device_.Receive(9));
  EXPECT_EQ(device_.got, Bytes("request 2"));
  ASSERT_TRUE(device_.Send(rsp, Bytes("reply 2")));
  ASSERT_TRUE(tool_.Receive(7));
  EXPECT_EQ(tool_.got, Bytes("reply 2"));
}

uint32_t Attempts(const VPIPEDESC &_pipe) {
  flock_t lock = FastLock();
  uint32_t n = _pipe.Attempts;
  FastUnlock(lock);
  return n;
}

// A tool whose device is away tries to reach it again after pauses that
// double from XPORT_RETRY_MIN_MS to XPORT_RETRY_MAX_MS, not at every
// request: the sixth attempt comes no sooner than the first's window and
// five pauses allow (a load only makes them longer). Once the device is
// there the next attempt reaches it, and a later loss is tried again at once.
TEST_F(VPipe, AttemptsToReachAnAbsentDeviceBackOff) {
  constexpr uint32_t kAttempts = 6;
  constexpr auto kPauses = std::chrono::milliseconds(100 + XPORT_RETRY_MIN_MS * ((1u << (kAttempts - 1)) - 1));
  ASSERT_TRUE(OpenTool());
  MsgBuf &rq = Buffer(64);
  const auto opened = std::chrono::steady_clock::now();
  // Requests as an engine sends them, one a few ticks after the last.
  while (Attempts(tool_.pipe) < kAttempts) {
    ASSERT_TRUE(tool_.Send(rq, Bytes("request")));
    ASSERT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - opened, kPauses);
  // Sends until the device has a request.
  auto delivered = [&] {
    device_.got.clear();
    return WaitFor([&] {
      EXPECT_TRUE(tool_.Send(rq, Bytes("request")));
      device_.pipe.Cmm.Tick(&device_.pipe.Cmm);
      auto more = TakeReceived(&device_.pipe.Cmm);
      device_.got.insert(device_.got.end(), more.begin(), more.end());
      return !device_.got.empty();
    });
  };
  ASSERT_TRUE(OpenDevice());
  ASSERT_TRUE(delivered());
  // Reached: a device that restarts is tried again at the next request.
  VPipeFinalize(&device_.pipe);
  ASSERT_TRUE(OpenDevice());
  const uint32_t before = Attempts(tool_.pipe);
  ASSERT_TRUE(delivered());
  EXPECT_LE(Attempts(tool_.pipe), before + 2);
}

TEST_F(VPipe, TheDeviceMayRestartUnderARunningTool) {
  ASSERT_TRUE(OpenDevice());
  ASSERT_TRUE(OpenTool());
  MsgBuf &rq = Buffer(64), &rsp = Buffer(64);
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE(round);
    tool_.got.clear();
    device_.got.clear();
    std::string q = "rq" + std::to_string(round), a = "rsp" + std::to_string(round);
    ASSERT_TRUE(tool_.Send(rq, Bytes(q.c_str())));
    ASSERT_TRUE(device_.Receive(q.size()));
    EXPECT_EQ(device_.got, Bytes(q.c_str()));
    ASSERT_TRUE(device_.Send(rsp, Bytes(a.c_str())));
    ASSERT_TRUE(tool_.Receive(a.size()));
    EXPECT_EQ(tool_.got, Bytes(a.c_str()));
    VPipeFinalize(&device_.pipe);
    ASSERT_TRUE(OpenDevice());
  }
}

TEST_F(VPipe, InitialisingARunningRecordStopsItFirst) {
  ASSERT_TRUE(OpenDevice());
  const int running = OpenFds();
  ASSERT_TRUE(OpenDevice());  // no finalise in between: the old threads must not live on
  EXPECT_EQ(OpenFds(), running);
  ASSERT_TRUE(OpenTool());
  MsgBuf &m = Buffer(16);
  ASSERT_TRUE(tool_.Send(m, Bytes("still one")));
  ASSERT_TRUE(device_.Receive(9));
  EXPECT_EQ(device_.got, Bytes("still one"));
}

// A tool closes its stack from the top: a layer's finalise comes while the
// transport's threads still run and bytes still arrive. The reader takes the
// stop at once, hands nothing more over and closes its end of the line.
TEST_F(VPipe, ALayersFinaliseStopsTheReaderWhileBytesArrive) {
  struct Layers {
    KLP1ADESC framing;
    KLP2ADESC crc;
    KLPXORDESC xorCheck;
    KLPADDRDESC address;
  };
  struct Case {
    const char *name;
    void (*stack)(Layers &, COMMDESC *);  // what lies on the framing layer
    void (*finalise)(Layers &);
  };
  const Case cases[] = {
      {"framing", [](Layers &, COMMDESC *) {}, [](Layers &l) { Klp1AFinalize(&l.framing); }},
      {"crc",
       [](Layers &l, COMMDESC *c) { Klp2AInitialize(&l.crc, c, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START); },
       [](Layers &l) { Klp2AFinalize(&l.crc); }},
      {"xor", [](Layers &l, COMMDESC *c) { KlpXorInitialize(&l.xorCheck, c); },
       [](Layers &l) { KlpXorFinalize(&l.xorCheck); }},
      {"address", [](Layers &l, COMMDESC *c) { KlpAddrInitialize(&l.address, c, 5); },
       [](Layers &l) { KlpAddrFinalize(&l.address); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int peer = OpenDeviceForAPlainWriter();
    ASSERT_GE(peer, 0);
    COMMDESC *cmm = &device_.pipe.Cmm;
    Layers layers{};
    ASSERT_TRUE(Klp1AInitialize(&layers.framing, cmm));
    c.stack(layers, cmm);
    MsgBuf &rx = Buffer(64);
    cmm->RecvBuffPrepare(cmm, rx.desc(), 64);
    // No DLE in it: the framing layer reads it all and keeps none.
    const std::vector<uint8_t> noise(512, 0x55);
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::thread writer([&] {
      while (writing) {
        if (write(peer, noise.data(), noise.size()) > 0) {
          writes++;
        } else {
          pollfd p{peer, POLLOUT, 0};
          (void)poll(&p, 1, 10);
        }
      }
    });
    EXPECT_TRUE(WaitFor([&] { return writes > 2; })) << "bytes reach the reader";
    const int open = OpenFds();
    c.finalise(layers);
    EXPECT_TRUE(WaitFor([&] { return OpenFds() == open - 1; })) << "the reader closes its end of the line";
    writing = false;
    writer.join();
    VPipeFinalize(&device_.pipe);
    close(peer);
  }
}

TEST_F(VPipe, StopsPromptlyWithoutAPeerAndWithTheLockHeld) {
  ASSERT_TRUE(OpenDevice());
  MsgBuf &m = Buffer(32);
  ASSERT_TRUE(device_.Send(m, Bytes("nobody listens")));  // the writer now tries to connect
  EXPECT_TRUE(ReturnsInTime([this] {
    FastLockAll();
    VPipeFinalize(&device_.pipe);
    VPipeFinalize(&device_.pipe);
    FastUnlockAll();
  }));
  EXPECT_FALSE(device_.pipe.Cmm.Send(&device_.pipe.Cmm, m.desc(), 4));  // stopped: refused
}

}  // namespace
