// The Qdp engine end to end: a device engine and a master engine joined by
// the loopback transport over link layers 1A and 2A, on a manual clock.
// Expected frames are built here by hand (framing and CRC included), not by
// the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "datadef.h"
#include "loopback.h"
#include "posixport.h"
#include "qel_test_support.h"
#include "uqdp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Independent wire encoding ----

uint16_t RefCrc(const Bytes &_data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : _data) {
    for (int bit = 7; bit >= 0; bit--) {
      bool in = ((byte >> bit) & 1) != 0;
      bool top = (crc & 0x8000) != 0;
      crc = (uint16_t)(crc << 1);
      if (in != top) {
        crc ^= 0x1021;
      }
    }
  }
  return crc;
}

Bytes Frame(Bytes _msg) {
  uint16_t crc = RefCrc(_msg);
  _msg.push_back((uint8_t)crc);
  _msg.push_back((uint8_t)(crc >> 8));
  Bytes wire{0x10, 0x01};
  for (uint8_t b : _msg) {
    wire.push_back(b);
    if (b == 0x10) {
      wire.push_back(0x10);
    }
  }
  wire.push_back(0x10);
  wire.push_back(0x03);
  return wire;
}

Bytes Le32(uint32_t _v) { return {(uint8_t)_v, (uint8_t)(_v >> 8), (uint8_t)(_v >> 16), (uint8_t)(_v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> _parts) {
  Bytes out;
  for (const auto &p : _parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// ---- Parameter tables of these tests ----
// 0: VT_U32 [64] along index 1;  1: VT_U8 [64] along index 1;
// 2: VT_U16 scalar;  3: VT_S8 scalar, -10 .. 10;  4: VT_U8 scalar, 0 .. 200;
// 5: VT_U16 [2] along index 0 (code 0x1005 is its element 1).
struct TestParams {
  uint32_t U32s[64];
  uint8_t U8s[64];
  uint16_t Word;
  int8_t Small;
  uint8_t Byte;
  uint16_t Pair[2];
};

TestParams gValues;
TestParams gMin;
TestParams gMax;
TestParams gDft;

const DATA_DESC_ITEM kData[] = {
    {VT_U32, 1.0f, 1.0f, 0, nullptr},
    {VT_U8, 1.0f, 1.0f, 0, nullptr},
    {VT_U16, 1.0f, 1.0f, 0, nullptr},
    {VT_S8, 1.0f, 1.0f, 0, nullptr},
};
const INDEX_DESC_ITEM kIndex[] = {
    {0, 0, 0, 0, 0, 0},
    {0, 0, 64, 4, 0, 0},
    {0, 0, 64, 1, 0, 0},
    {2, 2, 0, 0, 0, 0},
};
const PARAM_DESC_ITEM kParams[] = {
    {0, offsetof(TestParams, U32s), 0, 1, 0, 0}, {0, offsetof(TestParams, U8s), 1, 2, 0, 0},
    {0, offsetof(TestParams, Word), 2, 0, 0, 0}, {0, offsetof(TestParams, Small), 3, 0, 0, 0},
    {0, offsetof(TestParams, Byte), 1, 0, 0, 0}, {0, offsetof(TestParams, Pair), 2, 3, 0, 0},
};

constexpr uint32_t kWord = 2, kSmall = 3, kByte = 4, kPair1 = 0x1005;
uint32_t U32Code(uint32_t _i) { return 0u | (_i << 15); }
uint32_t U8Code(uint32_t _i) { return 1u | (_i << 15); }

// ---- What the master side reports ----
struct MasterLog {
  int Timeouts = 0, Errors = 0, Params = 0, Sets = 0, Blocks = 0, Tst = 0, SwInfo = 0, Unknown = 0;
  int Connected = 0, Disconnected = 0;
  uint16_t LastStatus = 0;
  uint32_t LastCode = 0;
  Bytes LastValue;
  std::vector<uint32_t> BlockCodes;
  QDP_SWINFO Info{};
  uint8_t TstByte = 0;
};

class QdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    std::memset(&gValues, 0, sizeof(gValues));
    std::memset(&gMin, 0, sizeof(gMin));
    std::memset(&gMax, 0xFF, sizeof(gMax));
    gMin.Small = -10;
    gMax.Small = 10;
    gMax.Byte = 200;
    for (uint32_t i = 0; i < 64; i++) {
      gValues.U32s[i] = 0xA0000000u + i;
      gValues.U8s[i] = (uint8_t)(0x40 + i);
    }
    gValues.Pair[1] = 0x1234;
    ASSERT_TRUE(DatadefInitialize(&mCtx, &gValues, &gMin, &gMax, &gDft, 6, kParams, kData, kIndex));
    ASSERT_TRUE(LoopbackQdpInitialize(&mDev, &mCtx, &mMst, nullptr, 3, 200));
    sLog = MasterLog{};
    QDPDESC *m = &mMst.Qdp;
    m->cbTimeout = [](QDPDESC *, QDPBUFDESC *) { sLog.Timeouts++; };
    m->cbErrorRsp = [](QDPDESC *, uint16_t _s, QDPBUFDESC *, QDPBUFDESC *) {
      sLog.Errors++;
      sLog.LastStatus = _s;
    };
    m->cbGetParamRsp = [](QDPDESC *, uint32_t _c, const uint8_t *_v, uint16_t _n) {
      sLog.Params++;
      sLog.LastCode = _c;
      sLog.LastValue.assign(_v, _v + _n);
    };
    m->cbSetParamRsp = [](QDPDESC *, uint32_t _c) {
      sLog.Sets++;
      sLog.LastCode = _c;
    };
    m->cbGetBlockParamRsp = [](QDPDESC *, uint8_t _n, const uint32_t *_codes, const uint8_t *_v, uint16_t _size) {
      sLog.Blocks++;
      sLog.BlockCodes.assign(_codes, _codes + _n);
      sLog.LastValue.assign(_v, _v + _size);
    };
    m->cbGetTstMsgRsp = [](QDPDESC *, uint8_t _b) {
      sLog.Tst++;
      sLog.TstByte = _b;
    };
    m->cbGetSWInfoRsp = [](QDPDESC *, const QDP_SWINFO *_i) {
      sLog.SwInfo++;
      sLog.Info = *_i;
    };
    m->cbUnknownRsp = [](QDPDESC *, QDPBUFDESC *, QDPBUFDESC *) { sLog.Unknown++; };
    m->cbConnected = [](QDPDESC *, QDPBUFDESC *) { sLog.Connected++; };
    m->cbDisconnected = [](QDPDESC *, QDPBUFDESC *) { sLog.Disconnected++; };
  }

  void Run() { LoopbackQdpRun(&mDev, &mMst); }

  // Feeds a hand-built message into the device and returns what it sent.
  Bytes DeviceAnswer(const Bytes &_msg) {
    LoopbackTapClear(&mDev.Port);
    Bytes wire = Frame(_msg);
    EXPECT_EQ(LoopbackFeed(&mDev.Port, wire.data(), wire.size()), wire.size());
    Run();
    return Bytes(mDev.Port.Tap, mDev.Port.Tap + mDev.Port.TapLen);
  }

  // Feeds a hand-built message into the master.
  void ToMaster(const Bytes &_msg) {
    Bytes wire = Frame(_msg);
    EXPECT_EQ(LoopbackFeed(&mMst.Port, wire.data(), wire.size()), wire.size());
    Run();
  }

  Bytes MasterSent() const { return Bytes(mMst.Port.Tap, mMst.Port.Tap + mMst.Port.TapLen); }

  DATADEF_CTX mCtx{};
  LOOPBACK_QDP mDev{}, mMst{};
  static inline MasterLog sLog;
};

// ---- Frames byte for byte ----

TEST_F(QdpTest, GetParamRequestAndReplyOnTheWire) {
  mMst.Qdp.mSeqNumber = 7;
  QdpMSendGetParamRq(&mMst.Qdp, kPair1);
  Run();
  EXPECT_EQ(MasterSent(), Frame({0x80, 0x07, 0xE2, 0x05, 0x10, 0x00, 0x00}));
  EXPECT_EQ(Bytes(mDev.Port.Tap, mDev.Port.Tap + mDev.Port.TapLen),
            Frame({0x00, 0x07, 0xE2, 0x05, 0x10, 0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(sLog.Params, 1);
  EXPECT_EQ(sLog.LastCode, kPair1);
  EXPECT_EQ(sLog.LastValue, (Bytes{0x34, 0x12}));
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
}

TEST_F(QdpTest, SoftwareInformationRoundTrip) {
  QDP_SWINFO info{QDP_SWINFO_MAGIC, 2, 0, 0x0815, (uint16_t)((24 << 9) | (3 << 5) | 17), 1, 2, 3, 4, 5, 6};
  QdpSetSWInfo(&info);
  EXPECT_EQ(DeviceAnswer({0x80, 0x01, 0xE0, 0x00}),
            Frame({0x00, 0x01, 0xE0, 0xF1, 0xCE, 0x02, 0x15, 0x08, 0x71, 0x30, 1, 2, 3, 4, 5, 6}));
  QdpMSendGetSWInfoRq(&mMst.Qdp);
  Run();
  ASSERT_EQ(sLog.SwInfo, 1);
  EXPECT_EQ(std::memcmp(&sLog.Info, &info, sizeof(info)), 0);
}

// ---- Device side ----

TEST_F(QdpTest, DeviceAnswers) {
  struct Case {
    const char *Name;
    Bytes Request;
    Bytes Reply;  // empty: no answer
  } cases[] = {
      {"test message echoed", {0x80, 0x05, 0xE6, 0x2A}, {0x00, 0x05, 0xE6, 0x2A}},
      {"unknown id", {0x80, 0x05, 0xE1, 0x00}, {}},
      {"debug subtype 9", {0xC0, 0x00, 0xE5, 0x09, 0x00, 0x00}, {}},
      {"invalid index 1", Cat({{0x80, 0x09, 0xE2}, Le32(kWord | (1u << 15))}), {0x40, 0x09, 0xE2, 0x07, 0x00}},
      {"invalid code", Cat({{0x80, 0x09, 0xE2}, Le32(9)}), {0x40, 0x09, 0xE2, 0x05, 0x00}},
      {"get request too short", {0x80, 0x0A, 0xE2, 0x02, 0x00}, {0x40, 0x0A, 0xE2, 0x01, 0x00}},
      {"error reply is no request", Cat({{0x40, 0x05, 0xE2}, Le32(kWord)}), {}},
      {"message is no request", Cat({{0xC0, 0x00, 0xE2}, Le32(kWord)}), {}},
      {"message 0xE6 is no request", {0xC0, 0x00, 0xE6, 0x2A}, {}},
      {"reply is no request", {0x00, 0x05, 0xE6, 0x2A}, {}},
      {"wrong run-boot guard", Cat({{0x80, 0x03, 0xFA}, Le32(0x12345678)}), {}},
      {"header only", {0x80, 0x03}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DeviceAnswer(c.Request), c.Reply.empty() ? Bytes{} : Frame(c.Reply));
  }
}

TEST_F(QdpTest, SetParameter) {
  struct Case {
    const char *Name;
    Bytes Request;
    Bytes Reply;
    uint16_t WordAfter;
  } cases[] = {
      {"value in its size", Cat({{0x80, 0x02, 0xE3}, Le32(kWord), {0x34, 0x12}}),
       Cat({{0x00, 0x02, 0xE3}, Le32(kWord)}), 0x1234},
      // Four value bytes, as older masters send them: the extra ones are ignored.
      {"four value bytes", Cat({{0x80, 0x03, 0xE3}, Le32(kWord), {0x78, 0x56, 0xEE, 0xEE}}),
       Cat({{0x00, 0x03, 0xE3}, Le32(kWord)}), 0x5678},
      // One byte for a two-byte parameter: nothing stale is written.
      {"value too short", Cat({{0x80, 0x04, 0xE3}, Le32(kWord), {0x99}}), {0x40, 0x04, 0xE3, 0x09, 0x00}, 0x5678},
      {"no value at all", Cat({{0x80, 0x05, 0xE3}, Le32(kWord)}), {0x40, 0x05, 0xE3, 0x09, 0x00}, 0x5678},
      {"code cut short", {0x80, 0x06, 0xE3, 0x02, 0x00}, {0x40, 0x06, 0xE3, 0x01, 0x00}, 0x5678},
      {"out of range", Cat({{0x80, 0x07, 0xE3}, Le32(kByte), {201}}), {0x40, 0x07, 0xE3, 0x0B, 0x00}, 0x5678},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DeviceAnswer(c.Request), Frame(c.Reply));
    EXPECT_EQ(gValues.Word, c.WordAfter);
  }
  EXPECT_EQ(gValues.Byte, 0);
}

TEST_F(QdpTest, SetRejectedByAHookAnswersAccessDenied) {
  dtaSetMethodSaveParamBefore(
      &mCtx, [](paramcode_t, datavalue_t *, void *) { return PERR_READONLY; }, nullptr);
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x31, 0xE3}, Le32(kSmall), {0x01}})), Frame({0x40, 0x31, 0xE3, 0x0A, 0x00}));
}

