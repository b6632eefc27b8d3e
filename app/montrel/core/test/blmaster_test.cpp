// The bootloader master against the device with a boot loader in its own
// process: a proxy and the master alone on the transport, stepped by the tick
// source as the core steps them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "blmaster.h"
#include "boardconfig.h"
#include "corerig.h"
#include "mtext.h"
#include "pacedline.h"
#include "qdpmproxy.h"
#include "tcpclient.h"
#include "uklp1a.h"
#include "uklp2a.h"

using namespace montrel;
using namespace coretest;

namespace {

enum : uint8_t { kFlash = 0, kRam = 1, kDataFlash = 2, kEeprom = 3 };

class BlRig {
 public:
  bool Open(Wire _wire, const std::string &_target) {
    wire_ = _wire;
    COMMDESC *cmm = nullptr;
    if (_wire == Wire::kTcp) {
      size_t colon = _target.find(':');
      if (!TcpInitialize(&tcp_, _target.substr(0, colon).c_str(),
                         (uint16_t)std::stoi(_target.substr(colon + 1)), 10)) {
        return false;
      }
      cmm = &tcp_.Cmm;
    } else {
      if (!VPipeInitialize(&pipe_, (_target + "B").c_str(), (_target + "A").c_str(), 10)) {
        return false;
      }
      cmm = &pipe_.Cmm;
    }
    if (!Klp1AInitialize(&l1_, cmm) ||
        !Klp2AInitialize(&l2_, cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START)) {
      return false;
    }
    proxy_ = std::make_unique<CQdpMProxy>(cmm);
    gActive = this;
    TimeTickSetSlowSpeed(1);
    TimeTickSetSlowTick(&BlRig::OnTick);
    return proxy_->IsEngineRunning();
  }
  void Close() {
    if (!proxy_) {
      return;
    }
    TimeTickSetSlowTick(nullptr);
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      gActive = nullptr;
      Master.Reset();
      Master.Finalize();
      proxy_.reset();
    }
    if (wire_ == Wire::kTcp) {
      TcpClose(&tcp_);
    } else {
      VPipeFinalize(&pipe_);
    }
  }
  ~BlRig() { Close(); }
  CQdpMProxy *Proxy() { return proxy_.get(); }
  // Waits until the master has left the operation it was given.
  bool WaitDone(int _seconds = 30) {
    return WaitFor([this] { return Master.GetOperation() == CBLoaderMaster::kOpNone && !Busy(); }, _seconds);
  }
  bool Busy() {
    uint32_t s = Master.GetStatus();
    return s != CBLoaderMaster::kReady && s != CBLoaderMaster::kDisconnected;
  }

  CBLoaderMaster Master;

 private:
  static void OnTick() {
    BlRig *r = gActive;
    if (r != nullptr) {
      std::lock_guard<std::recursive_mutex> g(r->lock_);
      if (gActive != nullptr) {
        r->Master.Tick();
      }
    }
  }
  static inline std::atomic<BlRig *> gActive{nullptr};
  std::recursive_mutex lock_;
  Wire wire_ = Wire::kFifoPair;
  VPIPEDESC pipe_{};
  TCPDESC tcp_{};
  KLP1ADESC l1_{};
  KLP2ADESC l2_{};
  std::unique_ptr<CQdpMProxy> proxy_;
};

class BlMasterTest : public Scratch {
 protected:
  void TearDown() override {
    rig_.Close();
    Scratch::TearDown();
  }
  // Starts the device in its boot loader and connects the master with no
  // polling: it runs the boot loader at once and reads the descriptors.
  void Connect(std::vector<std::string> _args = {}, Wire _wire = Wire::kFifoPair) {
    _args.insert(_args.end(), {"--boot", "1"});
    StartDevice(_args);
    ASSERT_TRUE(rig_.Open(_wire, Target(_wire)));
    ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
    ASSERT_TRUE(WaitFor([this] { return rig_.Master.IsReady(); }, 10))
        << "status " << rig_.Master.GetStatus() << " error " << rig_.Master.GetError();
  }
  void WriteHex(const std::string &_path, const std::string &_text) { std::ofstream(_path) << _text; }
  std::string Error() { return Utf16ToUtf8(rig_.Master.GetErrorText()); }

  BlRig rig_;
};

// ---- connecting ----

