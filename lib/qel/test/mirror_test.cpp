// Parameter mirror: a master engine with the mirror and a device engine
// serving the table fixture, joined by the loopback transport, on the
// manual clock (one millisecond per step).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_tables.h"
#include "loopback.h"
#include "mirror.h"
#include "qel_test_support.h"

namespace {

// Drives a mirror on a master engine against a device engine serving the fixture tables, and
// checks what is requested, stored and reported. Each Step ticks the mirror, runs both engines
// until the line is quiet and advances the clock by one, so gStep counts milliseconds. The device
// handlers log each request in gDeviceLog and spoil the answer as the gFault variables tell them,
// while the mirror's callbacks append to vectors that the tests compare. Logs and fault settings
// are globals because the callbacks get no context pointer; SetUp resets them before each test.
constexpr uint8_t kRetries = 2;
constexpr uint16_t kTimeout = 50;

// Indices default to 0, so Code(FIXTURE_PARAM_ARRAY) names the first element of the array.
uint32_t Code(uint32_t param, uint32_t i0 = 0, uint32_t i1 = 0) { return dtaMakeCode(param, i0, i1, 0); }

// The four value bytes MirrorWrite takes; the low bytes carry a small type.
datavalue_t Value(int32_t v) {
  datavalue_t d;
  d.s32 = v;
  return d;
}

// ---- What the callbacks saw ----

struct WriteCall {
  uint32_t Code;
  uint16_t Status;
  int Callback;  // 1 or 2: which of the two write callbacks
};
struct ProgressCall {
  uint32_t Code;
  uint16_t Status;
  uint32_t Count;
  uint32_t Total;
};
// One call of a list callback. Complete marks the last code of a pass, and Step lets a test
// measure the time between passes.
struct ListCall {
  uint32_t Code;
  uint16_t Status;
  bool Complete;
  int Step;  // when it came
};

std::vector<WriteCall> gWrites;
std::vector<ProgressCall> gProgress;
std::vector<ListCall> gReadCalls;
std::vector<ListCall> gWriteCalls;
// Steps finished since SetUp. It goes up at the end of Step, so a callback in the very first step
// records 0.
int gStep;
bool gAcceptDevice;
QDP_SWINFO gSeenInfo;
// Shrinks this context to one parameter once the read count reaches gShrinkAt.
DATADEF_CTX *gShrinkCtx;
uint32_t gShrinkAt;

void OnWrite1(uint32_t code, uint16_t status) { gWrites.push_back({code, status, 1}); }
void OnWrite2(uint32_t code, uint16_t status) { gWrites.push_back({code, status, 2}); }
bool_t CheckDevice(const QDP_SWINFO *info) {
  // Copied, so that a test can look at the contents after the callback has returned.
  gSeenInfo = *info;
  return gAcceptDevice ? TRUE : FALSE;
}
void OnProgress(uint32_t code, uint16_t status, uint32_t count, uint32_t total) {
  gProgress.push_back({code, status, count, total});
  // A null context switches this off. The cut happens inside the callback, so the mirror meets the
  // smaller table when it looks for its next code.
  if (gShrinkCtx != nullptr && count == gShrinkAt) {
    gShrinkCtx->ParamCount = 1;
  }
}
void OnRead(uint32_t code, uint16_t status, bool_t complete) {
  gReadCalls.push_back({code, status, complete != 0, gStep});
}
void OnListWrite(uint32_t code, uint16_t status, bool_t complete) {
  gWriteCalls.push_back({code, status, complete != 0, gStep});
}

// ---- The device: the engine's own handlers behind a log and a fault switch ----

enum class Fault {
  None,
  Silent,          // no reply at all
  ErrorReply,      // error reply with gFaultStatus
  WrongCode,       // a get reply for another code
  ShortValue,      // a get reply with one value byte
  ErrorStatusZero  // an error reply whose status claims success
};
// One request as the device saw it. Equality is defined so that whole logs can be compared with an
// expected vector.
struct DeviceRq {
  char Kind;  // 'i' software information, 'g' get, 's' set
  uint32_t Code;
  bool operator==(const DeviceRq &o) const { return Kind == o.Kind && Code == o.Code; }
};
std::vector<DeviceRq> gDeviceLog;
Fault gFault;
uint32_t gFaultCode;  // the code the fault applies to; 0xFFFFFFFF: every code
uint16_t gFaultStatus;
// While this is set, the get and set handlers ignore gFault and answer normally.
bool gFaultSWInfo;  // the fault applies to the software-information request

bool Faulty(uint32_t code) {
  return gFault != Fault::None && (gFaultCode == 0xFFFFFFFFu || gFaultCode == code);
}

void DevGetSWInfo(QDPDESC *qdp) {
  // Logged before the fault is looked at, so requests that stay unanswered, and their repeats, are
  // counted as well.
  gDeviceLog.push_back({'i', 0});
  if (gFaultSWInfo && gFault == Fault::Silent) {
    return;
  }
  cmGetSWInfoRq(qdp);
}

void DevGetParam(QDPDESC *qdp, uint32_t code) {
  gDeviceLog.push_back({'g', code});
  // Without a fault the engine's own handler answers, so ordinary replies carry the device's real
  // values; only the faulty ones below are made by hand.
  if (gFaultSWInfo || !Faulty(code)) {
    cmGetParamRq(qdp, code);
    return;
  }
  // The number 1, low byte first. ShortValue sends just the first of these bytes.
  uint8_t value[4] = {1, 0, 0, 0};
  switch (gFault) {
    case Fault::Silent:
      break;
    case Fault::ErrorReply:
      QdpSSendErrorRsp(qdp, QDP_MSGID_GET_PARAM, gFaultStatus);
      break;
    case Fault::WrongCode:
      // Flipping the lowest bit gives a code that differs from the requested one whatever that
      // was.
      QdpSSendGetParamRsp(qdp, code ^ 1u, 4, value);
      break;
    case Fault::ShortValue:
      QdpSSendGetParamRsp(qdp, code, 1, value);
      break;
    case Fault::ErrorStatusZero:
      QdpSSendErrorRsp(qdp, QDP_MSGID_GET_PARAM, 0);
      break;
    // Not reached, since Faulty is false for None; the case is there so that the switch names
    // every enumerator.
    case Fault::None:
      break;
  }
}

void DevSetParam(QDPDESC *qdp, uint32_t code, const uint8_t *value, uint16_t size) {
  gDeviceLog.push_back({'s', code});
  // Silent is the one fault that affects a set request; with the others the write is carried out
  // as usual.
  if (!gFaultSWInfo && Faulty(code) && gFault == Fault::Silent) {
    return;
  }
  cmSetParamRq(qdp, code, value, size);
}

size_t CountKind(char kind) {
  size_t n = 0;
  for (const DeviceRq &rq : gDeviceLog) {
    n += rq.Kind == kind ? 1u : 0u;
  }
  return n;
}

// Holds one complete device and one complete master. The device serves the fixture's gParam, the
// master keeps its copy in mLocal, so a value seen in both has crossed the line.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    gWrites.clear();
    gProgress.clear();
    gReadCalls.clear();
    gWriteCalls.clear();
    gDeviceLog.clear();
    gStep = 0;
    gAcceptDevice = true;
    std::memset(&gSeenInfo, 0, sizeof gSeenInfo);
    gShrinkCtx = nullptr;
    gShrinkAt = 0;
    gFault = Fault::None;
    // With the wildcard as default, a test that sets only gFault spoils the replies for all codes.
    gFaultCode = 0xFFFFFFFFu;
    gFaultStatus = QDPS_DATA_NOT_AVAILABLE;
    gFaultSWInfo = false;
    ASSERT_TRUE(FixtureInitialize(&mDevCtx));
    // The master starts from the defaults, so a test can tell that nothing was stored by comparing
    // mLocal with cdftParam.
    std::memcpy(&mLocal, &cdftParam, sizeof mLocal);
    ASSERT_TRUE(DatadefInitialize(&mMstCtx, &mLocal, &cminParam, &cmaxParam, &cdftParam, FIXTURE_PARAM_COUNT,
                                  cParamDescTable, cDataDescTable, cIndexDescTable));
    ASSERT_TRUE(LoopbackQdpInitialize(&mDev, &mDevCtx, &mMst, &mMstCtx, kRetries, kTimeout));
    // The handlers can be installed only now: LoopbackQdpInitialize clears the whole stack,
    // callbacks included.
    mDev.Qdp.cbGetSWInfoRq = DevGetSWInfo;
    mDev.Qdp.cbGetParamRq = DevGetParam;
    mDev.Qdp.cbSetParamRq = DevSetParam;
    ASSERT_EQ(MirrorInitialize(&mMirror, &mMst.Qdp), &mMirror);
  }

  void TearDown() override {
    // The mirror goes first, while the master engine it is attached to is still initialised.
    MirrorFinalize(&mMirror);
    QdpFinalize(&mMst.Qdp);
    QdpFinalize(&mDev.Qdp);
  }

  // One millisecond: the mirror's step, the line, the device's answer.
  void Step() {
    // A request queued by this tick can travel and be answered within the same step, because
    // LoopbackQdpRun goes on until the line is quiet. Time moves only after that, so a normal
    // exchange uses up next to nothing of the time-out.
    MirrorTick(&mMirror);
    LoopbackQdpRun(&mDev, &mMst);
    LoopbackAdvance(1);
    gStep++;
  }
  void Run(int steps) {
    for (int i = 0; i < steps; i++) {
      Step();
    }
  }
  template <class Pred>
  bool RunUntil(Pred pred, int maxSteps = 5000) {
    // The condition is tested before each step, so one that already holds costs no time, and once
    // more after the last step.
    for (int i = 0; i < maxSteps; i++) {
      if (pred()) {
        return true;
      }
      Step();
    }
    return pred();
  }
  // True in the two states where the mirror rests between jobs, looking for list work that is due.
  bool Idle() {
    stmachine_t s = stmGetState(&mMirror.Stm);
    return s == ST_UPDATE_WRITE || s == ST_UPDATE_READ;
  }
  // ReadAllPending at 0 could also mean that nothing was started, so at least one report is
  // required too. It relies on gProgress being empty when the read-all is requested.
  bool ReadAllDone() { return mMirror.ReadAllPending == 0 && !gProgress.empty(); }

  // Every code of the device's walk, in its order.
  std::vector<uint32_t> WalkCodes() {
    std::vector<uint32_t> codes;
    uint32_t code = 0;
    for (;;) {
      codes.push_back(code);
      uint32_t next = dtaNextCode(&mDevCtx, code, FALSE);
      // dtaNextCode returns the code it was given when there is no further one; that ends the
      // walk.
      if (next == code) {
        return codes;
      }
      code = next;
    }
  }

  DATADEF_CTX mDevCtx;
  DATADEF_CTX mMstCtx;
  tParam mLocal;  // the master's value area
  LOOPBACK_QDP mDev;
  LOOPBACK_QDP mMst;
  MIRRORDESC mMirror;
};