// A store that writes the value later: its reply carries the Seq of the set
// request, not that of whatever came in meanwhile.
struct DeferredSave {
  static inline dtacbDone sDone;
  static inline const void *sUser;
  static inline datavalue_t sValue;
  static PARAM_ERROR Save(DATADEF_CTX *, paramcode_t, datavalue_t *_v, dtacbDone _done, const void *_user) {
    sDone = _done;
    sUser = _user;
    sValue = *_v;
    return PERR_WAITFORSAVE;
  }
};

TEST_F(QdpTest, DeferredSetReplyCarriesItsOwnSeq) {
  dtaSetMethodSaveParam(&mCtx, DeferredSave::Save);
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x21, 0xE3}, Le32(kWord), {0x01, 0x02}})), Bytes{});
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x22, 0xE2}, Le32(kPair1)})),
            Frame(Cat({{0x00, 0x22, 0xE2}, Le32(kPair1), {0x34, 0x12}})));
  LoopbackTapClear(&mDev.Port);
  DeferredSave::sDone(kWord, &DeferredSave::sValue, PERR_NONE, DeferredSave::sUser);
  Run();
  EXPECT_EQ(Bytes(mDev.Port.Tap, mDev.Port.Tap + mDev.Port.TapLen), Frame(Cat({{0x00, 0x21, 0xE3}, Le32(kWord)})));
  // A second done for the same request sends nothing more.
  LoopbackTapClear(&mDev.Port);
  DeferredSave::sDone(kWord, &DeferredSave::sValue, PERR_MEM, DeferredSave::sUser);
  Run();
  EXPECT_EQ(mDev.Port.TapLen, 0u);
}

