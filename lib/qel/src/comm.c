/*
 * Communication descriptor: default methods. They run under the fast lock
 * and release it around every call that leaves the descriptor (the engine's
 * cbReceived and cbSended, its periodic work), so an engine may send from
 * inside those callbacks.
 */
#include "comm.h"

#include "platform.h"
#include "timetick.h"

void cmDefSendCtrl(COMMDESC *_cmm, bool_t _on) {
  (void)_cmm;
  (void)_on;
}

void cmDefSended(COMMDESC *_cmm, BUFDESC *_buf) {
  (void)_cmm;
  (void)_buf;
}

void cmDefReceived(COMMDESC *_cmm) { (void)_cmm; }

void cmDefPeriodic(COMMDESC *_cmm) { (void)_cmm; }

bool_t cmDefSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  (void)_cmm;
  (void)_buf;
  (void)_size;
  return FALSE;
}

BUFDESC *cmDefRecvBuffRemove(COMMDESC *_cmm) {
  (void)_cmm;
  return NULL;
}

void cmDefRecvEnable(COMMDESC *_cmm) { (void)_cmm; }

void cmDefRecvDisable(COMMDESC *_cmm) { (void)_cmm; }

COMM_SEND_RESULT CommSendEnqueue(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  COMM_SEND_RESULT result;
  flock_t lock = FastLock();
  if (!BufDescReady(_buf)) {
    FastUnlock(lock);
    return COMM_SEND_REFUSED;
  }
  _buf->Status = BUFDESC_QUEUED;
  _buf->UsedSize = _size;
  _buf->Next = NULL;
  if (_size == 0) {
    _buf->Status = BUFDESC_FREE;
    result = COMM_SEND_DONE;
  } else if (_cmm->Snd.LastDesc != NULL) {
    _cmm->Snd.LastDesc->Next = _buf;
    _cmm->Snd.LastDesc = _buf;
    result = COMM_SEND_QUEUED;
  } else {
    _cmm->Snd.CurDesc = _buf;
    _cmm->Snd.FirstDesc = _buf;
    _cmm->Snd.LastDesc = _buf;
    result = COMM_SEND_QUEUED;
    if (_cmm->Snd.DataSize == 0) {
      _cmm->Snd.DataSize = _size;
      _cmm->Snd.DataPtr = BufDescData(_buf);
      _cmm->Snd.flCtrl = TRUE;
      if (_cmm->cbSendCtrl != NULL) {
        _cmm->cbSendCtrl(_cmm, TRUE);
      }
      result = COMM_SEND_STARTED;
    }
  }
  FastUnlock(lock);
  return result;
}

uint8_t cmDefGetChar(COMMDESC *_cmm) {
  uint8_t byte = 0;
  flock_t lock = FastLock();
  CMDESC *snd = &_cmm->Snd;
  /* A writer that asks with nothing left gets a filler byte rather than a
   * read through a stale pointer. */
  if (snd->DataSize != 0 && snd->DataPtr != NULL) {
    byte = *snd->DataPtr++;
    if (--snd->DataSize == 0) {
      _cmm->SendMsgEnd(_cmm);
    }
  }
  FastUnlock(lock);
  return byte;
}

void cmDefSendMsgEnd(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  CMDESC *snd = &_cmm->Snd;
  BUFDESC *done = snd->CurDesc;
  if (done != NULL) {
    BUFDESC *next = done->Next;
    snd->CurDesc = next;
    /* The buffer leaves the queue in the same hold that gives it back: its
     * owner may free it or send it again as soon as it is ready, and the
     * queue must not reach it after that. */
    snd->FirstDesc = next;
    if (next != NULL) {
      snd->DataSize = next->UsedSize;
      snd->DataPtr = BufDescData(next);
    } else {
      snd->LastDesc = NULL;
      snd->DataSize = 0;
      snd->DataPtr = NULL;
    }
    done->Next = NULL;
    done->Status = BUFDESC_FREE;
    snd->flMsgEnd++;
  }
  FastUnlock(lock);
}

/* The queue holds only buffers still to be sent (SendMsgEnd unlinks each
 * one as it gives it back), so with the default methods no sent buffer is
 * left to hand back here and cbSended gets none. */
BUFDESC *cmDefSendBuffRemove(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  BUFDESC *buf = _cmm->Snd.FirstDesc;
  if (buf != NULL && BufDescReady(buf)) {
    _cmm->Snd.FirstDesc = buf->Next;
  } else {
    buf = NULL;
  }
  FastUnlock(lock);
  return buf;
}

void cmDefSendTick(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  while (_cmm->flRunning && _cmm->Snd.flMsgEnd != 0) {
    _cmm->Snd.flMsgEnd--;
    FastUnlock(lock);
    BUFDESC *buf = _cmm->SendBuffRemove(_cmm);
    _cmm->cbSended(_cmm, buf);
    lock = FastLock();
  }
  FastUnlock(lock);
}