// ---- Read-all ----

TEST_F(MirrorTest, ReadAllReportsEveryCodeOnceCopiesTheDeviceAndEnds) {
  gParam.Scalar = 77;
  gParam.Array[0] = -5;
  gParam.Array[2] = 250;
  gParam.Matrix[1][3] = 99;
  gParam.Mode = 2;  // ordinal: definition 30
  gParam.Gain = -0.5f;
  // Set on the device only; the master's own Local must still hold its default afterwards.
  gParam.Local = 999;

  MirrorReadAll(&mMirror, CheckDevice, OnProgress);
  ASSERT_TRUE(RunUntil([&] { return ReadAllDone(); }));

  std::vector<uint32_t> walk = WalkCodes();
  ASSERT_EQ(walk.size(), FIXTURE_CODE_COUNT);
  ASSERT_EQ(gProgress.size(), FIXTURE_CODE_COUNT);
  for (size_t i = 0; i < gProgress.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gProgress[i].Code, walk[i]);
    EXPECT_EQ(gProgress[i].Status, QDPS_OK);
    // Count starts at 1 and includes the code being reported, so the last report has Count equal
    // to Total.
    EXPECT_EQ(gProgress[i].Count, i + 1);
    EXPECT_EQ(gProgress[i].Total, FIXTURE_CODE_COUNT);
  }
  ASSERT_FALSE(gDeviceLog.empty());
  EXPECT_EQ(gDeviceLog.front().Kind, 'i') << "the device is checked before its values are taken";
  EXPECT_EQ(CountKind('g'), FIXTURE_CODE_COUNT) << "no code is read twice, no local one at all";
  EXPECT_EQ(gSeenInfo.MagicNumber, QDP_SWINFO_MAGIC);

  EXPECT_EQ(mLocal.Scalar, 77);
  EXPECT_EQ(0, std::memcmp(mLocal.Array, gParam.Array, sizeof mLocal.Array));
  EXPECT_EQ(0, std::memcmp(mLocal.Matrix, gParam.Matrix, sizeof mLocal.Matrix));
  EXPECT_EQ(mLocal.Mode, 2) << "the definition on the wire is stored as the ordinal again";
  EXPECT_EQ(mLocal.Gain, -0.5f);
  EXPECT_EQ(mLocal.Local, cdftParam.Local) << "a local parameter stays this program's own";

  // Back in the hub for good: nothing more is read or reported.
  size_t requests = gDeviceLog.size();
  // Four time-outs long, enough for a forgotten repeat or a second read-all to show up in the log.
  Run(200);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(gProgress.size(), FIXTURE_CODE_COUNT);
  EXPECT_EQ(gDeviceLog.size(), requests);
  EXPECT_TRUE(MirrorIsRunning(&mMirror));
}

