/*
 * The test device's links and the fault rules on their requests.
 */
#include "tdlink.h"

#include <stdio.h>
#include <time.h>

#include "platform.h"
#include "posixport.h"
#include "tdfaults.h"
#include "tdparams.h"

/* Request gap of the device's byte transports. */
#define TD_GAP_MS 10u
#define TD_QDP_RETRIES 0u
#define TD_QDP_TIMEOUT_MS 500u

/* A pseudo-terminal link also has IsTcp set, because TDLISTEN carries both kinds of stream; only
   the FIFO pair uses Pipe. */
static COMMDESC *Cmm(TDLINK *_link) { return _link->IsTcp ? &_link->Tcp.Cmm : &_link->Pipe.Cmm; }

/* NULL until TdLinkSetStopFlag is called, and waits then run their full length. Only the pointer
   is kept, so the flag must outlive the links. */
static volatile sig_atomic_t *gStopping;

void TdLinkSetStopFlag(volatile sig_atomic_t *_flag) { gStopping = _flag; }

/* Waits out of the fast lock: the transport's threads need it meanwhile. A
 * stop ends the wait: a delay rule's seconds must not hold up the exit. */
static void PauseUnlocked(unsigned _ms) {
  /* The main loop calls the engine with the fast lock held; the value returned here has to go back
     to FastLockResume so that the caller finds its hold restored. */
  flock_t held = FastLockSuspend();
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  /* The end is a fixed point in time, so oversleeping in one step does not lengthen the whole
     wait. With 2500 ms and tv_nsec at 700000000, the sum is 2 s and 1200000000 ns, which the carry
     below turns into 3 s and 200000000 ns. One carry is enough, as both parts are below a second. */
  end.tv_sec += (time_t)(_ms / 1000u);
  end.tv_nsec += (long)(_ms % 1000u) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec++;
    end.tv_nsec -= 1000000000L;
  }
  /* In steps of at most 10 ms, each to the end or short of it. */
  while (gStopping == NULL || !*gStopping) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (long long)(end.tv_sec - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
    if (left <= 0) {
      break;
    }
    struct timespec step = {0, (long)(left < 10000000LL ? left : 10000000LL)};
    nanosleep(&step, NULL);
  }
  FastLockResume(held);
}

/* Polls until the send buffer is free, for at most 1000 pauses of about 1 ms, and then returns
   either way. Once a stop is flagged the pauses return at once, so the remaining rounds pass
   quickly. */
static void WaitReplySent(QDPDESC *_qdp) {
  for (unsigned i = 0; i < 1000u && !BufDescReady(&_qdp->sSendBuf.Desc); i++) {
    PauseUnlocked(1);
  }
}

typedef enum { RQ_SWINFO, RQ_GET, RQ_BLOCK, RQ_SET } RQKIND;

/* One request in a common form for Handle. Codes and Value are borrowed from the On... handler
   that fills it in, so they hold only until Handle returns. Codes is NULL and Count 0 for
   RQ_SWINFO. */
typedef struct {
  RQKIND Kind;
  uint8_t MsgId;
  uint8_t Count;
  const uint32_t *Codes;
  const uint8_t *Value;
  uint16_t Size;
} TDRQ;

/* Gives the normal answer. Handle may call it twice for one request, and a duplicated write then
   runs TdServeSet twice. */
static void Serve(QDPDESC *_qdp, const TDRQ *_rq) {
  switch (_rq->Kind) {
    case RQ_SWINFO:
      cmGetSWInfoRq(_qdp);
      break;
    case RQ_GET:
      TdServeGet(_qdp, _rq->Codes[0]);
      break;
    case RQ_BLOCK:
      TdServeBlock(_qdp, _rq->Count, _rq->Codes);
      break;
    case RQ_SET:
      TdServeSet(_qdp, _rq->Codes[0], _rq->Value, _rq->Size);
      break;
  }
}

static FILE *gRequestLog;

void TdLinkSetRequestLog(FILE *_log) { gRequestLog = _log; }

