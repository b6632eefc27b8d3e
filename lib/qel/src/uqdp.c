/*
 * Qdp engine: life cycle, tick, receive dispatch and the device side.
 *
 * Every field a handler reads is checked against the message's length
 * first: a short request is answered with "Invalid request" rather than
 * acted on with whatever bytes an earlier message left in the buffer.
 */
#include "uqdp.h"

#include <string.h>

#include "datadef.h"
#include "platform.h"
#include "timetick.h"

#if QEL_CORTEX_M4
/* The Cortex-M4 port's jump into the boot loader. */
void GotoBootLoader(void);
#endif

static QDP_SWINFO gSWInfo = {QDP_SWINFO_MAGIC, QDP_PROTOCOL_VERSION, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/* Copies the caller's struct under the fast lock, so the caller need not keep it. Reply building
   reads gSWInfo under the same lock and therefore sees either the old or the new set of fields. */
void QdpSetSWInfo(const QDP_SWINFO *_info) {
  flock_t lock = FastLock();
  gSWInfo = *_info;
  gSWInfo._pad = 0;
  FastUnlock(lock);
}

/* Hands out the live struct, not a copy: a later QdpSetSWInfo shows through a pointer obtained
   earlier. */
const QDP_SWINFO *QdpGetSWInfo(void) { return &gSWInfo; }

/* The engine's own parameter context wins over the current one. The result can still be NULL, so
   each handler tests it and answers "Data not available". */
static DATADEF_CTX *Ctx(QDPDESC *_qdp) { return _qdp->DataDef != NULL ? _qdp->DataDef : DatadefCurrent(); }

#if QDP_MASTER
/* In a master build the reply buffer is reached through a pointer, since initialization may aim it
   at a wide buffer; otherwise it is the one embedded in the descriptor. Code shared by both builds
   has to go through SSEND. */
#define SSEND(_qdp) ((_qdp)->sSend)
#else
#define SSEND(_qdp) (&(_qdp)->sSendBuf)
#endif

/* Payload bytes of a received message (header excluded). */
static uint16_t PayloadLen(const QDPBUFDESC *_buf) { return (uint16_t)(_buf->Desc.UsedSize - QDP_HDR_SIZE); }

/* ---- Status texts and parameter-error mapping ---- */

const char_t *QdpGetErrText(uint16_t _code) {
  switch (_code) {
    case QDPS_OK: return _T("OK");
    case QDPS_INVALID_REQUEST: return _T("Invalid request");
    case QDPS_INVALID_PROCESS: return _T("Invalid process number");
    case QDPS_INVALID_MSGID: return _T("Invalid message ID");
    case QDPS_DATA_NOT_AVAILABLE: return _T("Data not available");
    case QDPS_INVALID_PARAM_CODE: return _T("Invalid parameter code");
    case QDPS_INVALID_PARAM_INDEX0: return _T("Invalid parameter index 0");
    case QDPS_INVALID_PARAM_INDEX1: return _T("Invalid parameter index 1");
    case QDPS_INVALID_PARAM_INDEX2: return _T("Invalid parameter index 2");
    case QDPS_INVALID_DATA: return _T("Invalid data");
    case QDPS_ACCESS_DENIED: return _T("Access denied");
    case QDPS_VALUE_OUT_OF_RANGE: return _T("Value out of range");
    case QDPS_SYSTEM_BUSY: return _T("System busy");
    case QDPS_INVALID_ADDRESS: return _T("Invalid address");
    case QDPS_BUFFER_OVERFLOW: return _T("Buffer overflow");
    case QDPS_APP_CRC_ERROR: return _T("Application CRC error");
    case QDPS_WRITE_DENIED: return _T("Write denied");
    case QDPS_NOT_SUPPORTED: return _T("Operation not supported");
    case QDPS_PLATFORM_DEP: return _T("QDPS_PLATFORM_DEP");
    case QDPS_INVALID_DEVICE: return _T("Invalid device");
    case QDPS_INVALID_MSG_DATA: return _T("Invalid message data");
    case QDPS_INVALID_MSG_LENGTH: return _T("Invalid message length");
    case QDPS_INTERNAL_ERROR: return _T("Internal error");
    case QDPS_TIMEOUT: return _T("Timeout");
    /* QDPS_PLATFORM_DEP has its own case above, so this only splits the unlisted codes: lower ones
       are unknown, higher ones belong to the platform. */
    default: return _code < QDPS_PLATFORM_DEP ? _T("Unknown error") : _T("Platform specific error");
  }
}

/* Translates a parameter error into a wire status. Range and access errors keep their meaning only
   for a set: PERR_READONLY gives QDPS_ACCESS_DENIED for QDP_MSGID_SET_PARAM but
   QDPS_INVALID_REQUEST for a get. PERR_NONE has no case here, so callers test for success first. */
uint16_t QdpParamErrorStatus(int _perr, uint8_t _msgId) {
  bool_t set = (bool_t)(_msgId == QDP_MSGID_SET_PARAM);
  switch (_perr) {
    case PERR_CODE: return QDPS_INVALID_PARAM_CODE;
    case PERR_INDEX0: return QDPS_INVALID_PARAM_INDEX0;
    case PERR_INDEX1: return QDPS_INVALID_PARAM_INDEX1;
    case PERR_INDEX2: return QDPS_INVALID_PARAM_INDEX2;
    case PERR_VALUE_OVERRANGE:
    case PERR_VALUE_UNDERRANGE: return set ? QDPS_VALUE_OUT_OF_RANGE : QDPS_INVALID_REQUEST;
    case PERR_BUSY: return QDPS_SYSTEM_BUSY;
    case PERR_READONLY:
    case PERR_USERREJECT: return set ? QDPS_ACCESS_DENIED : QDPS_INVALID_REQUEST;
    default: return QDPS_INVALID_REQUEST;
  }
}

/* ---- Device-side senders ----
 * The one reply buffer is claimed under the fast lock, so a deferred set
 * reply from a store's thread never writes into a reply being built here;
 * a buffer still queued with an earlier reply is never overwritten. */

static QDPMESS *ReplyClaim(QDPDESC *_qdp, flock_t *_lock) {
  *_lock = FastLock();
  /* All three tests happen under the lock, because QdpFinalize clears flRunning there and another
     thread may be claiming the same buffer. */
  if (_qdp->Cmm == NULL || !_qdp->Cmm->flRunning || !BufDescReady(&SSEND(_qdp)->Desc)) {
    FastUnlock(*_lock);
    return NULL;
  }
  /* Success returns with the fast lock still held. The caller must end in ReplySend, which
     releases it, or unlock by itself; on NULL the lock is already released. */
  return &SSEND(_qdp)->Msg;
}

/* Second half of the claim: completes the header around a payload the caller has already written,
   sends the message and releases the lock taken by ReplyClaim. Send therefore runs under the fast
   lock. */
static bool_t ReplySend(QDPDESC *_qdp, flock_t _lock, uint8_t _flags, uint8_t _seq, uint8_t _msgId,
                        uint16_t _payload) {
  QDPMESS *m = &SSEND(_qdp)->Msg;
  m->Header.Flags = _flags;
  m->Header.Seq = _seq;
  m->Header.MsgId = _msgId;
  bool_t ok = _qdp->Cmm->Send(_qdp->Cmm, &SSEND(_qdp)->Desc, (pktsize_t)(QDP_HDR_SIZE + _payload));
  FastUnlock(_lock);
  return ok;
}

/* Takes the sequence number as an argument because a deferred set reply must carry that of its own
   request, while sSeqNumber already holds that of the latest message. */
static bool_t SendErrorRspSeq(QDPDESC *_qdp, uint8_t _seq, uint8_t _msgId, uint16_t _status) {
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  m->Msg.ErrorRsp.ErrCode = _status;
  return ReplySend(_qdp, lock, QDP_FLAGS_ERROR, _seq, _msgId, sizeof(MSG_ERROR_RSP));
}

static bool_t SendSetParamRspSeq(QDPDESC *_qdp, uint8_t _seq, uint32_t _code) {
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  m->Msg.SetParamRsp.Code = _code;
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _seq, QDP_MSGID_SET_PARAM, sizeof(MSG_SET_PARAM_RSP));
}

