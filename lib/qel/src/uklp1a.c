/*
 * Link layer 1A: DLE framing. Both state machines run under the fast lock;
 * their state bytes are separate, so sending and receiving never disturb
 * each other.
 */
#include "uklp1a.h"

#include <string.h>

#include "platform.h"

static KLP1ADESC *Klp(COMMDESC *_cmm) { return (KLP1ADESC *)_cmm->CmmL1; }

bool_t Klp1AInitialize(KLP1ADESC *_klp, COMMDESC *_cmm) {
  memset(_klp, 0, sizeof(*_klp));
  flock_t lock = FastLock();
  _klp->Cmm = _cmm;
  _cmm->Rcv.flTimeOut = FALSE;
  _klp->Snd.State = SS_START;
  _klp->Rcv.State = SR_START;
  _cmm->CmmL1 = _klp;
  _cmm->cbGetChar = cbKlpGetChar;
  _cmm->cbPutChar = cbKlpPutChar;
  _cmm->cbRecvError = cbKlpRecvError;
  _cmm->cbPutChunk = cbKlpPutChunk;
  _cmm->cbGetChunk = cbKlpGetChunk;
  FastUnlock(lock);
  return TRUE;
}

void Klp1AFinalize(KLP1ADESC *_klp) {
  if (_klp->Cmm != NULL) {
    flock_t lock = FastLock();
    _klp->Cmm->flRunning = FALSE;
    FastUnlock(lock);
  }
}

/* The next framed byte of the send queue. Under the fast lock. */
static uint8_t SndByte(COMMDESC *_cmm, KLP1ADESC *_klp) {
  uint8_t byte = 0;
  CMDESC *snd = &_cmm->Snd;
  switch (_klp->Snd.State) {
    case SS_START:
      byte = KLP_DLE;
      _klp->Snd.State = SS_SOH;
      break;
    case SS_SOH:
      byte = KLP_SOH;
      _klp->Snd.State = SS_DATA;
      break;
    case SS_DATA:
      if (snd->DataSize != 0 && snd->DataPtr != NULL) {
        byte = *snd->DataPtr++;
        snd->DataSize--;
        _klp->Snd.State = (byte == KLP_DLE) ? SS_DATADLE : SS_DATA;
      } else {
        byte = KLP_DLE;
        _klp->Snd.State = SS_ETX;
      }
      break;
    case SS_DATADLE:
      byte = KLP_DLE;
      _klp->Snd.State = SS_DATA;
      break;
    case SS_ETX:
      /* The buffer goes back to its owner, and the next queued one becomes
       * current, while its last byte is still being produced. */
      _cmm->SendMsgEnd(_cmm);
      byte = KLP_ETX;
      _klp->Snd.State = SS_START;
      break;
    default:
      byte = 0;
      _klp->Snd.State = SS_START;
      break;
  }
  return byte;
}

uint8_t cbKlpGetChar(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  uint8_t byte = SndByte(_cmm, Klp(_cmm));
  FastUnlock(lock);
  return byte;
}

/* Copies payload up to and including its next DLE, at most _cap bytes, as
 * SndByte would give them one by one. Returns the count. */
static size_t SndRun(CMDESC *_snd, KLP1ADESC *_klp, uint8_t *_buf, size_t _cap) {
  size_t run = _snd->DataSize < _cap ? _snd->DataSize : _cap;
  const uint8_t *dle = (const uint8_t *)memchr(_snd->DataPtr, KLP_DLE, run);
  if (dle != NULL) {
    run = (size_t)(dle - _snd->DataPtr) + 1u;
    _klp->Snd.State = SS_DATADLE;
  }
  memcpy(_buf, _snd->DataPtr, run);
  _snd->DataPtr += run;
  _snd->DataSize = (pktsize_t)(_snd->DataSize - run);
  return run;
}

size_t cbKlpGetChunk(COMMDESC *_cmm, uint8_t *_buf, size_t _cap) {
  size_t taken = 0;
  flock_t lock = FastLock();
  KLP1ADESC *klp = Klp(_cmm);
  CMDESC *snd = &_cmm->Snd;
  while (taken < _cap && snd->CurDesc != NULL) {
    if (klp->Snd.State == SS_DATA && snd->DataSize != 0 && snd->DataPtr != NULL) {
      taken += SndRun(snd, klp, _buf + taken, _cap - taken);
    } else {
      _buf[taken++] = SndByte(_cmm, klp);
    }
  }
  FastUnlock(lock);
  return taken;
}

/* Starts filling the current buffer from its beginning. */
static bool_t RcvRestart(CMDESC *_rcv) {
  if (_rcv->CurDesc == NULL) {
    return FALSE;
  }
  _rcv->DataPtr = BufDescData(_rcv->CurDesc);
  _rcv->DataSize = _rcv->CurDesc->BufSize;
  return TRUE;
}