// One way for the device check to fail. Name becomes part of the test's name, so it may hold only
// letters, digits and underscores; Status is what the single report must carry.
struct SWInfoCase {
  const char *Name;
  bool Accept;
  bool Silent;
  uint16_t Status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SWInfoCase &_case, std::ostream *_os) { *_os << _case.Name; }

class MirrorSWInfoTest : public MirrorTest, public ::testing::WithParamInterface<SWInfoCase> {};

// A device that is refused by the check, or does not answer, has none of
// its values taken, and the read-all ends with that status.
TEST_P(MirrorSWInfoTest, RejectedOrSilentDeviceEndsTheReadAll) {
  const SWInfoCase &c = GetParam();
  gAcceptDevice = c.Accept;
  // In the rejected case the fault is None, so the real answer arrives and it is CheckDevice that
  // turns the device down. In the silent case no answer comes and CheckDevice is not needed.
  gFaultSWInfo = true;
  gFault = c.Silent ? Fault::Silent : Fault::None;
  // The list is filled only to show that the failure empties it. A read-all is served before the
  // lists, so OnRead must not be called at all.
  MirrorSetReadList(&mMirror, 0, OnRead, 1000);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  gParam.Scalar = 1;

  MirrorReadAll(&mMirror, CheckDevice, OnProgress);
  ASSERT_TRUE(RunUntil([&] { return ReadAllDone(); }));
  Run(100);

  ASSERT_EQ(gProgress.size(), 1u);
  EXPECT_EQ(gProgress[0].Status, c.Status);
  EXPECT_EQ(gProgress[0].Count, 0u) << "no parameter was read";
  EXPECT_EQ(gProgress[0].Total, FIXTURE_CODE_COUNT);
  // A silent device sees the first request and two repeats, 3 in all; a rejected one has answered
  // and is asked once.
  EXPECT_EQ(CountKind('i'), c.Silent ? kRetries + 1u : 1u);
  EXPECT_EQ(CountKind('g'), 0u);
  EXPECT_EQ(mLocal.Scalar, cdftParam.Scalar);
  EXPECT_EQ(mMirror.ReadList.Count, 0) << "a failed read-all restarts the mirror";
  EXPECT_TRUE(gReadCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorSWInfoTest,
                         ::testing::Values(SWInfoCase{"Rejected", false, false, QDPS_INVALID_DEVICE},
                                           SWInfoCase{"Silent", true, true, QDPS_TIMEOUT}),
                         [](const ::testing::TestParamInfo<SWInfoCase> &i) {
                           return std::string(i.param.Name);
                         });

TEST_F(MirrorTest, DeviceErrorStopsTheReadAllAndEmptiesTheLists) {
  const uint32_t failing = Code(FIXTURE_PARAM_ARRAY, 1);  // the third code of the walk
  gFault = Fault::ErrorReply;
  gFaultCode = failing;
  gFaultStatus = QDPS_DATA_NOT_AVAILABLE;
  MirrorSetReadList(&mMirror, 0, OnRead, 100);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  MirrorSetWriteList(&mMirror, 0, OnListWrite, 100);
  ASSERT_TRUE(MirrorAddWriteCode(&mMirror, 0, Code(FIXTURE_PARAM_GAIN)));

  // Without a check callback the software information is still requested, but no one can refuse
  // the device.
  MirrorReadAll(&mMirror, nullptr, OnProgress);
  // The first report proves that the read-all is under way, so the write below arrives in the
  // middle of it.
  ASSERT_TRUE(RunUntil([&] { return !gProgress.empty(); }));
  // A write given while the read-all runs waits behind it, and is dropped
  // by the restart: its caller is told.
  datavalue_t v = Value(9);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &v, OnWrite1);
  ASSERT_TRUE(RunUntil([&] { return ReadAllDone(); }));
  size_t requests = gDeviceLog.size();
  // Five list periods: if the restart had kept either list, its requests would appear in the log
  // by now.
  Run(500);

  ASSERT_EQ(gProgress.size(), 3u);
  EXPECT_EQ(gProgress.back().Code, failing);
  EXPECT_EQ(gProgress.back().Status, QDPS_DATA_NOT_AVAILABLE);
  // The failing code is counted: the scalar, array element 0 and array element 1 make 3.
  EXPECT_EQ(gProgress.back().Count, 3u);
  EXPECT_EQ(mMirror.ReadList.Count, 0);
  EXPECT_EQ(mMirror.WriteList.Count, 0);
  ASSERT_EQ(gWrites.size(), 1u);
  EXPECT_EQ(gWrites[0].Status, QDPS_SYSTEM_BUSY);
  EXPECT_TRUE(MirrorWriteReady(&mMirror));
  EXPECT_EQ(gDeviceLog.size(), requests) << "nothing is sent after the restart";
  EXPECT_EQ(CountKind('s'), 0u);
  EXPECT_TRUE(gReadCalls.empty());
  EXPECT_TRUE(gWriteCalls.empty());
  EXPECT_TRUE(Idle());
}