bool_t QdpSSendGetSWInfoRsp(QDPDESC *_qdp) {
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  MSG_GET_SWINFO_RSP *r = &m->Msg.GetSWInfoRsp;
  /* Read under the lock that ReplyClaim left held, so QdpSetSWInfo cannot change the fields
     halfway through. */
  r->MagicNumber = gSWInfo.MagicNumber;
  r->ProtocolVersion = gSWInfo.ProtocolVersion;
  r->ProjectIdent = gSWInfo.ProjectIdent;
  r->RevisionDate = gSWInfo.RevisionDate;
  r->HWVersion = gSWInfo.HWVersion;
  r->HWRevision = gSWInfo.HWRevision;
  r->SWVersion = gSWInfo.SWVersion;
  r->SWRevision = gSWInfo.SWRevision;
  r->DataVersion = gSWInfo.DataVersion;
  r->NvDataVersion = gSWInfo.NvDataVersion;
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _qdp->sSeqNumber, QDP_MSGID_GET_SWINFO,
                   sizeof(MSG_GET_SWINFO_RSP));
}

bool_t QdpSSendGetParamRsp(QDPDESC *_qdp, uint32_t _code, uint16_t _size, const void *_value) {
  /* An oversized value is cut, not refused: the peer gets its first QDP_VALUE_MAX bytes. */
  if (_size > QDP_VALUE_MAX) {
    _size = QDP_VALUE_MAX;
  }
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  m->Msg.GetParamRsp.Code = _code;
  if (_size != 0) {
    memcpy(m->Msg.GetParamRsp.Value, _value, _size);
  }
  /* The 4 is the parameter code in front of the value, so a 2-byte value makes a 6-byte payload. */
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _qdp->sSeqNumber, QDP_MSGID_GET_PARAM, (uint16_t)(4u + _size));
}

bool_t QdpSSendSetParamRsp(QDPDESC *_qdp, uint32_t _code) {
  return SendSetParamRspSeq(_qdp, _qdp->sSeqNumber, _code);
}

