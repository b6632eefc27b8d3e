// The core against real devices in child processes: the test device over the
// FIFO pair and TCP, and Lumetra's firmware over the FIFO pair. The test's
// thread stands in for the GUI thread and runs the dispatcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "devicelauncher.h"
#include "parvane/xpcore.h"
#include "parvane/xplinkrules.h"
#include "parvane/xplock.h"
#include "testdevicevalues.h"
#include "timetick.h"

using namespace qeltest;

namespace {

// Collects what the dispatcher delivers, by parameter index.
class Recorder : public CXpObj {
 public:
  explicit Recorder(CXpTree* tree) : CXpObj(tree) {}
  ~Recorder() override { Detach(); }
  void OnValue(CXpRObjItem* item) override {
    uint8_t raw[XpRawSize];
    Tree->GetNode(item->ParamIndex)->GetRawData(raw);
    Values[item->ParamIndex].push_back(Bytes(raw, raw + Tree->GetNode(item->ParamIndex)->GetSize()));
    ValueTicks[item->ParamIndex].push_back(ltmTicks());
    ValuesSinceError[item->ParamIndex]++;
  }
  void OnReadError(CXpRObjItem* item) override {
    ReadErrors[item->ParamIndex]++;
    ValuesSinceError[item->ParamIndex] = 0;
  }
  void OnWriteDone(CXpWObjItem* item) override { WritesDone[item->ParamIndex]++; }
  void OnWriteError(CXpWObjItem* item) override {
    WriteErrors[item->ParamIndex]++;
    WriteFailures[item->ParamIndex].push_back({item->Failure, ltmTicks()});
  }

  std::map<int, std::vector<Bytes>> Values;
  std::map<int, std::vector<lticks_t>> ValueTicks;  // when each was dispatched
  std::map<int, int> ReadErrors, WritesDone, WriteErrors;
  std::map<int, std::vector<std::pair<int, lticks_t>>> WriteFailures;  // why, and when dispatched
  std::map<int, size_t> ValuesSinceError;
};

// Shows values the way a value pane's edit does: a value that is neither the
// first since the parameter was invalidated nor changed leaves the text as it
// is, and a failure shows "-----".
class Pane : public CXpObj {
 public:
  explicit Pane(CXpTree* tree) : CXpObj(tree) {}
  ~Pane() override { Detach(); }
  void OnValue(CXpRObjItem* item) override {
    // Called without the lock, while the tick thread may mark the item
    // changed again.
    CXpLock lock;
    if (!item->Delivered || item->Changed) Shown[item->ParamIndex] = XToUtf8(Tree->GetNode(item->ParamIndex)->GetValueText());
  }
  void OnReadError(CXpRObjItem* item) override {
    Shown[item->ParamIndex] = "-----";
    Failures[item->ParamIndex]++;
  }
  std::map<int, std::string> Shown;
  std::map<int, int> Failures;
};

// Adds a point for every value, as a chart series does.
class Series : public CXpObj {
 public:
  explicit Series(CXpTree* tree) : CXpObj(tree) {}
  ~Series() override { Detach(); }
  void OnValue(CXpRObjItem* item) override { Points[item->ParamIndex]++; }
  std::map<int, int> Points;
};

enum class Wire { kFifoPair, kTcp, kSerial };

// The serial port number the tests give the device's pseudo-terminal.
constexpr const char* kSerialPort = "9";

// The test device in its own process and a core on it, over wire_.
class CoreOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qelxpcoreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    ASSERT_TRUE(TcpSetLogPath((dir_ + "/logfile.dat").c_str()));
    pipe_ = "XpCore" + std::to_string(getpid());
    log_ = dir_ + "/requests.log";
  }
  void TearDown() override {
    recorder_.reset();
    core_.reset();
    EXPECT_EQ(device_.Stop(), 0);
    VPipeSetDirectory(nullptr);
    TcpSetLogPath(nullptr);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // Starts the test device with further options and a core on it. The short
  // reply time-out keeps the cases with dropped or delayed replies quick.
  void Start(std::vector<std::string> _args = {}, int _timeoutMs = 500) {
    StartDevice(std::move(_args));
    if (HasFatalFailure()) return;
    OpenCore(device_.tcpPort(), _timeoutMs);
  }
  // The test device on the pipe pair, a TCP port (0: one the system picks)
  // and a pseudo-terminal.
  void StartDevice(std::vector<std::string> _args = {}, int _tcpPort = 0) {
    args_ = {"--pipe", pipe_, "--tcp", std::to_string(_tcpPort), "--pty", "--log", log_};
    args_.insert(args_.end(), _args.begin(), _args.end());
    ASSERT_TRUE(device_.Start(TestDeviceProgram(), args_, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
    args_[3] = std::to_string(device_.tcpPort());
  }
  // A core on the device's pipe pair, its TCP port or its terminal, whether
  // the device runs yet or not.
  void OpenCore(int _tcpPort, int _timeoutMs) {
    std::string comm = pipe_;
    if (wire_ == Wire::kTcp) {
      comm = "127.0.0.1:" + std::to_string(_tcpPort);
    } else if (wire_ == Wire::kSerial) {
      // The serial port's number reaches the terminal through the setting.
      setenv((std::string("QEL_SERIAL_PORT_") + kSerialPort).c_str(), device_.ptyPath().c_str(), 1);
      comm = kSerialPort;
    }
    core_ = CXpCore::Create(description_, XFromUtf8(comm), _timeoutMs, _timeoutMs, _timeoutMs);
    ASSERT_EQ(core_->GetOpenStatus(), XPO_OK);
    const XpCommKind kinds[] = {XpCommKind::kPipe, XpCommKind::kTcp, XpCommKind::kSerial};
    ASSERT_EQ(core_->GetCommTarget().Kind, kinds[static_cast<int>(wire_)]);
    recorder_ = std::make_unique<Recorder>(core_.get());
  }
  // A port of the loopback that nobody listens on now.
  static int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0) close(fd);
    return ok ? ntohs(a.sin_port) : 0;
  }
  // The device vanishes without a clean end, and comes back on the same pipe
  // pair and port.
  void KillDevice() { device_.Kill(); }
  void RestartDevice() {
    ASSERT_TRUE(device_.Start(TestDeviceProgram(), args_, dir_, {{"XDG_RUNTIME_DIR", dir_}})) << device_.error();
  }
  int Index(const char* path) { return core_->FindIndex(XFromUtf8(path)); }
  void Subscribe(int index, int period = 50, int mode = XPM_CYCLIC) {
    ASSERT_GE(index, 0);
    ASSERT_TRUE(core_->AddReadItem(CXpRObjItem::CreateCyclic(index, mode, period, recorder_.get())));
  }
  void Write(int index, const XpValue& value) {
    auto* item = CXpWObjItem::Create(recorder_.get());
    item->ParamIndex = index;
    item->Value = value;
    item->Type = core_->GetNode(index)->GetType();
    ASSERT_TRUE(core_->AddWriteItem(item));
  }
  // Four parameters at 100 ms, one of which the device refuses in any
  // request that holds it: the block is read one by one, so only that one
  // fails, once a period, and the others get their values; the requests stay
  // near one per parameter and period.
  void ExpectOnlyTheRefusedOneFails(int refused) {
    constexpr long kPeriod = 100;
    const std::vector<uint32_t> codes = {kU8, kS8, kS32};
    std::vector<int> good;
    for (uint32_t code : codes) good.push_back(Index(TestDeviceValues()[code].path));
    {
      CXpLock lock;  // all due at the same pump step: the first request is a block
      for (int index : good) Subscribe(index, kPeriod);
      Subscribe(refused, kPeriod);
    }
    auto goodValues = [&](const std::map<int, size_t>& at) {
      return std::all_of(good.begin(), good.end(),
                         [&](int i) { return recorder_->Values[i].size() >= at.at(i) + (at.at(i) == 0 ? 2 : 10); });
    };
    std::map<int, size_t> none;
    for (int index : good) none[index] = 0;
    ASSERT_TRUE(DispatchUntil([&] { return goodValues(none) && recorder_->ReadErrors[refused] >= 1; }));
    const auto lines = Requests();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("EB ", 0) == 0; }),
              lines.end());
    // Periods are counted in the pump's own ticks: a loaded machine drops
    // ticks, and the wall clock would then allow too many.
    const lticks_t since = ltmTicks();
    const int errors = recorder_->ReadErrors[refused];
    const size_t requests = lines.size();
    std::map<int, size_t> values;
    for (int index : good) values[index] = recorder_->Values[index].size();
    ASSERT_TRUE(DispatchUntil([&] { return goodValues(values); }));
    const long periods = static_cast<long>(ltmTicks() - since) / kPeriod + 2;
    EXPECT_LE(recorder_->ReadErrors[refused] - errors, periods);
    EXPECT_LE(static_cast<long>(Requests().size() - requests), 4 * periods);
    EXPECT_TRUE(recorder_->Values[refused].empty());
    for (size_t i = 0; i < good.size(); i++) {
      EXPECT_EQ(recorder_->ReadErrors[good[i]], 0);
      EXPECT_EQ(recorder_->Values[good[i]].back(), TestDeviceValues()[codes[i]].dft);
    }
  }
  // The test device's description changed by edit, for this test only.
  void EditDescription(const std::function<void(CXNode* root)>& edit) {
    int status = 0;
    auto doc = XLoadFile(TestDeviceDescription(), status);
    ASSERT_TRUE(doc);
    edit(doc->GetRoot());
    description_ = dir_ + "/edited.xml";
    ASSERT_EQ(XSaveFile(description_, *doc), XFILE_OK);
  }
  // Waits without dispatching, as a window busy elsewhere does.
  template <typename F>
  static bool WaitUntil(F cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Dispatches as the window's timer would until the condition holds.
  template <typename F>
  bool DispatchUntil(F cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      core_->DispatchNotifications();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::vector<std::string> Requests() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Wire wire_ = Wire::kFifoPair;
  std::string dir_, pipe_, log_;
  std::vector<std::string> args_;
  std::filesystem::path description_ = TestDeviceDescription();
  DeviceProcess device_;
  std::unique_ptr<CXpCore> core_;
  std::unique_ptr<Recorder> recorder_;
};

class Core : public CoreOnDevice, public ::testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    wire_ = GetParam();
    CoreOnDevice::SetUp();
  }
};