// A walk that leaves the local tables is told once and ends the read-all,
// instead of repeating its report every tick.
TEST_F(MirrorTest, WalkLeavingTheTablesIsReportedOnceAndEnds) {
  // Only the master's tables shrink. The second report is for array element 0; with ParamCount cut
  // to 1 just the scalar remains, so the walk stands on a parameter that no longer exists.
  gShrinkCtx = &mMstCtx;
  gShrinkAt = 2;
  MirrorReadAll(&mMirror, nullptr, OnProgress);
  ASSERT_TRUE(RunUntil([&] { return ReadAllDone(); }));
  Run(200);
  mMstCtx.ParamCount = FIXTURE_PARAM_COUNT;
  ASSERT_EQ(gProgress.size(), 3u);
  EXPECT_EQ(gProgress[2].Status, QDPS_INTERNAL_ERROR);
  // The closing report belongs to no code that was read, so Count stays at 2, matching the two get
  // requests.
  EXPECT_EQ(gProgress[2].Count, 2u);
  EXPECT_EQ(CountKind('g'), 2u);
  EXPECT_TRUE(Idle());
}

TEST_F(MirrorTest, ReadAllStartsBehindALocalFirstParameter) {
  // Tables whose parameter 0 is local: the walk and the total leave it out,
  // so it must not be read either.
  static PARAM_DESC_ITEM desc[FIXTURE_PARAM_COUNT];
  // A copy is changed so that the shared table stays as it is for the other tests. It is static
  // because the context keeps only a pointer to it. The device goes on using the original table.
  std::memcpy(desc, cParamDescTable, sizeof desc);
  desc[0].Option = DATAOPTION_LOCAL;
  mMstCtx.ptrcParamDescTable = desc;
  MirrorReadAll(&mMirror, nullptr, OnProgress);
  ASSERT_TRUE(RunUntil([&] { return ReadAllDone(); }));
  // The scalar is a single code, so leaving it out shortens the walk by one and array element 0
  // comes first.
  ASSERT_EQ(gProgress.size(), FIXTURE_CODE_COUNT - 1u);
  EXPECT_EQ(gProgress.front().Code, Code(FIXTURE_PARAM_ARRAY));
  for (const DeviceRq &rq : gDeviceLog) {
    EXPECT_NE(rq, (DeviceRq{'g', Code(FIXTURE_PARAM_SCALAR)}));
  }
  EXPECT_EQ(gProgress.back().Status, QDPS_OK);
}

