/*
 * Qdp engine, master side (host build): one request in flight, resent after
 * each time-out while retries are left, and the reply branch of the
 * dispatcher.
 *
 * A reply is taken only while one is awaited: a reply that comes after the
 * request has timed out, or a second reply to a resent request, is dropped
 * so that it can never complete a later request of the caller. So is a reply
 * that carries the pending request's Seq but answers for other codes: a
 * device that stamps its replies with the Seq of the last request it
 * received sends a late answer that way. A caller that wants to know what a
 * slow device answered in the end sets cbLateRsp: the replies that answer
 * nothing awaited go there instead of being dropped.
 */
#include <stdarg.h>
#include <string.h>

#include "platform.h"
#include "timetick.h"
#include "uqdp.h"

static uint16_t GetU16(const uint8_t *_p) { return (uint16_t)(_p[0] | (_p[1] << 8)); }

uint8_t QdpGetRetryCount(QDPDESC *_qdp) { return _qdp->mRetryCount; }

uint16_t QdpGetTimeout(QDPDESC *_qdp) { return _qdp->mTimeout; }

void QdpSetTimeout(QDPDESC *_qdp, uint8_t _retryCount, uint16_t _timeout) {
  flock_t lock = FastLock();
  _qdp->mRetryCount = _retryCount;
  _qdp->mTimeout = _timeout > QDP_TIMEOUT_MAX ? (uint16_t)QDP_TIMEOUT_MAX : _timeout;
  FastUnlock(lock);
}

bool_t QdpMReady(QDPDESC *_qdp) { return (bool_t)(_qdp->mState == QDPM_IDLE); }

void QdpMTick(QDPDESC *_qdp) {
  flock_t lock = FastLock();
  if (!_qdp->flRunning || _qdp->mTickGuard) {
    FastUnlock(lock);
    return;
  }
  _qdp->mTickGuard = 1;
  if (_qdp->mState > QDPM_WAIT_REPLY) {
    _qdp->mState = QDPM_IDLE;
  }
  if (_qdp->mState == QDPM_START) {
    _qdp->mMsgLength = _qdp->mSend->Desc.UsedSize;
    _qdp->mRetriesLeft = _qdp->mRetryCount;
    _qdp->mState = QDPM_SEND;
  }
  if (_qdp->mState == QDPM_SEND && !_qdp->mWaiting) {
    /* The reply to the previous attempt came in before the resend left. */
    _qdp->mState = QDPM_IDLE;
  }
  if (_qdp->mState == QDPM_SEND) {
    /* A refused Send leaves the buffer free: the attempt then simply times
     * out, which is how the caller learns that the link is gone. */
    (void)_qdp->Cmm->Send(_qdp->Cmm, &_qdp->mSend->Desc, _qdp->mMsgLength);
    _qdp->mState = QDPM_WAIT_SENT;
  }
  if (_qdp->mState == QDPM_WAIT_SENT && BufDescReady(&_qdp->mSend->Desc)) {
    _qdp->mDeadline = tmTimeout(_qdp->mTimeout);
    _qdp->mState = QDPM_WAIT_REPLY;
  }
  if (_qdp->mState == QDPM_WAIT_REPLY) {
    if (!_qdp->mWaiting) {
      _qdp->mState = QDPM_IDLE;
    } else if (tmElapsed(_qdp->mDeadline)) {
      if (_qdp->mRetriesLeft != 0) {
        _qdp->mRetriesLeft--;
        _qdp->mState = QDPM_SEND;
      } else {
        /* No longer awaited before the callbacks run, so a reply that
         * arrives meanwhile is dropped rather than reported too. */
        _qdp->mWaiting = 0;
        FastUnlock(lock);
        if (_qdp->cbTimeout != NULL) {
          _qdp->cbTimeout(_qdp, _qdp->mSend);
        }
        if (_qdp->connected) {
          _qdp->connected = FALSE;
          if (_qdp->cbDisconnected != NULL) {
            _qdp->cbDisconnected(_qdp, _qdp->mSend);
          }
        }
        lock = FastLock();
        /* A callback may already have started the next request. */
        if (_qdp->mState == QDPM_WAIT_REPLY) {
          _qdp->mState = QDPM_IDLE;
        }
      }
    }
  }
  _qdp->mTickGuard = 0;
  FastUnlock(lock);
}