const char* WireName(Wire wire) {
  return wire == Wire::kTcp ? "Tcp" : wire == Wire::kSerial ? "Serial" : "FifoPair";
}

// The value a node takes from the wire bytes (its own decoding).
XpValue ValueOf(CXpCore& core, int index, const Bytes& wire) {
  CXpNode* node = core.GetNode(index);
  XpValue before = node->GetValue();
  node->SetRawData(wire.data(), wire.size());
  node->DecodeRaw();
  XpValue v = node->GetValue();
  Bytes restore(node->GetSize(), 0);
  node->EncodeValue(before, restore.data());
  node->SetRawData(restore.data(), restore.size());
  node->DecodeRaw();
  return v;
}

TEST_P(Core, EveryValueTypeIsReadAndWrittenByteForByte) {
  Start();
  std::vector<std::pair<int, const TestDeviceValue*>> params;
  for (const TestDeviceValue& v : TestDeviceValues()) {
    params.push_back({Index(v.path), &v});
    Subscribe(params.back().first);
  }
  // (Plain names: a lambda may not capture a structured binding in C++20.)
  for (const auto& param : params) {
    const int index = param.first;
    const TestDeviceValue* v = param.second;
    SCOPED_TRACE(v->path);
    ASSERT_TRUE(DispatchUntil([&] { return !recorder_->Values[index].empty(); }));
    EXPECT_EQ(recorder_->Values[index].front(), v->dft);
  }
  XpValue written[64];
  {
    CXpLock lock;
    for (const auto& param : params) written[param.second->code] = ValueOf(*core_, param.first, param.second->other);
  }
  for (const auto& param : params) Write(param.first, written[param.second->code]);
  for (const auto& param : params) {
    const int index = param.first;
    const TestDeviceValue* v = param.second;
    SCOPED_TRACE(v->path);
    ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[index] == 1; }));
    ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values[index].back() == v->other; }));
    EXPECT_EQ(core_->GetNode(index)->GetValue(), written[v->code]);
  }
  EXPECT_TRUE(recorder_->ReadErrors.empty());
  EXPECT_TRUE(recorder_->WriteErrors.empty());
}

// Every item an edit dialog offers for a bool, an 8- and a 16-bit
// enumeration and a dynamic enumeration, written as the dialog does (the
// item's text parsed by the node, then queued as a write), is taken by the
// device: the next read gives its position, or for the dynamic enumeration
// its number.
TEST_P(Core, EveryItemOfEveryEnumerationKindIsWrittenAndReadBack) {
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, Bytes>> items;  // text offered, value read back
  };
  const Case cases[] = {
      {"Param.Choices.Flag", {{"FALSE", {0}}, {"TRUE", {1}}}},
      {"Param.Choices.Color", {{"Red", {0}}, {"Green", {1}}, {"Blue", {2}}}},
      {"Param.Choices.Mode",
       {{"Off", Le<int16_t>(0)}, {"Automatic", Le<int16_t>(1)}, {"Manual", Le<int16_t>(2)}, {"Service", Le<int16_t>(3)}}},
      {"Param.Choices.Level", {{"Low", {10}}, {"Middle", {20}}, {"High", {30}}}},
  };
  Start();
  // The texts the edit dialogs list for a node.
  auto offered = [&](const CXpNode* node) {
    std::vector<std::string> texts;
    if (node->GetType() == XPT_BOOL) {
      for (bool b : {false, true}) texts.push_back(XToUtf8(node->GetBoolText(b)));
      return texts;
    }
    const CXpNode* def = node->GetEnumDef();
    const int64_t last = node->GetType() == XPT_ENUM ? node->GetEnumMax() : def->GetChildCount() - 1;
    for (int64_t i = 0; i <= last; i++) texts.push_back(XToUtf8(node->GetEnumItemText(def, i)));
    return texts;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int index = Index(c.path);
    ASSERT_GE(index, 0);
    CXpNode* node = core_->GetNode(index);
    std::vector<std::string> texts;
    for (const auto& item : c.items) texts.push_back(item.first);
    ASSERT_EQ(offered(node), texts);
    Subscribe(index, 20);
    for (const auto& [text, wire] : c.items) {
      SCOPED_TRACE(text);
      XpValue value;
      ASSERT_TRUE(node->ParseValueText(XFromUtf8(text), value));
      Write(index, value);
      const int writes = recorder_->WritesDone[index] + 1;
      ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[index] == writes || recorder_->WriteErrors[index] > 0; }));
      ASSERT_EQ(recorder_->WriteErrors[index], 0);
      // The read list was invalidated by the write: the value read after it
      // comes as a first value.
      const size_t seen = recorder_->Values[index].size();
      ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values[index].size() > seen + 1; }));
      EXPECT_EQ(recorder_->Values[index].back(), wire);
      EXPECT_EQ(XToUtf8(node->GetValueText()), text);
    }
  }
}

TEST_P(Core, SoftwareInformationGoesFirstAndBeforeTheWriteAfterALinkUp) {
  Start();
  int u8 = Index("Param.Ints.U8");
  Subscribe(u8);
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values[u8].size() >= 2; }));
  Write(u8, XpValue::FromU64(9));
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[u8] == 1; }));
  auto lines = Requests();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "E0");
  auto set = std::find(lines.begin(), lines.end(), "E3 " + std::to_string(kU8));
  ASSERT_NE(set, lines.end());
  EXPECT_EQ(*(set - 1), "E0") << "the link came up since Open";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "E0"), 2);
}

TEST_P(Core, AWriteGoesOutBeforeFurtherReads) {
  Start();
  int u8 = Index("Param.Ints.U8"), s8 = Index("Param.Ints.S8");
  Subscribe(u8, 0);
  Subscribe(s8, 0);
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values[u8].size() >= 3; }));
  size_t queuedAt;
  {
    // Queued between two pump steps: at most the read in flight comes first.
    CXpLock lock;
    Write(s8, XpValue::FromS64(5));
    queuedAt = Requests().size();
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[s8] == 1; }));
  auto lines = Requests();
  auto set = std::find(lines.begin(), lines.end(), "E3 " + std::to_string(kS8));
  ASSERT_NE(set, lines.end());
  EXPECT_LE(static_cast<size_t>(set - lines.begin()), queuedAt + 2);  // + the software information
}

TEST_P(Core, FiftyTwoDueOneByteParametersGiveABlockOf51) {
  Start();
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  {
    CXpLock lock;  // all due at the same pump step
    for (uint32_t i = 0; i < 52; i++) Subscribe(Index(("Param.Bulk.B" + std::to_string(i)).c_str()), 100000);
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values.size() == 52; }));
  auto lines = Requests();
  std::vector<size_t> counts;
  for (const auto& l : lines) {
    if (l.rfind("EB ", 0) == 0) counts.push_back(std::count(l.begin(), l.end(), ' '));
    if (l.rfind("E2 ", 0) == 0) counts.push_back(1);
  }
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts[0], 51u);
  EXPECT_EQ(counts[1], 1u);
  for (uint32_t i = 0; i < 52; i++) {
    int index = Index(("Param.Bulk.B" + std::to_string(i)).c_str());
    EXPECT_EQ(recorder_->Values[index].front(), Bytes{static_cast<uint8_t>(i)});
  }
}