bool_t QdpSSendGetBlockParamArrayRsp(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes, const void *_values,
                                     uint16_t _size) {
  QEL_ASSERT((_count * sizeof(uint32_t) + _size) <= 256);
  /* The limit covers codes and values together, without the count byte: 3 codes with 8 value bytes
     use 12 + 8 = 20. Nothing has been claimed yet, so this return needs no unlock. */
  if (_count * sizeof(uint32_t) + _size > QDP_BLOCK_DATA_MAX) {
    return FALSE;
  }
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  /* All codes come first, then all values packed behind them in the same order. The values carry
     no sizes, so the reader has to know each parameter's type to split them. */
  uint8_t *p = m->Msg.GetBlockParamRsp.Data;
  m->Msg.GetBlockParamRsp.Count = _count;
  for (uint8_t i = 0; i < _count; i++) {
    QdpPutU32(p, _codes[i]);
    p += 4;
  }
  if (_size != 0) {
    memcpy(p, _values, _size);
  }
  /* Count byte, codes and values: 3 codes with 8 value bytes give 1 + 12 + 8 = 21. */
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _qdp->sSeqNumber, QDP_MSGID_GET_BLOCK_PARAM,
                   (uint16_t)(1u + 4u * _count + _size));
}

bool_t QdpSSendGetTstMsgRsp(QDPDESC *_qdp, uint8_t _byte) {
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  m->Msg.TstMsg.Byte = _byte;
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _qdp->sSeqNumber, QDP_MSGID_TST_MSG, sizeof(MSG_TST_MSG));
}

bool_t QdpSSendErrorRsp(QDPDESC *_qdp, uint8_t _msgId, uint16_t _status) {
  return SendErrorRspSeq(_qdp, _qdp->sSeqNumber, _msgId, _status);
}

#if QDP_MASTER
bool_t QdpSSendRsp(QDPDESC *_qdp, uint8_t _msgId, const void *_payload, uint16_t _size) {
  if (_size != 0 && _payload == NULL) {
    return FALSE;
  }
  flock_t lock;
  QDPMESS *m = ReplyClaim(_qdp, &lock);
  if (m == NULL) {
    return FALSE;
  }
  /* QdpFrameMax already leaves out the check layer's CRC, so a payload that passes still has room
     for the trailer. ReplySend is not reached on this path, so the lock must be released here. */
  if ((uint32_t)QDP_HDR_SIZE + _size > QdpFrameMax(_qdp)) {
    FastUnlock(lock);
    return FALSE;
  }
  /* A wide buffer's payload runs past Msg.Msg.Data. */
  if (_size != 0) {
    memcpy(BufDescData(&SSEND(_qdp)->Desc) + QDP_HDR_SIZE, _payload, _size);
  }
  return ReplySend(_qdp, lock, QDP_FLAGS_REPLY, _qdp->sSeqNumber, _msgId, _size);
}
#endif

/* ---- Deferred set replies ---- */

/* Sends the set replies whose saves are done, oldest slot first, while the
 * reply buffer takes them; the rest go out from a later tick. */
static void FlushSetReplies(QDPDESC *_qdp) {
  for (unsigned i = 0; i < QDP_SETRQ_MAX; i++) {
    QDP_SETRQ *rq = &_qdp->sSetRq[i];
    if (rq->State != QDP_SETRQ_READY) {
      continue;
    }
    /* The reply uses the slot's own Seq and Code, which lets the peer match it even when other
       requests arrived during the save. */
    bool_t sent = (rq->Status == QDPS_OK) ? SendSetParamRspSeq(_qdp, rq->Seq, rq->Code)
                                          : SendErrorRspSeq(_qdp, rq->Seq, QDP_MSGID_SET_PARAM, rq->Status);
    /* A refusal normally means the reply buffer is still queued, so trying the later slots now
       would be pointless. The slot stays READY and cmQdpTick comes back to it. */
    if (!sent) {
      return;
    }
    flock_t lock = FastLock();
    /* Freed only once Send has accepted the reply; freeing it earlier would lose the answer on a
       refusal. */
    rq->State = QDP_SETRQ_FREE;
    FastUnlock(lock);
  }
}

/* Moves a slot from WAITING to READY and tries to send its reply at once. A slot that is no longer
   WAITING is left alone, so a second report of the same save has no effect. */
static void SetRqDone(QDP_SETRQ *_rq, uint32_t _code, uint16_t _status) {
  flock_t lock = FastLock();
  /* The code guards against a save that reports after its slot was given
   * to a later request. */
  bool_t ready = (bool_t)(_rq->State == QDP_SETRQ_WAITING && _rq->Code == _code);
  if (ready) {
    _rq->Status = _status;
    _rq->State = QDP_SETRQ_READY;
  }
  FastUnlock(lock);
  if (ready) {
    /* Runs on whichever thread reported the save, after the lock above has been released. If the
       reply buffer is busy, the tick sends the reply later. */
    FlushSetReplies(_rq->Qdp);
  }
}

/* Done callback given to dtaSaveParam, with the request's slot as user data. PERR_WAITFORSAVE only
   says that the value is queued, so it leaves the slot waiting for the final result. */