TEST_F(BlMasterTest, ApplicationEntersItsBootLoaderThenTheMasterReadsInfoAndDescriptors) {
  StartDevice();
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, name_));
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  // The application restarts into its boot loader without answering; the
  // boot loader answers the request's next try.
  ASSERT_TRUE(WaitFor([this] { return rig_.Master.IsReady(); }, 10));
  CBLoaderMaster::BootInfo info;
  ASSERT_TRUE(rig_.Master.GetBootInfo(info));
  EXPECT_EQ(info.VerMajor, 3);
  EXPECT_EQ(info.VerMinor, 0);
  EXPECT_EQ(info.HwId, 7u);
  EXPECT_EQ(info.BlockSize, 1024);
  EXPECT_EQ(info.AppInfoAddr, 0x0041F000u);
  ASSERT_EQ(rig_.Master.GetDescriptorCount(), 4u);
  CBLoaderMaster::MemDescriptor d;
  ASSERT_TRUE(rig_.Master.GetDescriptor(kDataFlash, d));
  EXPECT_EQ(d.BlockSize, 264u);
  EXPECT_EQ(d.Index, kDataFlash);
  EXPECT_STREQ(Utf16ToUtf8(CBLoaderMaster::GetMemoryKindName(d.Kind)).c_str(), "DATAFLASH");
  EXPECT_TRUE(rig_.Master.IsBlockAccess(kFlash));
  EXPECT_FALSE(rig_.Master.IsBlockAccess(kRam));
  EXPECT_FALSE(rig_.Master.GetDescriptor(4, d));
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "boot");
  EXPECT_EQ(lines[1], "FA");
  EXPECT_EQ(lines[2], "F8");
  EXPECT_EQ(Logged("FB").size(), 4u);
}

TEST_F(BlMasterTest, WithAutoPollAnApplicationThatIgnoresTheProbeKeepsStatusZeroWithoutError) {
  StartDevice();
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, name_));
  ASSERT_TRUE(rig_.Master.AttachPoll(rig_.Proxy(), 200));
  ASSERT_TRUE(WaitTicks(1600));
  EXPECT_EQ(rig_.Master.GetStatus(), CBLoaderMaster::kDisconnected);
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrNone);
  // the application never saw a run-boot-loader request
  EXPECT_TRUE(Logged("boot").empty());
}

TEST_F(BlMasterTest, DescriptorsThatCannotBeAddressedAreHiddenAndRefused) {
  Connect({"--bad-desc", "1"});
  ASSERT_EQ(rig_.Master.GetDescriptorCount(), 7u);
  for (uint8_t i = 4; i < 7; i++) {
    SCOPED_TRACE(i);
    CBLoaderMaster::MemDescriptor d;
    ASSERT_TRUE(rig_.Master.GetDescriptor(i, d));
    EXPECT_EQ(d.Kind, 0u);
    EXPECT_FALSE(rig_.Master.RequestRead(i, File("x.hex")));
    EXPECT_FALSE(rig_.Master.RequestErase(i, false));
  }
  EXPECT_TRUE(rig_.Master.RequestErase(kRam, false, 0x20000000, 0x20000010));
  EXPECT_TRUE(rig_.WaitDone());
}

TEST_F(BlMasterTest, BlockSizeZeroIsRefusedWhenTheInformationArrives) {
  StartDevice({"--boot", "1", "--report-block-size", "0"});
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, name_));
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  ASSERT_TRUE(WaitFor([this] { return rig_.Master.GetError() == CBLoaderMaster::kErrInternal; }, 10));
  ASSERT_TRUE(WaitTicks(100));
  EXPECT_TRUE(rig_.Master.IsIdle());
  EXPECT_TRUE(Logged("FB").empty());
}

TEST_F(BlMasterTest, RequestsAreCheckedBeforeTheyAreTaken) {
  Connect();
  EXPECT_FALSE(rig_.Master.RequestRead(4, File("a.hex")));
  EXPECT_FALSE(rig_.Master.RequestRead(kRam, File("a.hex"), 0x100, 0xFF));
  EXPECT_TRUE(rig_.Master.RequestRead(kRam, File("a.hex"), 0x20000100, 0x20000100));
  EXPECT_TRUE(rig_.WaitDone());
  rig_.Master.Reset();
  EXPECT_FALSE(rig_.Master.RequestRead(kRam, File("a.hex")));
  EXPECT_FALSE(rig_.Master.RequestCommand(u"x"));
}

// A boot loader that leaves the first tries of the run request unanswered
// (busy with the requests of a run cut short, or still starting) and answers
// a later one: the run reaches Ready without the error of the tries it
// missed, and nothing but the boot loader's own answers brought it there. A
// try it refused stays the run's error.
struct LateAnswer {
  const char *Name;
  const char *Rule;
  size_t Faulted;  // run requests the rule acts on
  uint32_t Error;  // the master's error once Ready
};
void PrintTo(const LateAnswer &c, std::ostream *os) { *os << c.Name; }

class BlLateAnswerTest : public BlMasterTest, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(BlLateAnswerTest, ARunAnsweredAfterMissedTriesEndsWithoutTheirError) {
  StartDevice({"--boot", "1", "--fault", GetParam().Rule});
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, name_));
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  ASSERT_TRUE(WaitFor([this] { return rig_.Master.IsReady(); }, 20))
      << "status " << rig_.Master.GetStatus() << " error " << rig_.Master.GetError();
  EXPECT_EQ(rig_.Master.GetError(), GetParam().Error) << Error();
  EXPECT_GT(Logged("FA").size(), GetParam().Faulted) << "the run request was asked again after its tries";
  EXPECT_EQ(Logged("FB").size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlLateAnswerTest,
    ::testing::Values(LateAnswer{"Dropped", "drop,FA,0,3", 3, CBLoaderMaster::kErrNone},
                      LateAnswer{"Late", "late,FA,0,1,1500", 1, CBLoaderMaster::kErrNone},
                      LateAnswer{"Refused", "error,FA,0,1,5", 1, CBLoaderMaster::kErrReply}),
    [](const auto &info) { return std::string(info.param.Name); });