/* One line per request as it arrives: the message id in hex, then the
 * codes in decimal. */
static void LogRequest(const TDRQ *_rq) {
  if (gRequestLog == NULL) {
    return;
  }
  fprintf(gRequestLog, "%02X", _rq->MsgId);
  for (uint8_t i = 0; i < _rq->Count; i++) {
    fprintf(gRequestLog, " %lu", (unsigned long)_rq->Codes[i]);
  }
  fputc('\n', gRequestLog);
  /* Flushed per line, so that a reader of the log sees a request while the device is still
     running. */
  fflush(gRequestLog);
}

/* The common path of the four parameter and information requests: log, look up the rule, then
   answer accordingly. TdFaultFor counts the request against the rule, so it must be called exactly
   once per request. */
static void Handle(QDPDESC *_qdp, const TDRQ *_rq) {
  TDLINK *link = _qdp->mUserData;
  uint32_t arg = 0;
  /* Logged before the rule is applied, so dropped requests appear in the log too. */
  LogRequest(_rq);
  const uint32_t request = _rq->Kind == RQ_SWINFO ? TDF_CODE_SWINFO
                           : _rq->Kind == RQ_SET  ? TDF_REQUEST_SET
                                                  : 0u;
  TDFAULT_KIND fault = TdFaultFor(request, _rq->Count, _rq->Codes, &arg);
  switch (fault) {
    /* The status is cut to 16 bits: an argument of 65537 is sent as 1. */
    case TDF_ERROR:
      (void)QdpSSendErrorRsp(_qdp, _rq->MsgId, (uint16_t)arg);
      break;
    case TDF_DROP:
      break;
    case TDF_DISCONNECT:
      /* On the FIFO pair there is no connection to drop, so the request just goes unanswered. */
      if (link->IsTcp) {
        TdListenDrop(&link->Tcp);
      }
      break;
    /* The wait blocks the calling thread, so the other links of the main loop are not served until
       it ends. */
    case TDF_DELAY:
      PauseUnlocked(arg);
      Serve(_qdp, _rq);
      break;
    case TDF_DUPLICATE:
      Serve(_qdp, _rq);
      /* Both replies go through the same send buffer, so the first has to leave before the second
         is built. */
      WaitReplySent(_qdp);
      Serve(_qdp, _rq);
      break;
    case TDF_SHORT:
      /* Only a single read can be shortened. Other kinds are answered normally, though the rule
         has already counted them. */
      if (_rq->Kind == RQ_GET) {
        TdServeGetTrimmed(_qdp, _rq->Codes[0], 1);
      } else {
        Serve(_qdp, _rq);
      }
      break;
    case TDF_MISMATCH:
    case TDF_RENAME:
      /* Both faults change a block reply, but only TDF_RENAME changes a single one. TdFaultCode
         refers to the last matching rule, so it must be read before another TdFaultFor call. */
      if (_rq->Kind == RQ_BLOCK) {
        TdServeBlockChanged(_qdp, _rq->Count, _rq->Codes, TdFaultCode());
      } else if (_rq->Kind == RQ_GET && fault == TDF_RENAME) {
        TdServeGetChanged(_qdp, _rq->Codes[0]);
      } else {
        Serve(_qdp, _rq);
      }
      break;
    case TDF_NONE:
      Serve(_qdp, _rq);
      break;
  }
}

static void OnSwInfo(QDPDESC *_qdp) {
  TDRQ rq = {RQ_SWINFO, QDP_MSGID_GET_SWINFO, 0, NULL, NULL, 0};
  Handle(_qdp, &rq);
}

static void OnGet(QDPDESC *_qdp, uint32_t _code) {
  TDRQ rq = {RQ_GET, QDP_MSGID_GET_PARAM, 1, &_code, NULL, 0};
  Handle(_qdp, &rq);
}

static void OnBlock(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes) {
  TDRQ rq = {RQ_BLOCK, QDP_MSGID_GET_BLOCK_PARAM, _count, _codes, NULL, 0};
  Handle(_qdp, &rq);
}