/* ---- Request builders ---- */

static QDPMESS *MBegin(QDPDESC *_qdp, uint8_t _msgId) {
  /* Writing into a request that the transport is still sending would
   * corrupt it on the wire. */
  if (!BufDescReady(&_qdp->mSend->Desc)) {
    QEL_ASSERT(BufDescReady(&_qdp->mSend->Desc));
    return NULL;
  }
  QDPMESS *m = &_qdp->mSend->Msg;
  m->Header.Flags = QDP_FLAGS_REQUEST;
  m->Header.Seq = _qdp->mSeqNumber++;
  m->Header.MsgId = _msgId;
  return m;
}

static void MStart(QDPDESC *_qdp, uint16_t _payload) {
  _qdp->mSend->Desc.UsedSize = (pktsize_t)(QDP_HDR_SIZE + _payload);
  _qdp->mWaiting = 1;
  _qdp->mState = QDPM_START;
  QdpMTick(_qdp);
}

bool_t QdpMSendRq(QDPDESC *_qdp, uint8_t _msgId, const void *_payload, uint16_t _size) {
  if ((uint32_t)QDP_HDR_SIZE + _size > QdpFrameMax(_qdp) || (_size != 0 && _payload == NULL)) {
    return FALSE;
  }
  QDPMESS *m = MBegin(_qdp, _msgId);
  if (m == NULL) {
    return FALSE;
  }
  /* A wide buffer's payload runs past Msg.Msg.Data. */
  if (_size != 0) {
    memcpy(BufDescData(&_qdp->mSend->Desc) + QDP_HDR_SIZE, _payload, _size);
  }
  MStart(_qdp, _size);
  return TRUE;
}

void QdpMSendGetSWInfoRq(QDPDESC *_qdp) {
  QDPMESS *m = MBegin(_qdp, QDP_MSGID_GET_SWINFO);
  if (m != NULL) {
    m->Msg.GetSWInfoReq.Byte = QDP_SWINFO_RQ_BYTE;
    MStart(_qdp, sizeof(MSG_GET_SWINFO_REQ));
  }
}

void QdpMSendGetParamRq(QDPDESC *_qdp, uint32_t _code) {
  QDPMESS *m = MBegin(_qdp, QDP_MSGID_GET_PARAM);
  if (m != NULL) {
    m->Msg.GetParamReq.Code = _code;
    MStart(_qdp, sizeof(MSG_GET_PARAM_REQ));
  }
}

void QdpMSendSetParamRq(QDPDESC *_qdp, uint32_t _code, uint16_t _size, const void *_value) {
  QEL_ASSERT(_size <= QDP_VALUE_MAX);
  if (_size > QDP_VALUE_MAX) {
    _size = QDP_VALUE_MAX;
  }
  QDPMESS *m = MBegin(_qdp, QDP_MSGID_SET_PARAM);
  if (m != NULL) {
    m->Msg.SetParamReq.Code = _code;
    if (_size != 0) {
      memcpy(m->Msg.SetParamReq.Value, _value, _size);
    }
    MStart(_qdp, (uint16_t)(4u + _size));
  }
}

void QdpMSendGetBlockParamArrayRq(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes) {
  QEL_ASSERT((_count * sizeof(uint32_t)) <= 256);
  QDPMESS *m = MBegin(_qdp, QDP_MSGID_GET_BLOCK_PARAM);
  if (m == NULL) {
    return;
  }
  uint8_t *p = &m->Msg.Data[1];
  m->Msg.Data[0] = _count;
  for (uint8_t i = 0; i < _count; i++) {
    QdpPutU32(p, _codes[i]);
    p += 4;
  }
  MStart(_qdp, (uint16_t)(1u + 4u * _count));
}

void QdpMSendGetBlockParamRq(QDPDESC *_qdp, uint32_t _code, ...) {
  uint32_t codes[QDP_BLOCK_CODES_MAX];
  uint8_t count = 0;
  va_list args;
  va_start(args, _code);
  for (uint32_t code = _code; code != 0xFFFFFFFFu; code = va_arg(args, uint32_t)) {
    QEL_ASSERT(count < ((256 + sizeof(uint32_t) - 1) / sizeof(uint32_t)));
    if (count < QDP_BLOCK_CODES_MAX) {
      codes[count++] = code;
    }
  }
  va_end(args);
  if (count != 0) {
    QdpMSendGetBlockParamArrayRq(_qdp, count, codes);
  }
}