// A run reset while the boot loader holds back its answer to the
// information request, as when the window is closed midway: the next run's
// first tries go to a device still busy with the old run's requests, its
// late answers reach no request of the new run, and the new run ends with
// its own result.
TEST_F(BlMasterTest, ARunAfterOneResetMidwayEndsWithItsOwnResult) {
  StartDevice({"--boot", "1", "--fault", "late,F8,0,1,3000"});
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, name_));
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  ASSERT_TRUE(WaitFor([this] { return !Logged("F8").empty(); }, 10));
  ASSERT_TRUE(rig_.Master.Reset());
  EXPECT_TRUE(rig_.Master.IsIdle());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrNone);
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  ASSERT_TRUE(WaitFor([this] { return rig_.Master.IsReady(); }, 20))
      << "status " << rig_.Master.GetStatus() << " error " << rig_.Master.GetError();
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrNone) << Error();
  ASSERT_EQ(rig_.Master.GetDescriptorCount(), 4u);
  CBLoaderMaster::MemDescriptor d;
  ASSERT_TRUE(rig_.Master.GetDescriptor(kDataFlash, d));
  EXPECT_EQ(d.BlockSize, 264u);
  // The new run's first tries went unanswered while the device slept.
  EXPECT_GT(Logged("FA").size(), 2u);
}

// ---- versions ----

struct VersionCase {
  const char *Version;
  bool EndMessage;
  uint32_t FlashChunk;  // read length of the block-access flash with BlockSize 1024
};

class BlVersionTest : public BlMasterTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(BlVersionTest, EndMessagesAccessFieldAndReadLengthsFollowTheLoaderVersion) {
  const VersionCase &c = GetParam();
  Connect({"--version", c.Version});
  EXPECT_TRUE(rig_.Master.IsBlockAccess(kFlash));
  EXPECT_TRUE(rig_.Master.IsBlockAccess(kDataFlash));
  EXPECT_FALSE(rig_.Master.IsBlockAccess(kRam));
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestRead(kFlash, File("f.hex"), 0x00400000, 0x00401000));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  std::vector<std::string> reads = Logged("F0");
  ASSERT_EQ(reads.size(), 0x1000 / c.FlashChunk);
  char want[64];
  snprintf(want, sizeof want, "F0 400000 %X 0", c.FlashChunk);
  EXPECT_EQ(reads[0], want);
  EXPECT_EQ(Logged("FC").size(), c.EndMessage ? 1u : 0u);
  if (c.EndMessage) {
    EXPECT_EQ(Logged("FC")[0], "FC 0 0 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, BlVersionTest,
                         ::testing::Values(VersionCase{"2.0", false, 512}, VersionCase{"2.1", true, 512},
                                           VersionCase{"2.4", true, 512}, VersionCase{"2.5", true, 512},
                                           VersionCase{"3.0", true, 512}),
                         [](const auto &info) {
                           std::string n = info.param.Version;
                           n[1] = '_';
                           return "V" + n;
                         });

TEST_F(BlMasterTest, AnUnknownMajorVersionFailsEveryMemoryOperation) {
  Connect({"--version", "1.3"});
  ASSERT_TRUE(rig_.Master.RequestErase(kRam, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrVersion);
  EXPECT_EQ(Error(), "Application version (3.0) not compatible with slave version (1.3)");
  // a write that would erase first is refused before its erase
  ASSERT_TRUE(rig_.Master.RequestWrite(kFlash, FIXTURE_HEX, true, false, true, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrVersion);
  EXPECT_TRUE(Logged("F2").empty());
  EXPECT_TRUE(Logged("F1").empty());
}

// ---- memory operations ----

TEST_F(BlMasterTest, ByteWiseWriteSendsOnlyTheFilesAreasThenReadsThemBack) {
  Connect({"--block-size", "16"});
  // two areas: 20 bytes at 0x20000800 and 3 at 0x20002000
  WriteHex(File("two.hex"),
           ":020000042000DA\r\n"
           ":1008000000102030405060708090A0B0C0D0E0F068\r\n"
           ":04081000AABBCCDDD6\r\n"
           ":03200000010203D7\r\n"
           ":00000001FF\r\n");
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("two.hex"), false, false, true, false));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F1"),
            (std::vector<std::string>{"F1 20000800 10 1", "F1 20000810 4 1", "F1 20002000 3 1"}));
  EXPECT_EQ(Logged("F2").size(), 0u) << "RAM needs no erase";
  EXPECT_EQ(Logged("F0").size(), 3u) << "verified as written";
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("back.hex"), 0x20000800, 0x20000818));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  std::string back = Slurp(File("back.hex"));
  EXPECT_NE(back.find(":1008000000102030405060708090A0B0C0D0E0F068"), std::string::npos) << back;
  EXPECT_NE(back.find(":08081000AABBCCDDFFFFFFFFD6"), std::string::npos) << back;
}