TEST_P(Core, ALongTextWithTheBestScoreGoesAloneAndTheOthersStillGetRead) {
  Start();
  int note = Index("Param.Other.Note"), u8 = Index("Param.Ints.U8"), u16 = Index("Param.Ints.U16");
  {
    CXpLock lock;
    Subscribe(u8, 100000);
    Subscribe(u16, 100000);
    // The long text is the most urgent.
    auto* item = CXpRObjItem::CreateCyclic(note, XPM_CYCLIC, 100000, recorder_.get());
    item->Priority = 100;
    ASSERT_TRUE(core_->AddReadItem(item));
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values.size() == 3; }));
  auto lines = Requests();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "E2 " + std::to_string(kNote)), lines.end());
  EXPECT_EQ(recorder_->Values[note].front(), WireText("A long note", 256));
}

TEST_P(Core, ALongTextThatIsNotTheMostUrgentLeavesTheBlockToTheOthers) {
  Start();
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  int note = Index("Param.Other.Note"), u8 = Index("Param.Ints.U8"), u16 = Index("Param.Ints.U16");
  {
    CXpLock lock;  // equal scores: the order of subscription decides
    Subscribe(u8, 100000);
    Subscribe(u16, 100000);
    Subscribe(note, 100000);
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values.size() == 3; }));
  auto lines = Requests();
  auto block = std::find(lines.begin(), lines.end(), "EB " + std::to_string(kU8) + " " + std::to_string(kU16));
  ASSERT_NE(block, lines.end());
  ASSERT_NE(block + 1, lines.end());
  EXPECT_EQ(*(block + 1), "E2 " + std::to_string(kNote));
  EXPECT_EQ(recorder_->Values[note].front(), WireText("A long note", 256));
}

TEST_P(Core, ATimeOutFailsTheDueItemsAndTheNextReplyRecovers) {
  // Four attempts of one request go unanswered (three resends).
  Start({"--fault", "drop," + std::to_string(kU16) + ",4"}, 80);
  int u16 = Index("Param.Ints.U16");
  Subscribe(u16, 20);
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->ReadErrors[u16] >= 1; }));
  ASSERT_TRUE(DispatchUntil([&] { return !recorder_->Values[u16].empty(); }));
  EXPECT_EQ(recorder_->Values[u16].front(), Le<uint16_t>(1000));
  // The failure came from the four unanswered attempts, the value after them.
  auto lines = Requests();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "E2 " + std::to_string(kU16)), 5);
}

// A block goes unanswered (every attempt: one on the lossless links, four
// on the serial line), so its eight parameters are read one by one, without
// a failure (one of them, or none, was at fault), and two of those reads are
// answered late, one by more than the 100 ms period: once each has its value
// again, the eight are due together and read in one block a period, however
// late each single read came back.
TEST_P(Core, ParametersOfAFailedBlockAreReadTogetherAgainHoweverLateTheirReadsAlone) {
  constexpr long kPeriod = 100;
  const std::vector<uint32_t> codes = {kU8, kS8, kU16, kS16, kU32, kS32, kFlt, kColor};
  const std::string attempts = wire_ == Wire::kSerial ? "4" : "1";
  Start({"--fault", "drop," + std::to_string(kU8) + "," + attempts, "--fault",
         "delay," + std::to_string(kU16) + ",1,150", "--fault", "delay," + std::to_string(kS32) + ",1,5"});
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  std::vector<int> index;
  {
    CXpLock lock;  // all due at the same pump step: the first request is a block
    for (uint32_t code : codes) {
      index.push_back(Index(TestDeviceValues()[code].path));
      Subscribe(index.back(), kPeriod);
    }
  }
  ASSERT_TRUE(DispatchUntil([&] {
    return std::all_of(index.begin(), index.end(), [&](int i) {
      return recorder_->Values[i].size() >= 3;
    });
  }));
  for (int i : index) EXPECT_EQ(recorder_->ReadErrors[i], 0) << i;
  const lticks_t since = ltmTicks();
  const size_t requests = Requests().size();
  ASSERT_TRUE(DispatchUntil([&] { return ltmTicks() - since >= 20 * kPeriod; }));
  const long periods = static_cast<long>(ltmTicks() - since) / kPeriod;
  const std::vector<std::string> lines = Requests();
  std::string asked;
  for (size_t i = requests; i < lines.size(); i++) asked += lines[i] + "\n";
  EXPECT_LE(static_cast<long>(lines.size() - requests), periods + 2) << asked;
  for (size_t i = requests + 1; i < lines.size(); i++) {
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ' '), 8) << lines[i];
  }
}

TEST_P(Core, AnErrorReplyToALoneReadFailsOnlyThatParameter) {
  Start({"--fault", "error," + std::to_string(kNote) + ",0,5"});
  int note = Index("Param.Other.Note"), u8 = Index("Param.Ints.U8");
  Subscribe(note, 20);
  Subscribe(u8, 20);
  // The refused parameter is asked again at its pace; its failure is shown
  // once, as it stays failed.
  const std::string read = "E2 " + std::to_string(kNote);
  ASSERT_TRUE(DispatchUntil([&] {
    const auto lines = Requests();
    return std::count(lines.begin(), lines.end(), read) >= 3 && recorder_->Values[u8].size() >= 3;
  }));
  EXPECT_EQ(recorder_->ReadErrors[note], 1);
  EXPECT_EQ(recorder_->ReadErrors[u8], 0);
  EXPECT_TRUE(recorder_->Values[note].empty());
}

TEST_P(Core, AValueShortOfItsSizeFailsThatParameterAndThePumpGoesOn) {
  Start({"--fault", "short," + std::to_string(kU32) + ",0"});
  int u32 = Index("Param.Ints.U32");
  Subscribe(u32, 20);
  const std::string read = "E2 " + std::to_string(kU32);
  ASSERT_TRUE(DispatchUntil([&] {
    const auto lines = Requests();
    return std::count(lines.begin(), lines.end(), read) >= 3;
  }));
  EXPECT_EQ(recorder_->ReadErrors[u32], 1);
  EXPECT_TRUE(recorder_->Values[u32].empty());
}

TEST_P(Core, ARefusedWriteFailsAndADuplicateReplyCompletesNoOtherWrite) {
  Start({"--fault", "duplicate," + std::to_string(kU8) + ",1"});
  int u8 = Index("Param.Ints.U8"), serial = Index("Param.Other.Serial");
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  {
    CXpLock lock;
    Write(u8, XpValue::FromU64(5));
    Write(u8, XpValue::FromU64(6));
    Write(serial, XpValue::FromU64(1));  // read-only on the device
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[u8] == 2 && recorder_->WriteErrors[serial] == 1; }));
  auto lines = Requests();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "E3 " + std::to_string(kU8)), 2);
  Subscribe(u8);
  ASSERT_TRUE(DispatchUntil([&] { return !recorder_->Values[u8].empty(); }));
  EXPECT_EQ(recorder_->Values[u8].front(), Bytes{6});
}

// Elements that have no wire code: a copy of U8 named as an array element
// whose "Index" names no field of the code (the model composes no code for
// it), a group, and an element of the "Strings" section.
TEST_P(Core, AnElementThatCanNeverBeReadFailsOncePerPeriodAndNeverGoesOnTheWire) {
  EditDescription([](CXNode* root) {
    CXNode* ints = root->FindChild(u"Parameters")->FindChild(u"Param")->FindChild(u"Ints");
    CXNode* odd = ints->FindChild(u"U8")->Clone();
    odd->SetName(u"Odd_1");
    odd->FindAttribute(u"Index")->SetValue(u"7");
    odd->FindAttribute(u"CommCode")->SetValue(u"4000");
    ints->AddChild(odd);
    CXNode* text = ints->FindChild(u"U8")->Clone();
    text->SetName(u"Greeting");
    text->FindAttribute(u"CommCode")->SetValue(u"4001");
    root->FindChild(u"Strings")->AddChild(text);
  });
  Start();
  constexpr int kPeriod = 100;
  const int u8 = Index("Param.Ints.U8");
  const std::vector<int> never = {Index("Param.Ints.Odd_1"), Index("Param.Ints"), Index("Strings.Greeting")};
  for (int index : never) {
    ASSERT_GE(index, 0);
    ASSERT_FALSE(core_->GetNode(index)->HasCommCode());
  }
  {
    CXpLock lock;
    for (int index : never) Subscribe(index, kPeriod);
    Subscribe(u8, kPeriod);
    Write(never[0], XpValue::FromU64(3));
  }
  ASSERT_TRUE(DispatchUntil([&] {
    return std::all_of(never.begin(), never.end(), [&](int i) { return recorder_->ReadErrors[i] >= 1; }) &&
           recorder_->WriteErrors[never[0]] == 1 && recorder_->Values[u8].size() >= 2;
  }));
  // Over ten periods of U8 each fails about once a period, never every tick
  // (periods counted in the pump's ticks).
  const lticks_t since = ltmTicks();
  std::map<int, int> before = recorder_->ReadErrors;
  const size_t values = recorder_->Values[u8].size();
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->Values[u8].size() >= values + 10; }));
  const long elapsed = static_cast<long>(ltmTicks() - since);
  for (int index : never) {
    SCOPED_TRACE(index);
    EXPECT_LE(recorder_->ReadErrors[index] - before[index], elapsed / kPeriod + 2);
    EXPECT_TRUE(recorder_->Values[index].empty());
  }
  for (const std::string& line : Requests()) {
    EXPECT_EQ(line.find("4000"), std::string::npos) << line;
    EXPECT_EQ(line.find("4001"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("E3", 0), std::string::npos) << line;
  }
}