void QdpMSendGetTstMsgRq(QDPDESC *_qdp, uint8_t _byte) {
  QDPMESS *m = MBegin(_qdp, QDP_MSGID_TST_MSG);
  if (m != NULL) {
    m->Msg.TstMsg.Byte = _byte;
    MStart(_qdp, sizeof(MSG_TST_MSG));
  }
}

void QdpMLinkLost(QDPDESC *_qdp) {
  flock_t lock = FastLock();
  bool_t wasUp = _qdp->connected;
  _qdp->mWaiting = 0;
  _qdp->mState = QDPM_IDLE;
  _qdp->connected = FALSE;
  FastUnlock(lock);
  if (wasUp && _qdp->cbDisconnected != NULL) {
    _qdp->cbDisconnected(_qdp, _qdp->mSend);
  }
}

/* ---- Reply dispatch ---- */

/* False when a reply of the pending request's Seq and MsgId is the answer to
 * another request: it names another code than the request asked for (a
 * block reply: no code of the request in its place). A reply too short to
 * tell is the answer, and is reported as too short. */
static bool_t IsAnswer(QDPDESC *_qdp, const QDPBUFDESC *_rcv) {
  const uint8_t *rq = BufDescData(&_qdp->mSend->Desc) + QDP_HDR_SIZE;
  const uint8_t *rsp = _rcv->Msg.Msg.Data;
  uint16_t len = (uint16_t)(_rcv->Desc.UsedSize - QDP_HDR_SIZE);
  switch (_rcv->Msg.Header.MsgId) {
    case QDP_MSGID_GET_PARAM:
    case QDP_MSGID_SET_PARAM:
      return (bool_t)(len < 4 || QdpGetU32(rsp) == QdpGetU32(rq));
    case QDP_MSGID_GET_BLOCK_PARAM: {
      unsigned asked = rq[0];
      unsigned given = len >= 1 ? rsp[0] : 0u;
      unsigned compared = 0;
      for (unsigned i = 0; i < given && i < asked && i < QDP_BLOCK_CODES_MAX && 5u + 4u * i <= len; i++) {
        if (QdpGetU32(rsp + 1 + 4u * i) == QdpGetU32(rq + 1 + 4u * i)) {
          return TRUE;
        }
        compared++;
      }
      return (bool_t)(compared == 0);
    }
    default:
      return TRUE;
  }
}

/* Hands one reply to its callback; false when the reply is too short for
 * the fields its id carries. */