TEST_F(QdpTest, DeferredReplyWaitsForTheReplyBuffer) {
  dtaSetMethodSaveParam(&mCtx, DeferredSave::Save);
  DeviceAnswer(Cat({{0x80, 0x41, 0xE3}, Le32(kWord), {0x01, 0x02}}));
  // Another reply is queued and not yet sent when the save completes.
  Bytes wire = Frame({0x80, 0x42, 0xE6, 0x07});
  LoopbackTapClear(&mDev.Port);
  LoopbackFeed(&mDev.Port, wire.data(), wire.size());
  mDev.Qdp.Tick(&mDev.Qdp);
  ASSERT_FALSE(BufDescReady(&mDev.Qdp.sSendBuf.Desc));
  DeferredSave::sDone(kWord, &DeferredSave::sValue, PERR_BUSY, DeferredSave::sUser);
  Run();
  EXPECT_EQ(Bytes(mDev.Port.Tap, mDev.Port.Tap + mDev.Port.TapLen),
            Cat({Frame({0x00, 0x42, 0xE6, 0x07}), Frame({0x40, 0x41, 0xE3, 0x0C, 0x00})}));
}

TEST_F(QdpTest, SavesThatNeverReportFreeTheirSlotsAfterAWhile) {
  dtaSetMethodSaveParam(&mCtx, DeferredSave::Save);
  std::vector<const void *> pending;
  for (uint8_t seq = 1; seq <= QDP_SETRQ_MAX; seq++) {
    EXPECT_EQ(DeviceAnswer(Cat({{0x80, seq, 0xE3}, Le32(kByte), {seq}})), Bytes{});
    pending.push_back(DeferredSave::sUser);
  }
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x50, 0xE3}, Le32(kByte), {0x05}})), Frame({0x40, 0x50, 0xE3, 0x0C, 0x00}));
  for (int i = 0; i < 10; i++) {
    LoopbackAdvance(1000);
  }
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x51, 0xE3}, Le32(kWord), {0x05, 0x00}})), Bytes{});
  const void *reused = DeferredSave::sUser;
  EXPECT_NE(std::find(pending.begin(), pending.end(), reused), pending.end());
  // The dropped save reporting late does not answer for the new request.
  datavalue_t v{};
  DeferredSave::sDone(kByte, &v, PERR_NONE, reused);
  Run();
  EXPECT_EQ(mDev.Port.TapLen, 0u);
  DeferredSave::sDone(kWord, &v, PERR_NONE, reused);
  Run();
  EXPECT_EQ(Bytes(mDev.Port.Tap, mDev.Port.Tap + mDev.Port.TapLen), Frame(Cat({{0x00, 0x51, 0xE3}, Le32(kWord)})));
}

TEST_F(QdpTest, BlockReplyStopsAt256BytesOfCodesAndValues) {
  struct Case {
    const char *Name;
    uint32_t (*CodeOf)(uint32_t);
    size_t ValueSize;
    uint8_t Expected;
  } cases[] = {{"four-byte values", U32Code, 4, 32}, {"one-byte values", U8Code, 1, 51}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes rq{0x80, 0x11, 0xEB, 64};
    Bytes expected{0x00, 0x11, 0xEB, c.Expected};
    Bytes values;
    for (uint32_t i = 0; i < 64; i++) {
      Bytes code = Le32(c.CodeOf(i));
      rq.insert(rq.end(), code.begin(), code.end());
      if (i < c.Expected) {
        expected.insert(expected.end(), code.begin(), code.end());
        const uint8_t *v = c.ValueSize == 4 ? (const uint8_t *)&gValues.U32s[i] : &gValues.U8s[i];
        values.insert(values.end(), v, v + c.ValueSize);
      }
    }
    expected.insert(expected.end(), values.begin(), values.end());
    EXPECT_EQ(DeviceAnswer(rq), Frame(expected));
  }
}