static void OnSet(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size) {
  TDRQ rq = {RQ_SET, QDP_MSGID_SET_PARAM, 1, &_code, _value, _size};
  Handle(_qdp, &rq);
}

/* A tool's test message: echoed unless a rule says otherwise. */
static void OnTstMsg(QDPDESC *_qdp, uint8_t _byte) {
  uint32_t arg = 0;
  switch (TdFaultFor(TDF_CODE_TSTMSG, 0, NULL, &arg)) {
    case TDF_DROP:
      break;
    case TDF_ERROR:
      (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_TST_MSG, (uint16_t)arg);
      break;
    default:
      cmGetTstMsgRq(_qdp, _byte);
      break;
  }
}

/* Builds the layers on a transport that is already initialized, as Cmm hands its descriptor to
   each of them. The first failure skips the rest and leaves flOpen unset. */
static bool_t Stack(TDLINK *_link) {
  COMMDESC *cmm = Cmm(_link);
  if (!Klp1AInitialize(&_link->L1, cmm) ||
      !Klp2AInitialize(&_link->L2, cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) ||
      !QdpInitialize(&_link->Qdp, cmm, TD_QDP_RETRIES, TD_QDP_TIMEOUT_MS, _link, &gTdDatadef)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  /* Set after QdpInitialize, which prepares the engine, and under the lock so that the handlers
     change together. */
  _link->Qdp.cbGetSWInfoRq = OnSwInfo;
  _link->Qdp.cbGetParamRq = OnGet;
  _link->Qdp.cbGetBlockParamRq = OnBlock;
  _link->Qdp.cbSetParamRq = OnSet;
  _link->Qdp.cbGetTstMsgRq = OnTstMsg;
  FastUnlock(lock);
  _link->flOpen = TRUE;
  return TRUE;
}

bool_t TdLinkOpenPipe(TDLINK *_link, const char *_name) {
  char out[VPIPE_NAME_SIZE], in[VPIPE_NAME_SIZE];
  /* snprintf returns the length it needed, so a result of at least the buffer size means the name
     was cut; a cut name would denote a different FIFO. "TestDev" gives "TestDevA" and "TestDevB". */
  if (snprintf(out, sizeof out, "%sA", _name) >= (int)sizeof out ||
      snprintf(in, sizeof in, "%sB", _name) >= (int)sizeof in) {
    return FALSE;
  }
  /* Must precede Stack, which picks the transport by it. */
  _link->IsTcp = FALSE;
  return VPipeInitialize(&_link->Pipe, out, in, TD_GAP_MS) && Stack(_link);
}

bool_t TdLinkOpenTcp(TDLINK *_link, uint16_t _port) {
  _link->IsTcp = TRUE;
  return TdListenInitialize(&_link->Tcp, _port, TD_GAP_MS) && Stack(_link);
}

bool_t TdLinkOpenPty(TDLINK *_link) {
  /* Selects the TDLISTEN member, not a socket; TDLISTEN's own IsSocket tells the two apart. */
  _link->IsTcp = TRUE;
  return TdListenInitializePty(&_link->Tcp, TD_GAP_MS) && Stack(_link);
}

void TdLinkTick(TDLINK *_link) {
  if (_link->flOpen && _link->Qdp.flRunning) {
    _link->Qdp.Tick(&_link->Qdp);
  }
}

/* The transport goes first, so that its thread no longer delivers into the layers being finalized.
   Clearing flOpen keeps a second call from finalizing the layers again and stops TdLinkTick. */
void TdLinkClose(TDLINK *_link) {
  if (_link->IsTcp) {
    TdListenFinalize(&_link->Tcp);
  } else {
    VPipeFinalize(&_link->Pipe);
  }
  if (_link->flOpen) {
    Klp1AFinalize(&_link->L1);
    Klp2AFinalize(&_link->L2);
    QdpFinalize(&_link->Qdp);
    _link->flOpen = FALSE;
  }
}