// ---- Single writes ----

TEST_F(MirrorTest, SingleWritesAndTheirStatuses) {
  // Sent tells whether the request must reach the device: a code missing from the local tables is
  // reported without one.
  struct Case {
    const char *Name;
    uint32_t Code;
    int32_t Value;
    uint16_t Status;
    bool Sent;
  };
  // The order matters for the final checks: 99 is written to the scalar first, and the refused 250
  // comes later and must not disturb it.
  const Case cases[] = {
      {"in range", Code(FIXTURE_PARAM_SCALAR), 99, QDPS_OK, true},
      {"array element", Code(FIXTURE_PARAM_ARRAY, 2), -300, QDPS_OK, true},
      {"enum by its definition", Code(FIXTURE_PARAM_MODE), 30, QDPS_OK, true},
      {"refused by the device", Code(FIXTURE_PARAM_SCALAR), 250, QDPS_VALUE_OUT_OF_RANGE, true},
      {"bad index on the device", Code(FIXTURE_PARAM_ARRAY, 5), 1, QDPS_INVALID_PARAM_INDEX0, true},
      {"not in the local tables", Code(9), 1, QDPS_INTERNAL_ERROR, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    gWrites.clear();
    gDeviceLog.clear();
    ASSERT_TRUE(MirrorWriteReady(&mMirror));
    datavalue_t v = Value(c.Value);
    MirrorWrite(&mMirror, c.Code, &v, OnWrite1);
    // The single write slot is taken from the call until the callback has reported the result.
    EXPECT_FALSE(MirrorWriteReady(&mMirror));
    ASSERT_TRUE(RunUntil([&] { return !gWrites.empty(); }));
    EXPECT_TRUE(MirrorWriteReady(&mMirror));
    ASSERT_EQ(gWrites.size(), 1u);
    EXPECT_EQ(gWrites[0].Code, c.Code);
    EXPECT_EQ(gWrites[0].Status, c.Status);
    EXPECT_EQ(CountKind('s'), c.Sent ? 1u : 0u);
  }
  EXPECT_EQ(gParam.Scalar, 99);
  EXPECT_EQ(gParam.Array[2], -300);
  // The value 30 was written as a definition; the device stores its ordinal, 2.
  EXPECT_EQ(gParam.Mode, 2);
}

// Once a write has been sent it keeps the slot until its answer or time-out. A second write is
// refused through its own callback before MirrorWrite returns, and the first still gets its own
// result.
TEST_F(MirrorTest, WriteInFlightIsNotReplaced) {
  datavalue_t first = Value(11);
  datavalue_t second = Value(22);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &first, OnWrite1);
  mDev.Port.Hold = TRUE;  // the device's reply stays on its side for now
  ASSERT_TRUE(RunUntil([&] { return stmGetState(&mMirror.Stm) == ST_WRITE_RSP; }));
  // Far below the 50 ms time-out, so the request is not repeated and the set count at the end
  // stays 1.
  Run(5);

  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &second, OnWrite2);
  ASSERT_EQ(gWrites.size(), 1u) << "the refused write is told at once";
  EXPECT_EQ(gWrites[0].Callback, 2);
  EXPECT_EQ(gWrites[0].Status, QDPS_SYSTEM_BUSY);

  mDev.Port.Hold = FALSE;
  ASSERT_TRUE(RunUntil([&] { return gWrites.size() == 2u; }));
  Run(50);
  ASSERT_EQ(gWrites.size(), 2u);
  EXPECT_EQ(gWrites[1].Callback, 1);
  EXPECT_EQ(gWrites[1].Status, QDPS_OK);
  EXPECT_EQ(gParam.Scalar, 11);
  EXPECT_EQ(CountKind('s'), 1u);
}

// Both calls come before any step, so nothing has been sent. The second write takes over the slot,
// and the callback of the first is not called, unlike that of a refused write, which is.
TEST_F(MirrorTest, WriteNotYetSentIsReplaced) {
  datavalue_t first = Value(11);
  datavalue_t second = Value(22);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &first, OnWrite1);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &second, OnWrite2);
  ASSERT_TRUE(RunUntil([&] { return !gWrites.empty(); }));
  Run(50);
  ASSERT_EQ(gWrites.size(), 1u);
  EXPECT_EQ(gWrites[0].Callback, 2);
  EXPECT_EQ(gWrites[0].Status, QDPS_OK);
  EXPECT_EQ(gParam.Scalar, 22);
  EXPECT_EQ(CountKind('s'), 1u);
}

