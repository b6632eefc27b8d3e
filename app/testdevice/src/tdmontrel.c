/*
 * The test device's debug windows, watch table and keyboard record.
 */
#include "tdmontrel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "codepage.h"
#include "dbgmon.h"
#include "dbgw.h"
#include "platform.h"
#include "posixport.h"
#include "timetick.h"
#include "uklp2a.h"

#define TD_NAME_MAX 60u /* CP1250 name bytes with the NUL */

typedef enum { DF_NONE, DF_ERROR, DF_DROP, DF_DUPLICATE, DF_DELAY, DF_SHORT, DF_BADCRC } DBGWFAULT;

static struct {
  unsigned long Every; /* ms between rounds of debug lines; 0: none */
  bool_t Flood;        /* rounds back to back, as fast as the line takes them */
  char KeybLog[512];   /* where keyboard messages are recorded */
  DBGWFAULT Fault;
  unsigned long FaultCount; /* 0: every request */
  unsigned long FaultArg;
  TDLINK *Link;
  CODEPAGEDESC ToCp1250;
  lticks_t Next;
  uint32_t Rounds;
  bool_t InRound;  /* a round's lines are still going out */
  unsigned Line;   /* the next line of the round */
} gTd;

/* ---- the watch table ---- */

static volatile uint32_t gTicks; /* rounds of the main loop */
static volatile uint16_t gLines; /* debug rounds sent */
static volatile float gTemperature = 21.5f;
static volatile uint8_t gFlag = 1;
static volatile int64_t gBig = -5;
static uint32_t GetRounds(void) { return gTd.Rounds; }

static const DBGW_ITEM kCounters[] = {
    {"Ticks", DBGW_KIND_UINT | 3u, {.Addr = &gTicks}},
    {"Lines", DBGW_KIND_UINT | 1u, {.Addr = &gLines}},
    {"Rounds", DBGW_GETTER | DBGW_KIND_UINT | 3u, {.Get32 = GetRounds}},
    {NULL, DBGW_TYPE_NONE, {NULL}},
};
static const DBGW_ITEM kValues[] = {
    {"Teplota \xC2\xB0"
     "C",
     DBGW_KIND_FLOAT | 3u,
     {.Addr = &gTemperature}},
    {"Flag", DBGW_KIND_BOOL, {.Addr = &gFlag}},
    {"Big", DBGW_KIND_INT | 7u, {.Addr = &gBig}},
    {NULL, DBGW_TYPE_NONE, {NULL}},
};
static const DBGW_GROUP kCountersGroup = {"Counters", kCounters};
static const DBGW_GROUP kValuesGroup = {"Hodnoty \xC5\xBElut\xC3\xA9", kValues};
static const DBGW_GROUP *const kGroups[] = {&kCountersGroup, &kValuesGroup, NULL};
const DBGW_TABLE gDbgwTable = {0, kGroups};

/* ---- options ---- */

static bool_t Number(const char *_text, unsigned long *_out) {
  char *end;
  if (_text == NULL || _text[0] < '0' || _text[0] > '9') {
    return FALSE;
  }
  *_out = strtoul(_text, &end, 10);
  return (bool_t)(*end == '\0' || *end == ',');
}

static bool_t ParseFault(const char *_rule) {
  static const struct {
    const char *Name;
    DBGWFAULT Kind;
  } kKinds[] = {{"error", DF_ERROR}, {"drop", DF_DROP},   {"duplicate", DF_DUPLICATE},
                {"delay", DF_DELAY}, {"short", DF_SHORT}, {"badcrc", DF_BADCRC}};
  const char *comma = strchr(_rule, ',');
  if (comma == NULL) {
    return FALSE;
  }
  for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; i++) {
    if (strlen(kKinds[i].Name) == (size_t)(comma - _rule) &&
        strncmp(kKinds[i].Name, _rule, (size_t)(comma - _rule)) == 0) {
      if (!Number(comma + 1, &gTd.FaultCount)) {
        return FALSE;
      }
      const char *arg = strchr(comma + 1, ',');
      gTd.FaultArg = 0;
      if (arg != NULL && !Number(arg + 1, &gTd.FaultArg)) {
        return FALSE;
      }
      gTd.Fault = kKinds[i].Kind;
      return TRUE;
    }
  }
  return FALSE;
}

