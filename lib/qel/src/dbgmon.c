/*
 * dbgmon: debug-window output through the device's Qdp engine.
 */
#include "dbgmon.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "uqdpdbg.h"

/* Packs each debug output into one small record and hands it to the Qdp sender for its subtype
   once the given message buffer is free. The public calls differ only in what they put into the
   record and in whether they wait; they all meet in Output, which alone checks and fills a buffer.
   DbgInitialize must have stored an engine first, because Output returns at once while gDbg.Qdp is
   null. The notepad keeps numbers in its own array under the fast lock and prints them through the
   waiting calls. */
DBGDESC gDbg;

/* Both arguments are checked before the first store, so a failed call leaves the descriptor as it
   was. The buffer is marked free whatever its state, so do not call this while an engine is still
   sending from it. */
bool_t DbgInitialize(DBGDESC *_dbg, QDPDESC *_qdp) {
  if (_dbg == NULL || _qdp == NULL) {
    return FALSE;
  }
  _dbg->Qdp = _qdp;
  /* A restart must not inherit a buffer left queued in a descriptor that no
   * longer runs: every output would be dropped or wait forever. */
  _dbg->Buff.Desc.Status = BUFDESC_FREE;
  _dbg->Buff.Desc.BufSize = QDP_MSG_CAPACITY;
  _dbg->flRunning = TRUE;
  return TRUE;
}

void DbgFinalize(DBGDESC *_dbg) {
  if (_dbg != NULL) {
    _dbg->flRunning = FALSE;
  }
}

#if QDP_MASTER

/* One output call's message, whatever its subtype. */
typedef struct {
  uint8_t SubType;
  uint8_t Window;
  uint8_t X;
  uint8_t Y;
  uint8_t Width;
  uint8_t Extra; /* format of unsigned values, precision of floats */
  uint32_t U;
  int32_t I;
  float F;
  const char_t *Text;
} DBG_OUT;

/* Passes on just the fields the subtype uses. A subtype without a case sends nothing, so a new one
   needs a case here as well as a public call. Output calls this with the fast lock held and the
   buffer found ready. */
static bool_t SendOut(QDPDESC *_qdp, QDPBUFDESC *_buf, const DBG_OUT *_o) {
  switch (_o->SubType) {
    case QDP_DBG_SCRWIN:
      return QdpSendDbgScrWin(_qdp, _buf, _o->Window, _o->Text);
    case QDP_DBG_SCRWINU:
      return QdpSendDbgScrWinU(_qdp, _buf, _o->Window, _o->U, _o->Width, _o->Extra);
    case QDP_DBG_SCRWINI:
      return QdpSendDbgScrWinI(_qdp, _buf, _o->Window, _o->I, _o->Width);
    case QDP_DBG_SCRWINF:
      return QdpSendDbgScrWinF(_qdp, _buf, _o->Window, _o->F, _o->Width, _o->Extra);
    case QDP_DBG_XYWIN:
      return QdpSendDbgXYWin(_qdp, _buf, _o->Window, _o->X, _o->Y, _o->Text);
    case QDP_DBG_XYWINU:
      return QdpSendDbgXYWinU(_qdp, _buf, _o->Window, _o->X, _o->Y, _o->U, _o->Width, _o->Extra);
    case QDP_DBG_XYWINI:
      return QdpSendDbgXYWinI(_qdp, _buf, _o->Window, _o->X, _o->Y, _o->I, _o->Width);
    case QDP_DBG_XYWINF:
      return QdpSendDbgXYWinF(_qdp, _buf, _o->Window, _o->X, _o->Y, _o->F, _o->Width, _o->Extra);
    default:
      return FALSE;
  }
}

/* Cmm is tested before it is followed, so the order of the terms matters. _qdp itself must not be
   null; Output has checked that. */
static bool_t EngineRunning(const QDPDESC *_qdp) {
  return _qdp->flRunning && _qdp->Cmm != NULL && _qdp->Cmm->flRunning;
}

/* The check of the buffer and its filling form one step under the lock:
 * otherwise two tasks could both find it free and write into each other's
 * message. */