/* Stores one payload byte; false when the buffer is full (the frame is
 * dropped). */
static bool_t RcvStore(CMDESC *_rcv, uint8_t _byte) {
  if (_rcv->DataSize == 0 || _rcv->DataPtr == NULL) {
    return FALSE;
  }
  *_rcv->DataPtr++ = _byte;
  _rcv->DataSize--;
  return TRUE;
}

/* One received byte through the receive state machine; under the fast lock. */
static void RcvByte(COMMDESC *_cmm, KLP1ADESC *_klp, uint8_t _byte) {
  CMDESC *rcv = &_cmm->Rcv;
  switch (_klp->Rcv.State) {
    case SR_START:
      _klp->Rcv.State = (_byte == KLP_DLE) ? SR_SOH : SR_START;
      break;
    case SR_SOH:
      /* A frame that begins without a buffer to take it is ignored whole. */
      _klp->Rcv.State = (_byte == KLP_SOH && RcvRestart(rcv)) ? SR_DATA : SR_START;
      break;
    case SR_DATA:
      if (_byte == KLP_DLE) {
        _klp->Rcv.State = SR_DATADLE;
      } else if (!RcvStore(rcv, _byte)) {
        _klp->Rcv.State = SR_START;
      }
      break;
    case SR_DATADLE:
      if (_byte == KLP_SOH) {
        _klp->Rcv.State = RcvRestart(rcv) ? SR_DATA : SR_START;
      } else if (_byte == KLP_ETX) {
        if (rcv->CurDesc != NULL) {
          _cmm->RecvMsgEnd(_cmm);
        }
        _klp->Rcv.State = SR_START;
      } else if (_byte == KLP_DLE && RcvStore(rcv, KLP_DLE)) {
        _klp->Rcv.State = SR_DATA;
      } else {
        _klp->Rcv.State = SR_START;
      }
      break;
    default:
      _klp->Rcv.State = SR_START;
      break;
  }
}

void cbKlpPutChar(COMMDESC *_cmm, uint8_t _byte) {
  flock_t lock = FastLock();
  RcvByte(_cmm, Klp(_cmm), _byte);
  FastUnlock(lock);
}

/* Payload bytes up to the next DLE, as RcvByte would store them one by one:
 * they fill the buffer while there is room; the first one without room
 * drops the frame, and the rest of the run (no DLE among them) is ignored
 * while the receiver looks for the next DLE. Returns the bytes consumed. */
static size_t RcvRun(CMDESC *_rcv, KLP1ADESC *_klp, const uint8_t *_data, size_t _run) {
  size_t room = (_rcv->DataPtr != NULL) ? _rcv->DataSize : 0u;
  size_t fits = (_run <= room) ? _run : room;
  if (fits != 0) {
    memcpy(_rcv->DataPtr, _data, fits);
    _rcv->DataPtr += fits;
    _rcv->DataSize = (pktsize_t)(_rcv->DataSize - fits);
  }
  if (fits < _run) {
    _klp->Rcv.State = SR_START;
  }
  return _run;
}

size_t cbKlpPutChunk(COMMDESC *_cmm, const uint8_t *_data, size_t _len) {
  size_t pos = 0;
  flock_t lock = FastLock();
  KLP1ADESC *klp = Klp(_cmm);
  CMDESC *rcv = &_cmm->Rcv;
  /* The current buffer changes only inside RecvMsgEnd, at a frame's end; the
   * bytes behind it wait in the transport until the engine gives one back,
   * as they would on the byte path. */
  while (pos < _len && rcv->CurDesc != NULL) {
    uint8_t state = klp->Rcv.State;
    if (state == SR_START || state == SR_DATA) {
      const uint8_t *dle = (const uint8_t *)memchr(_data + pos, KLP_DLE, _len - pos);
      size_t run = (dle != NULL) ? (size_t)(dle - (_data + pos)) : (_len - pos);
      if (run != 0) {
        /* Outside a frame everything but a DLE is ignored. */
        pos += (state == SR_START) ? run : RcvRun(rcv, klp, _data + pos, run);
        continue;
      }
    }
    RcvByte(_cmm, klp, _data[pos++]);
  }
  FastUnlock(lock);
  return pos;
}

void cbKlpRecvError(COMMDESC *_cmm, uint8_t _byte) {
  (void)_byte;
  flock_t lock = FastLock();
  (void)RcvRestart(&_cmm->Rcv);
  Klp(_cmm)->Rcv.State = SR_START;
  FastUnlock(lock);
}