TEST_F(BlMasterTest, EraseSplitsAtBlockBoundariesAndChecksAlignment) {
  Connect();
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestErase(kRam, false, 0x20000200, 0x20000800));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F2"), (std::vector<std::string>{"F2 20000200 200 1", "F2 20000400 400 1"}));
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestErase(kFlash, true, 0x00400100, 0x00400400));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrAddress);
  EXPECT_TRUE(Logged("F2").empty());
  ASSERT_TRUE(rig_.Master.RequestErase(kFlash, true, 0x00400000, 0x00400400));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F2").size(), 2u);
  EXPECT_EQ(Logged("F0"), (std::vector<std::string>{"F0 400000 200 0", "F0 400200 200 0"}))
      << "the blank check reads what was erased";
}

TEST_F(BlMasterTest, PagedAddressesCarryPageAndOffset) {
  Connect();
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestRead(kDataFlash, File("p.hex"), 600, 600 + 264));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  // 600 is page 2, offset 72: (2 << 9) | 72; the read stops at the page's end
  EXPECT_EQ(Logged("F0"), (std::vector<std::string>{"F0 448 C0 2", "F0 600 48 2"}));
}

TEST_F(BlMasterTest, SlowMemoryWaitsFiveTimesLongerPerTry) {
  Connect({"--slow-ms", "300"});
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestErase(kEeprom, false, 0x00800000, 0x00800080));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F2").size(), 2u) << "each erase answered within its longer wait, none resent";
}

TEST_F(BlMasterTest, TransfersStayWithinAFrameWhateverBlockSizeTheDeviceGives) {
  Connect({"--block-size", "2048", "--report-block-size", "4096"});
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("big.hex"), 0x20000000, 0x20001000));
  ASSERT_TRUE(rig_.WaitDone());
  // the device refuses anything above its own BlockSize, so these pass
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F0"), (std::vector<std::string>{"F0 20000000 800 1", "F0 20000800 800 1"}));
}

// ---- a slow line ----

// 2048-byte blocks at 19200 Bd: each request or reply takes over a second
// on the line, eight times a plain try. Knowing the line's rate, the master
// waits for each answer instead of sending the request again.
TEST_F(BlMasterTest, LargeBlocksOnASlowLineAreAnsweredWithinTheirFirstTry) {
  StartDevice({"--boot", "1", "--block-size", "2048"});
  const std::string master = "M" + name_;
  pacedline::Line line(dir_ + "/qel-virtpipe", master, name_, 19200);
  ASSERT_TRUE(line.Open());
  rig_.Master.SetLineRate(19200, 10);
  ASSERT_TRUE(rig_.Open(Wire::kFifoPair, master));
  ASSERT_TRUE(rig_.Master.Attach(rig_.Proxy()));
  ASSERT_TRUE(WaitFor([this] { return rig_.Master.IsReady(); }, 20));
  pacedline::MakeHex(File("4k.hex"), 0x20000000, 4096);
  ClearLog();
  ASSERT_TRUE(
      rig_.Master.RequestWrite(kRam, File("4k.hex"), false, false, true, false, 0x20000000, 0x20001000));
  ASSERT_TRUE(rig_.WaitDone(60));
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("F1"), (std::vector<std::string>{"F1 20000000 800 1", "F1 20000800 800 1"}))
      << "each block sent once";
  EXPECT_EQ(Logged("F0"), (std::vector<std::string>{"F0 20000000 800 1", "F0 20000800 800 1"}))
      << "each block read back once";
  rig_.Close();
}

// ---- faults ----

struct ReadFault {
  const char *Name;
  const char *Rule;
  uint32_t Error;
};