TEST_P(Core, ABlockRefusedByAFaultRuleFailsOnlyItsRefusedParameter) {
  Start({"--fault", "error," + std::to_string(kU16) + ",0," + std::to_string(QDPS_INVALID_PARAM_CODE)});
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  ExpectOnlyTheRefusedOneFails(Index("Param.Ints.U16"));
}

// The device's own answer for an option built out of it: a code it does not
// know refuses the whole block.
TEST_P(Core, ABlockWithACodeTheDeviceDoesNotKnowFailsOnlyThatParameter) {
  EditDescription([](CXNode* root) {
    CXNode* ints = root->FindChild(u"Parameters")->FindChild(u"Param")->FindChild(u"Ints");
    CXNode* gone = ints->FindChild(u"U16")->Clone();
    gone->SetName(u"Option");
    gone->FindAttribute(u"CommCode")->SetValue(u"4000");
    ints->AddChild(gone);
  });
  Start();
  ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
  ExpectOnlyTheRefusedOneFails(Index("Param.Ints.Option"));
}

TEST_P(Core, AVersionMismatchIsRecordedOncePerReply) {
  Start({"--data-version", "3"});
  std::vector<XpWarning> got;
  core_->SetWarningSink([&](const XpWarning& w) { got.push_back(w); });
  ASSERT_TRUE(DispatchUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0].Caption, "Tesk Maintenance");
  EXPECT_EQ(got[0].Text,
            "XML version not matching version on unit\r\n\r\ndata version:     xml: 4 unit: 3\r\nnvdata version: "
            "xml: 2 unit: 2\r\n");
  // The next write brings the second software-information request.
  int u8 = Index("Param.Ints.U8");
  Write(u8, XpValue::FromU64(1));
  ASSERT_TRUE(DispatchUntil([&] { return got.size() == 2; }));
}

TEST_P(Core, MatchingVersionsWarnOfNothing) {
  Start();
  int u8 = Index("Param.Ints.U8");
  Subscribe(u8);
  ASSERT_TRUE(DispatchUntil([&] { return !recorder_->Values[u8].empty(); }));
  EXPECT_TRUE(core_->TakeWarnings().empty());
}

INSTANTIATE_TEST_SUITE_P(Wires, Core, ::testing::Values(Wire::kFifoPair, Wire::kTcp, Wire::kSerial),
                         [](const auto& info) { return WireName(info.param); });

class CoreTcp : public Core {};

// The device drops the connection on the first read, with the default reply
// time-out of 6 s: the read fails at once, not after its retries, and the
// next read goes on the new connection.
TEST_P(CoreTcp, ADroppedConnectionFailsTheReadInFlightAtOnceAndReadsGoOn) {
  Start({"--fault", "disconnect," + std::to_string(kU8) + ",1"}, 0);
  ASSERT_EQ(core_->GetReplyTimeout(), CXpCore::kTcpTimeout);
  int u8 = Index("Param.Ints.U8");
  const lticks_t subscribed = ltmTicks();
  Subscribe(u8, 20);
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->ReadErrors[u8] >= 1; }));
  EXPECT_LT(ltmTicks() - subscribed, 1000u);
  ASSERT_TRUE(DispatchUntil([&] { return !recorder_->Values[u8].empty(); }));
  auto lines = Requests();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "E2 " + std::to_string(kU8)), 2);
  EXPECT_EQ(recorder_->Values[u8].front(), Bytes{7});
}

// Open's software-information request goes out on the connection that
// opening made: each reply comes with the device having seen the request
// once, though a resend would wait for a time-out far beyond the test's
// bound. Each opening races its own connection, so the core opens several
// times.
TEST_P(CoreTcp, TheRequestSentAtEachOpenIsAnsweredWithoutAResend) {
  constexpr int kTimeoutMs = 30000;
  constexpr size_t kOpenings = 20;
  Start({"--data-version", "3"}, kTimeoutMs);
  ASSERT_EQ(core_->GetReplyTimeout(), kTimeoutMs);
  recorder_.reset();
  const XString comm = XFromUtf8("127.0.0.1:" + std::to_string(device_.tcpPort()));
  std::vector<XpWarning> got;
  core_->SetWarningSink([&](const XpWarning& w) { got.push_back(w); });
  for (size_t opening = 1; opening <= kOpenings; ++opening) {
    SCOPED_TRACE(opening);
    if (opening > 1) {
      core_->Close();
      ASSERT_EQ(core_->Open(comm, description_, kTimeoutMs, kTimeoutMs, kTimeoutMs), XPO_OK);
    }
    ASSERT_TRUE(DispatchUntil([&] { return got.size() == opening; }));
    EXPECT_EQ(Requests(), std::vector<std::string>(opening, "E0"));
  }
}

INSTANTIATE_TEST_SUITE_P(Wires, CoreTcp, ::testing::Values(Wire::kTcp), [](const auto&) { return "Tcp"; });

// ---- a device that misbehaves on some parameters

// Eight parameters of a pane from a device that misbehaves on some of them
// (or on none), on the FIFO pair and over TCP, each with Parvane's default
// reply time-out T, in the orders users work in: the pane shown as soon as
// the link is up, shown a while later, or shown before the device starts.
// The parameters the device answers within T show their first value within
// T + 3 s of the pane (or of the device's start), never go T + 3 s without
// one, show no failure from then on and, unless the device answers slower
// than their period, keep at least half the pace a sound device gives them;
// each value comes from its own place in a block. A device slow for every
// request has longer bounds. A parameter the device never answers in time,
// or refuses, shows its failure and no value; one never answered in time is
// asked ever less often and holds the line for a small share of the time;
// the requests stay within twice those of a sound device. A write the device
// drops fails with "no answer" within its patience while the reads go on.
constexpr uint32_t kAnyCode = 0xFFFFFFFFu;

struct Fault {
  const char* Kind;
  uint32_t Code;              // kAnyCode: every request
  const char* Arg = nullptr;  // the rule's argument
  long DelayMs = 0;           // a delay's
  bool WritesOnly = false;    // set:CODE
};

struct MisbehaviourCase {
  const char* Name;
  std::vector<Fault> Faults;
  long Period = 100;
  long SubscribeAfterMs = 0;  // after the link is up
  long DeviceAfterMs = 0;     // the device starts that long after the pane is shown
  long FirstValueWithinMs = 0;  // 0: T + 3 s
  long GapFactor = 1;           // the longest gap between values, in T + 3 s
  bool WritesU8 = false;        // a write of U8 in the window
};

const MisbehaviourCase kMisbehaviours[] = {
    {"Sound", {}},
    // Another code in its place in a block reply: the values behind it
    // cannot be placed. Read alone it is answered.
    {"Mismatch", {{"mismatch", kS16}}},
    // Another code in its place in every reply, also when read alone.
    {"Rename", {{"rename", kS16}}},
    {"Drop", {{"drop", kS16}}},
    {"TwoSilent", {{"drop", kS16}, {"drop", kU32}}, 1000},
    // Answered after 2 s while the device does nothing else: beyond the
    // FIFO pair's time-out, within TCP's.
    {"Delay", {{"delay", kU32, "2000", 2000}}},
    {"RefusedBesideSlow", {{"error", kU16, "5"}, {"delay", kFlt, "300", 300}}},
    // The pane shown some seconds after the link came up: the device had
    // nothing to answer meanwhile.
    {"DropShownLater", {{"drop", kS16}}, 100, 3000},
    {"DelayShownLater", {{"delay", kU32, "2000", 2000}}, 100, 3000},
    // The tool started before its device.
    {"DropDeviceLater", {{"drop", kS16}}, 100, 0, 2000},
    // Slow within TCP's time-out, beyond the FIFO pair's.
    {"SlowBesideRefused", {{"error", kU16, "5"}, {"delay", kS16, "1500", 1500}}},
    // A gateway in front of a slow line: every request takes 5 s, and one
    // parameter is never answered.
    {"SlowDeviceDrop", {{"drop", kS16}, {"delay", kAnyCode, "5000", 5000}}, 1000, 0, 0, 60000, 2},
    // The device drops every write of U8 and answers its reads.
    {"WriteDropped", {{"drop", kU8, nullptr, 0, true}}, 100, 0, 0, 0, 1, true},
};