void cmDefPeriodicTick(COMMDESC *_cmm) {
  if (_cmm->flRunning && _cmm->cbPeriodic != NULL) {
    _cmm->cbPeriodic(_cmm);
  }
  cmDefSendTick(_cmm);
}

void cmDefRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  flock_t lock = FastLock();
  CMDESC *rcv = &_cmm->Rcv;
  /* Queuing a buffer twice would link the queue into a loop. */
  if (!BufDescReady(_buf)) {
    FastUnlock(lock);
    QEL_ASSERT(BufDescReady(_buf));
    return;
  }
  _buf->Status = BUFDESC_QUEUED;
  _buf->BufSize = _size;
  _buf->UsedSize = 0;
  _buf->Next = NULL;
  if (rcv->LastDesc != NULL) {
    rcv->LastDesc->Next = _buf;
  } else {
    rcv->FirstDesc = _buf;
  }
  rcv->LastDesc = _buf;
  if (rcv->CurDesc == NULL) {
    rcv->CurDesc = _buf;
    rcv->DataPtr = BufDescData(_buf);
    rcv->DataSize = _size;
  }
  FastUnlock(lock);
}

void cmDefRecvMsgEnd(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  CMDESC *rcv = &_cmm->Rcv;
  BUFDESC *done = rcv->CurDesc;
  if (done != NULL) {
    BUFDESC *next = done->Next;
    done->UsedSize = (pktsize_t)(done->BufSize - rcv->DataSize);
    rcv->CurDesc = next;
    if (next != NULL) {
      rcv->DataPtr = BufDescData(next);
      rcv->DataSize = next->BufSize;
    } else {
      rcv->DataPtr = NULL;
      rcv->DataSize = 0;
    }
    done->Status = BUFDESC_FREE;
    rcv->flMsgEnd++;
  }
  FastUnlock(lock);
}

static bool_t RcvPartlyFilled(const CMDESC *_rcv) {
  return (bool_t)(_rcv->CurDesc != NULL && _rcv->DataSize != _rcv->CurDesc->BufSize);
}

void cmDefPutChar(COMMDESC *_cmm, uint8_t _byte) {
  flock_t lock = FastLock();
  CMDESC *rcv = &_cmm->Rcv;
  if (rcv->flTimeOut) {
    if (tmElapsed(rcv->Timer)) {
      rcv->Timer = tmTimeout(rcv->Timeout);
      if (RcvPartlyFilled(rcv)) {
        _cmm->RecvMsgEnd(_cmm);
      }
    } else {
      rcv->Timer = tmTimeout(rcv->Timeout);
    }
  }
  /* Without a current buffer (the gap just ended the last queued one) the
   * byte has nowhere to go: it is dropped. */
  if (rcv->CurDesc != NULL && rcv->DataPtr != NULL && rcv->DataSize != 0) {
    *rcv->DataPtr++ = _byte;
    if (--rcv->DataSize == 0) {
      _cmm->RecvMsgEnd(_cmm);
    }
  }
  FastUnlock(lock);
}

/* Under the fast lock: a byte received now has a receive buffer to go to. */
static bool_t RcvRoom(const COMMDESC *_cmm) {
  const CMDESC *rcv = &_cmm->Rcv;
  if (rcv->CurDesc == NULL) {
    return FALSE;
  }
  /* A gap-framed receiver ends a partly filled message at the first byte
   * after the gap, and that byte goes to the buffer behind it; without one
   * it would be dropped. */
  bool_t gapEnds = (bool_t)(rcv->flTimeOut && RcvPartlyFilled(rcv) && tmElapsed(rcv->Timer));
  return (bool_t)(!gapEnds || rcv->CurDesc->Next != NULL);
}

size_t cmDefPutChunk(COMMDESC *_cmm, const uint8_t *_data, size_t _len) {
  size_t taken = 0;
  flock_t lock = FastLock();
  while (taken < _len && RcvRoom(_cmm)) {
    _cmm->cbPutChar(_cmm, _data[taken++]);
  }
  FastUnlock(lock);
  return taken;
}

size_t cmDefGetChunk(COMMDESC *_cmm, uint8_t *_buf, size_t _cap) {
  size_t taken = 0;
  flock_t lock = FastLock();
  while (taken < _cap && _cmm->Snd.CurDesc != NULL) {
    _buf[taken++] = _cmm->cbGetChar(_cmm);
  }
  FastUnlock(lock);
  return taken;
}

BUFDESC *cmDefRecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  flock_t lock = FastLock();
  CMDESC *rcv = &_cmm->Rcv;
  BUFDESC *buf = rcv->FirstDesc;
  if (buf != NULL && BufDescReady(buf)) {
    rcv->FirstDesc = buf->Next;
    if (rcv->FirstDesc == NULL) {
      rcv->LastDesc = NULL;
    }
    buf->Next = NULL;
  } else {
    buf = NULL;
  }
  FastUnlock(lock);
  if (_status != NULL) {
    *_status = RSTS_OK;
  }
  return buf;
}