void QdpParamSaveDone(paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _result, const void *_userData) {
  (void)_value;
  QDP_SETRQ *rq = (QDP_SETRQ *)(ptr_t)_userData;
  if (rq == NULL || _result == PERR_WAITFORSAVE) {
    return;
  }
  SetRqDone(rq, _code, _result == PERR_NONE ? (uint16_t)QDPS_OK : QdpParamErrorStatus(_result, QDP_MSGID_SET_PARAM));
}

/* ---- Device-side defaults ---- */

void cmGetSWInfoRq(QDPDESC *_qdp) { (void)QdpSSendGetSWInfoRsp(_qdp); }

void cmGetParamRq(QDPDESC *_qdp, uint32_t _code) {
  DATADEF_CTX *ctx = Ctx(_qdp);
  datavalue_t value;
  uint16_t size = 0;
  memset(&value, 0, sizeof(value));
  if (ctx == NULL) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_PARAM, QDPS_DATA_NOT_AVAILABLE);
    return;
  }
  PARAM_ERROR err = dtaLoadParam(ctx, _code, &value, &size);
  if (err == PERR_NONE) {
    (void)QdpSSendGetParamRsp(_qdp, _code, size > sizeof(value) ? (uint16_t)sizeof(value) : size, &value);
  } else {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_PARAM, QdpParamErrorStatus(err, QDP_MSGID_GET_PARAM));
  }
}

void cmSetParamRq(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size) {
  DATADEF_CTX *ctx = Ctx(_qdp);
  if (ctx == NULL) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_SET_PARAM, QDPS_DATA_NOT_AVAILABLE);
    return;
  }
  /* A value shorter than its parameter's type would be completed with
   * whatever the buffer held before: refuse it. An unknown code goes on to
   * the save, which answers it with the right status. */
  PARAMETER_ITEM item;
  /* For example, 2 value bytes for a 4-byte type are refused, while surplus bytes are accepted and
     cut to the size of datavalue_t below. */
  if (dtaGetParametersEX(ctx, &item, _code) && _size < dtaGetTypeSize(item.Type)) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_SET_PARAM, QDPS_INVALID_DATA);
    return;
  }
  datavalue_t value;
  memset(&value, 0, sizeof(value));
  memcpy(&value, _value, _size < sizeof(value) ? _size : sizeof(value));

  QDP_SETRQ *rq = NULL;
  flock_t lock = FastLock();
  /* Finding and filling the slot share one hold of the lock, so two requests cannot take the same
     one. ltmElapsed and ltmTicks take the fast lock again inside this hold, which relies on the
     lock being able to nest. */
  for (unsigned i = 0; i < QDP_SETRQ_MAX && rq == NULL; i++) {
    if (_qdp->sSetRq[i].State == QDP_SETRQ_FREE) {
      rq = &_qdp->sSetRq[i];
    }
  }
  for (unsigned i = 0; i < QDP_SETRQ_MAX && rq == NULL; i++) {
    QDP_SETRQ *old = &_qdp->sSetRq[i];
    /* With no free slot, one whose save has been silent for QDP_SETRQ_STALE_MS is reused, and its
       old request goes unanswered. A READY slot is never taken, since its reply is still owed. */
    if (old->State == QDP_SETRQ_WAITING && ltmElapsed(old->Started + QDP_SETRQ_STALE_MS)) {
      rq = old;
    }
  }
  if (rq != NULL) {
    rq->Qdp = _qdp;
    rq->Code = _code;
    rq->Started = ltmTicks();
    /* Kept in the slot because cbQdpReceived overwrites sSeqNumber with each good message,
       possibly before this save is done. */
    rq->Seq = _qdp->sSeqNumber;
    rq->Status = QDPS_OK;
    rq->State = QDP_SETRQ_WAITING;
  }
  FastUnlock(lock);
  if (rq == NULL) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_SET_PARAM, QDPS_SYSTEM_BUSY);
    return;
  }
  /* The slot must already be WAITING here: the done callback may run before dtaSaveParam returns,
     and SetRqDone ignores a slot in another state. */
  PARAM_ERROR err = dtaSaveParam(ctx, _code, &value, QdpParamSaveDone, rq);
  /* A save that neither queued the value nor told its done callback (a
   * method that only returns its result) is answered with that result. */
  if (err != PERR_WAITFORSAVE) {
    /* If the callback has already reported, the slot has left WAITING and this call changes
       nothing. */
    SetRqDone(rq, _code, err == PERR_NONE ? (uint16_t)QDPS_OK : QdpParamErrorStatus(err, QDP_MSGID_SET_PARAM));
  }
}

/* Collects the values into a local array first and claims the reply buffer only when all are
   loaded. A single failing code turns the whole answer into an error reply, and a count of 0 is
   not answered at all. */