class CoreMisbehaving : public CoreOnDevice,
                        public ::testing::WithParamInterface<std::tuple<Wire, const MisbehaviourCase*>> {
 protected:
  // Long enough for a silent one's quiet time to grow twice.
  static constexpr lticks_t kWindow = 30000;

  void SetUp() override {
    wire_ = std::get<0>(GetParam());
    CoreOnDevice::SetUp();
  }
  const MisbehaviourCase& Case() const { return *std::get<1>(GetParam()); }
  std::vector<std::string> FaultArgs() const {
    std::vector<std::string> args;
    for (const Fault& f : Case().Faults) {
      std::string code = f.Code == kAnyCode ? "any" : std::to_string(f.Code);
      if (f.WritesOnly) code = "set:" + code;
      std::string rule = std::string(f.Kind) + "," + code + ",0";
      if (f.Arg != nullptr) rule += std::string(",") + f.Arg;
      args.insert(args.end(), {"--fault", rule});
    }
    return args;
  }
  // The device and a core on it with the default time-outs; the core alone
  // when the device starts later.
  void StartFaulty() {
    if (Case().DeviceAfterMs > 0) {
      tcpPort_ = wire_ == Wire::kTcp ? FreeTcpPort() : 0;
      if (wire_ == Wire::kTcp) {
        ASSERT_NE(tcpPort_, 0);
      }
      OpenCore(tcpPort_, 0);
    } else {
      Start(FaultArgs(), 0);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(DispatchUntil([&] { return core_->IsLinkUp(); }));
    }
    timeout_ = core_->GetReplyTimeout();
    for (const Fault& f : Case().Faults) {
      const std::string kind = f.Kind;
      std::vector<uint32_t> codes = {f.Code};
      if (f.Code == kAnyCode) codes = Codes;
      // A device later than T for every request: each is asked as seldom as
      // the device can answer.
      allLate_ = allLate_ || (f.Code == kAnyCode && std::string(f.Kind) == "delay" && f.DelayMs >= timeout_);
      for (uint32_t code : codes) {
        if (f.WritesOnly || IsIn(silent_, code) || IsIn(refused_, code)) continue;  // the first rule decides
        if (kind == "error") {
          refused_.push_back(code);
        } else if (kind == "delay" && f.DelayMs < timeout_) {
          slow_ = true;  // every request it is in takes that long
        } else if (kind != "mismatch") {
          silent_.push_back(code);
        }
      }
    }
  }
  // The pane is shown now, or the device starts now: what the bounds count
  // from. The failures shown before the device was there are its absence's.
  void ShowAndStart(Pane& pane) {
    if (Case().SubscribeAfterMs > 0) {
      const lticks_t up = ltmTicks();
      ASSERT_TRUE(Watch([&] { return ltmTicks() - up >= static_cast<lticks_t>(Case().SubscribeAfterMs); },
                        std::chrono::seconds(30)));
    }
    SubscribeAll(pane);
    from_ = subscribed_;
    if (Case().DeviceAfterMs > 0) {
      ASSERT_TRUE(Watch([&] { return ltmTicks() - subscribed_ >= static_cast<lticks_t>(Case().DeviceAfterMs); },
                        std::chrono::seconds(30)));
      core_->DispatchNotifications();
      errorsBefore_ = recorder_->ReadErrors;
      from_ = ltmTicks();
      StartDevice(FaultArgs(), tcpPort_);
    }
  }
  bool IsIn(const std::vector<uint32_t>& codes, uint32_t code) const {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  void SubscribeAll(Pane& pane) {
    CXpLock lock;  // all due at the same pump step: the first request is a block
    subscribed_ = ltmTicks();
    for (uint32_t code : Codes) {
      index_[code] = Index(TestDeviceValues()[code].path);
      Subscribe(index_[code], static_cast<int>(Case().Period));
      ASSERT_TRUE(core_->AddReadItem(
          CXpRObjItem::CreateCyclic(index_[code], XPM_CYCLIC, static_cast<int>(Case().Period), &pane)));
      if (!IsIn(silent_, code) && !IsIn(refused_, code)) answered_.push_back(code);
    }
  }
  // Every faulty one has shown its failure, every answered one its value.
  bool ToldApart() {
    for (uint32_t code : Codes) {
      const bool faulty = IsIn(silent_, code) || IsIn(refused_, code);
      if (faulty ? Errors(code) == 0 : Values(code) == 0) return false;
    }
    return true;
  }
  // The requests as the device logged them, each with the tick it was seen.
  void PollAsked() {
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(logRead_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t end; (end = chunk.find('\n')) != std::string::npos;) {
      asked_.push_back({ltmTicks(), chunk.substr(0, end)});
      logRead_ += end + 1;
      chunk.erase(0, end + 1);
    }
  }
  template <typename F>
  bool Watch(F cond, std::chrono::milliseconds limit) {
    return DispatchUntil([&] {
      PollAsked();
      return cond();
    }, limit);
  }
  // When the read alone of code was asked, from tick from on.
  std::vector<lticks_t> ReadsAlone(uint32_t code, lticks_t from) const {
    std::vector<lticks_t> at;
    for (const auto& [tick, line] : asked_) {
      if (line == "E2 " + std::to_string(code) && static_cast<int32_t>(tick - from) >= 0) at.push_back(tick);
    }
    return at;
  }
  size_t Values(uint32_t code) { return recorder_->Values[index_[code]].size(); }
  int Errors(uint32_t code) { return recorder_->ReadErrors[index_[code]]; }
  // What the device was asked, each line with when it was seen (from the
  // start the bounds count from), for the messages.
  std::string Asked() const {
    std::string text;
    for (const auto& [tick, line] : asked_) text += std::to_string(static_cast<int32_t>(tick - from_)) + " " + line + "\n";
    return text;
  }

  const std::vector<uint32_t> Codes = {kU8, kS8, kU16, kS16, kU32, kS32, kFlt, kColor};
  std::map<uint32_t, int> index_;
  std::vector<uint32_t> answered_, silent_, refused_;
  bool slow_ = false, allLate_ = false;
  lticks_t timeout_ = 0, subscribed_ = 0, from_ = 0;
  int tcpPort_ = 0;
  std::map<int, int> errorsBefore_;
  std::vector<std::pair<lticks_t, std::string>> asked_;
  size_t logRead_ = 0;
};

TEST_P(CoreMisbehaving, TheAnsweredKeepTheirPaceAndTheFaultyOneShowsItsFailure) {
  StartFaulty();
  ASSERT_FALSE(HasFatalFailure());
  Pane pane(core_.get());
  ShowAndStart(pane);
  ASSERT_FALSE(HasFatalFailure());
  const lticks_t bound = Case().GapFactor * (timeout_ + 3000);  // T + 3 s
  const lticks_t first = Case().FirstValueWithinMs > 0 ? Case().FirstValueWithinMs : timeout_ + 3000;
  ASSERT_TRUE(Watch([&] { return ToldApart(); }, std::chrono::seconds(90)));
  for (uint32_t code : answered_) {
    SCOPED_TRACE(TestDeviceValues()[code].path);
    EXPECT_LE(recorder_->ValueTicks[index_[code]].front() - from_, first) << Asked();
  }
  // Periods are counted in the pump's own ticks and requests as the device
  // counts them: a loaded machine drops ticks, and the wall clock would
  // then allow too many.
  const lticks_t since = ltmTicks();
  const size_t requests = asked_.size();
  std::map<uint32_t, size_t> valuesBefore;
  for (uint32_t code : Codes) valuesBefore[code] = Values(code);
  const int u8 = index_[kU8];
  if (Case().WritesU8) {
    CXpLock lock;
    Write(u8, XpValue::FromU64(9));
  }
  ASSERT_TRUE(Watch([&] { return ltmTicks() - since >= kWindow; }, std::chrono::seconds(120)));
  const lticks_t until = ltmTicks();
  const long periods = static_cast<long>(until - since) / Case().Period;
  const std::string asked = Asked();
  // A sound device is asked one block a period.
  EXPECT_LE(static_cast<long>(asked_.size() - requests), 2 * periods + 3) << asked;
  for (uint32_t code : answered_) {
    SCOPED_TRACE(TestDeviceValues()[code].path);
    const std::vector<lticks_t>& at = recorder_->ValueTicks[index_[code]];
    if (!slow_) {
      EXPECT_GE(2 * static_cast<long>(Values(code) - valuesBefore[code]), periods) << asked;
    }
    EXPECT_EQ(Errors(code), errorsBefore_[index_[code]]) << asked;
    lticks_t last = at.front();
    for (lticks_t tick : at) {
      EXPECT_LE(tick - last, bound) << asked;
      last = tick;
    }
    EXPECT_LE(until - last, bound);
    for (const Bytes& value : recorder_->Values[index_[code]]) EXPECT_EQ(value, TestDeviceValues()[code].dft);
    EXPECT_EQ(pane.Shown[index_[code]], XToUtf8(core_->GetNode(index_[code])->GetValueText()));
  }
  for (uint32_t code : refused_) {
    SCOPED_TRACE(TestDeviceValues()[code].path);
    EXPECT_EQ(Values(code), 0u);
    EXPECT_EQ(pane.Shown[index_[code]], "-----");
  }
  const lticks_t probe = std::min<lticks_t>(timeout_, CXpLinkRules::kWaitMax);
  // A silent one is probed once the link is up: reads alone before (while
  // a device started late is searched for what it answers) are no probes.
  lticks_t up = until;
  for (uint32_t code : answered_) {
    if (static_cast<int32_t>(recorder_->ValueTicks[index_[code]].front() - up) < 0) {
      up = recorder_->ValueTicks[index_[code]].front();
    }
  }
  for (uint32_t code : silent_) {
    SCOPED_TRACE(TestDeviceValues()[code].path);
    EXPECT_EQ(Values(code), valuesBefore[code]);
    EXPECT_EQ(pane.Shown[index_[code]], "-----");
    if (allLate_) continue;
    // Asked ever less often: each pause at least as long as the one before
    // (give or take the time a probe may wait in line), the first of them a
    // quiet time at least.
    const std::vector<lticks_t> at = ReadsAlone(code, answered_.empty() ? subscribed_ : up);
    ASSERT_GE(at.size(), 2u) << asked;
    EXPECT_GE(at[1] - at[0] + probe, CXpLinkRules::kQuietFirst * probe) << asked;
    for (size_t i = 2; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1] + probe, at[i - 1] - at[i - 2]) << asked;
    // and holds the line for a small share of the window.
    const long reads = static_cast<long>(ReadsAlone(code, since).size());
    EXPECT_LE(reads * static_cast<long>(probe), static_cast<long>(kWindow) / 5) << asked;
  }
  if (Case().WritesU8) {
    // Told once, with the reason, as soon as a read after it is answered:
    // the write waits a probe's wait at most, not its whole patience (6 s
    // over TCP), before the reads go on and settle it.
    ASSERT_EQ(recorder_->WriteFailures[u8].size(), 1u);
    EXPECT_EQ(recorder_->WriteFailures[u8][0].first, XPWF_NO_ANSWER);
    EXPECT_LE(recorder_->WriteFailures[u8][0].second - since, CXpLinkRules::kWaitMax + 1000);
  }
}