static void Output(QDPBUFDESC *_buf, const DBG_OUT *_o, bool_t _wait) {
  QDPDESC *qdp = gDbg.Qdp;
  if (_buf == NULL || qdp == NULL) {
    return;
  }
  for (;;) {
    flock_t lock = FastLock();
    if (BufDescReady(&_buf->Desc)) {
      (void)SendOut(qdp, _buf, _o);
      FastUnlock(lock);
      return;
    }
    bool_t stopped = !EngineRunning(qdp);
    FastUnlock(lock);
    /* A stopped engine never frees the buffer: waiting would never end. */
    if (!_wait || stopped) {
      return;
    }
    /* The lock is released by now, so others can run and free the buffer. The next pass checks it
       afresh, because another task may have filled it first. */
    MainLoopPause();
  }
}

/* Formats before the first buffer check, so a waiting call formats only once and the lock is not
   held meanwhile. Text beyond 599 characters is cut, since one of the 600 places holds the NUL. A
   null format or a formatting failure gives an empty text. */
static void TextOutput(QDPBUFDESC *_buf, DBG_OUT *_o, bool_t _wait, const char_t *_fmt, va_list _args) {
  char_t text[DBG_TEXT_SIZE];
  if (vsnprintf(text, sizeof text, _fmt != NULL ? _fmt : "", _args) < 0) {
    text[0] = '\0';
  }
  _o->Text = text;
  Output(_buf, _o, _wait);
}

/* A message of subtype _sub for window _window, at _x, _y for the XY forms. */
static DBG_OUT At(uint8_t _sub, uint8_t _window, uint8_t _x, uint8_t _y) {
  /* Members not named here start as zero or null, so a subtype's unused fields hold no stray
     values. */
  DBG_OUT o = {.SubType = _sub, .Window = _window, .X = _x, .Y = _y};
  return o;
}

/* The record comes by value, so only this copy is filled. Extra carries the format here, while
   OutF puts the precision in the same member. */
static void OutU(QDPBUFDESC *_buf, DBG_OUT _o, uint32_t _value, uint8_t _width, uint8_t _format,
                 bool_t _wait) {
  _o.U = _value;
  _o.Width = _width;
  _o.Extra = _format;
  Output(_buf, &_o, _wait);
}

static void OutI(QDPBUFDESC *_buf, DBG_OUT _o, int32_t _value, uint8_t _width, bool_t _wait) {
  _o.I = _value;
  _o.Width = _width;
  Output(_buf, &_o, _wait);
}

static void OutF(QDPBUFDESC *_buf, DBG_OUT _o, float _value, uint8_t _width, uint8_t _precision,
                 bool_t _wait) {
  _o.F = _value;
  _o.Width = _width;
  _o.Extra = _precision;
  Output(_buf, &_o, _wait);
}

/* The variable arguments must be opened and closed in the function that has the ellipsis, so each
   text call does this itself and shares the rest through TextOutput. */
void DbgScrWin(QDPBUFDESC *_buf, uint8_t _window, const char_t *_fmt, ...) {
  DBG_OUT o = At(QDP_DBG_SCRWIN, _window, 0, 0);
  va_list args;
  va_start(args, _fmt);
  TextOutput(_buf, &o, FALSE, _fmt, args);
  va_end(args);
}

void DbgScrWinWait(QDPBUFDESC *_buf, uint8_t _window, const char_t *_fmt, ...) {
  DBG_OUT o = At(QDP_DBG_SCRWIN, _window, 0, 0);
  va_list args;
  va_start(args, _fmt);
  TextOutput(_buf, &o, TRUE, _fmt, args);
  va_end(args);
}

void DbgScrWinU(QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width, uint8_t _format) {
  OutU(_buf, At(QDP_DBG_SCRWINU, _window, 0, 0), _value, _width, _format, FALSE);
}

void DbgScrWinUWait(QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width, uint8_t _format) {
  OutU(_buf, At(QDP_DBG_SCRWINU, _window, 0, 0), _value, _width, _format, TRUE);
}

void DbgScrWinI(QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width) {
  OutI(_buf, At(QDP_DBG_SCRWINI, _window, 0, 0), _value, _width, FALSE);
}

void DbgScrWinIWait(QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width) {
  OutI(_buf, At(QDP_DBG_SCRWINI, _window, 0, 0), _value, _width, TRUE);
}