class BlReadFaultTest : public BlMasterTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(BlReadFaultTest, AReadSurvivesOrFailsCleanly) {
  const ReadFault &f = GetParam();
  Connect({"--fault", f.Rule, "--block-size", "256"});
  WriteHex(File("ram.hex"), ":020000042000DA\r\n:040000001122334452\r\n:00000001FF\r\n");
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("ram.hex"), false, false, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("r.hex"), 0x20000000, 0x20000400));
  ASSERT_TRUE(rig_.WaitDone(30));
  EXPECT_EQ(rig_.Master.GetError(), f.Error) << Error();
  if (f.Error == 0) {
    std::string back = Slurp(File("r.hex"));
    EXPECT_EQ(back.substr(0, 17 + 43), ":020000042000DA\r\n:1000000011223344FFFFFFFFFFFFFFFFFFFFFFFF52")
        << back.substr(0, 80);
    EXPECT_EQ(std::count(back.begin(), back.end(), '\n'), 2 + 0x400 / 16) << "every byte read once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlReadFaultTest,
    ::testing::Values(ReadFault{"Dropped", "drop,F0,1,1", 0}, ReadFault{"Duplicate", "dup,F0,0,2", 0},
                      ReadFault{"Late", "late,F0,1,1,200", 0}, ReadFault{"BadCrc", "badcrc,F0,2,1", 0},
                      ReadFault{"Short", "short,F0,0,2,100", 0}, ReadFault{"Long", "long,F0,0,0,40", 0},
                      ReadFault{"Empty", "empty,F0,1,1", CBLoaderMaster::kErrInternal},
                      ReadFault{"ErrorReply", "error,F0,1,1,70", CBLoaderMaster::kErrReply},
                      ReadFault{"NoReply", "drop,F0,1,0", CBLoaderMaster::kErrNoResponse}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(BlMasterTest, ErrorReplyTextsComeFromTheStatus) {
  Connect({"--fault", "error,F3,0,1,70", "--fault", "error,F3,0,1,5"});
  ASSERT_TRUE(rig_.Master.RequestCommand(u"reboot"));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrReply);
  EXPECT_EQ(Error(), "Platform error: Invalid address");
  ASSERT_TRUE(rig_.Master.RequestCommand(u"reboot"));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(Error(), "Invalid parameter code");
  ASSERT_TRUE(rig_.Master.RequestCommand(u"reboot"));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u);
  EXPECT_EQ(Logged("F3"), (std::vector<std::string>(3, "F3 reboot")));
}

// The core re-reads the boot information on its own timer: the re-read
// keeps the error of the last operation until a window has shown it, and
// ends once answered instead of probing again and again.
TEST_F(BlMasterTest, AReReadKeepsTheLastErrorAndEndsWhenAnswered) {
  Connect({"--fault", "error,F3,0,1,70"});
  ASSERT_TRUE(rig_.Master.RequestCommand(u"reboot"));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrReply);
  const size_t probes = Logged("F8").size();
  ASSERT_TRUE(rig_.Master.Reconnect());
  ASSERT_TRUE(rig_.WaitDone(5));
  EXPECT_TRUE(rig_.Master.IsReady());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrReply);
  ASSERT_TRUE(WaitTicks(200));
  EXPECT_EQ(Logged("F8").size(), probes + 1);
}

TEST_F(BlMasterTest, AFailedReadKeepsTheTargetAndSavesWhatItReadBesideIt) {
  Connect({"--fault", "error,F0,2,1,4", "--block-size", "256"});
  std::ofstream(File("keep.hex")) << "old contents\n";
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("keep.hex"), 0x20000000, 0x20000400));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrReply);
  EXPECT_EQ(Slurp(File("keep.hex")), "old contents\n");
  EXPECT_EQ(rig_.Master.GetPartialFile(), File("keep.hex.partial"));
  std::string partial = Slurp(File("keep.hex.partial"));
  EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 2 + 512 / 16) << "two chunks, nothing invented";
}

TEST_F(BlMasterTest, VerifyReportsTheFirstByteAShortReplyLeftOut) {
  Connect({"--fault", "short,F0,0,1,4"});
  WriteHex(File("v.hex"), ":020000042000DA\r\n:080000000102030405060708D4\r\n:00000001FF\r\n");
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("v.hex"), false, false, true, true));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrVerify);
  CBLoaderMaster::VerifyErrorInfo v = rig_.Master.GetVerifyError();
  EXPECT_EQ(v.Address, 0x20000004u);
  EXPECT_EQ(v.Expected, 5);
  EXPECT_EQ(v.InMemory, 0);
  EXPECT_EQ(Error(), "Verification error at 0x20000004, expected: 0x5, in memory: 0x0");
  EXPECT_TRUE(Logged("F9").empty()) << "no application start after a failed verification";
  EXPECT_TRUE(rig_.Master.IsReady());
}

TEST_F(BlMasterTest, AnotherBoardsApplicationIsRefusedBeforeAnythingIsWritten) {
  Connect({"--hwid", "5"});
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestWrite(kFlash, FIXTURE_HEX, false, true, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrHardware);
  EXPECT_TRUE(Logged("F1").empty());
}

TEST_F(BlMasterTest, ABadFileEndsTheWriteBeforeAnyRequest) {
  Connect();
  WriteHex(File("bad.hex"), ":020000042000DA\r\n:04000000112233\r\n");
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("bad.hex"), false, false, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrLoadHex);
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("missing.hex"), false, false, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrFile);
  EXPECT_TRUE(Logged("F1").empty());
}

// ---- refusals before anything is erased ----

// Kinds of file that are no HEX file to read: each is refused before the
// first request, without waiting (a FIFO) and without an exception (a
// folder, a failing read).
enum class Unfit { kFifo, kFolder, kNoPermission, kReadError };

struct UnfitCase {
  const char *Name;
  Unfit Kind;
  uint32_t Error;
};