// A write without an answer is sent three times before it is given up, and the mirror has to be
// usable afterwards.
TEST_F(MirrorTest, UnansweredWriteIsResentThenTimesOut) {
  gFault = Fault::Silent;
  datavalue_t v = Value(3);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &v, OnWrite1);
  ASSERT_TRUE(RunUntil([&] { return !gWrites.empty(); }));
  EXPECT_EQ(gWrites[0].Status, QDPS_TIMEOUT);
  EXPECT_EQ(CountKind('s'), kRetries + 1u);
  EXPECT_GE(gStep, (kRetries + 1) * kTimeout) << "each attempt waits the full time-out";
  // Three attempts of 50 ms make 150; the extra 20 steps leave room for the mirror's own state
  // changes.
  EXPECT_LT(gStep, (kRetries + 1) * kTimeout + 20);
  EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);

  // The mirror goes on with the next job once the device answers again.
  gFault = Fault::None;
  gWrites.clear();
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &v, OnWrite1);
  ASSERT_TRUE(RunUntil([&] { return !gWrites.empty(); }));
  EXPECT_EQ(gWrites[0].Status, QDPS_OK);
  EXPECT_EQ(gParam.Scalar, 3);
}

// ---- Update lists ----

TEST_F(MirrorTest, WriteListPassesOncePerPeriodAndCompletesOnItsLastCode) {
  // A write list holds codes only; the values are taken from the master's own area, so they are
  // set here.
  mLocal.Scalar = 42;
  mLocal.Array[2] = -250;
  mLocal.Mode = 0;  // ordinal: it must reach the device as definition 10
  mLocal.Gain = 0.25f;
  const uint32_t codes[] = {Code(FIXTURE_PARAM_SCALAR), Code(FIXTURE_PARAM_ARRAY, 2),
                            Code(FIXTURE_PARAM_MODE), Code(FIXTURE_PARAM_GAIN)};
  MirrorSetWriteList(&mMirror, 0, OnListWrite, 1000);
  for (uint32_t c : codes) {
    ASSERT_TRUE(MirrorAddWriteCode(&mMirror, 0, c));
  }
  Run(2500);

  // Passes start near steps 0, 1000 and 2000, each with four calls.
  ASSERT_EQ(gWriteCalls.size(), 12u) << "three passes in 2.5 periods";
  for (size_t i = 0; i < gWriteCalls.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gWriteCalls[i].Code, codes[i % 4]);
    EXPECT_EQ(gWriteCalls[i].Status, QDPS_OK);
    EXPECT_EQ(gWriteCalls[i].Complete, i % 4 == 3);
  }
  // Call 4 is the first of the second pass, so it has to fall between steps 1000 and 1049.
  EXPECT_LT(gWriteCalls[4].Step - 1000, 50);
  EXPECT_GE(gWriteCalls[4].Step, 1000) << "the second pass waits for its period";
  EXPECT_GE(gWriteCalls[8].Step, 2000);
  EXPECT_EQ(CountKind('s'), 12u);
  EXPECT_EQ(gParam.Scalar, 42);
  EXPECT_EQ(gParam.Array[2], -250);
  EXPECT_EQ(gParam.Mode, 0);
  EXPECT_EQ(gParam.Gain, 0.25f);
}

// A local code in a read list is reported as read although the device is not asked. It stands
// first here, so Complete has to wait for the scalar after it.
TEST_F(MirrorTest, ReadListReportsALocalCodeWithoutARequest) {
  gParam.Scalar = 88;
  gParam.Local = 999;
  MirrorSetReadList(&mMirror, 0, OnRead, 500);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_LOCAL)));
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  Run(700);

  // Two passes, near steps 0 and 500, with two codes each.
  ASSERT_EQ(gReadCalls.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gReadCalls[i].Code, i % 2 == 0 ? Code(FIXTURE_PARAM_LOCAL) : Code(FIXTURE_PARAM_SCALAR));
    EXPECT_EQ(gReadCalls[i].Status, QDPS_OK);
    EXPECT_EQ(gReadCalls[i].Complete, i % 2 == 1);
  }
  EXPECT_EQ(gDeviceLog,
            (std::vector<DeviceRq>{{'g', Code(FIXTURE_PARAM_SCALAR)}, {'g', Code(FIXTURE_PARAM_SCALAR)}}));
  EXPECT_EQ(mLocal.Scalar, 88);
  EXPECT_EQ(mLocal.Local, cdftParam.Local);
}