void DbgScrWinF(QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width, uint8_t _precision) {
  OutF(_buf, At(QDP_DBG_SCRWINF, _window, 0, 0), _value, _width, _precision, FALSE);
}

void DbgScrWinFWait(QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width, uint8_t _precision) {
  OutF(_buf, At(QDP_DBG_SCRWINF, _window, 0, 0), _value, _width, _precision, TRUE);
}

void DbgXYWin(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, const char_t *_fmt, ...) {
  DBG_OUT o = At(QDP_DBG_XYWIN, _window, _x, _y);
  va_list args;
  va_start(args, _fmt);
  TextOutput(_buf, &o, FALSE, _fmt, args);
  va_end(args);
}

void DbgXYWinWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, const char_t *_fmt, ...) {
  DBG_OUT o = At(QDP_DBG_XYWIN, _window, _x, _y);
  va_list args;
  va_start(args, _fmt);
  TextOutput(_buf, &o, TRUE, _fmt, args);
  va_end(args);
}

void DbgXYWinU(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, uint32_t _value, uint8_t _width,
               uint8_t _format) {
  OutU(_buf, At(QDP_DBG_XYWINU, _window, _x, _y), _value, _width, _format, FALSE);
}

void DbgXYWinUWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, uint32_t _value, uint8_t _width,
                   uint8_t _format) {
  OutU(_buf, At(QDP_DBG_XYWINU, _window, _x, _y), _value, _width, _format, TRUE);
}

void DbgXYWinI(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, int32_t _value, uint8_t _width) {
  OutI(_buf, At(QDP_DBG_XYWINI, _window, _x, _y), _value, _width, FALSE);
}

void DbgXYWinIWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, int32_t _value,
                   uint8_t _width) {
  OutI(_buf, At(QDP_DBG_XYWINI, _window, _x, _y), _value, _width, TRUE);
}

void DbgXYWinF(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, float _value, uint8_t _width,
               uint8_t _precision) {
  OutF(_buf, At(QDP_DBG_XYWINF, _window, _x, _y), _value, _width, _precision, FALSE);
}

void DbgXYWinFWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, float _value, uint8_t _width,
                   uint8_t _precision) {
  OutF(_buf, At(QDP_DBG_XYWINF, _window, _x, _y), _value, _width, _precision, TRUE);
}

/* ---- Notepad ---- */

static uint32_t gNotepad[DBG_NOTEPAD_SIZE];
/* Number of values held and also the index of the next free place, from 0 to DBG_NOTEPAD_SIZE. */
static uint8_t gNotepadCount;

/* Check and increment share one lock, so two tasks cannot take the same place. With 29 values
   held, the next goes to index 29 and the count becomes 30; one more is dropped. */
void DbgNotepadAdd(uint32_t _value) {
  flock_t lock = FastLock();
  if (gNotepadCount < DBG_NOTEPAD_SIZE) {
    gNotepad[gNotepadCount++] = _value;
  }
  FastUnlock(lock);
}

/* The values are taken out under the lock before printing, so that values
 * added while the (waiting) print runs are kept for the next print. */
void DbgNotepadPrint(uint8_t _window) {
  uint32_t values[DBG_NOTEPAD_SIZE];
  flock_t lock = FastLock();
  uint8_t count = gNotepadCount;
  memcpy(values, gNotepad, count * sizeof values[0]);
  gNotepadCount = 0;
  FastUnlock(lock);

  /* The waiting calls are needed because all lines go through one buffer: a plain call would drop
     a line while the previous one is still queued. Other tasks may use the buffer between two
     lines, so their output can appear among these. */
  DbgScrWinWait(&gDbg.Buff, _window, "%s", "Notepad");
  for (uint8_t i = 0; i < count; i++) {
    DbgScrWinUWait(&gDbg.Buff, _window, values[i], 4, 7);
  }
  /* Exactly 30 values already give the full text, even when none was dropped; 29 give the normal
     end. */
  DbgScrWinWait(&gDbg.Buff, _window, "%s", count >= DBG_NOTEPAD_SIZE ? "Notepad was full!" : "Notepad - end");
}

#endif