TEST_F(QdpTest, BlockCountIsLimitedToTheProtocolAndToTheCodesPresent) {
  Bytes rq{0x80, 0x12, 0xEB, 200};
  for (uint32_t i = 0; i < 64; i++) {
    Bytes code = Le32(U8Code(i));
    rq.insert(rq.end(), code.begin(), code.end());
  }
  for (int i = 0; i < 20; i++) {  // beyond the 64th code: never read
    Bytes code = Le32(9);
    rq.insert(rq.end(), code.begin(), code.end());
  }
  Bytes reply = DeviceAnswer(rq);
  ASSERT_GT(reply.size(), 6u);
  EXPECT_EQ(reply[2], 0x00);  // a reply, not an error reply
  EXPECT_EQ(reply[5], 51);

  // Count 10 with two codes and a half: two codes taken.
  Bytes shortRq = Cat({{0x80, 0x13, 0xEB, 10}, Le32(kByte), Le32(kSmall), {0x01, 0x02}});
  gValues.Small = -3;
  EXPECT_EQ(DeviceAnswer(shortRq), Frame(Cat({{0x00, 0x13, 0xEB, 2}, Le32(kByte), Le32(kSmall), {0x00, 0xFD}})));
  // Count 0, and a count with no code behind it: no answer.
  EXPECT_EQ(DeviceAnswer({0x80, 0x14, 0xEB, 0}), Bytes{});
  EXPECT_EQ(DeviceAnswer({0x80, 0x15, 0xEB, 3, 0x01}), Bytes{});
  EXPECT_EQ(DeviceAnswer({0x80, 0x16, 0xEB}), Frame({0x40, 0x16, 0xEB, 0x01, 0x00}));
}

TEST_F(QdpTest, BlockWithAnInvalidCodeGetsOnlyTheErrorReply) {
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x17, 0xEB, 4}, Le32(kWord), Le32(kByte), Le32(kWord | (1u << 12)),
                              Le32(kSmall)})),
            Frame({0x40, 0x17, 0xEB, 0x06, 0x00}));
}

TEST_F(QdpTest, FailedCheckIsNeitherAnsweredNorCounted) {
  static int sErrorMsgs;
  sErrorMsgs = 0;
  mDev.Qdp.cbErrorMsg = [](QDPDESC *, QDPBUFDESC *_free, QDPBUFDESC *) {
    EXPECT_TRUE(BufDescReady(&_free->Desc));
    sErrorMsgs++;
  };
  static int sConnected;
  sConnected = 0;
  mDev.Qdp.cbConnected = [](QDPDESC *, QDPBUFDESC *) { sConnected++; };
  Bytes wire = Frame({0x80, 0x33, 0xE6, 0x01});
  wire[wire.size() - 3] ^= 0x01;  // the CRC's high byte
  LoopbackTapClear(&mDev.Port);
  LoopbackFeed(&mDev.Port, wire.data(), wire.size());
  Run();
  EXPECT_EQ(mDev.Port.TapLen, 0u);
  EXPECT_EQ(sErrorMsgs, 1);
  EXPECT_EQ(mDev.Qdp.sSeqNumber, 0);
  EXPECT_FALSE(mDev.Qdp.connected);
  // The first good message of any kind connects, once.
  DeviceAnswer({0x00, 0x34, 0xE6, 0x01});
  DeviceAnswer({0x80, 0x35, 0xE6, 0x01});
  EXPECT_TRUE(mDev.Qdp.connected);
  EXPECT_EQ(sConnected, 1);
  EXPECT_EQ(mDev.Qdp.sSeqNumber, 0x35);
}

TEST_F(QdpTest, RunBootLoaderEndsTheApplicationThroughTheResetHook) {
  static int sResets;
  sResets = 0;
  hwResetHook old = hwSetResetHook([] { sResets++; });
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x03, 0xFA}, Le32(QDP_BLDR_RUNBOOT_MAGIC ^ 1)})), Bytes{});
  EXPECT_EQ(sResets, 0);
  EXPECT_EQ(DeviceAnswer({0x80, 0x03, 0xFA, 0xDE, 0xC0}), Bytes{});  // guard cut short
  EXPECT_EQ(sResets, 0);
  EXPECT_EQ(DeviceAnswer(Cat({{0x80, 0x04, 0xFA}, Le32(QDP_BLDR_RUNBOOT_MAGIC)})), Bytes{});
  EXPECT_EQ(sResets, 1);
  hwSetResetHook(old);
}

// ---- Debug-window messages received by a tool's engine ----

struct DbgLog {
  static inline std::string sText;
  static inline int sCalls;
  static inline int32_t sValue;
  static inline uint8_t sWindow, sWidth, sX, sY;
};