void cmGetBlockParamRq(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes) {
  DATADEF_CTX *ctx = Ctx(_qdp);
  uint8_t values[QDP_BLOCK_DATA_MAX];
  uint16_t valuesSize = 0;
  uint16_t total = 0;
  uint8_t taken = 0;
  if (_count == 0) {
    return;
  }
  if (ctx == NULL) {
    (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_BLOCK_PARAM, QDPS_DATA_NOT_AVAILABLE);
    return;
  }
  for (uint8_t i = 0; i < _count; i++) {
    datavalue_t value;
    uint16_t size = 0;
    memset(&value, 0, sizeof(value));
    PARAM_ERROR err = dtaLoadParam(ctx, _codes[i], &value, &size);
    if (err != PERR_NONE) {
      (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_GET_BLOCK_PARAM, QdpParamErrorStatus(err, QDP_MSGID_GET_BLOCK_PARAM));
      return;
    }
    if (size > sizeof(value)) {
      size = sizeof(value);
    }
    /* total counts 4 bytes of code plus the value for each parameter, so three 4-byte values use
       24. The first parameter that does not fit ends the list; the reply's count tells the peer
       how many codes were served. */
    if (total + 4u + size > QDP_BLOCK_DATA_MAX) {
      break;
    }
    /* Values are packed without padding, matching the layout the reply sender copies behind the
       codes. */
    memcpy(&values[valuesSize], &value, size);
    valuesSize = (uint16_t)(valuesSize + size);
    total = (uint16_t)(total + 4u + size);
    taken++;
  }
  if (taken != 0) {
    (void)QdpSSendGetBlockParamArrayRsp(_qdp, taken, _codes, values, valuesSize);
  }
}

void cmBLRunBootRq(QDPDESC *_qdp, uint32_t _magic) {
  (void)_qdp;
  /* A wrong magic is dropped without a reply. With the right one the device leaves the application
     at once, also without an acknowledgement. */
  if (_magic != QDP_BLDR_RUNBOOT_MAGIC) {
    return;
  }
#if QEL_CORTEX_M4
  GotoBootLoader();
#else
  hwReset();
#endif
}

#if QDP_MASTER
void cmGetTstMsgRq(QDPDESC *_qdp, uint8_t _byte) { (void)QdpSSendGetTstMsgRsp(_qdp, _byte); }

/* Debug-window output from a peer, every field checked against the length. */
static void DispatchDbgWin(QDPDESC *_qdp, QDPBUFDESC *_rcv) {
  /* Payload bytes each subtype's fixed fields need, by subtype 1-8. */
  static const uint8_t kNeed[9] = {0, 2, 8, 7, 8, 4, 10, 9, 10};
  const uint8_t *p = _rcv->Msg.Msg.Data;
  uint16_t len = PayloadLen(_rcv);
  char_t text[3 * QDP_DBG_TEXT_MAX];
  /* The length test comes first because p[0] is only part of the message when len is at least 1.
     The range test then keeps p[0] a valid index into kNeed on the next test. */
  bool_t decoded = (bool_t)(len >= 1 && p[0] >= QDP_DBG_SCRWIN && p[0] <= QDP_DBG_XYWINF);
  if (!decoded || len < kNeed[p[0]]) {
    /* An undecoded subtype, or a message too short for its fields. */
    if (_qdp->Config.PassDbgSubtypes && _qdp->cbUnknownRq != NULL) {
      _qdp->cbUnknownRq(_qdp, _qdp->sSend, _rcv);
    }
    return;
  }
  uint8_t window = p[1];
  switch (p[0]) {
    case QDP_DBG_SCRWIN:
      if (_qdp->cbDbgScrWin != NULL) {
        /* The text has no terminator to rely on; its length is whatever follows the two fixed
           bytes. A message of exactly 2 bytes gives a source length of 0. */
        QdpTextFromWire(text, sizeof(text), p + 2, (size_t)(len - 2u), QDP_DBG_TEXT_MAX - 1u);
        _qdp->cbDbgScrWin(_qdp, window, text);
      }
      break;
    case QDP_DBG_SCRWINU:
      if (len >= 8 && _qdp->cbDbgScrWinU != NULL) {
        _qdp->cbDbgScrWinU(_qdp, window, QdpGetU32(p + 2), p[6], p[7]);
      }
      break;
    case QDP_DBG_SCRWINI:
      if (len >= 7 && _qdp->cbDbgScrWinI != NULL) {
        _qdp->cbDbgScrWinI(_qdp, window, (int32_t)QdpGetU32(p + 2), p[6]);
      }
      break;
    case QDP_DBG_SCRWINF:
      if (len >= 8 && _qdp->cbDbgScrWinF != NULL) {
        float f;
        uint32_t bits = QdpGetU32(p + 2);
        /* Copying the bits reinterprets the wire's 32-bit word as a float; a cast would convert
           the number instead. */
        memcpy(&f, &bits, sizeof(f));
        _qdp->cbDbgScrWinF(_qdp, window, f, p[6], p[7]);
      }
      break;
    case QDP_DBG_XYWIN:
      if (len >= 4 && _qdp->cbDbgXYWin != NULL) {
        QdpTextFromWire(text, sizeof(text), p + 4, (size_t)(len - 4u), QDP_DBG_TEXT_MAX - 1u);
        _qdp->cbDbgXYWin(_qdp, window, p[2], p[3], text);
      }
      break;
    case QDP_DBG_XYWINU:
      if (len >= 10 && _qdp->cbDbgXYWinU != NULL) {
        _qdp->cbDbgXYWinU(_qdp, window, p[2], p[3], QdpGetU32(p + 4), p[8], p[9]);
      }
      break;
    case QDP_DBG_XYWINI:
      if (len >= 9 && _qdp->cbDbgXYWinI != NULL) {
        _qdp->cbDbgXYWinI(_qdp, window, p[2], p[3], (int32_t)QdpGetU32(p + 4), p[8]);
      }
      break;
    case QDP_DBG_XYWINF:
      if (len >= 10 && _qdp->cbDbgXYWinF != NULL) {
        float f;
        uint32_t bits = QdpGetU32(p + 4);
        memcpy(&f, &bits, sizeof(f));
        _qdp->cbDbgXYWinF(_qdp, window, p[2], p[3], f, p[8], p[9]);
      }
      break;
    default:
      break;
  }
}