// A value written while the read of a silent parameter is on its way waits
// for one attempt of it at most (from a device that answers everything else
// at once).
class CoreSilent : public CoreMisbehaving {};

TEST_P(CoreSilent, AWriteWaitsForOneAttemptOfTheSilentOneAtMost) {
  StartFaulty();
  Pane pane(core_.get());
  SubscribeAll(pane);
  ASSERT_TRUE(DispatchUntil([&] { return ToldApart(); }, std::chrono::seconds(90)));
  const std::vector<int> silentAlone = {index_[silent_.front()]};
  ASSERT_TRUE(
      DispatchUntil([&] { return core_->GetRequestIndexes() == silentAlone; }, std::chrono::seconds(60)));
  const int u8 = index_[kU8];
  lticks_t queued;
  {
    CXpLock lock;
    Write(u8, XpValue::FromU64(7));
    queued = ltmTicks();
  }
  ASSERT_TRUE(DispatchUntil([&] { return recorder_->WritesDone[u8] == 1; }));
  // One probe of the silent one at most: it waits a second at most, or T if
  // shorter.
  const lticks_t probe = std::min<lticks_t>(core_->GetReplyTimeout(), CXpLinkRules::kWaitMax);
  EXPECT_LE(ltmTicks() - queued, probe * 3 / 2);
  EXPECT_EQ(recorder_->WriteErrors[u8], 0);
}

std::string MisbehaviourName(
    const ::testing::TestParamInfo<std::tuple<Wire, const MisbehaviourCase*>>& info) {
  return std::string(WireName(std::get<0>(info.param))) + std::get<1>(info.param)->Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreMisbehaving,
                         ::testing::Combine(::testing::Values(Wire::kFifoPair, Wire::kTcp),
                                            ::testing::ValuesIn([] {
                                              std::vector<const MisbehaviourCase*> all;
                                              for (const MisbehaviourCase& c : kMisbehaviours) all.push_back(&c);
                                              return all;
                                            }())),
                         MisbehaviourName);
INSTANTIATE_TEST_SUITE_P(Cases, CoreSilent,
                         ::testing::Combine(::testing::Values(Wire::kFifoPair, Wire::kTcp),
                                            ::testing::ValuesIn(std::vector<const MisbehaviourCase*>{
                                                &kMisbehaviours[2], &kMisbehaviours[3]})),
                         MisbehaviourName);

// ---- a device that goes away and comes back

class CoreOutage : public Core {
 protected:
  static constexpr int kPanePeriod = 100;
  // Far beyond the test: only the link's return reads a series again.
  static constexpr int kSeriesPeriod = 600000;

  // Four fields of a pane and, where given, a chart series of each.
  void SubscribeFields(Pane& pane, Series* series) {
    CXpLock lock;
    for (const char* path : {"Param.Ints.U8", "Param.Ints.U16", "Param.Ints.S32", "Param.Reals.Flt"}) {
      fields_.push_back(Index(path));
      ASSERT_TRUE(core_->AddReadItem(CXpRObjItem::CreateCyclic(fields_.back(), XPM_CYCLIC, kPanePeriod, &pane)));
      if (series != nullptr) {
        ASSERT_TRUE(
            core_->AddReadItem(CXpRObjItem::CreateCyclic(fields_.back(), XPM_CYCLIC, kSeriesPeriod, series)));
      }
    }
  }
  bool AllShow(Pane& pane, bool failed) {
    return std::all_of(fields_.begin(), fields_.end(), [&](int i) {
      if (pane.Shown.count(i) == 0) return false;
      return failed ? pane.Shown[i] == "-----" : pane.Shown[i] == XToUtf8(core_->GetNode(i)->GetValueText());
    });
  }
  // The pane keeps its values while more requests are answered.
  void ExpectTheValuesStay(Pane& pane) {
    const size_t requests = Requests().size();
    ASSERT_TRUE(DispatchUntil([&] { return Requests().size() >= requests + 5; }));
    EXPECT_TRUE(AllShow(pane, false));
  }
  std::vector<int> fields_;
};

// The device vanishes until every field has failed and comes back: every
// field shows its value again and every series gets a new point, without a
// new subscription, long before the series' period.
TEST_P(CoreOutage, EveryFieldAndSeriesRefillsOnceTheDeviceIsBack) {
  Start({}, 100);
  Pane pane(core_.get());
  Series series(core_.get());
  SubscribeFields(pane, &series);
  auto points = [&](int n) {
    return std::all_of(fields_.begin(), fields_.end(), [&](int i) { return series.Points[i] >= n; });
  };
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false) && points(1); }));
  KillDevice();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, true); }));
  EXPECT_TRUE(points(1) && !points(2));
  RestartDevice();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false) && points(2); }));
  ExpectTheValuesStay(pane);
}

// The window is busy while the device goes and comes back: the failures and
// the values read after the return wait in the queues together, and the
// dispatcher, which empties the read-done queue first, shows the older
// failures after the values. The next values, though unchanged, replace them.
TEST_P(CoreOutage, FailuresShownAfterTheValuesThatFollowedThemGiveWayToTheNextValues) {
  Start({}, 100);
  Pane pane(core_.get());
  SubscribeFields(pane, nullptr);
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }));
  KillDevice();
  ASSERT_TRUE(WaitUntil([&] { return core_->GetQueueLength(XPQ_READ_FAILED) >= fields_.size(); }));
  const size_t before = core_->GetQueueLength(XPQ_READ_DONE);
  RestartDevice();
  // No field is read twice in a period: three values per field mean every
  // field has had one since the return.
  ASSERT_TRUE(WaitUntil([&] { return core_->GetQueueLength(XPQ_READ_DONE) >= before + 3 * fields_.size(); }));
  core_->DispatchNotifications();
  EXPECT_TRUE(AllShow(pane, true));
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }));
  ExpectTheValuesStay(pane);
}

// With the links' default reply time-outs, a killed device fails every field
// within 3 s (counted in the pump's ticks): over TCP the closed connection
// fails them at once, and once the device is back after a long absence its
// values are shown within a few seconds, for either transport tries to
// reach it again at least every XPORT_RETRY_MAX_MS.
TEST_P(CoreOutage, AKilledDeviceFailsEveryFieldWithinThreeSecondsWithTheDefaultTimeOuts) {
  Start({}, 0);
  Pane pane(core_.get());
  SubscribeFields(pane, nullptr);
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }));
  KillDevice();
  const lticks_t killed = ltmTicks();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, true); }, std::chrono::seconds(60)));
  EXPECT_LE(ltmTicks() - killed, 3000u);
  // Long enough for the connection attempts to reach their longest pause.
  ASSERT_TRUE(DispatchUntil([&] { return ltmTicks() - killed >= 8000; }, std::chrono::seconds(60)));
  EXPECT_TRUE(AllShow(pane, true));
  // A field shown failed is not failed again, period after period, while
  // the device stays away.
  for (int i : fields_) EXPECT_EQ(pane.Failures[i], 1) << i;
  RestartDevice();
  const lticks_t back = ltmTicks();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }, std::chrono::seconds(60)));
  EXPECT_LE(ltmTicks() - back, XPORT_RETRY_MAX_MS + 1000u);
}