bool_t TdMontrelOption(const char *_opt, const char *_val, bool_t *_bad) {
  *_bad = FALSE;
  if (strcmp(_opt, "--dbg-every") == 0) {
    gTd.Flood = (bool_t)(strcmp(_val, "flood") == 0);
    *_bad = (bool_t)(!gTd.Flood && !Number(_val, &gTd.Every));
  } else if (strcmp(_opt, "--keyb-log") == 0) {
    *_bad = (bool_t)(strlen(_val) >= sizeof gTd.KeybLog);
    if (!*_bad) {
      strcpy(gTd.KeybLog, _val);
    }
  } else if (strcmp(_opt, "--dbgw-fault") == 0) {
    *_bad = (bool_t)!ParseFault(_val);
  } else {
    return FALSE;
  }
  return (bool_t) !*_bad;
}

/* ---- 0xE7 answers: 13 fixed payload bytes, then the CP1250 name ---- */

static void Answer(QDPDESC *_qdp, uint8_t _sub, uint8_t _group, uint8_t _item, uint8_t _count, uint8_t _type,
                   uint64_t _value, const char *_name) {
  uint8_t p[13 + TD_NAME_MAX];
  memset(p, 0, sizeof p);
  p[0] = _sub;
  p[1] = _group;
  p[2] = _item;
  p[3] = _count;
  p[4] = _type;
  for (int i = 0; i < 8; i++) {
    p[5 + i] = (uint8_t)(_value >> (8 * i));
  }
  size_t t = 0;
  if (_name != NULL) {
    t = CodePageConvert(&gTd.ToCp1250, p + 13, TD_NAME_MAX, _name, strlen(_name) + 1);
  }
  uint16_t size = (uint16_t)(13u + t);
  DBGWFAULT fault = DF_NONE;
  if (gTd.Fault != DF_NONE) {
    fault = gTd.Fault;
    if (gTd.FaultCount != 0 && --gTd.FaultCount == 0) {
      gTd.Fault = DF_NONE;
    }
  }
  switch (fault) {
    case DF_ERROR:
      (void)QdpSSendErrorRsp(_qdp, QDP_MSGID_DBGW, (uint16_t)gTd.FaultArg);
      return;
    case DF_DROP:
      return;
    case DF_SHORT:
      size = 1;
      break;
    case DF_DELAY: {
      flock_t held = FastLockSuspend();
      struct timespec ts = {(time_t)(gTd.FaultArg / 1000u), (long)(gTd.FaultArg % 1000u) * 1000000L};
      nanosleep(&ts, NULL);
      FastLockResume(held);
      break;
    }
    case DF_BADCRC: {
      /* The check layer computes the CRC as the answer is queued. */
      KLP2ADESC *l2 = (KLP2ADESC *)_qdp->Cmm->CmmL2;
      flock_t lock = FastLock();
      l2->InitVal ^= 0x5A5Au;
      (void)QdpSSendRsp(_qdp, QDP_MSGID_DBGW, p, size);
      l2->InitVal ^= 0x5A5Au;
      FastUnlock(lock);
      return;
    }
    default:
      break;
  }
  (void)QdpSSendRsp(_qdp, QDP_MSGID_DBGW, p, size);
  if (fault == DF_DUPLICATE) {
    for (int i = 0; i < 1000 && !BufDescReady(&_qdp->sSendBuf.Desc); i++) {
      flock_t held = FastLockSuspend();
      struct timespec ts = {0, 1000000L};
      nanosleep(&ts, NULL);
      FastLockResume(held);
    }
    (void)QdpSSendRsp(_qdp, QDP_MSGID_DBGW, p, size);
  }
}

static void RecordKeyboard(const uint8_t *_p, uint16_t _len) {
  if (gTd.KeybLog[0] == '\0' || _len < 2) {
    return;
  }
  FILE *f = fopen(gTd.KeybLog, "a");
  if (f == NULL) {
    return;
  }
  fprintf(f, "keyb %u ", (unsigned)_p[1]);
  for (uint16_t i = 2; i < _len; i++) {
    fprintf(f, "%02X", (unsigned)_p[i]);
  }
  fprintf(f, "\n");
  fclose(f);
}