static bool_t IsParamMsgId(uint8_t _msgId) {
  return (bool_t)(_msgId == QDP_MSGID_GET_PARAM || _msgId == QDP_MSGID_SET_PARAM ||
                  _msgId == QDP_MSGID_GET_BLOCK_PARAM);
}
#endif

/* A request (Flags 0x80) for the device side. */
static void DispatchRequest(QDPDESC *_qdp, QDPBUFDESC *_rcv) {
  const uint8_t *p = _rcv->Msg.Msg.Data;
  uint16_t len = PayloadLen(_rcv);
  uint8_t msgId = _rcv->Msg.Header.MsgId;
#if QDP_MASTER
  /* With NoParams set, parameter requests skip the default handlers and go to cbUnknownRq, so the
     application can answer them itself. Without that callback they are dropped. */
  if (_qdp->Config.NoParams && IsParamMsgId(msgId)) {
    if (_qdp->cbUnknownRq != NULL) {
      _qdp->cbUnknownRq(_qdp, _qdp->sSend, _rcv);
    }
    return;
  }
#endif
  /* A case that breaks falls through to the "Invalid request" reply at the end. A case that
     returns is finished, and sends nothing by itself if its callback is NULL. */
  switch (msgId) {
    case QDP_MSGID_GET_SWINFO:
      if (_qdp->cbGetSWInfoRq != NULL) {
        _qdp->cbGetSWInfoRq(_qdp);
      }
      return;
    case QDP_MSGID_GET_PARAM:
      if (len < 4) {
        break;
      }
      if (_qdp->cbGetParamRq != NULL) {
        _qdp->cbGetParamRq(_qdp, QdpGetU32(p));
      }
      return;
    case QDP_MSGID_SET_PARAM:
      if (len < 4) {
        break;
      }
      if (_qdp->cbSetParamRq != NULL) {
        _qdp->cbSetParamRq(_qdp, QdpGetU32(p), p + 4, (uint16_t)(len - 4u));
      }
      return;
    case QDP_MSGID_GET_BLOCK_PARAM: {
      if (len < 1) {
        break;
      }
      /* As many codes as the request asks for, the protocol allows and the
       * message really holds. */
      unsigned count = p[0];
      if (count > QDP_BLOCK_CODES_MAX) {
        count = QDP_BLOCK_CODES_MAX;
      }
      /* The count byte is not trusted beyond the bytes received: for len 22 at most (22 - 1) / 4 =
         5 codes are read, and the odd trailing byte is ignored. */
      if (count > (len - 1u) / 4u) {
        count = (len - 1u) / 4u;
      }
      if (_qdp->cbGetBlockParamRq != NULL) {
        _qdp->cbGetBlockParamRq(_qdp, (uint8_t)count, (const uint32_t *)(const void *)(p + 1));
      }
      return;
    }
    case QDP_MSGID_BLDR_RUNBOOT:
      /* Unlike the other requests, one too short for its magic gets no error reply. */
      if (len >= 4 && _qdp->cbBLRunBootRq != NULL) {
        _qdp->cbBLRunBootRq(_qdp, QdpGetU32(p));
      }
      return;
#if QDP_MASTER
    case QDP_MSGID_TST_MSG:
      if (len < 1) {
        break;
      }
      if (_qdp->cbGetTstMsgRq != NULL) {
        _qdp->cbGetTstMsgRq(_qdp, p[0]);
      }
      return;
    case QDP_MSGID_DBG_WIN:
      DispatchDbgWin(_qdp, _rcv);
      return;
    default:
      if (_qdp->cbUnknownRq != NULL) {
        _qdp->cbUnknownRq(_qdp, _qdp->sSend, _rcv);
      }
      return;
#else
    default:
      return;
#endif
  }
  /* Too short for the fields its id needs. */
  (void)QdpSSendErrorRsp(_qdp, msgId, QDPS_INVALID_REQUEST);
}

/* Entry point for a received message. Recv runs it through the installed layers, which yield the
   buffer and a check status; the message is then offered to the master side and after that to the
   device side. Every path that obtained a buffer ends at the hand-back below. */
