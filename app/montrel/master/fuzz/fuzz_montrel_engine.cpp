// Montrel's engine takes frames built from the input, up to the wide frame
// size: replies to a pending request (its Seq and MsgId, or the input's own)
// and requests and messages of a peer. The callbacks read every byte they
// are handed, so an over-read shows up under ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "loopback.h"
#include "mqdp.h"
#include "posixport.h"

using namespace montrel;

namespace {

// Setup makes one Rig and keeps it for the life of the process, so engine state carries over from
// one input to the next. L1, L2 and E all work on port A; B is only the other end of the loopback.
struct Rig {
  LOOPBACK_PORT A{}, B{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  MQDPDESC E{};
};
Rig *gRig;
// Volatile, so the compiler has to keep the reads whose sums end up here.
volatile uint32_t gSink;

void Touch(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint32_t s = 0;
  for (size_t i = 0; i < n; i++) s += b[i];
  gSink = gSink + s;
}
// Reads up to the terminating zero, so a text handed over without one makes the loop leave its
// buffer.
void TouchText(const char16_t *t) {
  while (*t != 0) gSink = gSink + *t++;
}

void Install(MQDPCALLBACKS &cb) {
  cb.cbGetDbgwGroupRsp = [](MQDPDESC *, uint8_t, const char16_t *n, uint8_t) { TouchText(n); };
  cb.cbGetDbgwItemRsp = [](MQDPDESC *, uint8_t, uint8_t, const char16_t *n, uint8_t, uint64_t v) {
    TouchText(n);
    gSink = gSink + (uint32_t)v;
  };
  cb.cbBLReadMemRsp = [](MQDPDESC *, const uint8_t *d, uint32_t n) { Touch(d, n); };
  cb.cbBLReadCfgRsp = [](MQDPDESC *, const uint8_t *d, uint32_t n) { Touch(d, n); };
  cb.cbUnknownRsp = [](MQDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
    Touch(BufDescData(&r->Desc), r->Desc.UsedSize);
  };
  cb.cbErrorRsp = [](MQDPDESC *, uint16_t, QDPBUFDESC *, QDPBUFDESC *r) {
    Touch(BufDescData(&r->Desc), r->Desc.UsedSize);
  };
  cb.cbSetDbgScrWin = [](MQDPDESC *, uint8_t, const char16_t *t) { TouchText(t); };
  cb.cbSetDbgXYWin = [](MQDPDESC *, uint8_t, uint8_t, uint8_t, const char16_t *t) { TouchText(t); };
  cb.cbSetDbgMsgKeyb = [](MQDPDESC *, uint8_t, const char16_t *t) { TouchText(t); };
  cb.cbSetDbgVidWin = [](MQDPDESC *, uint8_t, uint8_t, const uint8_t *d, uint32_t n) { Touch(d, n); };
  cb.cbBLWriteMemRq = [](MQDPDESC *, uint32_t, uint32_t n, const uint8_t *d, uint8_t) { Touch(d, n); };
  cb.cbBLWriteCfgRq = [](MQDPDESC *, uint32_t, uint32_t n, const uint8_t *d) { Touch(d, n); };
  cb.cbUnknownRq = [](MQDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
    Touch(BufDescData(&r->Desc), r->Desc.UsedSize);
  };
}

Rig &Setup() {
  if (gRig == nullptr) {
    hwSetResetHook([] {});
    gRig = new Rig;
    LoopbackInitialize(&gRig->A, &gRig->B, 10);
    Klp1AInitialize(&gRig->L1, &gRig->A.Cmm);
    // These CRC settings must match those in Feed, or its frames would fail the checksum before
    // reaching the engine.
    Klp2AInitialize(&gRig->L2, &gRig->A.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START);
    QdpInitialize(&gRig->E, &gRig->A.Cmm, 1, 5, nullptr);
    Install(gRig->E.Cb);
  }
  return *gRig;
}

// The CRC is taken over the bytes before stuffing and appended low byte first. Then each DLE in
// the body, CRC bytes included, is doubled so that it can't be taken for the start of the closing
// DLE ETX. An empty msg still gives a frame that holds just its CRC.
void Feed(Rig &r, const std::vector<uint8_t> &msg) {
  crc16_t crc =
      CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, msg.data(), (uint16_t)msg.size());
  std::vector<uint8_t> wire{KLP_DLE, KLP_SOH};
  std::vector<uint8_t> body = msg;
  body.push_back((uint8_t)crc);
  body.push_back((uint8_t)(crc >> 8));
  for (uint8_t b : body) {
    wire.push_back(b);
    if (b == KLP_DLE) wire.push_back(KLP_DLE);
  }
  wire.push_back(KLP_DLE);
  wire.push_back(KLP_ETX);
  LoopbackFeed(&r.A, wire.data(), wire.size());
}

void Start(MQDPDESC *e, uint8_t kind) {
  switch (kind % 8) {
    case 0:
      QdpMSendGetDbgwGroupRq(e, 1);
      break;
    case 1:
      QdpMSendGetDbgwItemRq(e, 1, 2);
      break;
    case 2:
      QdpMSendBLReadMemRq(e, 0, 2048, 0);
      break;
    case 3:
      QdpMSendBLGetInfoRq(e);
      break;
    case 4:
      QdpMSendBLGetDescRq(e, 0);
      break;
    case 5:
      QdpMSendBLEOMsgRq(e, 1, 2, 3);
      break;
    case 6:
      QdpMSendBLReadCfgRq(e, 0, 16);
      break;
    default:
      QdpMSendGetSWInfoRq(e);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig &r = Setup();
  size_t pos = 0;
  // A record is a mode byte, a two-byte length, low byte first, and the frame's bytes; one or two
  // bytes left at the end are ignored. Mode 0x82, for example, starts a BLReadMem request if the
  // engine is ready, patches a frame of 3 bytes or more to answer it and advances the clock by 2
  // ticks.
  while (pos + 3 <= size) {
    uint8_t mode = data[pos];
    // The modulus lets lengths run up to 7 past QDP_WIDE_FRAME_MAX, so frames just over the limit
    // are tried too.
    size_t len = ((size_t)data[pos + 1] | ((size_t)data[pos + 2] << 8)) % (QDP_WIDE_FRAME_MAX + 8);
    pos += 3;
    len = len < size - pos ? len : size - pos;
    std::vector<uint8_t> msg(data + pos, data + pos + len);
    pos += len;
    if (QdpMReady(&r.E)) {
      Start(&r.E, mode);
    }
    // Half the frames answer the pending request.
    if ((mode & 0x80) != 0 && msg.size() >= 3) {
      msg[1] = r.E.Qdp.mSend->Msg.Header.Seq;
      msg[2] = r.E.Qdp.mSend->Msg.Header.MsgId;
    }
    Feed(r, msg);
    cmQdpTick(&r.E);
    LoopbackPump(&r.A, &r.B);
    LoopbackAdvance((ticks_t)(mode & 7));
    // The second tick runs after the clock has moved, so a timeout that has come due can be
    // handled before the next record.
    cmQdpTick(&r.E);
  }
  return 0;
}