// Parameter 12 is in neither side's tables. It is the last code of the write list and the only one
// of the read list, so the failing entry itself has to carry Complete, or the pass would never be
// seen to end.
TEST_F(MirrorTest, ListCodesTheTablesLackAreReportedAndThePassStillCompletes) {
  MirrorSetWriteList(&mMirror, 0, OnListWrite, 300);
  ASSERT_TRUE(MirrorAddWriteCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  ASSERT_TRUE(MirrorAddWriteCode(&mMirror, 0, Code(12)));
  MirrorSetReadList(&mMirror, 0, OnRead, 300);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(12)));
  Run(400);

  ASSERT_EQ(gWriteCalls.size(), 4u);
  EXPECT_EQ(gWriteCalls[1].Code, Code(12));
  EXPECT_EQ(gWriteCalls[1].Status, QDPS_INTERNAL_ERROR);
  EXPECT_TRUE(gWriteCalls[1].Complete);
  EXPECT_GE(gWriteCalls[2].Step, 300) << "the list waits for its period after the pass";
  ASSERT_EQ(gReadCalls.size(), 2u);
  EXPECT_EQ(gReadCalls[0].Status, QDPS_INTERNAL_ERROR);
  EXPECT_TRUE(gReadCalls[0].Complete);
  // Only the scalar is sent, once in each of the two passes.
  EXPECT_EQ(CountKind('s'), 2u);
  EXPECT_EQ(CountKind('g'), 0u);
}

// A list without codes causes neither requests nor callbacks, even when its period is 0 and it is
// due all the time.
TEST_F(MirrorTest, EmptyListsAreNeverServed) {
  MirrorSetWriteList(&mMirror, 0, OnListWrite, 10);
  MirrorSetReadList(&mMirror, 0, OnRead, 0);
  Run(200);
  EXPECT_TRUE(gDeviceLog.empty());
  EXPECT_TRUE(gWriteCalls.empty());
  EXPECT_TRUE(gReadCalls.empty());
}

// A full list is an ordinary refusal and just returns FALSE, while a list number other than 0 also
// raises an assertion, which the recorder counts. The same code fills all the entries, so
// duplicates are accepted.
TEST_F(MirrorTest, ListsHoldSixteenCodesAndOnlyListZeroExists) {
  qeltest::AssertRecorder asserts;
  MirrorSetReadList(&mMirror, 0, OnRead, 100);
  for (unsigned i = 0; i < MIRROR_LIST_MAX; i++) {
    EXPECT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  }
  EXPECT_FALSE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_FALSE(MirrorAddWriteCode(&mMirror, 1, Code(FIXTURE_PARAM_SCALAR)));
  EXPECT_EQ(mMirror.WriteList.Count, 0);
  EXPECT_EQ(asserts.Count(), 1u);
}

// Each kind of bad reply must give its own status and leave the master's value at the default. The
// list keeps running throughout, so the last part also shows that earlier failures do not stop it.
TEST_F(MirrorTest, FaultyRepliesAreNotStored) {
  struct Case {
    const char *Name;
    Fault F;
    uint16_t Status;
  };
  const Case cases[] = {
      // Not the answer to the request: the engine waits on for it.
      {"reply for another code", Fault::WrongCode, QDPS_TIMEOUT},
      {"value shorter than its type", Fault::ShortValue, QDPS_INVALID_MSG_DATA},
      {"error reply claiming success", Fault::ErrorStatusZero, QDPS_INVALID_MSG_DATA},
      {"device error", Fault::ErrorReply, QDPS_DATA_NOT_AVAILABLE},
  };
  const uint32_t code = Code(FIXTURE_PARAM_ARRAY, 1);
  gParam.Array[1] = 150;
  // A short period, so the next pass follows soon after each change of fault.
  MirrorSetReadList(&mMirror, 0, OnRead, 10);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, code));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    gFault = c.F;
    // Emptied after the fault is switched, so that the call waited for below is one made under the
    // new fault.
    gReadCalls.clear();
    ASSERT_TRUE(RunUntil([&] { return !gReadCalls.empty(); }));
    EXPECT_EQ(gReadCalls[0].Status, c.Status);
    EXPECT_EQ(mLocal.Array[1], cdftParam.Array[1]);
  }
  // The list goes on with its next pass and takes the value once the device
  // answers properly.
  gFault = Fault::None;
  gReadCalls.clear();
  ASSERT_TRUE(RunUntil([&] { return !gReadCalls.empty(); }));
  EXPECT_EQ(gReadCalls[0].Status, QDPS_OK);
  EXPECT_EQ(mLocal.Array[1], 150);
}

// What the save hook returns for each value. SetUp does not reset it, so every case sets it before
// waiting for a call.
PARAM_ERROR gSaveResult;
PARAM_ERROR RefuseSave(paramcode_t, datavalue_t *, void *) { return gSaveResult; }

// A value that the local save refuses is reported as a refused set request
// would be; a save queued for a store has been accepted.
TEST_F(MirrorTest, LocalSaveResultBecomesTheStatus) {
  struct Case {
    PARAM_ERROR Result;
    uint16_t Status;
  };
  const Case cases[] = {
      {PERR_READONLY, QDPS_ACCESS_DENIED},
      {PERR_BUSY, QDPS_SYSTEM_BUSY},
      {PERR_VALUE_OVERRANGE, QDPS_VALUE_OUT_OF_RANGE},
      {PERR_WAITFORSAVE, QDPS_OK},
  };
  // Installed on the master's context only: the device answers each read normally, and the status
  // reported comes from storing the value locally.
  dtaSetMethodSaveParamBefore(&mMstCtx, RefuseSave, nullptr);
  MirrorSetReadList(&mMirror, 0, OnRead, 10);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_SCALAR)));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Result);
    gSaveResult = c.Result;
    gReadCalls.clear();
    ASSERT_TRUE(RunUntil([&] { return !gReadCalls.empty(); }));
    EXPECT_EQ(gReadCalls[0].Status, c.Status);
  }
}