// A device that stops answering while its connection stays open (a gateway
// whose device died): with the default time-outs every field fails within
// max(3 s, T + 1 s), and when it answers again the values come back.
TEST_P(CoreOutage, AStoppedDeviceFailsEveryFieldWithinASecondPastItsTimeOut) {
  Start({}, 0);
  Pane pane(core_.get());
  SubscribeFields(pane, nullptr);
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }));
  ASSERT_EQ(kill(device_.pid(), SIGSTOP), 0);
  const lticks_t stopped = ltmTicks();
  const bool failed = DispatchUntil([&] { return AllShow(pane, true); }, std::chrono::seconds(60));
  const lticks_t took = ltmTicks() - stopped;
  ASSERT_EQ(kill(device_.pid(), SIGCONT), 0);
  ASSERT_TRUE(failed);
  EXPECT_LE(took, std::max<lticks_t>(3000, core_->GetReplyTimeout() + 1000u));
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }, std::chrono::seconds(60)));
  ExpectTheValuesStay(pane);
}

// A parameter the device never answers stays silent while the device goes
// and comes back: the link's return is no answer of its own, so it is
// neither asked nor counted less silent before its quiet time is over.
TEST_P(CoreOutage, ASilentParameterStaysQuietAcrossTheLinksLossAndReturn) {
  Start({"--fault", "drop," + std::to_string(kS16) + ",0"}, 0);
  Pane pane(core_.get());
  SubscribeFields(pane, nullptr);
  const int s16 = Index("Param.Ints.S16");
  ASSERT_TRUE(core_->AddReadItem(CXpRObjItem::CreateCyclic(s16, XPM_CYCLIC, kPanePeriod, &pane)));
  auto silence = [&] {
    CXpLock lock;
    const CXpRComm* list = core_->GetReadList(s16);
    return std::make_pair(list->Silences, list->QuietUntil);
  };
  // Silent twice over: its quiet time outlasts the device's absence.
  ASSERT_TRUE(DispatchUntil([&] { return silence().first >= 2 && AllShow(pane, false); }, std::chrono::seconds(60)));
  const auto before = silence();
  KillDevice();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, true); }, std::chrono::seconds(60)));
  RestartDevice();
  ASSERT_TRUE(DispatchUntil([&] { return AllShow(pane, false); }, std::chrono::seconds(60)));
  ASSERT_GT(static_cast<int32_t>(before.second - ltmTicks()), 0) << "the absence outlasted the quiet time";
  EXPECT_EQ(silence(), before);
  // The device started anew: its log holds what it was asked since.
  const std::vector<std::string> lines = Requests();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "E2 " + std::to_string(kS16)), 0);
  EXPECT_EQ(pane.Shown[s16], "-----");
}

INSTANTIATE_TEST_SUITE_P(Wires, CoreOutage, ::testing::Values(Wire::kFifoPair, Wire::kTcp),
                         [](const auto& info) { return info.param == Wire::kTcp ? "Tcp" : "FifoPair"; });

// ---- opening

class CoreOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qelxpopenXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(VPipeSetDirectory((dir_ + "/qel-virtpipe").c_str()));
    xml_ = dir_ + "/x.xml";
    std::filesystem::copy_file(TestDeviceDescription(), xml_);
    ASSERT_TRUE(device_.Start(TestDeviceProgram(), {"--pipe", "Companion"}, dir_, {{"XDG_RUNTIME_DIR", dir_}}));
  }
  void TearDown() override {
    device_.Stop();
    VPipeSetDirectory(nullptr);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void Companion(const char* text) { std::ofstream(dir_ + "/xConf.xml") << text; }
  std::string dir_, xml_;
  DeviceProcess device_;
};

TEST_F(CoreOpen, TheCompanionFileNamesTheConnection) {
  Companion("<?xml version=\"1.0\"?><Conf><Port><CommPort Value=\"Companion\"/></Port></Conf>");
  auto core = CXpCore::Create(xml_, u"");
  EXPECT_EQ(core->GetOpenStatus(), XPO_OK);
  EXPECT_EQ(core->GetCommTarget().Kind, XpCommKind::kPipe);
  EXPECT_EQ(core->GetReplyTimeout(), CXpCore::kPipeTimeout);
  // A second Open changes nothing.
  EXPECT_EQ(core->Open(u"Other", xml_), XPO_ALREADY_OPEN);
  EXPECT_EQ(core->GetCommTarget().Name, "Companion");
}

TEST_F(CoreOpen, WithoutACommPortTheFirstSerialPortAndWithoutTheFileNone) {
  // Serial port 1 maps to a path that is no serial port.
  setenv("QEL_SERIAL_PORT_1", (dir_ + "/nothing").c_str(), 1);
  Companion("<?xml version=\"1.0\"?><Conf/>");
  {
    auto core = CXpCore::Create(xml_, u"");
    EXPECT_EQ(core->GetOpenStatus(), XPO_COMM_FAILED);
    EXPECT_EQ(core->GetCommTarget().Kind, XpCommKind::kSerial);
    EXPECT_EQ(core->GetCommTarget().Port, 1u);
    EXPECT_FALSE(core->IsConnected());
  }
  unsetenv("QEL_SERIAL_PORT_1");
  std::filesystem::remove(dir_ + "/xConf.xml");
  auto core = CXpCore::Create(xml_, u"");
  EXPECT_EQ(core->GetOpenStatus(), XPO_COMM_FAILED);
  EXPECT_EQ(core->GetCommTarget().Kind, XpCommKind::kNone);
}

TEST_F(CoreOpen, TimeOutsAndFailures) {
  struct Case {
    const char16_t* text;
    int status;
    uint16_t timeout;
  };
  const Case cases[] = {
      {u"Companion", XPO_OK, 250},
      {u"localhost:70000", XPO_COMM_FAILED, 0},
      {u"256", XPO_COMM_FAILED, 0},
      {u"bad/name", XPO_COMM_FAILED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.text));
    auto core = CXpCore::Create(xml_, c.text, 0, 250, 0);
    EXPECT_EQ(core->GetOpenStatus(), c.status);
    if (c.status == XPO_OK) {
      EXPECT_EQ(core->GetReplyTimeout(), c.timeout);
    }
  }
  auto core = CXpCore::Create(dir_ + "/missing.xml", u"Companion");
  EXPECT_NE(core->GetOpenStatus(), XPO_OK);
  EXPECT_FALSE(core->IsConnected());
}

// The request a pump step builds, by the plain rules: the highest score goes
// first, ties to the list collected first, a list of the previous request
// waits; at most 64 entries and 256 bytes of values and codes; a value too
// long for a block goes alone when it is the most urgent and is passed over
// otherwise.
struct DueList {
  int Index;
  int Score;
  uint32_t Size;
  lticks_t Waited = 0;  // since its earliest due time
};
std::vector<int> ExpectedRequest(std::vector<DueList> due, const std::vector<int>& previous) {
  for (DueList& d : due) {
    if (std::find(previous.begin(), previous.end(), d.Index) != previous.end()) d.Score = -1;
  }
  std::vector<int> out;
  uint32_t total = 0;
  while (out.size() < 64) {
    DueList* best = nullptr;
    // Highest score; among equal ones the longest waiting; then the first.
    for (DueList& d : due) {
      if (d.Score < 0) continue;
      if (best == nullptr || d.Score > best->Score || (d.Score == best->Score && d.Waited > best->Waited)) best = &d;
    }
    if (best == nullptr) break;
    best->Score = -1;
    if (best->Size + 4 > 256) {
      if (out.empty()) {
        out.push_back(best->Index);
        break;
      }
      continue;
    }
    total += best->Size + 4;
    if (total > 256) break;
    out.push_back(best->Index);
    if (total >= 256) break;
  }
  return out;
}

TEST(CoreRequest, ScoresTiesTheBoundsAndThePreviousRequestDecideItsContents) {
  // Not connected: the pump never runs, only the test builds requests.
  auto core = CXpCore::Create(TestDeviceDescription(), u"256");
  ASSERT_EQ(core->GetOpenStatus(), XPO_COMM_FAILED);
  Recorder recorder(core.get());
  // The clock stands still while the lock is held, so every score is known:
  // priority, +100 at a list's first score.
  CXpLock lock;
  std::vector<std::pair<std::string, int>> subscriptions;
  for (int i = 0; i < 60; i++) subscriptions.push_back({"Param.Bulk.B" + std::to_string(i), 1 + (i * 37) % 7 * 15});
  subscriptions.insert(subscriptions.begin() + 20, {"Param.Other.Note", 90});  // too long for a block
  subscriptions.insert(subscriptions.begin() + 5, {"Param.Ints.U32", 100});
  subscriptions.push_back({"Param.Ints.U16", 0});  // no priority counts as 1
  std::vector<DueList> due;
  for (const auto& [path, priority] : subscriptions) {
    int index = core->FindIndex(XFromUtf8(path));
    ASSERT_GE(index, 0) << path;
    auto* item = CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 0, &recorder);
    item->Priority = priority;
    ASSERT_TRUE(core->AddReadItem(item));
    due.push_back({index, std::clamp(priority, 1, 100) + 100, static_cast<uint32_t>(core->GetNode(index)->GetSize())});
  }
  std::vector<int> previous;
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    core->BuildReadRequest();
    std::vector<int> expected = ExpectedRequest(due, previous);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(core->GetRequestIndexes(), expected);
    previous = expected;
    // Every due list was scored: the first-score bonus is gone.
    for (DueList& d : due) d.Score -= d.Score > 100 ? 100 : 0;
  }
}

