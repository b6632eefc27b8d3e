// Reply handling of a master: a request is started (its kind chosen by the
// input), then frames built from the input arrive as replies, with the
// pending request's Seq and MsgId or with the input's own, while the clock
// runs so that resends and time-outs interleave with them. The callbacks
// read every byte they are handed, so an over-read shows up under ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "loopback.h"
#include "posixport.h"

namespace {

LOOPBACK_QDP gMst;
LOOPBACK_QDP gPeer;
volatile uint32_t gSink;

void Touch(const uint8_t *_p, size_t _n) {
  uint32_t s = 0;
  for (size_t i = 0; i < _n; i++) {
    s += _p[i];
  }
  gSink = gSink + s;
}

void InstallCallbacks(QDPDESC *_q) {
  _q->cbGetParamRsp = [](QDPDESC *, uint32_t _c, const uint8_t *_v, uint16_t _n) {
    gSink = gSink + _c;
    Touch(_v, _n);
  };
  _q->cbGetBlockParamRsp = [](QDPDESC *, uint8_t _n, const uint32_t *_codes, const uint8_t *_v, uint16_t _size) {
    for (uint8_t i = 0; i < _n; i++) {
      gSink = gSink + _codes[i];
    }
    Touch(_v, _size);
  };
  _q->cbErrorRsp = [](QDPDESC *, uint16_t _s, QDPBUFDESC *, QDPBUFDESC *_r) {
    gSink = gSink + _s;
    Touch(BufDescData(&_r->Desc), _r->Desc.UsedSize);
  };
  _q->cbUnknownRsp = [](QDPDESC *, QDPBUFDESC *, QDPBUFDESC *_r) {
    Touch(BufDescData(&_r->Desc), _r->Desc.UsedSize);
  };
  _q->cbSetParamRsp = [](QDPDESC *, uint32_t _c) { gSink = gSink + _c; };
  _q->cbGetTstMsgRsp = [](QDPDESC *, uint8_t _b) { gSink = gSink + _b; };
  _q->cbGetSWInfoRsp = [](QDPDESC *, const QDP_SWINFO *_i) { Touch((const uint8_t *)_i, sizeof(*_i)); };
  _q->cbDbgScrWin = [](QDPDESC *, uint8_t, const char_t *_t) { Touch((const uint8_t *)_t, std::strlen(_t)); };
  _q->cbDbgXYWin = [](QDPDESC *, uint8_t, uint8_t, uint8_t, const char_t *_t) {
    Touch((const uint8_t *)_t, std::strlen(_t));
  };
}

void StartRequest(QDPDESC *_q, uint8_t _kind, const uint8_t *_arg, size_t _n) {
  static const uint32_t kCodes[] = {1, 2, 3, 0x1005, 0x8000};
  uint8_t value[256] = {};
  std::memcpy(value, _arg, _n < sizeof(value) ? _n : sizeof(value));
  switch (_kind % 6) {
    case 0: QdpMSendGetParamRq(_q, 0x1005); break;
    case 1: QdpMSendSetParamRq(_q, 0x1005, (uint16_t)(_n % 257), value); break;
    case 2: QdpMSendGetBlockParamArrayRq(_q, (uint8_t)(1 + _kind % 5), kCodes); break;
    case 3: QdpMSendGetSWInfoRq(_q); break;
    case 4: QdpMSendGetTstMsgRq(_q, _kind); break;
    default: QdpMSendRq(_q, 0xF8, value, (uint16_t)(_n % 32)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  hwSetResetHook([] {});
  LoopbackQdpInitialize(&gMst, nullptr, &gPeer, nullptr, 1, 20);
  InstallCallbacks(&gMst.Qdp);
  // The peer never answers by itself: every reply comes from the input.
  gPeer.Qdp.cbGetParamRq = nullptr;
  gPeer.Qdp.cbSetParamRq = nullptr;
  gPeer.Qdp.cbGetBlockParamRq = nullptr;
  gPeer.Qdp.cbGetSWInfoRq = nullptr;
  gPeer.Qdp.cbGetTstMsgRq = nullptr;
  size_t pos = 0;
  while (pos + 3 <= _size) {
    uint8_t mode = _data[pos];
    size_t n = _data[pos + 1] | (_data[pos + 2] & 0x03) << 8;
    pos += 3;
    if (n > _size - pos) {
      n = _size - pos;
    }
    const uint8_t *chunk = _data + pos;
    pos += n;
    if (QdpMReady(&gMst.Qdp) && (mode & 0x01)) {
      StartRequest(&gMst.Qdp, mode >> 1, chunk, n);
    }
    uint8_t msg[1300];
    size_t len = n < sizeof(msg) ? n : sizeof(msg);
    std::memcpy(msg, chunk, len);
    if ((mode & 0x02) && len >= 3) {
      msg[1] = gMst.Qdp.mSendBuf.Msg.Header.Seq;
      msg[2] = gMst.Qdp.mSendBuf.Msg.Header.MsgId;
    }
    if (mode & 0x04) {
      LoopbackFeed(&gMst.Port, msg, len);
    } else {
      LoopbackFeedFramed(&gMst.Port, msg, len);
    }
    LoopbackQdpRun(&gMst, &gPeer);
    if (mode & 0x08) {
      LoopbackAdvance((ticks_t)(mode >> 4) * 5);
      LoopbackQdpRun(&gMst, &gPeer);
    }
  }
  QdpFinalize(&gMst.Qdp);
  QdpFinalize(&gPeer.Qdp);
  return 0;
}