// ---- Order of the jobs ----

TEST_F(MirrorTest, SingleWriteThenReadAllThenWriteListThenReadList) {
  // The jobs are requested in the reverse of the order in which they must be served, so the log
  // cannot come out right just by following the calls. The long period keeps a second pass of
  // either list out of it.
  MirrorSetWriteList(&mMirror, 0, OnListWrite, 5000);
  ASSERT_TRUE(MirrorAddWriteCode(&mMirror, 0, Code(FIXTURE_PARAM_GAIN)));
  MirrorSetReadList(&mMirror, 0, OnRead, 5000);
  ASSERT_TRUE(MirrorAddReadCode(&mMirror, 0, Code(FIXTURE_PARAM_MODE)));
  MirrorReadAll(&mMirror, nullptr, OnProgress);
  datavalue_t v = Value(1);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_MATRIX, 1, 1), &v, OnWrite1);
  // The read list is served last, so its first callback means that the other jobs are finished.
  ASSERT_TRUE(RunUntil([&] { return !gReadCalls.empty(); }));

  // The single write, then the software information and the whole walk of the read-all, then one
  // code from each list.
  std::vector<DeviceRq> expected = {{'s', Code(FIXTURE_PARAM_MATRIX, 1, 1)}, {'i', 0}};
  for (uint32_t c : WalkCodes()) {
    expected.push_back({'g', c});
  }
  expected.push_back({'s', Code(FIXTURE_PARAM_GAIN)});
  expected.push_back({'g', Code(FIXTURE_PARAM_MODE)});
  EXPECT_EQ(gDeviceLog, expected);
}

// ---- Life cycle ----

TEST_F(MirrorTest, FinalizeStopsTheMirrorItIsGiven) {
  static MIRRORDESC other;
  // A second mirror on the same engine takes over both gpMirror and the engine's Mirror pointer
  // from the fixture's.
  ASSERT_EQ(MirrorInitialize(&other, &mMst.Qdp), &other);
  EXPECT_EQ(gpMirror, &other);
  EXPECT_EQ(mMst.Qdp.Mirror, &other);
  // The mirror counts as running once its state machine has been ticked.
  MirrorTick(&other);
  EXPECT_TRUE(MirrorIsRunning(&other));
  MirrorFinalize(&other);
  EXPECT_FALSE(MirrorIsRunning(&other));
  EXPECT_EQ(mMst.Qdp.Mirror, nullptr) << "a late reply must not reach a finalised mirror";

  ASSERT_EQ(MirrorInitializeGlobal(&mMst.Qdp), &gMirror);
  EXPECT_EQ(gpMirror, &gMirror);
  MirrorFinalize(&gMirror);
  EXPECT_FALSE(MirrorIsRunning(&gMirror));
}

// While the mirror is stopped, a write is accepted but just waits, with no request and no
// callback. The restart does not send it later; it drops it and reports it as busy.
TEST_F(MirrorTest, AbortAndRestart) {
  MirrorAbort(&mMirror);
  Step();
  EXPECT_FALSE(MirrorIsRunning(&mMirror));
  datavalue_t v = Value(5);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &v, OnWrite1);
  Run(20);
  EXPECT_TRUE(gDeviceLog.empty()) << "a stopped mirror sends nothing";
  MirrorRestart(&mMirror);
  Step();
  EXPECT_TRUE(MirrorIsRunning(&mMirror));
  ASSERT_EQ(gWrites.size(), 1u) << "the restart drops the waiting write and says so";
  EXPECT_EQ(gWrites[0].Status, QDPS_SYSTEM_BUSY);
}

// Each state is named once when it is entered, not on every tick spent in it, so the five lines of
// one write follow each other directly.
TEST_F(MirrorTest, TraceNamesEachStateOnEntry) {
  qeltest::DebugCapture capture;
  mMirror.Stm.Name = "mirror";
  mMirror.Stm.Trace = TRUE;
  datavalue_t v = Value(5);
  MirrorWrite(&mMirror, Code(FIXTURE_PARAM_SCALAR), &v, OnWrite1);
  ASSERT_TRUE(RunUntil([&] { return !gWrites.empty(); }));
  // The write callback can come before the mirror is back in ST_UPDATE_WRITE; one more step gets
  // that last entry into the trace.
  Step();
  mMirror.Stm.Trace = FALSE;
  std::string text = capture.Text();
  EXPECT_NE(text.find("mirror: ST_UPDATE_WRITE\nmirror: ST_WRITE\nmirror: ST_WRITE_REQ\n"
                      "mirror: ST_WRITE_RSP\nmirror: ST_UPDATE_WRITE\n"),
            std::string::npos)
      << text;
}

}  // namespace