TEST_F(QdpTest, DebugWindowMessagesAreDecodedWithinTheirLength) {
  QDPDESC *q = &mMst.Qdp;
  DbgLog::sCalls = 0;
  q->cbDbgScrWin = [](QDPDESC *, uint8_t _w, const char_t *_t) {
    DbgLog::sCalls++;
    DbgLog::sWindow = _w;
    DbgLog::sText = _t;
  };
  q->cbDbgXYWin = [](QDPDESC *, uint8_t _w, uint8_t _x, uint8_t _y, const char_t *_t) {
    DbgLog::sCalls++;
    DbgLog::sWindow = _w;
    DbgLog::sX = _x;
    DbgLog::sY = _y;
    DbgLog::sText = _t;
  };
  q->cbDbgScrWinI = [](QDPDESC *, uint8_t _w, int32_t _v, uint8_t _width) {
    DbgLog::sCalls++;
    DbgLog::sWindow = _w;
    DbgLog::sValue = _v;
    DbgLog::sWidth = _width;
  };
  q->cbDbgScrWinU = [](QDPDESC *, uint8_t, uint32_t, uint8_t, uint8_t) { DbgLog::sCalls++; };

  ToMaster({0xC0, 0x00, 0xE5, 0x03, 0x03, 0xFB, 0xFF, 0xFF, 0xFF, 0x04});
  EXPECT_EQ(DbgLog::sCalls, 1);
  EXPECT_EQ(DbgLog::sWindow, 3);
  EXPECT_EQ(DbgLog::sValue, -5);
  EXPECT_EQ(DbgLog::sWidth, 4);

  // "aé€😀" as UTF-16LE with its NUL, in an XY window.
  ToMaster({0xC0, 0x00, 0xE5, 0x05, 0x01, 0x02, 0x07, 0x61, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE,
            0x00, 0x00});
  EXPECT_EQ(DbgLog::sCalls, 2);
  EXPECT_EQ(DbgLog::sText, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(DbgLog::sX, 2);
  EXPECT_EQ(DbgLog::sY, 7);

  // A text without NUL that fills the whole message is cut at 599 characters.
  Bytes longText{0xC0, 0x00, 0xE5, 0x01, 0x02};
  for (int i = 0; i < 602; i++) {
    longText.push_back('x');
    longText.push_back(0);
  }
  ToMaster(longText);
  EXPECT_EQ(DbgLog::sCalls, 3);
  EXPECT_EQ(DbgLog::sText, std::string(599, 'x'));

  // Fields missing: nothing is called.
  ToMaster({0xC0, 0x00, 0xE5, 0x02, 0x01, 0x05, 0x00});
  ToMaster({0xC0, 0x00, 0xE5, 0x03});
  EXPECT_EQ(DbgLog::sCalls, 3);
}

TEST(QdpText, ToWireIsBoundedAndTerminated) {
  uint8_t wire[10];
  EXPECT_EQ(QdpTextToWire(wire, sizeof(wire), "ab\xC3\xA9", 599), 8u);
  EXPECT_EQ(Bytes(wire, wire + 8), (Bytes{0x61, 0, 0x62, 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(QdpTextToWire(wire, sizeof(wire), "abcdefgh", 599), 10u);
  EXPECT_EQ(wire[8], 0);
  EXPECT_EQ(wire[9], 0);
  EXPECT_EQ(QdpTextToWire(wire, sizeof(wire), "abcdefgh", 2), 6u);
  char_t text[4];
  const uint8_t src[] = {0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0};
  EXPECT_EQ(QdpTextFromWire(text, sizeof(text), src, sizeof(src), 599), 3u);
  EXPECT_STREQ(text, "abc");
}

// ---- Master side ----

TEST_F(QdpTest, UnansweredRequestIsSentRetryCountPlusOneTimesThenTimesOut) {
  struct Case {
    uint8_t Retries;
    uint16_t Timeout;
    int Attempts;
    int Interval;  // the time-out the engine keeps
  } cases[] = {{3, 200, 4, 200}, {0, 200, 1, 200},
               // Beyond the 16-bit tick view's reach: the longest it holds,
               // never a deadline that counts as passed at once.
               {1, 60000, 2, 32767}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Timeout);
    SCOPED_TRACE(c.Retries);
    mDev.Qdp.cbGetParamRq = nullptr;  // a device that never answers
    QdpSetTimeout(&mMst.Qdp, c.Retries, c.Timeout);
    mMst.Qdp.connected = TRUE;
    sLog = MasterLog{};
    mMst.Port.Frames = 0;
    std::vector<int> sentAt;
    int timeoutAt = -1;
    for (int t = 0; t <= 3 * 32767 && timeoutAt < 0; t++) {
      uint32_t before = mMst.Port.Frames;
      if (t == 0) {
        QdpMSendGetParamRq(&mMst.Qdp, kWord);
      }
      Run();
      if (mMst.Port.Frames != before) {
        sentAt.push_back(t);
      }
      if (sLog.Timeouts != 0) {
        timeoutAt = t;
      }
      LoopbackAdvance(1);
    }
    ASSERT_EQ((int)sentAt.size(), c.Attempts);
    for (size_t i = 1; i < sentAt.size(); i++) {
      EXPECT_GE(sentAt[i] - sentAt[i - 1], c.Interval);
      EXPECT_LE(sentAt[i] - sentAt[i - 1], c.Interval + 2);
    }
    EXPECT_GE(timeoutAt - sentAt[0], c.Interval * c.Attempts);
    EXPECT_LE(timeoutAt - sentAt[0], (c.Interval + 2) * c.Attempts);
    EXPECT_EQ(sLog.Timeouts, 1);
    EXPECT_EQ(sLog.Disconnected, 1);
    EXPECT_FALSE(mMst.Qdp.connected);
    EXPECT_TRUE(QdpMReady(&mMst.Qdp));
  }
}

TEST_F(QdpTest, ReplyAfterTheTimeOutOrASecondReplyNeverReachesTheCallbacks) {
  mDev.Qdp.cbGetParamRq = nullptr;
  QdpSetTimeout(&mMst.Qdp, 0, 50);
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  uint8_t seq = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  for (int t = 0; t < 60; t++) {
    Run();
    LoopbackAdvance(1);
  }
  ASSERT_EQ(sLog.Timeouts, 1);
  ToMaster(Cat({{0x00, seq, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  ToMaster({0x40, seq, 0xE2, 0x05, 0x00});
  EXPECT_EQ(sLog.Params, 0);
  EXPECT_EQ(sLog.Errors, 0);

  // Answered once, then the same reply again (the device answered a resend).
  mDev.Qdp.cbGetParamRq = cmGetParamRq;
  QdpMSendGetParamRq(&mMst.Qdp, kPair1);
  Run();
  ASSERT_EQ(sLog.Params, 1);
  seq = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  ToMaster(Cat({{0x00, seq, 0xE2}, Le32(kPair1), {0x34, 0x12}}));
  EXPECT_EQ(sLog.Params, 1);
}

// With cbLateRsp set, a reply that answers nothing awaited goes there: one
// of the last request after it timed out, one of an earlier request, an
// error reply of either; the pending request's own reply still completes it,
// and a reply naming other codes under its Seq still waits for the right one.
TEST_F(QdpTest, RepliesThatAnswerNothingAwaitedGoToTheLateCallback) {
  static std::vector<std::pair<uint8_t, uint8_t>> late;  // Seq and Flags
  late.clear();
  mMst.Qdp.cbLateRsp = [](QDPDESC *, QDPBUFDESC *_r) {
    late.emplace_back(_r->Msg.Header.Seq, _r->Msg.Header.Flags);
  };
  mDev.Qdp.cbGetParamRq = nullptr;
  QdpSetTimeout(&mMst.Qdp, 0, 50);
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  const uint8_t first = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  for (int t = 0; t < 60; t++) {
    Run();
    LoopbackAdvance(1);
  }
  ASSERT_EQ(sLog.Timeouts, 1);
  ToMaster(Cat({{0x00, first, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  QdpMSendGetParamRq(&mMst.Qdp, kPair1);
  Run();
  const uint8_t second = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  ToMaster(Cat({{0x00, first, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  ToMaster({0x40, first, 0xE2, 0x05, 0x00});
  ToMaster(Cat({{0x00, second, 0xE2}, Le32(kWord), {0x01, 0x00}}));  // other code, its Seq
  EXPECT_EQ((late), (std::vector<std::pair<uint8_t, uint8_t>>{{first, 0x00}, {first, 0x00}, {first, 0x40}}));
  EXPECT_EQ(sLog.Params + sLog.Errors, 0);
  EXPECT_FALSE(QdpMReady(&mMst.Qdp));
  ToMaster(Cat({{0x00, second, 0xE2}, Le32(kPair1), {0x34, 0x12}}));
  EXPECT_EQ(sLog.Params, 1);
  EXPECT_EQ(late.size(), 3u);
  mMst.Qdp.cbLateRsp = nullptr;
}

TEST_F(QdpTest, ReplyBeforeTheResendLeavesEndsTheRequestWithoutIt) {
  mDev.Qdp.cbGetParamRq = nullptr;
  QdpSetTimeout(&mMst.Qdp, 2, 50);
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  Run();
  LoopbackAdvance(50);
  QdpMTick(&mMst.Qdp);  // the time-out: the resend is due at the next step
  ASSERT_EQ(mMst.Qdp.mState, QDPM_SEND);
  uint8_t seq = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  ToMaster(Cat({{0x00, seq, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  EXPECT_EQ(sLog.Params, 1);
  EXPECT_EQ(mMst.Port.Frames, 1u);
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
}

TEST_F(QdpTest, MoreThan64CodesInAnArrayAreReportedAndSent) {
  qeltest::AssertRecorder asserts;
  mDev.Qdp.cbGetBlockParamRq = nullptr;
  uint32_t codes[65] = {};
  QdpMSendGetBlockParamArrayRq(&mMst.Qdp, 65, codes);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Records()[0].Expr, "(_count * sizeof(uint32_t)) <= 256");
  EXPECT_EQ(mMst.Qdp.mMsgLength, 4 + 4 * 65);
}

TEST_F(QdpTest, ReplyWithAnotherSeqIsNotTheMasters) {
  mDev.Qdp.cbGetParamRq = nullptr;
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  Run();
  uint8_t seq = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  ToMaster(Cat({{0x00, (uint8_t)(seq + 1), 0xE2}, Le32(kWord), {0x01, 0x00}}));
  ToMaster(Cat({{0x00, seq, 0xE3}, Le32(kWord)}));  // right Seq, other id
  EXPECT_EQ(sLog.Params + sLog.Sets, 0);
  EXPECT_FALSE(QdpMReady(&mMst.Qdp));
  ToMaster(Cat({{0x00, seq, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  EXPECT_EQ(sLog.Params, 1);
  // Unsolicited replies are reported whatever their Seq, without ending a wait.
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  Run();
  ToMaster({0x20, 0x99, 0xE6, 0x5A});
  EXPECT_EQ(sLog.Tst, 1);
  EXPECT_EQ(sLog.TstByte, 0x5A);
  EXPECT_FALSE(QdpMReady(&mMst.Qdp));
}

// A device that stamps its replies with the Seq of the last request it got
// sends a late answer with the pending request's Seq and id: one that names
// other codes is dropped and the wait goes on, until the right one comes.
TEST_F(QdpTest, AReplyNamingOtherCodesIsALateOneAndTheWaitGoesOn) {
  struct Case {
    const char *Name;
    void (*Send)(QDPDESC *);
    Bytes Payload;  // after the header of the pending request
    bool Answer;
    Bytes Right;    // the payload that answers it, when the first does not
    uint32_t Code;  // the first code the right one names
  } cases[] = {
      {"get, another code", [](QDPDESC *_q) { QdpMSendGetParamRq(_q, kWord); }, Cat({Le32(kSmall), {0x01}}), false,
       Cat({Le32(kWord), {0x01, 0x00}}), kWord},
      {"set, another code", [](QDPDESC *_q) { QdpMSendSetParamRq(_q, kByte, 1, "\x01"); }, Le32(kWord), false,
       Le32(kByte), kByte},
      {"block, no code in its place",
       [](QDPDESC *_q) { QdpMSendGetBlockParamRq(_q, kWord, kByte, 0xFFFFFFFFu); },
       Cat({{2}, Le32(kByte), Le32(kWord), {0x05, 0x01, 0x00}}), false,
       Cat({{2}, Le32(kWord), Le32(kByte), {0x01, 0x00, 0x05}}), kWord},
      // Garbled in one place, not late: the device answered this request.
      {"block, one code in its place",
       [](QDPDESC *_q) { QdpMSendGetBlockParamRq(_q, kWord, kByte, 0xFFFFFFFFu); },
       Cat({{2}, Le32(kWord), Le32(kSmall), {0x01, 0x00, 0x05}}), true, {}, 0},
      {"block, no code at all", [](QDPDESC *_q) { QdpMSendGetBlockParamRq(_q, kWord, kByte, 0xFFFFFFFFu); },
       {0}, true, {}, 0},
  };
  mDev.Qdp.cbGetParamRq = nullptr;
  mDev.Qdp.cbSetParamRq = nullptr;
  mDev.Qdp.cbGetBlockParamRq = nullptr;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    sLog = MasterLog{};
    c.Send(&mMst.Qdp);
    Run();
    const QDPHDR h = mMst.Qdp.mSendBuf.Msg.Header;
    ToMaster(Cat({{0x00, h.Seq, h.MsgId}, c.Payload}));
    EXPECT_EQ(sLog.Params + sLog.Sets + sLog.Blocks, c.Answer ? 1 : 0);
    EXPECT_EQ(sLog.Errors, 0);
    EXPECT_EQ(QdpMReady(&mMst.Qdp), c.Answer);
    if (c.Answer) {
      continue;
    }
    ToMaster(Cat({{0x00, h.Seq, h.MsgId}, c.Right}));
    EXPECT_EQ(sLog.Params + sLog.Sets + sLog.Blocks, 1);
    EXPECT_EQ(sLog.BlockCodes.empty() ? sLog.LastCode : sLog.BlockCodes[0], c.Code);
    EXPECT_TRUE(QdpMReady(&mMst.Qdp));
  }
}

// The transport lost its link: the request ends at once, with no time-out
// reported and no resend, and the link counts as down until a message comes.
TEST_F(QdpTest, ALostLinkEndsTheRequestAtOnceWithoutATimeOut) {
  mDev.Qdp.cbGetParamRq = nullptr;
  QdpSetTimeout(&mMst.Qdp, 3, 50);
  mMst.Qdp.connected = TRUE;
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  Run();
  ASSERT_FALSE(QdpMReady(&mMst.Qdp));
  const uint8_t seq = mMst.Qdp.mSendBuf.Msg.Header.Seq;
  const uint32_t frames = mMst.Port.Frames;
  QdpMLinkLost(&mMst.Qdp);
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
  EXPECT_FALSE(mMst.Qdp.connected);
  EXPECT_EQ(sLog.Disconnected, 1);
  for (int t = 0; t < 300; t++) {
    Run();
    LoopbackAdvance(1);
  }
  EXPECT_EQ(mMst.Port.Frames, frames);
  EXPECT_EQ(sLog.Timeouts, 0);
  // Its reply, had it come, answers nothing; it is a message of the link.
  ToMaster(Cat({{0x00, seq, 0xE2}, Le32(kWord), {0x01, 0x00}}));
  EXPECT_EQ(sLog.Params, 0);
  EXPECT_EQ(sLog.Connected, 1);
  QdpMLinkLost(&mMst.Qdp);  // idle: nothing to end
  EXPECT_EQ(sLog.Disconnected, 2);
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
}

TEST_F(QdpTest, ErrorReplyEndsTheRequestAtOnce) {
  QdpMSendGetParamRq(&mMst.Qdp, 9);
  Run();
  EXPECT_EQ(sLog.Errors, 1);
  EXPECT_EQ(sLog.LastStatus, QDPS_INVALID_PARAM_CODE);
  EXPECT_EQ(mMst.Port.Frames, 1u);
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
}

TEST_F(QdpTest, ShortRepliesAreReportedAsInvalidLength) {
  struct Case {
    const char *Name;
    void (*Send)(QDPDESC *);
    Bytes Payload;  // after the header of the matching reply
    uint8_t Flags;
  } cases[] = {
      {"param without value", [](QDPDESC *_q) { QdpMSendGetParamRq(_q, kWord); }, Le32(kWord), 0x00},
      {"set with half a code", [](QDPDESC *_q) { QdpMSendSetParamRq(_q, kByte, 1, "\x01"); }, {0x04, 0x00}, 0x00},
      {"block count beyond its codes",
       [](QDPDESC *_q) { QdpMSendGetBlockParamRq(_q, kWord, kByte, 0xFFFFFFFFu); }, Cat({{2}, Le32(kWord)}), 0x00},
      {"software information cut", [](QDPDESC *_q) { QdpMSendGetSWInfoRq(_q); }, {0xF1, 0xCE, 0x02}, 0x00},
      {"test message without byte", [](QDPDESC *_q) { QdpMSendGetTstMsgRq(_q, 1); }, {}, 0x00},
      {"error reply without status", [](QDPDESC *_q) { QdpMSendGetTstMsgRq(_q, 1); }, {0x05}, 0x40},
  };
  mDev.Qdp.cbGetParamRq = nullptr;
  mDev.Qdp.cbSetParamRq = nullptr;
  mDev.Qdp.cbGetBlockParamRq = nullptr;
  mDev.Qdp.cbGetSWInfoRq = nullptr;
  mDev.Qdp.cbGetTstMsgRq = nullptr;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    sLog = MasterLog{};
    c.Send(&mMst.Qdp);
    Run();
    const QDPHDR &h = mMst.Qdp.mSendBuf.Msg.Header;
    ToMaster(Cat({{c.Flags, h.Seq, h.MsgId}, c.Payload}));
    EXPECT_EQ(sLog.Errors, 1);
    EXPECT_EQ(sLog.LastStatus, QDPS_INVALID_MSG_LENGTH);
    EXPECT_EQ(sLog.Params + sLog.Sets + sLog.Blocks + sLog.SwInfo + sLog.Tst, 0);
    EXPECT_TRUE(QdpMReady(&mMst.Qdp));
  }
}

TEST_F(QdpTest, BlockRequestEndToEnd) {
  gValues.Small = -2;
  uint32_t codes[] = {kWord, kSmall, U32Code(5)};
  gValues.Word = 0xBEEF;
  QdpMSendGetBlockParamArrayRq(&mMst.Qdp, 3, codes);
  Run();
  ASSERT_EQ(sLog.Blocks, 1);
  EXPECT_EQ(sLog.BlockCodes, (std::vector<uint32_t>{kWord, kSmall, U32Code(5)}));
  EXPECT_EQ(sLog.LastValue, (Bytes{0xEF, 0xBE, 0xFE, 0x05, 0x00, 0x00, 0xA0}));
}

TEST_F(QdpTest, BlockRequestFromAListTakesAtMost64Codes) {
  qeltest::AssertRecorder asserts;
  mDev.Qdp.cbGetBlockParamRq = nullptr;
  QdpMSendGetBlockParamRq(&mMst.Qdp, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 0xFFFFFFFFu);
  Run();
  EXPECT_EQ(asserts.Count(), 6u);
  ASSERT_GT(asserts.Count(), 0u);
  EXPECT_EQ(asserts.Records()[0].Expr, "count < ((256 + sizeof(uint32_t) - 1) / sizeof(uint32_t))");
  EXPECT_EQ(mMst.Qdp.mSendBuf.Msg.Msg.Data[0], 64);
  EXPECT_EQ(mMst.Qdp.mMsgLength, 4 + 4 * 64);

  // An empty list sends nothing.
  uint32_t frames = mMst.Port.Frames;
  mMst.Qdp.mState = QDPM_IDLE;
  QdpMSendGetBlockParamRq(&mMst.Qdp, 0xFFFFFFFFu);
  EXPECT_EQ(mMst.Port.Frames, frames);
  EXPECT_TRUE(QdpMReady(&mMst.Qdp));
}

TEST_F(QdpTest, SequenceNumberWraps) {
  mMst.Qdp.mSeqNumber = 255;
  std::vector<int> seqs;
  for (int i = 0; i < 3; i++) {
    QdpMSendGetTstMsgRq(&mMst.Qdp, (uint8_t)i);
    seqs.push_back(mMst.Qdp.mSendBuf.Msg.Header.Seq);
    Run();
  }
  EXPECT_EQ(seqs, (std::vector<int>{255, 0, 1}));
  EXPECT_EQ(sLog.Tst, 3);
}

// The tools' values are longer than four bytes: a set request carries the
// value in its own size, and a reply hands every value byte on.
TEST_F(QdpTest, LongValuesTravelInTheirOwnSize) {
  uint64_t big = 0x1122334455667788ull;
  LoopbackTapClear(&mMst.Port);
  mDev.Qdp.cbSetParamRq = [](QDPDESC *_q, uint32_t _code, const uint8_t *_v, uint16_t _n) {
    sLog.LastValue.assign(_v, _v + _n);
    QdpSSendSetParamRsp(_q, _code);
  };
  QdpMSendSetParamRq(&mMst.Qdp, 0x77, 8, &big);
  Run();
  EXPECT_EQ(MasterSent(), Frame(Cat({{0x80, 0x00, 0xE3}, Le32(0x77), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}})));
  EXPECT_EQ(sLog.Sets, 1);
  EXPECT_EQ(sLog.LastValue.size(), 8u);

  static uint8_t sText[256];
  for (int i = 0; i < 256; i++) {
    sText[i] = (uint8_t)(i + 1);
  }
  QdpMSendSetParamRq(&mMst.Qdp, 0x78, 256, sText);
  Run();
  EXPECT_EQ(sLog.LastValue, Bytes(sText, sText + 256));

  mDev.Qdp.cbGetParamRq = [](QDPDESC *_q, uint32_t _code) { QdpSSendGetParamRsp(_q, _code, 256, sText); };
  QdpMSendGetParamRq(&mMst.Qdp, 0x78);
  Run();
  EXPECT_EQ(sLog.Params, 1);
  EXPECT_EQ(sLog.LastValue, Bytes(sText, sText + 256));
}

TEST_F(QdpTest, EngineStopsWithItsDescriptor) {
  qeltest::DebugCapture debug;
  QdpFinalize(&mMst.Qdp);
  EXPECT_FALSE(mMst.Port.Cmm.flRunning);
  EXPECT_EQ(debug.Text(), "");
  QdpMSendGetParamRq(&mMst.Qdp, kWord);
  Run();
  EXPECT_EQ(mMst.Port.Frames, 0u);
}

// A tick that never returns (its flag stays set): the shut-down waits its
// bounded time (about 1 s each), reports every flag still set and goes on.
TEST_F(QdpTest, FinalizeReportsTickFlagsStillSetAndReturns) {
  qeltest::DebugCapture debug;
  mMst.Qdp.flTick = TRUE;
  mMst.Qdp.flTickCmm = TRUE;
  QdpFinalize(&mMst.Qdp);
  EXPECT_EQ(debug.Text(), "'uqdp::QdpFinalize flTick'\n'uqdp::QdpFinalize flTickCmm'\n");
  mMst.Qdp.flTick = FALSE;
  mMst.Qdp.flTickCmm = FALSE;

  COMMDESC *cmm = &mMst.Port.Cmm;
  cmm->Rcv.flTick = TRUE;
  cmm->Snd.flTick = TRUE;
  CommFinalize(cmm);
  cmm->Rcv.flTick = FALSE;
  cmm->Snd.flTick = FALSE;
  EXPECT_EQ(debug.Text(),
            "'uqdp::QdpFinalize flTick'\n'uqdp::QdpFinalize flTickCmm'\n"
            "'comm::CommFinalize Rcv.flTick'\n'comm::CommFinalize Snd.flTick'\n");
}

TEST(QdpInit, RefusesADescriptorWithoutItsLinkLayers) {
  LOOPBACK_PORT a, b;
  QDPDESC qdp;
  LoopbackInitialize(&a, &b, 10);
  EXPECT_FALSE(QdpInitialize(&qdp, &a.Cmm, 3, 200, nullptr, nullptr));
  EXPECT_FALSE(qdp.flRunning);
  KLP1ADESC l1;
  Klp1AInitialize(&l1, &a.Cmm);
  EXPECT_FALSE(QdpInitialize(&qdp, &a.Cmm, 3, 200, nullptr, nullptr));
}

// ---- Status codes ----

TEST(QdpStatus, Texts) {
  struct Case {
    uint16_t Code;
    const char *Text;
  } cases[] = {{0, "OK"},
               {1, "Invalid request"},
               {8, "Invalid parameter index 2"},
               {12, "System busy"},
               {13, "Unknown error"},
               {32, "Invalid address"},
               {36, "Operation not supported"},
               {63, "Unknown error"},
               {64, "QDPS_PLATFORM_DEP"},
               {65, "Platform specific error"},
               {0xFFFA, "Platform specific error"},
               {0xFFFB, "Invalid device"},
               {0xFFFD, "Invalid message length"},
               {0xFFFF, "Timeout"}};
  for (const auto &c : cases) {
    EXPECT_STREQ(QdpGetErrText(c.Code), c.Text) << c.Code;
  }
}

TEST(QdpStatus, ParameterErrors) {
  struct Case {
    PARAM_ERROR Err;
    uint16_t Get, Set;
  } cases[] = {{PERR_CODE, 5, 5},
               {PERR_INDEX0, 6, 6},
               {PERR_INDEX1, 7, 7},
               {PERR_INDEX2, 8, 8},
               {PERR_VALUE_OVERRANGE, 1, 11},
               {PERR_VALUE_UNDERRANGE, 1, 11},
               {PERR_BUSY, 12, 12},
               {PERR_READONLY, 1, 10},
               {PERR_USERREJECT, 1, 10},
               {PERR_TYPE, 1, 1},
               {PERR_MEM, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Err);
    EXPECT_EQ(QdpParamErrorStatus(c.Err, QDP_MSGID_GET_PARAM), c.Get);
    EXPECT_EQ(QdpParamErrorStatus(c.Err, QDP_MSGID_GET_BLOCK_PARAM), c.Get);
    EXPECT_EQ(QdpParamErrorStatus(c.Err, QDP_MSGID_SET_PARAM), c.Set);
  }
}

}  // namespace