const UnfitCase kUnfitFiles[] = {{"Fifo", Unfit::kFifo, CBLoaderMaster::kErrFile},
                                 {"Folder", Unfit::kFolder, CBLoaderMaster::kErrFile},
                                 {"NoPermission", Unfit::kNoPermission, CBLoaderMaster::kErrFile},
                                 {"ReadError", Unfit::kReadError, CBLoaderMaster::kErrLoadHex}};

// Makes the unfit file; false when this kind cannot be made here (root
// reads a file without permissions).
bool MakeUnfit(Unfit _kind, const std::string &_path, std::string &_used) {
  _used = _path;
  switch (_kind) {
    case Unfit::kFifo:
      return mkfifo(_path.c_str(), 0600) == 0;
    case Unfit::kFolder:
      return mkdir(_path.c_str(), 0700) == 0;
    case Unfit::kNoPermission:
      if (geteuid() == 0) {
        return false;
      }
      std::ofstream(_path) << ":00000001FF\r\n";
      return chmod(_path.c_str(), 0) == 0;
    case Unfit::kReadError:
      // a regular file whose every read fails with EIO, also for root
      _used = "/proc/self/mem";
      return true;
  }
  return false;
}

struct RefusalCase {
  const char *Name;
  std::vector<std::string> Device;  // the device's options
  std::string Hex;                  // the file's text; empty: FIXTURE_HEX
  bool Crc;
  uint32_t Start, End;
  uint32_t Error;
};

