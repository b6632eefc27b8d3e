// The engine's options (QDP_CONFIG): the library's own behaviour by default,
// and what each option changes, on the loopback with a frame fed straight
// into the engine's receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "posixport.h"
#include "qel_test_support.h"
#include "uqdp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> gSeen;

// One engine on port A; port B only takes what A sends.
struct Rig {
  LOOPBACK_PORT A{}, B{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  QDPDESC Qdp{};
  QDPWIDEBUF Wide[4]{};
  QDPWIDEBUF Line[2]{};  // where B takes the bytes A sends

  bool Init(const QDP_CONFIG &cfg) {
    qeltest::ResetTickContext(1);
    gSeen.clear();
    LoopbackInitialize(&A, &B, 10);
    for (auto &l : Line) {
      B.Cmm.RecvBuffPrepare(&B.Cmm, &l.Buf.Desc, QDP_WIDE_CAPACITY);
    }
    QDP_CONFIG c = cfg;
    if (c.Wide != nullptr) {
      c.Wide = Wide;
    }
    if (!Klp1AInitialize(&L1, &A.Cmm) ||
        !Klp2AInitialize(&L2, &A.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) ||
        !QdpInitializeEx(&Qdp, &A.Cmm, 0, 100, nullptr, nullptr, &c)) {
      return false;
    }
    Qdp.cbGetParamRq = nullptr;
    Qdp.cbUnknownRq = [](QDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
      gSeen.push_back("rq " + std::to_string(r->Msg.Header.MsgId) + " len " +
                      std::to_string(r->Desc.UsedSize));
    };
    Qdp.cbUnknownRsp = [](QDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
      gSeen.push_back("rsp " + std::to_string(r->Msg.Header.MsgId) + " len " +
                      std::to_string(r->Desc.UsedSize));
    };
    Qdp.cbGetTstMsgRsp = [](QDPDESC *, uint8_t b) { gSeen.push_back("tst " + std::to_string(b)); };
    return true;
  }
  // Feeds a message past framing and check; dispatches it.
  void Feed(const Bytes &msg) {
    crc16_t crc =
        CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, msg.data(), (uint16_t)msg.size());
    Bytes wire{KLP_DLE, KLP_SOH};
    Bytes body = msg;
    body.push_back((uint8_t)crc);
    body.push_back((uint8_t)(crc >> 8));
    for (uint8_t b : body) {
      wire.push_back(b);
      if (b == KLP_DLE) wire.push_back(KLP_DLE);
    }
    wire.push_back(KLP_DLE);
    wire.push_back(KLP_ETX);
    LoopbackFeed(&A, wire.data(), wire.size());
    Qdp.Tick(&Qdp);
  }
  ~Rig() { QdpFinalize(&Qdp); }
};

struct OptionCase {
  const char *name;
  bool wide, noParams, dropUnpaired, passDbg;
  std::vector<std::string> seen;  // after the frames below
};

// Frames every case receives, in this order: a 0xE5 sub 9 message, a get
// request, an unpaired 0xE6, a 2000-byte unknown request.
TEST(QdpConfig, EachOptionChangesOnlyItsOwnDispatch) {
  const OptionCase cases[] = {
      {"defaults", false, false, false, false, {"tst 7"}},
      {"no parameters", false, true, false, false, {"rq 226 len 7", "tst 7"}},
      {"unpaired dropped", false, false, true, false, {}},
      {"debug subtypes passed", false, false, false, true, {"rq 229 len 6", "tst 7"}},
      {"wide", true, false, false, false, {"tst 7", "rq 240 len 2000"}},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = std::make_unique<Rig>();
    QDP_CONFIG cfg;
    QdpConfigDefaults(&cfg);
    cfg.Wide = c.wide ? rig->Wide : nullptr;
    cfg.NoParams = c.noParams;
    cfg.DropUnpaired = c.dropUnpaired;
    cfg.PassDbgSubtypes = c.passDbg;
    ASSERT_TRUE(rig->Init(cfg));
    EXPECT_EQ(QdpFrameMax(&rig->Qdp), c.wide ? QDP_WIDE_FRAME_MAX : QDP_MSG_CAPACITY - 2u);
    rig->Feed({0xC0, 0, 0xE5, 9, 1, 0});
    rig->Feed({0x80, 1, 0xE2, 1, 0, 0, 0});
    rig->Feed({0x20, 5, 0xE6, 7});
    Bytes big{0x80, 2, 0xF0};
    big.resize(2000, 0x11);
    rig->Feed(big);
    EXPECT_EQ(gSeen, c.seen);
  }
}

TEST(QdpConfig, AnyReplyIsSentWhenItFitsAndTheBufferIsFree) {
  Rig rig;
  QDP_CONFIG cfg;
  QdpConfigDefaults(&cfg);
  ASSERT_TRUE(rig.Init(cfg));
  rig.Feed({0x80, 0x33, 0xF9});
  Bytes payload(QDP_MSG_CAPACITY - 2u - QDP_HDR_SIZE, 0x44);
  rig.A.Hold = TRUE;
  EXPECT_TRUE(QdpSSendRsp(&rig.Qdp, 0xF9, payload.data(), (uint16_t)payload.size()));
  EXPECT_FALSE(QdpSSendRsp(&rig.Qdp, 0xF9, nullptr, 0));  // still the transport's
  rig.A.Hold = FALSE;
  LoopbackPumpBytes(&rig.A, (size_t)-1);
  EXPECT_FALSE(QdpSSendRsp(&rig.Qdp, 0xF9, payload.data(), (uint16_t)(payload.size() + 1)));
  EXPECT_TRUE(QdpSSendRsp(&rig.Qdp, 0xF9, nullptr, 0));
  // The first reply's header: Flags 0, the request's Seq and the id.
  ASSERT_GE(rig.A.TapLen, 5u);
  EXPECT_EQ(Bytes(rig.A.Tap + 2, rig.A.Tap + 5), (Bytes{0, 0x33, 0xF9}));
}

}  // namespace