static bool_t DispatchReply(QDPDESC *_qdp, QDPBUFDESC *_rcv) {
  const uint8_t *p = _rcv->Msg.Msg.Data;
  uint16_t len = (uint16_t)(_rcv->Desc.UsedSize - QDP_HDR_SIZE);
  uint8_t msgId = _rcv->Msg.Header.MsgId;
  if (_qdp->Config.NoParams &&
      (msgId == QDP_MSGID_GET_PARAM || msgId == QDP_MSGID_SET_PARAM || msgId == QDP_MSGID_GET_BLOCK_PARAM)) {
    msgId = 0; /* an id the engine does not know */
  }
  switch (msgId) {
    case QDP_MSGID_GET_SWINFO: {
      if (len < sizeof(MSG_GET_SWINFO_RSP)) {
        return FALSE;
      }
      QDP_SWINFO info;
      memset(&info, 0, sizeof(info));
      info.MagicNumber = GetU16(p);
      info.ProtocolVersion = p[2];
      info.ProjectIdent = GetU16(p + 3);
      info.RevisionDate = GetU16(p + 5);
      info.HWVersion = p[7];
      info.HWRevision = p[8];
      info.SWVersion = p[9];
      info.SWRevision = p[10];
      info.DataVersion = p[11];
      info.NvDataVersion = p[12];
      if (_qdp->cbGetSWInfoRsp != NULL) {
        _qdp->cbGetSWInfoRsp(_qdp, &info);
      }
      return TRUE;
    }
    case QDP_MSGID_GET_PARAM:
      /* A code and at least one value byte; the tools' values run up to 256. */
      if (len < 5) {
        return FALSE;
      }
      if (_qdp->cbGetParamRsp != NULL) {
        _qdp->cbGetParamRsp(_qdp, QdpGetU32(p), p + 4, (uint16_t)(len - 4u));
      }
      return TRUE;
    case QDP_MSGID_SET_PARAM:
      if (len < 4) {
        return FALSE;
      }
      if (_qdp->cbSetParamRsp != NULL) {
        _qdp->cbSetParamRsp(_qdp, QdpGetU32(p));
      }
      return TRUE;
    case QDP_MSGID_TST_MSG:
      if (len < 1) {
        return FALSE;
      }
      if (_qdp->cbGetTstMsgRsp != NULL) {
        _qdp->cbGetTstMsgRsp(_qdp, p[0]);
      }
      return TRUE;
    case QDP_MSGID_GET_BLOCK_PARAM: {
      if (len < 1) {
        return FALSE;
      }
      unsigned count = p[0];
      if (count > QDP_BLOCK_CODES_MAX) {
        count = QDP_BLOCK_CODES_MAX;
      }
      if (1u + 4u * count > len) {
        return FALSE;
      }
      if (_qdp->cbGetBlockParamRsp != NULL) {
        _qdp->cbGetBlockParamRsp(_qdp, (uint8_t)count, (const uint32_t *)(const void *)(p + 1),
                                 p + 1 + 4u * count, (uint16_t)(len - 1u - 4u * count));
      }
      return TRUE;
    }
    default:
      if (_qdp->cbUnknownRsp != NULL) {
        _qdp->cbUnknownRsp(_qdp, _qdp->mSend, _rcv);
      }
      return TRUE;
  }
}

bool_t QdpMReceived(QDPDESC *_qdp, QDPBUFDESC *_rcv) {
  const QDPHDR *hdr = &_rcv->Msg.Header;
  const QDPHDR *rq = &_qdp->mSend->Msg.Header;
  uint8_t flags = hdr->Flags;
  if ((flags & 0xE0u) == QDP_FLAGS_UNSOLICITED && _qdp->Config.DropUnpaired) {
    return TRUE;
  }
  if ((flags & 0xF0u) == QDP_FLAGS_UNSOLICITED) {
    /* Outside the pairing: reported whatever its Seq, without ending the
     * wait; one too short for its fields is dropped. */
    (void)DispatchReply(_qdp, _rcv);
    return TRUE;
  }
  bool_t isReply = (bool_t)(flags == QDP_FLAGS_REPLY || (flags & 0xF0u) == QDP_FLAGS_ERROR);
  if (!isReply) {
    return FALSE;
  }
  if (hdr->MsgId != rq->MsgId || hdr->Seq != rq->Seq) {
    if (_qdp->cbLateRsp == NULL) {
      return FALSE;
    }
    _qdp->cbLateRsp(_qdp, _rcv);
    return TRUE;
  }
  if ((flags & 0xF0u) != QDP_FLAGS_ERROR && !IsAnswer(_qdp, _rcv)) {
    return TRUE;
  }
  flock_t lock = FastLock();
  bool_t awaited = (bool_t)(_qdp->mWaiting != 0);
  _qdp->mWaiting = 0;
  FastUnlock(lock);
  if (!awaited) {
    if (_qdp->cbLateRsp != NULL) {
      _qdp->cbLateRsp(_qdp, _rcv);
    }
    return TRUE;
  }
  uint16_t len = (uint16_t)(_rcv->Desc.UsedSize - QDP_HDR_SIZE);
  if ((flags & 0xF0u) == QDP_FLAGS_ERROR) {
    uint16_t status = len >= sizeof(MSG_ERROR_RSP) ? GetU16(_rcv->Msg.Msg.Data) : (uint16_t)QDPS_INVALID_MSG_LENGTH;
    if (_qdp->cbErrorRsp != NULL) {
      _qdp->cbErrorRsp(_qdp, status, _qdp->mSend, _rcv);
    }
    return TRUE;
  }
  if (!DispatchReply(_qdp, _rcv) && _qdp->cbErrorRsp != NULL) {
    _qdp->cbErrorRsp(_qdp, QDPS_INVALID_MSG_LENGTH, _qdp->mSend, _rcv);
  }
  return TRUE;
}