void cbQdpReceived(COMMDESC *_cmm) {
  QDPDESC *qdp = (QDPDESC *)_cmm->CmmA1;
  RSTSTYPE status = RSTS_ERROR;
  if (qdp == NULL) {
    return;
  }
  BUFDESC *buf = _cmm->Recv(_cmm, &status);
  if (buf == NULL) {
    return;
  }
  /* The cast relies on Desc being the first member of QDPBUFDESC and on the receive queue holding
     only this engine's buffers, as initialization arranges. */
  QDPBUFDESC *rcv = (QDPBUFDESC *)(void *)buf;
  if (status != RSTS_OK) {
    /* A failed message is only reported, never dispatched. The callback is given a send buffer
       that is ready for use, the master's first and then the reply buffer; if both are busy, the
       error goes unreported. */
    if (qdp->cbErrorMsg != NULL) {
      QDPBUFDESC *free = NULL;
#if QDP_MASTER
      if (BufDescReady(&qdp->mSend->Desc)) {
        free = qdp->mSend;
      }
#endif
      if (free == NULL && BufDescReady(&SSEND(qdp)->Desc)) {
        free = SSEND(qdp);
      }
      if (free != NULL) {
        qdp->cbErrorMsg(qdp, free, rcv);
      }
    }
  } else if (buf->UsedSize >= QDP_HDR_SIZE) {
    uint8_t flags = rcv->Msg.Header.Flags;
#if QDP_MASTER
    /* The first message that passes its check marks the peer as connected, before the message
       itself is handled. The flag is not cleared here, so cbConnected runs once per initialization
       unless other code resets it. */
    if (!qdp->connected) {
      qdp->connected = TRUE;
      if (qdp->cbConnected != NULL) {
        qdp->cbConnected(qdp, qdp->mSend);
      }
    }
#endif
    /* Must be set before any dispatch, because the reply senders take their sequence number from
       it. */
    qdp->sSeqNumber = rcv->Msg.Header.Seq;
#if QDP_MASTER
    /* The master side sees the message first; only what it does not take as its own is treated as
       a request or a message from the peer. */
    if (!QdpMReceived(qdp, rcv)) {
      if (flags == QDP_FLAGS_REQUEST) {
        DispatchRequest(qdp, rcv);
      } else if (flags == QDP_FLAGS_MESSAGE) {
        /* Messages expect no reply: only the debug windows take them, and
         * an id the engine does not know is left to cbUnknownRq. */
        if (rcv->Msg.Header.MsgId == QDP_MSGID_DBG_WIN) {
          DispatchDbgWin(qdp, rcv);
        } else if (qdp->cbUnknownRq != NULL) {
          qdp->cbUnknownRq(qdp, qdp->sSend, rcv);
        }
      }
    }
#else
    if (flags == QDP_FLAGS_REQUEST) {
      DispatchRequest(qdp, rcv);
    }
#endif
  }
  /* The buffer returns to the receive queue at its full size, so handlers must not keep pointers
     into it after they return. A stopped transport gets nothing back. */
  if (_cmm->flRunning) {
    _cmm->RecvBuffPrepare(_cmm, buf, buf->BufSize);
  }
}

void cbQdpPeriodic(COMMDESC *_cmm) { (void)_cmm; }

/* ---- Life cycle and tick ---- */

#if QDP_MASTER
void QdpConfigDefaults(QDP_CONFIG *_cfg) { memset(_cfg, 0, sizeof(*_cfg)); }

pktsize_t QdpFrameMax(const QDPDESC *_qdp) {
  /* The two CRC bytes are taken off because the check layer appends them in the same buffer,
     behind the message. */
  return (pktsize_t)((_qdp->Config.Wide != NULL ? QDP_WIDE_CAPACITY : QDP_MSG_CAPACITY) - sizeof(crc16_t));
}

bool_t QdpInitialize(QDPDESC *_qdp, COMMDESC *_cmm, uint8_t _retryCount, uint16_t _timeout, void *_userData,
                     struct _DATADEF_CTX *_ctx) {
  return QdpInitializeEx(_qdp, _cmm, _retryCount, _timeout, _userData, _ctx, NULL);
}

bool_t QdpInitializeEx(QDPDESC *_qdp, COMMDESC *_cmm, uint8_t _retryCount, uint16_t _timeout, void *_userData,
                       struct _DATADEF_CTX *_ctx, const QDP_CONFIG *_cfg)