class BlRefusalTest : public BlMasterTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal comes before the first erase: neither the erase of the whole
// range (erase first) nor that of the file's areas (a memory that must be
// erased before it is written) is sent, nor a blank check, nor a write.
TEST_P(BlRefusalTest, ARefusedWriteSendsNoEraseAndLeavesTheMemoryAsItWas) {
  const RefusalCase &c = GetParam();
  Connect(c.Device);
  // the memory holds something a stray erase would lose
  ASSERT_TRUE(rig_.Master.RequestWrite(kFlash, FIXTURE_HEX, false, false, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  ASSERT_TRUE(rig_.Master.RequestRead(kFlash, File("before.hex")));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  std::string file = FIXTURE_HEX;
  if (!c.Hex.empty()) {
    file = File("refused.hex");
    WriteHex(file, c.Hex);
  }
  for (bool eraseFirst : {false, true}) {
    SCOPED_TRACE(eraseFirst ? "erase first" : "erase the file's areas");
    ClearLog();
    ASSERT_TRUE(rig_.Master.RequestWrite(kFlash, file, eraseFirst, c.Crc, true, false, c.Start, c.End));
    ASSERT_TRUE(rig_.WaitDone());
    EXPECT_EQ(rig_.Master.GetError(), c.Error) << Error();
    EXPECT_TRUE(rig_.Master.IsReady());
    EXPECT_TRUE(Logged("F2").empty()) << "no erase";
    EXPECT_TRUE(Logged("F1").empty()) << "no write";
    EXPECT_TRUE(Logged("F0").empty()) << "no blank check";
  }
  ASSERT_TRUE(rig_.Master.RequestRead(kFlash, File("after.hex")));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Slurp(File("after.hex")), Slurp(File("before.hex")));
}

// Two bytes at the flash's start: nowhere near the application block.
const char *const kNoAppBlock = ":020000040040BA\r\n:02000000AA55FF\r\n:00000001FF\r\n";

INSTANTIATE_TEST_SUITE_P(
    Refusals, BlRefusalTest,
    ::testing::Values(
        RefusalCase{"CrcCannotBeAppended",
                    {},
                    kNoAppBlock,
                    true,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kErrCrc},
        RefusalCase{"AnotherBoardsApplication",
                    {"--hwid", "5"},
                    "",
                    true,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kErrHardware},
        RefusalCase{"MalformedFile",
                    {},
                    ":020000040040BA\r\n:04000000112233\r\n",
                    false,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kErrLoadHex},
        RefusalCase{"DataOutsideTheMemory",
                    {},
                    ":020000043000CA\r\n:0100000055AA\r\n:00000001FF\r\n",
                    false,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kWhole,
                    CBLoaderMaster::kErrLoadHex},
        RefusalCase{
            "RangeOffTheBlockGrid", {}, "", false, 0x00400100, 0x00401000, CBLoaderMaster::kErrAddress}),
    [](const auto &info) { return std::string(info.param.Name); });

class BlUnfitFileTest : public BlMasterTest, public ::testing::WithParamInterface<UnfitCase> {};

// Each use of a HEX file, and the board configuration's data file, with a
// FIFO, a folder, a file without permissions and a file whose reads fail.
TEST_P(BlUnfitFileTest, AnUnfitFileEndsTheOperationBeforeAnyRequest) {
  const UnfitCase &c = GetParam();
  Connect();
  std::string path;
  if (!MakeUnfit(c.Kind, File("unfit"), path)) {
    GTEST_SKIP() << "root reads a file without permissions";
  }
  ClearLog();
  struct Use {
    const char *Name;
    std::function<bool()> Request;
    uint32_t Error;
  } uses[] = {
      {"write", [&] { return rig_.Master.RequestWrite(kFlash, path, false, true, true, false); }, c.Error},
      {"write, erase first", [&] { return rig_.Master.RequestWrite(kFlash, path, true, true, true, false); },
       c.Error},
      {"verify", [&] { return rig_.Master.RequestVerify(kFlash, path, true); }, c.Error},
      {"configuration write", [&] { return rig_.Master.RequestWriteConfig(path, true); },
       CBLoaderMaster::kErrConfig},
      {"configuration verify", [&] { return rig_.Master.RequestVerifyConfig(path); },
       CBLoaderMaster::kErrConfig},
  };
  for (const Use &u : uses) {
    SCOPED_TRACE(u.Name);
    ASSERT_TRUE(u.Request());
    ASSERT_TRUE(rig_.WaitDone(5)) << "the tick never waits for the file";
    EXPECT_EQ(rig_.Master.GetError(), u.Error) << Error();
    if (u.Error == CBLoaderMaster::kErrConfig) {
      EXPECT_EQ(Error().rfind("XML error: Error loading XML, code: ", 0), 0u) << Error();
    }
  }
  EXPECT_TRUE(LogLines().empty()) << LogLines().front();
  EXPECT_TRUE(rig_.Master.IsReady());
}

INSTANTIATE_TEST_SUITE_P(UnfitFiles, BlUnfitFileTest, ::testing::ValuesIn(kUnfitFiles),
                         [](const auto &info) { return std::string(info.param.Name); });

struct TargetCase {
  const char *Name;
  std::function<void(const std::string &)> Make;
  bool Root;  // also refused when root runs the test
};

// A read's target that cannot take the result is refused before the first
// request: no memory is read for nothing, and a FIFO never blocks the tick.
TEST_F(BlMasterTest, AReadIntoAnUnfitTargetEndsBeforeAnyRequest) {
  Connect();
  const TargetCase cases[] = {
      {"Fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, true},
      {"Folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, true},
      {"NoPermission",
       [](const std::string &p) {
         std::ofstream(p) << "old\n";
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       },
       false},
      {"InsideAFile", [](const std::string &p) { std::ofstream(p) << "old\n"; }, true},
      {"LinkIntoAMissingFolder",
       [](const std::string &p) { ASSERT_EQ(symlink((p + "-missing/read.hex").c_str(), p.c_str()), 0); },
       true},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.Root && geteuid() == 0) {
      continue;
    }
    std::string path = File(std::string("target-") + c.Name);
    c.Make(path);
    if (std::string(c.Name) == "InsideAFile") {
      path += "/read.hex";
    }
    ClearLog();
    ASSERT_TRUE(rig_.Master.RequestRead(kRam, path));
    ASSERT_TRUE(rig_.WaitDone(5));
    EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrFile) << Error();
    EXPECT_TRUE(Logged("F0").empty());
  }
}

// A read saved over an existing file keeps the file's mode and its link; a
// new file gets the mode the umask gives.
TEST_F(BlMasterTest, AReadKeepsTheTargetsModeAndLinks) {
  Connect({"--block-size", "256"});
  WriteHex(File("ram.hex"), ":020000042000DA\r\n:040000001122334452\r\n:00000001FF\r\n");
  ASSERT_TRUE(rig_.Master.RequestWrite(kRam, File("ram.hex"), false, false, false, false));
  ASSERT_TRUE(rig_.WaitDone());
  std::ofstream(File("kept.hex")) << "old\n";
  ASSERT_EQ(chmod(File("kept.hex").c_str(), 0640), 0);
  ASSERT_EQ(symlink("kept.hex", File("link.hex").c_str()), 0);
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("link.hex"), 0x20000000, 0x20000010));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  struct stat st {};
  ASSERT_EQ(lstat(File("link.hex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(File("kept.hex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(File("kept.hex")).rfind(":020000042000DA\r\n:1000000011223344", 0), 0u);

  // A link to a file not made yet: the read makes the file it names.
  ASSERT_EQ(symlink("made.hex", File("ahead.hex").c_str()), 0);
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("ahead.hex"), 0x20000000, 0x20000010));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Slurp(File("made.hex")).rfind(":020000042000DA\r\n:1000000011223344", 0), 0u);

  mode_t old = umask(027);
  ASSERT_TRUE(rig_.Master.RequestRead(kRam, File("new.hex"), 0x20000000, 0x20000010));
  ASSERT_TRUE(rig_.WaitDone());
  umask(old);
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  ASSERT_EQ(stat(File("new.hex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- board configuration ----

TEST_F(BlMasterTest, BoardConfigurationIsWrittenVerifiedAndReadBack) {
  Connect();
  std::ofstream(File("cfg.xml"))
      << "<?xml version=\"1.0\"?>\n<Board HWID=\"7\" Name=\"x\"><Config Version=\"1\">"
         "<Address Type=\"uint8_t\">33</Address><Baud Type=\"uint32_t\">9600</Baud>"
         "<Offset Type=\"int16_t\">-2</Offset><Gain Type=\"float_t\">0.5</Gain>"
         "</Config></Board>\n";
  ASSERT_TRUE(rig_.Master.RequestWriteConfig(File("cfg.xml"), true));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_EQ(Logged("D1").size(), 1u);
  EXPECT_EQ(Logged("D0").size(), 1u) << "verified after";
  ASSERT_TRUE(rig_.Master.RequestReadConfig(File("out.xml")));
  ASSERT_TRUE(rig_.WaitDone());
  ASSERT_EQ(rig_.Master.GetError(), 0u) << Error();
  std::unique_ptr<CBoardConfig> back = CBoardConfig::FromXmlFile(File("out.xml"));
  ASSERT_TRUE(back);
  std::vector<uint8_t> a(back->GetImageSize()), b(a.size());
  back->WriteImage(a.data());
  CBoardConfig::FromXmlFile(File("cfg.xml"))->WriteImage(b.data());
  EXPECT_EQ(a, b);
  // another board's file never reaches this board
  std::ofstream(File("other.xml")) << "<?xml version=\"1.0\"?>\n<Board HWID=\"9\"><Config Version=\"1\">"
                                      "<Contrast Type=\"uint8_t\">3</Contrast></Config></Board>\n";
  ClearLog();
  ASSERT_TRUE(rig_.Master.RequestWriteConfig(File("other.xml"), false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), CBLoaderMaster::kErrHardware);
  EXPECT_TRUE(Logged("D1").empty());
}

// ---- over TCP ----

TEST_F(BlMasterTest, OverTcpTheSameOperationsRun) {
  Connect({}, Wire::kTcp);
  ASSERT_TRUE(rig_.Master.RequestWrite(kFlash, FIXTURE_HEX, false, true, true, false));
  ASSERT_TRUE(rig_.WaitDone());
  EXPECT_EQ(rig_.Master.GetError(), 0u) << Error();
  EXPECT_FALSE(Logged("F1").empty());
}

// ---- the device's command line ----

// --help prints the usage on standard output and ends at once with status 0;
// a bad command line names its fault, and what it found, then the usage, on
// the error stream. Values the device cannot serve are refused as bad
// values, before it serves anything.
TEST(BlDeviceOptions, HelpPrintsTheUsageAndFaultsAreNamed) {
  struct Case {
    std::string args;
    int status;
    std::string error;  // the first line on the error stream
  };
  const Case cases[] = {
      {"--help", 0, ""},
      {"--pipe X --help", 0, ""},
      {"--log", 2, "montrel_bldevice: option --log lacks its value\n"},
      {"--pipe X --block-size", 2, "montrel_bldevice: option --block-size lacks its value\n"},
      {"--bogus", 2, "montrel_bldevice: unknown option --bogus\n"},
      {"--bogus 1", 2, "montrel_bldevice: unknown option --bogus\n"},
      {"-x", 2, "montrel_bldevice: unknown option -x\n"},
      {"stray", 2, "montrel_bldevice: unexpected argument stray\n"},
      {"--boot 1 stray", 2, "montrel_bldevice: unexpected argument stray\n"},
      {"--block-size 0", 2, "montrel_bldevice: bad value for --block-size: 0\n"},
      {"--block-size 2049", 2, "montrel_bldevice: bad value for --block-size: 2049\n"},
      {"--block-size -1", 2, "montrel_bldevice: bad value for --block-size: -1\n"},
      {"--block-size 1k", 2, "montrel_bldevice: bad value for --block-size: 1k\n"},
      {"--version 3", 2, "montrel_bldevice: bad value for --version: 3\n"},
      {"--version 3.0.1", 2, "montrel_bldevice: bad value for --version: 3.0.1\n"},
      {"--version 256.0", 2, "montrel_bldevice: bad value for --version: 256.0\n"},
      {"--hwid 256", 2, "montrel_bldevice: bad value for --hwid: 256\n"},
      {"--boot yes", 2, "montrel_bldevice: bad value for --boot: yes\n"},
      {"--tcp 65536", 2, "montrel_bldevice: bad value for --tcp: 65536\n"},
      {"--slow-ms 10001", 2, "montrel_bldevice: bad value for --slow-ms: 10001\n"},
      {"--fault explode,F0,0,0", 2, "montrel_bldevice: bad fault rule explode,F0,0,0\n"},
  };
  char tmpl[] = "/tmp/qelbldhelpXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto slurp = [](const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const int rc = std::system(("'" BLDEVICE_PROGRAM "' " + c.args + " >'" + dir + "/out' 2>'" + dir +
                                "/err' </dev/null")
                                   .c_str());
    const std::string out = slurp(dir + "/out"), err = slurp(dir + "/err");
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    if (c.status == 0) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(out.rfind("usage: montrel_bldevice", 0), 0u) << out;
      EXPECT_NE(out.find("--fault KIND,MSGID,SKIP,COUNT[,ARG]"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.error) << err;
      EXPECT_NE(err.find("usage: montrel_bldevice"), std::string::npos) << err;
    }
  }
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