// Lists of equal score that cannot share a request (each a group of
// suspects of its own): the one waiting longest goes first, wherever it
// stands among the read lists, so that lists read one by one cannot keep
// one that waits from the line.
TEST(CoreRequest, EqualScoresGoToTheListWaitingLongest) {
  auto core = CXpCore::Create(TestDeviceDescription(), u"256");
  ASSERT_EQ(core->GetOpenStatus(), XPO_COMM_FAILED);
  Recorder recorder(core.get());
  CXpLock lock;
  // Due 1, 6 and 9 s ago: at priority 1 each scores 1 (a point per 10 s).
  const std::pair<const char*, int> lists[] = {{"Param.Bulk.B0", 1000}, {"Param.Bulk.B1", 6000}, {"Param.Bulk.B2", 9000}};
  std::vector<int> order;
  int group = 1;
  for (const auto& [path, overdue] : lists) {
    const int index = core->FindIndex(XFromUtf8(path));
    ASSERT_GE(index, 0);
    auto* item = CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 100, &recorder);
    ASSERT_TRUE(core->AddReadItem(item));
    item->LastRead = ltmTicks() - 100 - static_cast<lticks_t>(overdue);
    CXpRComm* list = core->GetReadList(index);
    list->First = false;
    list->Suspects = group++;
    order.insert(order.begin(), index);
  }
  for (int index : order) {
    SCOPED_TRACE(index);
    core->BuildReadRequest();
    EXPECT_EQ(core->GetRequestIndexes(), std::vector<int>{index});
    // Read: not due again while the clock stands still.
    for (CXpRObjItem* item : core->GetReadList(index)->GetItems()) item->LastRead = ltmTicks();
  }
}

// The read lists due at now by the rules of the read items, with the score
// each gets: a list is due when one of its items' period has passed since
// that item's last read; its priority is that of the last due item that has
// one; its score grows with the time since the earliest due time of its
// items, faster the higher the priority, +100 at its first score.
std::vector<DueList> DueByTheRules(const CXpTree& tree, lticks_t now) {
  std::vector<DueList> due;
  for (const CXpRComm* list : tree.GetReadLists()) {
    bool isDue = false;
    int priority = 0;
    lticks_t next = now;
    for (const CXpRObjItem* item : list->GetItems()) {
      if (item->Mode == XPM_NEVER) continue;
      const lticks_t at = item->LastRead + static_cast<lticks_t>(item->Period);
      if (static_cast<int32_t>(now - at) >= 0) {
        isDue = true;
        if (item->Priority != 0) priority = item->Priority;
      }
      if (static_cast<int32_t>(next - at) >= 0) next = at;
    }
    if (!isDue) continue;
    const int p = std::clamp(priority, 1, 100);
    const int score = p + static_cast<int>((now - next) / 100) / (101 - p) + (list->First ? 100 : 0);
    due.push_back({list->ParamIndex, std::min(score, 1000000), list->GetWireSize(), now - next});
  }
  return due;
}

// Waits until the core's clock has gone on by at least ms.
void WaitTicks(lticks_t ms) {
  const lticks_t start = ltmTicks();
  while (ltmTicks() - start < ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CoreRequest, RequestsFollowTheRulesWhileDueTimesAndSubscriptionsChange) {
  auto core = CXpCore::Create(TestDeviceDescription(), u"256");
  ASSERT_EQ(core->GetOpenStatus(), XPO_COMM_FAILED);
  constexpr int kGone = INT32_MIN;  // the subscription is withdrawn
  struct Row {
    std::string Path;
    int Priority;
    int DueInMs;  // from the round it is made in; below 0: overdue by as much
    int FromRound = 0;
  };
  std::vector<Row> rows = {
      {"Param.Bulk.B0", 1, -30000},        {"Param.Bulk.B1", 100, -250},
      {"Param.Bulk.B2", 50, -5000},        {"Param.Bulk.B3", 100, 50},  // due after the first wait
      {"Param.Bulk.B4", 1, 100000},        {"Param.Ints.U64", 70, -3000},
      {"Param.Reals.Dbl", 70, -3100},      {"Param.Other.Name", 80, -1000},
      {"Param.Other.Note", 90, -400},      // too long for a block
      {"Param.Ints.U16", 0, -100},         // no priority counts as 1
      {"Param.Bulk.B1", 20, 300},          // a second item in B1's list: its priority once due
      {"Param.Bulk.B50", 100, -10, 4},     {"Param.Bulk.B2", 100, 0, 4},  // joins B2's list later
      {"Param.Ints.U32", 60, 250, 5},
      {"Param.Ints.S32", 100, 100000},     // made due at once later: the most urgent then
  };
  // Enough one-byte lists to fill more than one request.
  for (int i = 5; i < 50; i++) rows.push_back({"Param.Bulk.B" + std::to_string(i), 1 + (i * 37) % 7 * 15, -(i * 97 % 2000)});
  struct Change {
    int Round;
    size_t Row;
    int DueInMs;  // or kGone
  };
  const Change changes[] = {
      {2, 4, -20000}, {3, 1, kGone},  {3, 6, 1000000}, {5, 8, kGone},
      {6, 3, 1000000}, {6, 5, 0},     {7, 11, kGone},  {7, 4, 150},
      {2, 14, -1000},  {8, 14, 100000}, {9, 14, -500},
  };
  std::vector<std::unique_ptr<Recorder>> owners(rows.size());
  std::vector<CXpRObjItem*> items(rows.size(), nullptr);
  // The owner's item is due dueInMs from now: its period is set from its
  // last read.
  auto setDue = [&](size_t row, int dueInMs) {
    const lticks_t since = ltmTicks() - items[row]->LastRead;
    core->SetReadTiming(owners[row].get(), -1, static_cast<int>(since) + dueInMs);
  };
  int built = 0;
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE(round);
    {
      // The clock stands still while the lock is held.
      CXpLock lock;
      for (size_t row = 0; row < rows.size(); row++) {
        if (rows[row].FromRound != round) continue;
        const int index = core->FindIndex(XFromUtf8(rows[row].Path));
        ASSERT_GE(index, 0) << rows[row].Path;
        owners[row] = std::make_unique<Recorder>(core.get());
        // Due at once when added; then due when the row says.
        items[row] = CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 600000, owners[row].get());
        items[row]->Priority = rows[row].Priority;
        ASSERT_TRUE(core->AddReadItem(items[row]));
        setDue(row, rows[row].DueInMs);
      }
      for (const Change& c : changes) {
        if (c.Round != round) continue;
        if (c.DueInMs == kGone) {
          owners[c.Row].reset();
          items[c.Row] = nullptr;
        } else {
          setDue(c.Row, c.DueInMs);
        }
      }
      const std::vector<int> previous = core->GetRequestIndexes();
      const std::vector<int> expected = ExpectedRequest(DueByTheRules(*core, ltmTicks()), previous);
      core->BuildReadRequest();
      EXPECT_EQ(core->GetRequestIndexes(), expected);
      built += expected.empty() ? 0 : 1;
    }
    WaitTicks(120);
  }
  EXPECT_GE(built, 8);
}

TEST(CoreSensor, ReadsLumetraOverTheFifoPair) {
  if (LumetraDeviceProgram()[0] == '\0') GTEST_SKIP() << "Lumetra's firmware is not built";
  char tmpl[] = "/tmp/qelxplumXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_TRUE(VPipeSetDirectory((dir + "/qel-virtpipe").c_str()));
  {
    DeviceProcess device;
    ASSERT_TRUE(device.Start(LumetraDeviceProgram(), {}, dir, {{"XDG_RUNTIME_DIR", dir}})) << device.error();
    auto core = CXpCore::Create(LUMETRA_XML, u"Lumetra");
    ASSERT_EQ(core->GetOpenStatus(), XPO_OK);
    {
      Recorder recorder(core.get());
      int index = core->FindIndex(u"Param.SwInfo.ProtocolVersion");
      ASSERT_GE(index, 0);
      ASSERT_TRUE(core->AddReadItem(CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 50, &recorder)));
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (recorder.Values[index].empty() && std::chrono::steady_clock::now() < deadline) {
        core->DispatchNotifications();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_FALSE(recorder.Values[index].empty());
      EXPECT_EQ(recorder.Values[index].front(), Bytes{QDP_PROTOCOL_VERSION});
    }
    core.reset();
    EXPECT_EQ(device.Stop(), 0);
  }
  VPipeSetDirectory(nullptr);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