/* One tick hands on the messages that were complete when it began (with the
 * one whose gap has just ended). Those that complete meanwhile, as the engine
 * gives buffers back or the reader goes on filling them, wait for the next
 * tick: a peer that writes faster than the engine takes its messages would
 * otherwise keep the tick from returning, and the engine's sends and
 * time-outs that follow it in the same tick would wait for the line to fall
 * silent. */
void cmDefRecvTick(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  CMDESC *rcv = &_cmm->Rcv;
  if (_cmm->flRunning && rcv->flTimeOut && RcvPartlyFilled(rcv) && tmElapsed(rcv->Timer)) {
    _cmm->RecvMsgEnd(_cmm);
  }
  for (uint16_t due = rcv->flMsgEnd; due != 0 && rcv->flMsgEnd != 0 && _cmm->flRunning; due--) {
    rcv->flMsgEnd--;
    FastUnlock(lock);
    if (_cmm->flRunning) {
      _cmm->cbReceived(_cmm);
    }
    lock = FastLock();
  }
  FastUnlock(lock);
}

void cmDefTick(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  if (_cmm->flRunning && !_cmm->Rcv.flTick) {
    _cmm->Rcv.flTick = TRUE;
    FastUnlock(lock);
    if (_cmm->flRunning) {
      _cmm->RecvTick(_cmm);
    }
    lock = FastLock();
    _cmm->Rcv.flTick = FALSE;
  }
  if (_cmm->flRunning && !_cmm->Snd.flTick) {
    _cmm->Snd.flTick = TRUE;
    FastUnlock(lock);
    _cmm->SendTick(_cmm);
    lock = FastLock();
    _cmm->Snd.flTick = FALSE;
  }
  if (_cmm->flRunning && !_cmm->Snd.flTick) {
    _cmm->Snd.flTick = TRUE;
    FastUnlock(lock);
    _cmm->PeriodicTick(_cmm);
    lock = FastLock();
    _cmm->Snd.flTick = FALSE;
  }
  FastUnlock(lock);
}

void cmDefRecvError(COMMDESC *_cmm, uint8_t _byte) {
  (void)_byte;
  flock_t lock = FastLock();
  if (_cmm->Rcv.flTimeOut) {
    _cmm->Rcv.Timer = tmTimeout(_cmm->Rcv.Timeout);
  }
  FastUnlock(lock);
}

bool_t CommInitialize(COMMDESC *_cmm, ticks_t _timeout) {
  flock_t lock = FastLock();
  _cmm->CmmP1 = _cmm;
  _cmm->Rcv.flTimeOut = TRUE;
  _cmm->Rcv.Timeout = _timeout;
  _cmm->Rcv.Timer = tmTimeout(_timeout);
  _cmm->cbSendCtrl = cmDefSendCtrl;
  _cmm->cbGetChar = cmDefGetChar;
  _cmm->cbSended = cmDefSended;
  _cmm->cbRecvError = cmDefRecvError;
  _cmm->cbPutChar = cmDefPutChar;
  _cmm->cbReceived = cmDefReceived;
  _cmm->cbPeriodic = cmDefPeriodic;
  _cmm->Send = cmDefSend;
  _cmm->SendBuffRemove = cmDefSendBuffRemove;
  _cmm->SendMsgEnd = cmDefSendMsgEnd;
  _cmm->Recv = cmDefRecv;
  _cmm->RecvBuffPrepare = cmDefRecvBuffPrepare;
  _cmm->RecvBuffRemove = cmDefRecvBuffRemove;
  _cmm->RecvEnable = cmDefRecvEnable;
  _cmm->RecvDisable = cmDefRecvDisable;
  _cmm->PeriodicTick = cmDefPeriodicTick;
  _cmm->SendTick = cmDefSendTick;
  _cmm->RecvTick = cmDefRecvTick;
  _cmm->Tick = cmDefTick;
  _cmm->RecvMsgEnd = cmDefRecvMsgEnd;
  _cmm->cbPutChunk = cmDefPutChunk;
  _cmm->cbGetChunk = cmDefGetChunk;
  FastUnlock(lock);
  return TRUE;
}

void CommFinalize(COMMDESC *_cmm) {
  for (int i = 0; i < 100 && (_cmm->Rcv.flTick || _cmm->Snd.flTick); i++) {
    MainLoopPause();
  }
  if (_cmm->Rcv.flTick) {
    DebugMessage("'comm::CommFinalize Rcv.flTick'\n");
  }
  if (_cmm->Snd.flTick) {
    DebugMessage("'comm::CommFinalize Snd.flTick'\n");
  }
}
