/*
 * In-process loopback transport for tests (see loopback.h).
 */
#include "loopback.h"

#include <string.h>

#include "platform.h"
#include "timetick.h"

/* Joins two COMMDESCs in one process so that bytes leave one side's send queue and reach the other
   side only inside a pump call. The Send hook queues and counts a buffer; LoopbackPumpBytes later
   drains the queue through the tap and the fault hook into the peer's cbPutChar. The feed
   functions bypass the sending side and put bytes straight into a receiver. The Qdp helpers build
   a full stack on each port and alternate pumping with engine ticks until nothing is left to do. */
static bool_t LoopbackSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  COMM_SEND_RESULT r = CommSendEnqueue(_cmm, _buf, _size);
  if (r == COMM_SEND_REFUSED) {
    return FALSE;
  }
  /* COMM_SEND_DONE still reports success to the caller, but such a buffer is not counted in
     Frames. */
  if (r != COMM_SEND_DONE) {
    ((LOOPBACK_PORT *)(void *)_cmm)->Frames++;
  }
  return TRUE;
}

bool_t LoopbackInitialize(LOOPBACK_PORT *_a, LOOPBACK_PORT *_b, ticks_t _gap) {
  LOOPBACK_PORT *ports[2] = {_a, _b};
  for (int i = 0; i < 2; i++) {
    memset(ports[i], 0, sizeof(*ports[i]));
    CommInitialize(&ports[i]->Cmm, _gap);
    ports[i]->Cmm.Send = LoopbackSend;
  }
  _a->Peer = _b;
  _b->Peer = _a;
  _a->Cmm.flRunning = TRUE;
  _b->Cmm.flRunning = TRUE;
  return TRUE;
}

static bool_t PeerCanTake(const LOOPBACK_PORT *_to) { return (bool_t)(_to->Cmm.Rcv.CurDesc != NULL); }

size_t LoopbackPumpBytes(LOOPBACK_PORT *_from, size_t _max) {
  LOOPBACK_PORT *to = _from->Peer;
  size_t moved = 0;
  /* Checked again for each byte, because delivering one can leave the peer without a receive
     buffer; the rest then stays queued. */
  while (moved < _max && !_from->Hold && _from->Cmm.Snd.CurDesc != NULL && PeerCanTake(to)) {
    uint8_t byte = _from->Cmm.cbGetChar(&_from->Cmm);
    /* Recorded ahead of the fault hook, so the tap also shows bytes that are changed or lost on
       the way. */
    if (_from->TapLen < LOOPBACK_TAP_MAX) {
      _from->Tap[_from->TapLen++] = byte;
    }
    int delivered = _from->Fault != NULL ? _from->Fault(_from->FaultCtx, byte) : byte;
    if (delivered >= 0) {
      to->Cmm.cbPutChar(&to->Cmm, (uint8_t)delivered);
    }
    /* A lost byte counts as moved too, which keeps LoopbackPump going. */
    moved++;
  }
  /* A transport switches its transmitter off once the queue has run empty. */
  flock_t lock = FastLock();
  if (_from->Cmm.Snd.CurDesc == NULL && _from->Cmm.Snd.flCtrl) {
    _from->Cmm.Snd.flCtrl = FALSE;
    _from->Cmm.cbSendCtrl(&_from->Cmm, FALSE);
  }
  FastUnlock(lock);
  return moved;
}

size_t LoopbackPump(LOOPBACK_PORT *_a, LOOPBACK_PORT *_b) {
  size_t total = 0;
  size_t moved;
  do {
    moved = LoopbackPumpBytes(_a, (size_t)-1) + LoopbackPumpBytes(_b, (size_t)-1);
    total += moved;
  } while (moved != 0);
  return total;
}

size_t LoopbackFeed(LOOPBACK_PORT *_to, const uint8_t *_bytes, size_t _count) {
  size_t i = 0;
  for (; i < _count && PeerCanTake(_to); i++) {
    _to->Cmm.cbPutChar(&_to->Cmm, _bytes[i]);
  }
  return i;
}

size_t LoopbackFeedFramed(LOOPBACK_PORT *_to, const uint8_t *_msg, size_t _size) {
  /* Every byte may be doubled, the CRC included, plus DLE SOH and DLE ETX. */
  uint8_t wire[2u * (LOOPBACK_FRAMED_MAX + 2u) + 4u];
  if (_size > LOOPBACK_FRAMED_MAX) {
    return 0;
  }
  size_t w = 0;
  crc16_t crc = CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, _msg, (uint16_t)_size);
  wire[w++] = KLP_DLE;
  wire[w++] = KLP_SOH;
  for (size_t i = 0; i < _size + 2u; i++) {
    /* The CRC follows the message low byte first: 0x1234 goes out as 0x34, 0x12. */
    uint8_t b = i < _size ? _msg[i] : (uint8_t)(i == _size ? crc : crc >> 8);
    wire[w++] = b;
    if (b == KLP_DLE) {
      wire[w++] = KLP_DLE;
    }
  }
  wire[w++] = KLP_DLE;
  wire[w++] = KLP_ETX;
  return LoopbackFeed(_to, wire, w);
}

void LoopbackTapClear(LOOPBACK_PORT *_port) { _port->TapLen = 0; }

void LoopbackAdvance(ticks_t _ms) {
  flock_t lock = FastLock();
  gTimeTickCtx.AddTimerCnt = _ms;
  TimeTick();
  FastUnlock(lock);
}

static bool_t StackInitialize(LOOPBACK_QDP *_s, struct _DATADEF_CTX *_ctx, uint8_t _retryCount, uint16_t _timeout) {
  return (bool_t)(Klp1AInitialize(&_s->L1, &_s->Port.Cmm) &&
                  Klp2AInitialize(&_s->L2, &_s->Port.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) &&
                  QdpInitialize(&_s->Qdp, &_s->Port.Cmm, _retryCount, _timeout, NULL, _ctx));
}

bool_t LoopbackQdpInitialize(LOOPBACK_QDP *_a, struct _DATADEF_CTX *_ctxA, LOOPBACK_QDP *_b,
                             struct _DATADEF_CTX *_ctxB, uint8_t _retryCount, uint16_t _timeout) {
  memset(_a, 0, sizeof(*_a));
  memset(_b, 0, sizeof(*_b));
  /* Has to come after the clearing and before StackInitialize, whose layers attach to Port.Cmm. */
  LoopbackInitialize(&_a->Port, &_b->Port, 10);
  return (bool_t)(StackInitialize(_a, _ctxA, _retryCount, _timeout) &&
                  StackInitialize(_b, _ctxB, _retryCount, _timeout));
}

/* Bytes on a held port do not count as pending; otherwise LoopbackQdpRun would spend all its
   rounds on a line that cannot move. */
static bool_t Pending(const LOOPBACK_QDP *_s) {
  return (bool_t)(_s->Port.Cmm.Rcv.flMsgEnd != 0 || _s->Port.Cmm.Snd.flMsgEnd != 0 ||
                  (_s->Port.Cmm.Snd.CurDesc != NULL && !_s->Port.Hold));
}

void LoopbackQdpRun(LOOPBACK_QDP *_a, LOOPBACK_QDP *_b) {
  for (int round = 0; round < 1000; round++) {
    size_t moved = LoopbackPump(&_a->Port, &_b->Port);
    _a->Qdp.Tick(&_a->Qdp);
    _b->Qdp.Tick(&_b->Qdp);
    /* The ticks may have queued new bytes after the pump, so a pump that moved nothing is not
       enough to stop. */
    if (moved == 0 && !Pending(_a) && !Pending(_b)) {
      break;
    }
  }
}