#else
bool_t QdpInitialize(QDPDESC *_qdp, COMMDESC *_cmm)
#endif
{
  /* Wipes the whole descriptor, callbacks included, so an application has to install its own
     handlers after this call, not before. */
  memset(_qdp, 0, sizeof(*_qdp));
  _qdp->Cmm = _cmm;
#if QDP_MASTER
  _qdp->mRetryCount = _retryCount;
  _qdp->mTimeout = _timeout > QDP_TIMEOUT_MAX ? (uint16_t)QDP_TIMEOUT_MAX : _timeout;
  _qdp->mUserData = _userData;
  if (_cfg != NULL) {
    /* The settings are copied, but Wide is only a pointer: the wide buffers must stay alive as
       long as the engine uses them. */
    _qdp->Config = *_cfg;
  } else {
    QdpConfigDefaults(&_qdp->Config);
  }
  QDPWIDEBUF *wide = _qdp->Config.Wide;
  pktsize_t capacity = wide != NULL ? (pktsize_t)QDP_WIDE_CAPACITY : QDP_MSG_CAPACITY;
  /* The wide array needs at least four elements: 0 for the master's requests, 1 for replies, 2 and
     3 for receiving. Without it the descriptor's embedded buffers take these roles. */
  _qdp->mSend = wide != NULL ? &wide[0].Buf : &_qdp->mSendBuf;
  _qdp->sSend = wide != NULL ? &wide[1].Buf : &_qdp->sSendBuf;
  BUFDESC *recv1 = wide != NULL ? &wide[2].Buf.Desc : &_qdp->recvbuf1.Desc;
  BUFDESC *recv2 = wide != NULL ? &wide[3].Buf.Desc : &_qdp->recvbuf2.Desc;
  if (wide != NULL) {
    memset(wide, 0, 4 * sizeof(*wide));
  }
#else
  pktsize_t capacity = QDP_MSG_CAPACITY;
  BUFDESC *recv1 = &_qdp->recvbuf1.Desc;
  BUFDESC *recv2 = &_qdp->recvbuf2.Desc;
#endif
  _cmm->CmmA1 = _qdp;
  /* The transport, the framing and the check layer must be installed before the engine. On failure
     flRunning stays FALSE, so cmQdpTick does no work. */
  if (_cmm->CmmP1 == NULL || _cmm->CmmL1 == NULL || _cmm->CmmL2 == NULL) {
    return FALSE;
  }
  _qdp->cbGetSWInfoRq = cmGetSWInfoRq;
  _qdp->cbGetParamRq = cmGetParamRq;
  _qdp->cbSetParamRq = cmSetParamRq;
  _qdp->cbGetBlockParamRq = cmGetBlockParamRq;
  _qdp->cbBLRunBootRq = cmBLRunBootRq;
  _qdp->Tick = cmQdpTick;
#if QDP_MASTER
  _qdp->cbGetTstMsgRq = cmGetTstMsgRq;
  _qdp->MReady = QdpMReady;
  _qdp->mSend->Desc.BufSize = capacity;
#endif
  SSEND(_qdp)->Desc.BufSize = capacity;
  /* The link layer ignores a frame that begins without a current buffer. Two queued buffers leave
     one to fill while the other is being handled. */
  _cmm->RecvBuffPrepare(_cmm, recv1, capacity);
  _cmm->RecvBuffPrepare(_cmm, recv2, capacity);
  flock_t lock = FastLock();
  _cmm->cbReceived = cbQdpReceived;
  _cmm->cbPeriodic = cbQdpPeriodic;
#if QDP_MASTER
  _qdp->DataDef = _ctx;
#endif
  /* Raised last and in the same hold of the lock as the callbacks, so a concurrent tick finds
     either a stopped engine or a complete one. */
  _qdp->flRunning = TRUE;
  FastUnlock(lock);
  return TRUE;
}

/* Stops the engine and its transport, then waits for a tick that is still in progress. The lock is
   released before the wait because a tick needs it to clear its flag. */
void QdpFinalize(QDPDESC *_qdp) {
  flock_t lock = FastLock();
  _qdp->flRunning = FALSE;
  if (_qdp->Cmm != NULL) {
    _qdp->Cmm->flRunning = FALSE;
  }
  FastUnlock(lock);
  /* The wait is bounded at 100 rounds. Called from inside a tick it cannot succeed, as that tick's
     flag stays set until the caller returns; it then ends with a debug message. */
  for (int i = 0; i < 100 && (_qdp->flTick || _qdp->flTickCmm); i++) {
#if !QEL_CORTEX_M4
    MainLoopPause();
#endif
  }
  if (_qdp->flTick) {
    DebugMessage("'uqdp::QdpFinalize flTick'\n");
  }
  if (_qdp->flTickCmm) {
    DebugMessage("'uqdp::QdpFinalize flTickCmm'\n");
  }
}

/* One engine step: the transport's tick, then pending set replies, then the master side in a
   master build. Each of the two ticks has its own flag, so a nested call skips only the part
   already in progress. */
void cmQdpTick(QDPDESC *_qdp) {
  flock_t lock = FastLock();
  if (_qdp->flRunning && !_qdp->flTickCmm) {
    _qdp->flTickCmm = TRUE;
    COMMDESC *cmm = _qdp->Cmm;
    if (cmm != NULL && cmm->flRunning) {
      /* The lock is dropped while the transport works, and flTickCmm keeps other callers out in
         the meantime. Both running flags are read again because QdpFinalize may have come in
         between. */
      FastUnlock(lock);
      if (_qdp->flRunning && cmm->flRunning) {
        cmm->Tick(cmm);
      }
      lock = FastLock();
    }
    _qdp->flTickCmm = FALSE;
  }
  bool_t running = _qdp->flRunning;
  FastUnlock(lock);
  /* Uses the value sampled under the lock, so replies are not flushed for an engine already seen
     as stopped. */
  if (running) {
    FlushSetReplies(_qdp);
  }
#if QDP_MASTER
  lock = FastLock();
  /* flRunning is tested afresh, as the transport's tick or a reply may have led to QdpFinalize.
     flTick also tells that function to wait until QdpMTick has returned. */
  if (_qdp->flRunning && !_qdp->flTick) {
    _qdp->flTick = TRUE;
    FastUnlock(lock);
    QdpMTick(_qdp);
    lock = FastLock();
    _qdp->flTick = FALSE;
  }
  FastUnlock(lock);
#endif
}