static void OnUnknown(QDPDESC *_qdp, QDPBUFDESC *_reply, QDPBUFDESC *_rcv) {
  (void)_reply;
  const uint8_t *p = _rcv->Msg.Msg.Data;
  uint16_t len = (uint16_t)(_rcv->Desc.UsedSize - QDP_HDR_SIZE);
  uint8_t msgId = _rcv->Msg.Header.MsgId;
  if (msgId == QDP_MSGID_DBG_WIN && len >= 1 && p[0] == 0x0A) {
    RecordKeyboard(p, len);
    return;
  }
  if (msgId != QDP_MSGID_DBGW || _rcv->Msg.Header.Flags != QDP_FLAGS_REQUEST || len < 3) {
    return;
  }
  char name[3 * TD_NAME_MAX];
  switch (p[0]) {
    case 1:
      Answer(_qdp, 1, 0, 0, DbgwGroupCount(), 0, 0, NULL);
      break;
    case 2:
      Answer(_qdp, 2, p[1], 0, DbgwItemCount(p[1]), 0, 0, DbgwGroupName(name, sizeof name, p[1]));
      break;
    case 3:
      Answer(_qdp, 3, p[1], p[2], 0, DbgwItemType(p[1], p[2]), DbgwItemValue(p[1], p[2]),
             DbgwItemName(name, sizeof name, p[1], p[2]));
      break;
    default:
      break;
  }
}

void TdMontrelServe(TDLINK *_link) {
  flock_t lock = FastLock();
  _link->Qdp.cbUnknownRq = OnUnknown;
  /* Keyboard messages (0xE5 sub 0x0A) reach OnUnknown. */
  _link->Qdp.Config.PassDbgSubtypes = TRUE;
  FastUnlock(lock);
}

bool_t TdMontrelAttach(TDLINK *_link) {
  gTd.Link = _link;
  if (!CodePageInitialize(&gTd.ToCp1250, CODEPAGE_CP1250, CODEPAGE_UTF8)) {
    return FALSE;
  }
  (void)DbgwInitialize();
  TdMontrelServe(_link);
  gTd.Next = ltmTicks();
  return DbgInitialize(&gDbg, &_link->Qdp);
}

/* One line of a round; false once the round is complete. */
static bool_t SendLine(unsigned _line) {
  switch (_line) {
    case 0:
      DbgScrWin(&gDbg.Buff, 0,
                "Teplota %lu \xC2\xB0"
                "C, \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88",
                (unsigned long)gTd.Rounds);
      return TRUE;
    case 1:
      DbgScrWinF(&gDbg.Buff, 1, 1.5f, 6, 2);
      return TRUE;
    case 2:
      DbgScrWinU(&gDbg.Buff, 1, 1234567u, 0, 0x0B);
      return TRUE;
    case 3:
      DbgXYWin(&gDbg.Buff, 2, 3, 4, "XY \xC3\xA1");
      return TRUE;
    default:
      return FALSE;
  }
}

/* The most lines one call sends while flooding: the main loop serves its
 * links between two calls. */
#define TD_FLOOD_LINES 16u

bool_t TdMontrelTick(void) {
  gTicks++;
  if ((gTd.Every == 0 && !gTd.Flood) || gTd.Link == NULL) {
    return FALSE;
  }
  /* A line goes out only once the buffer is free, and the loop goes on
   * serving its links meanwhile: waiting here for a line that cannot leave
   * (no tool on the pipe pair) would leave the other links unanswered. Only
   * this loop fills the buffer, so a free buffer stays free until it does. */
  for (unsigned sent = 0;;) {
    if (!gTd.InRound) {
      if (!gTd.Flood && !ltmElapsed(gTd.Next)) {
        return FALSE;
      }
      gTd.Next = ltmTimeout((lticks_t)gTd.Every);
      gTd.Rounds++;
      gTd.InRound = TRUE;
      gTd.Line = 0;
    }
    flock_t lock = FastLock();
    bool_t free = BufDescReady(&gDbg.Buff.Desc);
    FastUnlock(lock);
    if (!free) {
      return FALSE;
    }
    if (sent == TD_FLOOD_LINES) {
      return TRUE;
    }
    if (SendLine(gTd.Line)) {
      gTd.Line++;
      sent++;
    } else {
      gTd.InRound = FALSE;
      gLines++;
      if (!gTd.Flood) {
        return FALSE;
      }
    }
  }
}

void TdMontrelDetach(void) {
  DbgFinalize(&gDbg);
  CodePageFinalize(&gTd.ToCp1250);
  gTd.Link = NULL;
}
