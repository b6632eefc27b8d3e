// The test device and Lumetra's firmware as programs of their own, reached by
// a bare library master over a real FIFO pair and a real TCP socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "devicelauncher.h"
#include "masterlink.h"
#include "testdevicevalues.h"
#include "timetick.h"

using namespace qeltest;

namespace {

using Wire = MasterLink::Wire;

Bytes Text(const char *_s, size_t _field) { return WireText(_s, _field); }

class TestDevice : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qeltestdevXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The device takes its FIFOs from $XDG_RUNTIME_DIR/qel-virtpipe.
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    ASSERT_TRUE(TcpSetLogPath(""));
    pipe_ = "TD" + std::to_string(getpid());
  }
  void TearDown() override {
    link_.Close();
    EXPECT_EQ(device_.Stop(), 0) << "the device ends cleanly";
    VPipeSetDirectory(nullptr);
    TcpSetLogPath(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Starts the device with further options and connects the master.
  void Start(std::vector<std::string> _args = {}, uint16_t _timeoutMs = 300, uint8_t _retries = 0) {
    std::vector<std::string> args = {"--pipe", pipe_, "--tcp", "0"};
    args.insert(args.end(), _args.begin(), _args.end());
    ASSERT_TRUE(device_.Start(TestDeviceProgram(), args, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
    ASSERT_NE(device_.tcpPort(), 0);
    bool tcp = GetParam() == Wire::kTcp;
    ASSERT_TRUE(link_.Open(GetParam(), tcp ? "127.0.0.1" : pipe_, static_cast<uint16_t>(device_.tcpPort()),
                           _timeoutMs, _retries));
  }

  std::string dir_, pipe_;
  DeviceProcess device_;
  MasterLink link_;
};

TEST_P(TestDevice, EveryValueTypeCrossesByteForByteBothWays) {
  Start();
  auto info = link_.SwInfo();
  ASSERT_EQ(info.status, QDPS_OK);
  EXPECT_EQ(info.swInfo.MagicNumber, QDP_SWINFO_MAGIC);
  EXPECT_EQ(info.swInfo.DataVersion, 4);
  EXPECT_EQ(info.swInfo.NvDataVersion, 2);
  for (const TestDeviceValue &v : TestDeviceValues()) {
    SCOPED_TRACE(v.code);
    auto r = link_.Get(v.code);
    ASSERT_EQ(r.status, QDPS_OK);
    EXPECT_EQ(r.code, v.code);
    EXPECT_EQ(r.value, v.dft);
    ASSERT_EQ(link_.Set(v.code, v.other).status, QDPS_OK);
    EXPECT_EQ(link_.Get(v.code).value, v.other);
  }
}

TEST_P(TestDevice, ABlockPacksEachValueInItsOwnSize) {
  Start();
  auto r = link_.Block({kU8, kU64, kName, kS16, kDbl, kBulk0 + 51});
  ASSERT_EQ(r.status, QDPS_OK);
  EXPECT_EQ(r.codes, (std::vector<uint32_t>{kU8, kU64, kName, kS16, kDbl, kBulk0 + 51}));
  Bytes want{7};
  for (const Bytes &b : {Le<uint64_t>(0x123456789ABCDEF0ull), Text("Test device", 32), Le<int16_t>(-1000),
                         Le<double>(-2.25), Bytes{51}}) {
    want.insert(want.end(), b.begin(), b.end());
  }
  EXPECT_EQ(r.value, want);
  // 51 one-byte values fill 255 of the reply's 256 bytes.
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < 51; i++) codes.push_back(kBulk0 + i);
  r = link_.Block(codes);
  ASSERT_EQ(r.status, QDPS_OK);
  EXPECT_EQ(r.value.size(), 51u);
  EXPECT_EQ(r.value[50], 50);
}

TEST_P(TestDevice, RefusesWritesToAReadOnlyParameterAndUnknownCodes) {
  Start();
  EXPECT_EQ(link_.Set(kSerial, Le<uint32_t>(1)).status, QDPS_ACCESS_DENIED);
  EXPECT_EQ(link_.Get(kSerial).value, Le<uint32_t>(123456));
  EXPECT_NE(link_.Get(4000).status, QDPS_OK);
  EXPECT_NE(link_.Get(4000).status, QDPS_TIMEOUT);
  EXPECT_EQ(link_.Set(kU64, Bytes(4, 0)).status, QDPS_INVALID_DATA);  // short of its size
}

TEST_P(TestDevice, InjectedFaults) {
  auto rule = [](const char *_kind, uint32_t _code, const char *_rest) {
    return std::string(_kind) + "," + std::to_string(_code) + "," + _rest;
  };
  Start({"--fault", rule("error", kU16, "0,12"), "--fault", rule("drop", kU32, "2"), "--fault",
         rule("delay", kS32, "1,600"), "--fault", rule("duplicate", kU8, "1"), "--fault", "error,swinfo,1,4",
         "--fault", rule("mismatch", kDbl, "2"), "--fault", rule("rename", kFlt, "2"), "--fault",
         "error,set:" + std::to_string(kS16) + ",1,11"});
  EXPECT_EQ(link_.SwInfo().status, QDPS_DATA_NOT_AVAILABLE);
  EXPECT_EQ(link_.SwInfo().status, QDPS_OK);
  EXPECT_EQ(link_.Get(kU16).status, QDPS_SYSTEM_BUSY);
  EXPECT_EQ(link_.Block({kU8, kU16}).status, QDPS_SYSTEM_BUSY);
  // Dropped twice, then answered.
  EXPECT_EQ(link_.Get(kU32).status, QDPS_TIMEOUT);
  EXPECT_EQ(link_.Get(kU32).status, QDPS_TIMEOUT);
  EXPECT_EQ(link_.Get(kU32).status, QDPS_OK);
  // Later than the master waits: a time-out, and the late reply completes
  // nothing that follows it.
  EXPECT_EQ(link_.Get(kS32).status, QDPS_TIMEOUT);
  link_.PumpFor(500);
  auto r = link_.Get(kS16);
  EXPECT_EQ(r.status, QDPS_OK);
  EXPECT_EQ(r.code, kS16);
  // A set answered twice: the master takes one reply.
  EXPECT_EQ(link_.Set(kU8, {9}).status, QDPS_OK);
  EXPECT_EQ(link_.PumpFor(200), 0);
  EXPECT_EQ(link_.setReplies(), 1);
  EXPECT_EQ(link_.Get(kU8).value, Bytes{9});
  // Another code in the rule's place: in a block only, or in a single reply
  // too (which the master takes for no answer, as it names another code);
  // each request counts against the rule.
  EXPECT_EQ(link_.Get(kDbl).code, kDbl);
  EXPECT_EQ(link_.Block({kU8, kDbl}).codes, (std::vector<uint32_t>{kU8, kDbl + 1000}));
  EXPECT_EQ(link_.Block({kU8, kDbl}).codes, (std::vector<uint32_t>{kU8, kDbl}));
  r = link_.Get(kFlt);
  EXPECT_EQ(r.status, QDPS_TIMEOUT);
  EXPECT_TRUE(r.value.empty());
  r = link_.Block({kFlt, kU8});
  EXPECT_EQ(r.codes, (std::vector<uint32_t>{kFlt + 1000, kU8}));
  Bytes packed = Le<float>(1.5f);
  packed.push_back(9);
  EXPECT_EQ(r.value, packed);
  EXPECT_EQ(link_.Get(kFlt).code, kFlt);
  // A rule on a parameter's writes leaves its reads alone (it was read above).
  EXPECT_EQ(link_.Set(kS16, Le<int16_t>(5)).status, QDPS_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(link_.Get(kS16).value, Le<int16_t>(-1000));
  EXPECT_EQ(link_.Set(kS16, Le<int16_t>(5)).status, QDPS_OK);
  EXPECT_EQ(link_.Get(kS16).value, Le<int16_t>(5));
}

INSTANTIATE_TEST_SUITE_P(Wires, TestDevice, ::testing::Values(Wire::kFifoPair, Wire::kTcp),
                         [](const auto &_info) { return _info.param == Wire::kTcp ? "Tcp" : "FifoPair"; });

class TestDeviceTcp : public TestDevice {};

TEST_P(TestDeviceTcp, ADroppedConnectionIsMadeAgain) {
  Start({"--fault", "disconnect,any,1"});
  EXPECT_EQ(link_.Get(kU8).status, QDPS_TIMEOUT);
  auto r = link_.Get(kU8);
  for (int i = 0; i < 20 && r.status != QDPS_OK; i++) r = link_.Get(kU8);
  EXPECT_EQ(r.status, QDPS_OK);
}

// The debug output goes to the FIFO pair, where no tool reads it: its lines
// leave only as the pipe gives up on each, and the TCP client must still be
// answered meanwhile. Every request gets its reply within the master's
// 250 ms wait, far above an answer's few milliseconds even on a loaded
// machine and far below the hundreds of milliseconds a blocked loop took.
TEST_P(TestDeviceTcp, AnswersPromptlyWhileWritingDebugOutput) {
  Start({"--dbg-every", "5"}, 250);
  for (int i = 0; i < 60; i++) {
    SCOPED_TRACE(i);
    auto r = link_.Get(kU8);
    ASSERT_EQ(r.status, QDPS_OK);
    ASSERT_EQ(r.code, kU8);
  }
}

INSTANTIATE_TEST_SUITE_P(Wires, TestDeviceTcp, ::testing::Values(Wire::kTcp),
                         [](const auto &) { return "Tcp"; });

class TestDeviceFlood : public TestDevice {};

// A device that writes debug lines as fast as the FIFO pair takes them, to a
// master that takes each message slower than they come (a tool whose windows
// handle every line): the receive side never runs dry, yet the master's
// request and its retry still go out, and the request times out on time
// when the device drops its replies. Ticks are set against ticks.
TEST_P(TestDeviceFlood, RequestsGoOutAndTimeOutOnTimeUnderLinesFasterThanTheMasterTakesThem) {
  constexpr uint16_t kTimeoutMs = 200;
  constexpr uint8_t kRetries = 1;
  const std::string log = dir_ + "/requests.log";
  Start({"--dbg-every", "flood", "--fault", "drop," + std::to_string(kU8) + ",0", "--log", log}, kTimeoutMs,
        kRetries);
  link_.TakeMessagesSlowly(std::chrono::microseconds(200));
  for (int i = 0; i < 100 && link_.messages() == 0; i++) {
    link_.PumpFor(100);
  }
  ASSERT_GT(link_.messages(), 0) << "the flood reaches the master";
  const long before = link_.messages();
  auto outcome = std::async(std::launch::async, [this] {
    const lticks_t start = ltmTicks();
    const uint16_t status = link_.Get(kU8).status;
    return std::make_pair(status, ltmTicks() - start);
  });
  if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    device_.Kill();  // ends the flood, so that a tick that takes it all returns at last
    ADD_FAILURE() << "the request did not end while the device flooded the line";
  }
  const auto [status, took] = outcome.get();
  EXPECT_EQ(status, QDPS_TIMEOUT);
  const lticks_t due = (kRetries + 1u) * kTimeoutMs;
  EXPECT_LT(took, due + kTimeoutMs) << "timed out " << took - due << " ticks late";
  EXPECT_GT(link_.messages(), before) << "the lines kept coming meanwhile";
  std::ifstream in(log);
  int asked = 0;
  for (std::string line; std::getline(in, line);) {
    asked += line == "E2 " + std::to_string(kU8);
  }
  EXPECT_EQ(asked, kRetries + 1) << "the request and its retry reached the device";
}

INSTANTIATE_TEST_SUITE_P(Wires, TestDeviceFlood, ::testing::Values(Wire::kFifoPair),
                         [](const auto &) { return "FifoPair"; });

TEST(TestDeviceOptions, BadOptionsEndWithUsage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--fault", "explode,1,0"},
                                        {"--fault", "error,1,0"}, {"--fault", "drop,set:any,0"}, {"--tcp", "70000"},
                                        {"--pipe"}}) {
    DeviceProcess d;
    EXPECT_FALSE(d.Start(TestDeviceProgram(), args));
  }
}

// --help prints the usage on standard output and ends at once with status 0,
// without an error line; the usage says where the debug output goes. A bad
// command line names its fault before the usage, on the error stream.
TEST(TestDeviceOptions, HelpPrintsTheUsageAloneAndFaultsAreNamed) {
  struct Case {
    std::string args;
    int status;
    std::string error;  // the first line on the error stream
  };
  const Case cases[] = {
      {"--help", 0, ""},
      {"--log", 2, "testdevice: an option lacks its value\n"},
      {"--pipe X --bogus", 2, "testdevice: bad option\n"},
      {"--bogus 1", 2, "testdevice: bad option\n"},
  };
  char tmpl[] = "/tmp/qeltdhelpXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto slurp = [](const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const int rc = system(("'" + std::string(TestDeviceProgram()) + "' " + c.args + " >'" + dir + "/out' 2>'" +
                           dir + "/err' </dev/null")
                              .c_str());
    const std::string out = slurp(dir + "/out"), err = slurp(dir + "/err");
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    if (c.status == 0) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(out.rfind("usage: testdevice", 0), 0u) << out;
      EXPECT_NE(out.find("the FIFO pair only"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.error) << err;
      EXPECT_NE(err.find("usage: testdevice"), std::string::npos) << err;
    }
  }
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A test process that ends without stopping its device (halted by a
// sanitizer, crashed) takes the device with it: a device left behind would
// keep the test's output open, and the test run waiting for it.
TEST(DeviceProcessEnd, TheDeviceEndsWithTheProcessThatStartedIt) {
  struct Case {
    const char *name;
    const char *program;
    std::vector<std::string> args;
  };
  const std::string pipe = "TE" + std::to_string(getpid());
  const Case cases[] = {
      {"test device", TestDeviceProgram(), {"--pipe", pipe}},
      {"Lumetra's firmware", LumetraDeviceProgram(), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.program[0] == '\0') continue;
    char tmpl[] = "/tmp/qeltdendXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      // Starts the device and ends at once, without stopping it.
      DeviceProcess device;
      pid_t pid = device.Start(c.program, c.args, dir, {{"XDG_RUNTIME_DIR", dir}}) ? device.pid() : -1;
      _exit(write(fds[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);
    }
    close(fds[1]);
    pid_t device = -1;
    const bool told = read(fds[0], &device, sizeof device) == sizeof device;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(told && device > 0) << "the device started";
    // Gone, or a zombie its new parent has yet to reap.
    auto gone = [device] {
      if (kill(device, 0) != 0) return errno == ESRCH;
      std::ifstream stat("/proc/" + std::to_string(device) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t paren = line.rfind(')');
      return paren != std::string::npos && line.compare(paren, 3, ") Z") == 0;
    };
    bool ended = false;
    for (int i = 0; i < 1000 && !(ended = gone()); i++) {
      usleep(10000);
    }
    EXPECT_TRUE(ended) << "the device outlived the process that started it";
    if (!ended) kill(device, SIGKILL);
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
}

TEST(LumetraDevice, ServesItsParametersOverTheFifoPair) {
  if (LumetraDeviceProgram()[0] == '\0') GTEST_SKIP() << "Lumetra's firmware is not built";
  char tmpl[] = "/tmp/qellumetraXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_TRUE(VPipeSetDirectory((dir + "/qel-virtpipe").c_str()));
  {
    DeviceProcess device;
    ASSERT_TRUE(device.Start(LumetraDeviceProgram(), {}, dir, {{"XDG_RUNTIME_DIR", dir}})) << device.error();
    MasterLink link;
    ASSERT_TRUE(link.Open(Wire::kFifoPair, "Lumetra"));
    auto info = link.SwInfo();
    ASSERT_EQ(info.status, QDPS_OK);
    EXPECT_EQ(info.swInfo.MagicNumber, QDP_SWINFO_MAGIC);
    auto r = link.Get(33);  // the protocol version it reports
    ASSERT_EQ(r.status, QDPS_OK);
    EXPECT_EQ(r.value, Bytes{QDP_PROTOCOL_VERSION});
    link.Close();
    EXPECT_EQ(device.Stop(), 0);
  }
  VPipeSetDirectory(nullptr);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
