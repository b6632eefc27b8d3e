/*
 * Configuration store: each parameter of Min ... Max at 8 + its value-area
 * offset in a non-volatile memory, loaded at start and written before a
 * change is confirmed.
 */
#include <math.h>
#include <string.h>

#include "paramstore.h"
#include "platform.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the stores read and write their little-endian headers and values as they lie in RAM"
#endif

#define CONF_RESERVED 0xFFFFu

static PARAMSTORE_CTX *confCtx(DATADEF_CTX *_parent) { return (PARAMSTORE_CTX *)_parent; }

static bool_t confInRange(const PARAMSTORE_CTX *_ctx, paramcode_t _code) {
  param_t param = dtaGetParam(_code);
  return (bool_t)(_ctx->Conf.Mem != NULL && param >= _ctx->Conf.Min && param <= _ctx->Conf.Max);
}

static nvptr_t confValueAddr(const PARAMETER_ITEM *_item) { return (nvptr_t)(CONF_HEADER_SIZE + _item->ParamOffset); }

static nvptr_t confTypeSize(const PARAMETER_ITEM *_item) { return dtaGetTypeSize(_item->Type); }

static uint16_t confHeaderCrc(const CONF_HEADER *_hdr) {
  return CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, _hdr, 6);
}

/* The code of the last element of a parameter: each index at its count - 1. */
static paramcode_t confLastCode(const PARAMETER_ITEM *_item) {
  return dtaMakeCode(dtaGetParam(_item->Code), _item->Count0 ? _item->Count0 - 1u : 0u,
                     _item->Count1 ? _item->Count1 - 1u : 0u, _item->Count2 ? _item->Count2 - 1u : 0u);
}

/* The item of the last element of Max; FALSE after a reported look-up failure. */
static bool_t confLastElement(PARAMSTORE_CTX *_ctx, PARAMETER_ITEM *_lastPar) {
  if (!dtaGetParametersEX(&_ctx->Parent, _lastPar, _ctx->Conf.Max)) {
    QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent, &lastPar, _ctx->Conf.Max)");
    return FALSE;
  }
  paramcode_t lastCode = confLastCode(_lastPar);
  if (!dtaGetParametersEX(&_ctx->Parent, _lastPar, lastCode)) {
    QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent, &lastPar, lastCode)");
    return FALSE;
  }
  return TRUE;
}

/* The stretch of the value area the store keeps, [*_begin, *_end): from the
 * first element of Min to the end of the last element of Max. FALSE after a
 * reported look-up failure. */
static bool_t confStretch(PARAMSTORE_CTX *_ctx, ptr_t *_begin, ptr_t *_end) {
  PARAMETER_ITEM firstPar, lastPar;
  if (!dtaGetParametersEX(&_ctx->Parent, &firstPar, _ctx->Conf.Min)) {
    QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent, &firstPar, _ctx->Conf.Min)");
    return FALSE;
  }
  if (!confLastElement(_ctx, &lastPar)) {
    return FALSE;
  }
  *_begin = firstPar.ParamOffset;
  *_end = lastPar.ParamOffset + confTypeSize(&lastPar);
  return TRUE;
}

static nvptr_t confMinSize(nvptr_t _a, nvptr_t _b) { return _a < _b ? _a : _b; }

/* Where the element of _code lies in memory, [*_begin, *_end); FALSE when
 * the code is past Max or its look-up fails. */
static bool_t confElementSpan(PARAMSTORE_CTX *_ctx, paramcode_t _code, nvptr_t *_begin, nvptr_t *_end) {
  PARAMETER_ITEM item;
  if (dtaGetParam(_code) > _ctx->Conf.Max || !dtaGetParametersEX(&_ctx->Parent, &item, _code)) {
    return FALSE;
  }
  *_begin = confValueAddr(&item);
  *_end = *_begin + confTypeSize(&item);
  return TRUE;
}

/* Steps *_code to the next element the store keeps (locals are skipped);
 * FALSE at the end of the range. */
static bool_t confNextElement(PARAMSTORE_CTX *_ctx, paramcode_t *_code) {
  paramcode_t next = dtaNextCode(&_ctx->Parent, *_code, TRUE);
  if (dtaGetParam(next) > _ctx->Conf.Max || next == *_code) {
    return FALSE;
  }
  *_code = next;
  return TRUE;
}

/* ---- Writes, each read back ---- */

typedef enum _CONF_WRITE_STEP {
  CONF_WRITE_BUSY,  /* a transfer is in flight: step again on a later pass */
  CONF_WRITE_DONE,  /* every byte reads back as written */
  CONF_WRITE_FAILED /* a transfer failed, or a byte read back otherwise */
} CONF_WRITE_STEP;

/* What the piece in progress writes. */
typedef enum _CONF_WRITE_PHASE {
  CONF_PHASE_WRITE, /* the write's own bytes */
  CONF_PHASE_UNDO,  /* the piece failed: the bytes it went over, put back */
  CONF_PHASE_SPOIL  /* those did not read back either: a magic no start takes */
} CONF_WRITE_PHASE;

static const uint8_t confSpoiltMagic[2] = {0, 0};

/* Starts a write; _values: the bytes are stored values, at their places;
 * _undo: the bytes the memory holds there, put back over a piece that fails
 * (NULL: none, for bytes that count only once the header is written after
 * them). */
static void confWriteBegin(PARAMSTORE_CTX *_ctx, nvptr_t _addr, const void *_src, nvptr_t _size, bool_t _values,
                           const void *_undo) {
  CONF_WRITE *w = &_ctx->Conf.Write;
  w->Addr = _addr;
  w->Src = (const uint8_t *)_src;
  w->Undo = (const uint8_t *)_undo;
  w->Size = _size;
  w->Piece = 0;
  w->Checked = 0;
  w->Reading = 0;
  w->Phase = CONF_PHASE_WRITE;
  w->Values = _values;
  w->Element = (paramcode_t)_ctx->Conf.Min;
}

static const uint8_t *confPieceBytes(const CONF_WRITE *_w) {
  switch (_w->Phase) {
    case CONF_PHASE_UNDO:
      return _w->Undo;
    case CONF_PHASE_SPOIL:
      return confSpoiltMagic;
    default:
      return _w->Src;
  }
}

static void confPieceWrite(NVMEMDESC *_mem, CONF_WRITE *_w) {
  _w->Checked = 0;
  _w->Reading = 0;
  _mem->MemWrite(_mem, _w->Addr, confPieceBytes(_w), _w->Piece);
}

/* A piece failed or read back otherwise, and a memory may report a write
 * done that landed only part of its bytes: its elements may hold some old
 * bytes and some new, which the next start would load as a value nobody
 * saved. The old bytes go back. Should they not read back either, the
 * header is spoilt, so that the next start gives every element its default,
 * and the run's saves are refused, as that start would put the defaults over
 * them. The write fails whatever the repair does. */
static CONF_WRITE_STEP confPieceFailed(PARAMSTORE_CTX *_ctx) {
  CONF_WRITE *w = &_ctx->Conf.Write;
  if (w->Phase == CONF_PHASE_WRITE && w->Undo != NULL) {
    w->Phase = CONF_PHASE_UNDO;
  } else if (w->Phase == CONF_PHASE_UNDO) {
    _ctx->Conf.flSavesRefused = TRUE;
    w->Phase = CONF_PHASE_SPOIL;
    w->Addr = 0;
    w->Piece = sizeof confSpoiltMagic;
  } else {
    return CONF_WRITE_FAILED;
  }
  confPieceWrite(_ctx->Conf.Mem, w);
  return CONF_WRITE_BUSY;
}

/* Bytes of the next piece: as many as one transfer takes, except that a
 * piece of values with more to follow ends before an element it would cut
 * in two, so a write stopped between pieces leaves each element old or new.
 * Only an element larger than one transfer would still be cut, and none is
 * (4 bytes at most; ConfStoreInitialize refuses smaller transfers). */
static nvptr_t confPieceSize(PARAMSTORE_CTX *_ctx) {
  CONF_WRITE *w = &_ctx->Conf.Write;
  nvptr_t piece = confMinSize(w->Size, _ctx->Conf.Mem->MaxWriteSize);
  if (piece == w->Size || !w->Values) {
    return piece;
  }
  /* Elements lie in code order in the value area: those that end before
   * the piece are behind the write for good. */
  nvptr_t begin, end;
  while (confElementSpan(_ctx, w->Element, &begin, &end) && end <= w->Addr) {
    if (!confNextElement(_ctx, &w->Element)) {
      w->Values = FALSE;
      return piece;
    }
  }
  const nvptr_t pieceEnd = w->Addr + piece;
  paramcode_t code = w->Element;
  while (confElementSpan(_ctx, code, &begin, &end) && begin < pieceEnd) {
    if (end > pieceEnd) {
      if (begin > w->Addr) {
        piece = begin - w->Addr;
      }
      break;
    }
    if (!confNextElement(_ctx, &code)) {
      break;
    }
  }
  return piece;
}

/* One step of the write, the memory lock held: ends the transfer in flight
 * and starts the next one. A memory may report a write done that did not
 * land, or landed in part (a write-protected one, one that tears), so a
 * piece counts only once it reads back, and the next piece waits for that.
 * A memory that cannot be read (no medium behind it) keeps nothing and has
 * nothing to read back: its writes count as they report. */
static CONF_WRITE_STEP confWriteStep(PARAMSTORE_CTX *_ctx) {
  CONF_WRITE *w = &_ctx->Conf.Write;
  NVMEMDESC *mem = _ctx->Conf.Mem;
  if (!NvMemReady(mem)) {
    return CONF_WRITE_BUSY;
  }
  if (w->Piece > 0) {
    if (w->Phase == CONF_PHASE_SPOIL) {
      return CONF_WRITE_FAILED;
    }
    const uint8_t *bytes = confPieceBytes(w);
    /* What the old bytes' write reported matters less than what reads
     * back: a write that reports failure may have landed them all. */
    const bool_t judgedByReadBack =
        (bool_t)(w->Phase == CONF_PHASE_UNDO && w->Reading == 0 && NvMemReadable(mem));
    if ((mem->Status != NVMEM_OK && !judgedByReadBack) ||
        (w->Reading > 0 && memcmp(w->ReadBack, bytes + w->Checked, w->Reading) != 0)) {
      return confPieceFailed(_ctx);
    }
    w->Checked += w->Reading;
    if (w->Checked < w->Piece && NvMemReadable(mem)) {
      w->Reading = confMinSize(confMinSize(w->Piece - w->Checked, mem->MaxReadSize), CONF_READBACK_CHUNK);
      /* A read that reports success and delivers nothing must not match. */
      for (nvptr_t i = 0; i < w->Reading; i++) {
        w->ReadBack[i] = (uint8_t)~bytes[w->Checked + i];
      }
      mem->MemRead(mem, w->ReadBack, w->Addr + w->Checked, w->Reading);
      return CONF_WRITE_BUSY;
    }
    if (w->Phase == CONF_PHASE_UNDO) {
      return CONF_WRITE_FAILED;
    }
    w->Addr += w->Piece;
    w->Src += w->Piece;
    if (w->Undo != NULL) {
      w->Undo += w->Piece;
    }
    w->Size -= w->Piece;
    w->Piece = 0;
  }
  if (w->Size == 0) {
    return CONF_WRITE_DONE;
  }
  w->Piece = confPieceSize(_ctx);
  confPieceWrite(mem, w);
  return CONF_WRITE_BUSY;
}

/* ---- Queue (both sides under the fast lock) ---- */

static uint8_t confNextSlot(uint8_t _i) { return (uint8_t)((_i + 1u) % CONF_QUEUE_SIZE); }

static bool_t confQueuePush(PARAMSTORE_CONF_CTX *_conf, const CONF_QUEUE_ITEM *_item) {
  if (confNextSlot(_conf->QTail) == _conf->QFront) {
    return FALSE;
  }
  _conf->Queue[_conf->QTail] = *_item;
  _conf->QTail = confNextSlot(_conf->QTail);
  return TRUE;
}

static bool_t confQueuePop(PARAMSTORE_CONF_CTX *_conf, CONF_QUEUE_ITEM *_item) {
  if (_conf->QFront == _conf->QTail) {
    return FALSE;
  }
  *_item = _conf->Queue[_conf->QFront];
  _conf->QFront = confNextSlot(_conf->QFront);
  return TRUE;
}

/* ---- Life cycle ---- */

bool_t ConfStoreInitialize(PARAMSTORE_CTX *_ctx, NVMEMDESC *_confMem, param_t _minParam, param_t _maxParam) {
  memset(&_ctx->Load, 0, sizeof _ctx->Load);
  memset(&_ctx->Conf, 0, sizeof _ctx->Conf);
  _ctx->GetConfVersion = pmGetConfVersion;
  _ctx->CheckConfVersion = pmCheckConfVersion;
  _ctx->WriteParamToRAM = confWriteParamToRAM;
  dtaSetMethodLoadParam(&_ctx->Parent, dmLoadParam);
  dtaSetMethodSaveParam(&_ctx->Parent, dmSaveParam);
  stmInitialize(&_ctx->Conf.Stm);
  stmInitialize(&_ctx->Load.Stm);
  if (_confMem == NULL) {
    /* Store not used: saves go to RAM at once, loads are never busy. */
    _ctx->flRunning = TRUE;
    return TRUE;
  }
  PARAMETER_ITEM item;
  if (_confMem->MaxWriteSize <= 3 || _confMem->MaxReadSize <= 3 || _minParam > _maxParam ||
      !dtaGetParametersEX(&_ctx->Parent, &item, _minParam) || !dtaGetParametersEX(&_ctx->Parent, &item, _maxParam)) {
    return FALSE;
  }
  _ctx->Conf.Mem = _confMem;
  _ctx->Conf.Min = _minParam;
  _ctx->Conf.Max = _maxParam;
  _ctx->Conf.Cmd = PCMD_INITLOAD;
  stmReqRestart(&_ctx->Conf.Stm);
  _ctx->flRunning = TRUE;
  return TRUE;
}

void ConfStoreFinalize(PARAMSTORE_CTX *_ctx) { _ctx->flRunning = FALSE; }

bool_t confInitLoad(PARAMSTORE_CTX *_ctx) {
  flock_t lock = FastLock();
  bool_t idle = (bool_t)(_ctx->Conf.Stm.State == STM_FINISHED);
  if (idle) {
    _ctx->Conf.Cmd = PCMD_INITLOAD;
  } else {
    _ctx->Conf.Error = PERR_BUSY;
  }
  FastUnlock(lock);
  return idle;
}

/* ---- Limits of stored values ---- */

/* The highest value an element may hold. An enum stored as its ordinal has
 * its entry count as maximum, so its last valid ordinal is one below; the
 * count itself would answer every load with PERR_VALUE_OVERRANGE. */
static datavalue_t confHighestValue(const PARAMETER_ITEM *_desc) {
  datavalue_t highest = _desc->maxValue;
  if (_desc->Type == VT_DENUM8 && highest.enum8 > _desc->minValue.enum8) {
    highest.enum8 = (enum8_t)(highest.enum8 - 1);
  } else if (_desc->Type == VT_DENUM16 && highest.enum16 > _desc->minValue.enum16) {
    highest.enum16 = (enum16_t)(highest.enum16 - 1);
  }
  return highest;
}

/* Checks a value against the limits a stored value is fitted to, the
 * highest being the last valid ordinal for an enum stored as one. Sets the
 * item's Error as dtaCheckRange does; TRUE when the value is inside. */
static bool_t confCheckStoredRange(PARAMSTORE_CTX *_ctx, PARAMETER_ITEM *_desc, const datavalue_t *_value) {
  PARAMETER_ITEM limits = *_desc;
  limits.maxValue = confHighestValue(_desc);
  bool_t inside = dtaCheckRange(&_ctx->Parent, &limits, _value);
  _desc->Error = limits.Error;
  return inside;
}

/* ---- Methods installed in the parameter-access context ---- */

PARAM_ERROR confSavingDone(PARAMSTORE_CTX *_ctx, paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _error,
                           dtacbDone _done, const void *_cbUserData) {
  PARAM_ERROR result = dtaSaveParamDone(&_ctx->Parent, _code, _value, _error);
  if (_done != NULL) {
    _done(_code, _value, result, _cbUserData);
  }
  return result;
}

PARAM_ERROR confWriteParamToRAM(PARAMSTORE_CTX *_ctx, paramcode_t _code, const datavalue_t *_value,
                                void *_userData, dtacbDone _done, const void *_cbUserData) {
  (void)_userData;
  PARAMETER_ITEM item;
  if (dtaGetParametersEX(&_ctx->Parent, &item, _code)) {
    flock_t lock = FastLock();
    memcpy(item.pValue, _value, confTypeSize(&item));
    FastUnlock(lock);
  }
  return confSavingDone(_ctx, _code, _value, item.Error, _done, _cbUserData);
}

PARAM_ERROR dmLoadParam(DATADEF_CTX *_parent, paramcode_t _code, datavalue_t *_value, uint16_t *_size) {
  PARAMSTORE_CTX *ctx = confCtx(_parent);
  flock_t lock = FastLock();
  bool_t busy = (bool_t)(ctx->Conf.Cmd == PCMD_INITLOAD && confInRange(ctx, _code));
  FastUnlock(lock);
  if (busy) {
    return dtaLoadParamDone(_parent, _code, _value, PERR_BUSY);
  }
  return dmiLoadParam(_parent, _code, _value, _size);
}

PARAM_ERROR dmSaveParam(DATADEF_CTX *_parent, paramcode_t _code, datavalue_t *_value, dtacbDone _done,
                        const void *_cbUserData) {
  PARAMSTORE_CTX *ctx = confCtx(_parent);
  PARAMETER_ITEM item;
  if (dtaGetParametersEX(_parent, &item, _code)) {
    if (item.Type == VT_DENUM8) {
      (void)dtaEnum8DefToOrd(_parent, &item, &_value->enum8);
    } else if (item.Type == VT_DENUM16) {
      (void)dtaEnum16DefToOrd(_parent, &item, &_value->enum16);
    } else {
      (void)dtaCheckRange(_parent, &item, _value);
    }
    /* A stored value that the next start's load would fit to the limits is
     * not what that start finds: refused with the range error the load
     * sees. Of the values passed above, only an entry of an ordinal enum
     * whose ordinal lies below the minimum is one. */
    if (item.Error == PERR_NONE && confInRange(ctx, _code)) {
      (void)confCheckStoredRange(ctx, &item, _value);
    }
  }
  if (item.Error != PERR_NONE) {
    return confSavingDone(ctx, _code, _value, item.Error, _done, _cbUserData);
  }
  if (!confInRange(ctx, _code)) {
    return ctx->WriteParamToRAM(ctx, _code, _value, ctx->WriteParamToRAMUserData, _done, _cbUserData);
  }
  CONF_QUEUE_ITEM qitem = {_code, *_value, _done, _cbUserData};
  /* Push and restart under one lock, and the machine pops and finishes under
   * the same lock: a save can't slip in between an empty pop and the finish. */
  flock_t lock = FastLock();
  bool_t queued = confQueuePush(&ctx->Conf, &qitem);
  if (queued && ctx->Conf.Stm.State == STM_FINISHED) {
    stmReqRestart(&ctx->Conf.Stm);
  }
  FastUnlock(lock);
  if (!queued) {
    return confSavingDone(ctx, _code, _value, PERR_BUSY, _done, _cbUserData);
  }
  return PERR_WAITFORSAVE;
}

/* ---- Values read back from memory ---- */

/* Makes a value read from memory fit its element: a float that is not a
 * number becomes the default (a torn float can become one), a value beyond a
 * limit becomes that limit (the last valid ordinal of an enum stored as one).
 * TRUE when the value was replaced; the item's Error is PERR_NONE afterwards
 * unless the type is not handled. Counts the limits into _stats when not
 * null. */
static bool_t confFitStoredValue(PARAMSTORE_CTX *_ctx, PARAMETER_ITEM *_desc, datavalue_t *_value,
                                 PARAMSTORE_LOAD_STATS *_stats) {
  if (_desc->Type == VT_FLT32 && isnan(_value->flt32)) {
    *_value = _desc->dftValue;
    _desc->Error = PERR_NONE;
    return TRUE;
  }
  if (confCheckStoredRange(_ctx, _desc, _value)) {
    return FALSE;
  }
  if (_desc->Error == PERR_VALUE_UNDERRANGE) {
    *_value = _desc->minValue;
    if (_stats != NULL) {
      _stats->ParamUnderRange++;
    }
  } else if (_desc->Error == PERR_VALUE_OVERRANGE) {
    *_value = confHighestValue(_desc);
    if (_stats != NULL) {
      _stats->ParamOverRange++;
    }
  } else {
    QEL_ASSERT(0);
    return FALSE;
  }
  _desc->Error = PERR_NONE;
  return TRUE;
}

/* ---- Load machine ---- */

/* The load stops here. RAM does not hold what the memory holds, and after a
 * failed defaults or header write the next start would put the defaults over
 * anything saved now: saves are refused until a load completes. Returns
 * TRUE: the machine goes on at once into the state chosen. */
static bool_t loadMemError(PARAMSTORE_CTX *_ctx, STMACHINE *_stm) {
  _ctx->Conf.Error = PERR_MEM;
  _ctx->Conf.flSavesRefused = TRUE;
  if (_ctx->Load.FirstPass) {
    (void)stmGoTo(_stm, PLST_FSCK);
  } else {
    stmFinish(_stm);
  }
  return TRUE;
}

/* Notes one read of the header or value that looked wrong: ReadsAgree stays
 * TRUE while each such read brings back the first one's _size bytes. */
static void loadNoteWrongRead(PARAMSTORE_LOAD_CTX *_load, const void *_data, size_t _size) {
  if (_load->Reads == 0) {
    memcpy(_load->FirstRead, _data, _size);
    _load->ReadsAgree = TRUE;
  } else if (memcmp(_load->FirstRead, _data, _size) != 0) {
    _load->ReadsAgree = FALSE;
  }
  _load->Reads++;
}

static bool_t loadDescOf(PARAMSTORE_CTX *_ctx, paramcode_t _code) {
  _ctx->Load.Code = _code;
  _ctx->Load.Reads = 0;
  if (!dtaGetParametersEX(&_ctx->Parent, &_ctx->Load.Desc, _code)) {
    QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent,&_ctx->Load.Desc, _ctx->Load.Code)");
    return FALSE;
  }
  return TRUE;
}

/* Puts the default stretch Min ... Max into RAM and prepares its write. */
static bool_t loadPrepareDefaults(PARAMSTORE_CTX *_ctx) {
  ptr_t begin, end;
  if (!confStretch(_ctx, &begin, &end)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  memcpy((uint8_t *)_ctx->Parent.ptrgParam + begin, (const uint8_t *)_ctx->Parent.ptrcdftParam + begin, end - begin);
  FastUnlock(lock);
  _ctx->Load.StartAddr = (nvptr_t)(CONF_HEADER_SIZE + begin);
  _ctx->Load.DataPtr = (const uint8_t *)_ctx->Parent.ptrgParam + begin;
  _ctx->Load.Size = (nvptr_t)(end - begin);
  return TRUE;
}

/* The memory could not be read, or read differently each time: what it
 * holds may still be good, so the device runs on the defaults in RAM, the
 * memory is left alone for this run and the error is reported. */
static bool_t loadMemUnread(PARAMSTORE_CTX *_ctx, STMACHINE *_stm) {
  (void)loadPrepareDefaults(_ctx);
  return loadMemError(_ctx, _stm);
}

/* The header comes in pieces of at most MaxReadSize; StartAddr counts them. */
static void loadReadHeaderPiece(PARAMSTORE_LOAD_CTX *_load, NVMEMDESC *_mem) {
  nvptr_t n = CONF_HEADER_SIZE - _load->StartAddr;
  if (n > _mem->MaxReadSize) {
    n = _mem->MaxReadSize;
  }
  _mem->MemRead(_mem, (uint8_t *)&_load->Header + _load->StartAddr, _load->StartAddr, n);
  _load->StartAddr += n;
}

/* One pass of the write that a state called this one for, the memory lock
 * held: at the write's end the lock is released and the caller's code runs
 * again, unless a piece failed or did not read back, which stops the load
 * with a memory error. */
static bool_t loadWritePass(PARAMSTORE_CTX *_ctx, STMACHINE *_stm) {
  CONF_WRITE_STEP step = confWriteStep(_ctx);
  if (step == CONF_WRITE_BUSY) {
    return FALSE;
  }
  NvMemUnlock(_ctx->Conf.Mem);
  return step == CONF_WRITE_DONE ? stmReturn(_stm) : loadMemError(_ctx, _stm);
}

/* Marks the memory pages the element of Desc lies in for a rewrite. Pages
 * marked before and not yet rewritten stay marked: the rewrite covers them
 * all. */
static void loadMarkPages(PARAMSTORE_LOAD_CTX *_load, nvptr_t _pageSize) {
  nvptr_t addr = confValueAddr(&_load->Desc);
  nvptr_t start = addr - addr % _pageSize;
  nvptr_t end = addr + confTypeSize(&_load->Desc);
  end += (_pageSize - end % _pageSize) % _pageSize;
  if (_load->PageStart == _load->PageEnd) {
    _load->PageStart = start;
    _load->PageEnd = end;
  } else {
    _load->PageStart = start < _load->PageStart ? start : _load->PageStart;
    _load->PageEnd = end > _load->PageEnd ? end : _load->PageEnd;
  }
}

/* The marked pages are due once the walk has read every element in them:
 * at its end, or when it reaches an element that starts beyond them. */
static bool_t loadPagesDue(const PARAMSTORE_LOAD_CTX *_load) {
  return (bool_t)(_load->PageStart != _load->PageEnd &&
                  (_load->WalkDone || confValueAddr(&_load->Desc) >= _load->PageEnd));
}

/* Reads the element of Desc, or finishes once the walk is done. */
static bool_t loadGoOn(PARAMSTORE_CTX *_ctx, STMACHINE *_stm) {
  if (_ctx->Load.WalkDone) {
    stmFinish(_stm);
    return FALSE;
  }
  return stmGoTo(_stm, PLST_READ);
}

static void LoadTick(PARAMSTORE_CTX *_ctx) {
  STMACHINE *stm = &_ctx->Load.Stm;
  NVMEMDESC *mem = _ctx->Conf.Mem;
  PARAMSTORE_LOAD_CTX *load = &_ctx->Load;
  bool_t again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = FALSE;
    switch (s) {
      case STM_RESTART:
        STM_TRACE(stm, STM_RESTART);
        memset(&load->Stats, 0, sizeof load->Stats);
        load->FirstPass = TRUE;
        load->Reads = 0;
        load->PageStart = 0;
        load->PageEnd = 0;
        load->WalkDone = FALSE;
        _ctx->Conf.flSavesRefused = FALSE;
        again = stmGoTo(stm, PLST_READVERSION);
        break;
      case PLST_READVERSION:
        STM_TRACE(stm, PLST_READVERSION);
        if (NvMemTryLock(mem)) {
          memset(&load->Header, 0, sizeof load->Header);
          load->StartAddr = 0;
          loadReadHeaderPiece(load, mem);
          (void)stmGoTo(stm, PLST_CHECKHEADER);
        }
        break;
      case PLST_CHECKHEADER:
        STM_TRACE(stm, PLST_CHECKHEADER);
        if (NvMemReady(mem)) {
          uint8_t status = mem->Status;
          if (status == NVMEM_OK && load->StartAddr < CONF_HEADER_SIZE) {
            loadReadHeaderPiece(load, mem);
            break;
          }
          NvMemUnlock(mem);
          if (status == NVMEM_OK && load->Header.Magic == CONF_MAGIC &&
              _ctx->CheckConfVersion(_ctx, load->Header.Version) && load->Header.Crc == confHeaderCrc(&load->Header)) {
            if (loadDescOf(_ctx, _ctx->Conf.Min)) {
              again = stmGoTo(stm, PLST_READ);
            } else {
              again = loadMemError(_ctx, stm);
            }
          } else if (status != NVMEM_OK) {
            again = loadMemUnread(_ctx, stm);
          } else {
            /* One wrong header may be a glitch on the bus: the defaults go
             * over every saved value only when each read brings back the
             * same wrong header, as a blank memory or an old format does. */
            loadNoteWrongRead(load, &load->Header, sizeof load->Header);
            if (load->Reads < PARAMSTORE_READS) {
              again = stmGoTo(stm, PLST_READVERSION);
            } else if (!load->ReadsAgree) {
              again = loadMemUnread(_ctx, stm);
            } else {
              load->Stats.DefaultsStored = TRUE;
              again = stmGoTo(stm, PLST_SAVE_DEFAULTS);
            }
          }
        }
        break;
      case PLST_READ:
        STM_TRACE(stm, PLST_READ);
        if (NvMemTryLock(mem)) {
          mem->MemRead(mem, &load->DataBuf, confValueAddr(&load->Desc), confTypeSize(&load->Desc));
          (void)stmGoTo(stm, PLST_LOAD);
        }
        break;
      case PLST_LOAD:
        STM_TRACE(stm, PLST_LOAD);
        if (NvMemReady(mem)) {
          uint8_t status = mem->Status;
          NvMemUnlock(mem);
          if (status == NVMEM_OK) {
            PARAMSTORE_LOAD_STATS fitted = {0};
            datavalue_t value = load->DataBuf;
            bool_t replaced = confFitStoredValue(_ctx, &load->Desc, &value, &fitted);
            if (replaced) {
              /* The fitted value would go over the stored one: read it again
               * first, in case this read brought back other bytes, and fit
               * it only when every read brings back the same. */
              loadNoteWrongRead(load, &load->DataBuf, confTypeSize(&load->Desc));
              if (load->Reads < PARAMSTORE_READS) {
                again = stmGoTo(stm, PLST_READ);
                break;
              }
              if (!load->ReadsAgree) {
                again = loadMemUnread(_ctx, stm);
                break;
              }
            }
            load->DataBuf = value;
            load->Stats.ParamUnderRange = (uint16_t)(load->Stats.ParamUnderRange + fitted.ParamUnderRange);
            load->Stats.ParamOverRange = (uint16_t)(load->Stats.ParamOverRange + fitted.ParamOverRange);
            load->Size = confTypeSize(&load->Desc);
            if (load->Desc.Error == PERR_NONE) {
              flock_t lock = FastLock();
              memcpy(load->Desc.pValue, &load->DataBuf, load->Size);
              FastUnlock(lock);
            }
            again = stmGoTo(stm, replaced ? PLST_FIX_PARAM : PLST_NEXT_PARAM);
          } else if (status == NVMEM_READ_FIXPAGE && mem->PageSize != 0) {
            /* The element keeps its RAM value. Rewriting its page now would
             * put RAM over the page's elements not read yet. */
            loadMarkPages(load, mem->PageSize);
            again = stmGoTo(stm, PLST_NEXT_PARAM);
          } else {
            again = loadMemError(_ctx, stm);
          }
        }
        break;
      case PLST_FIX_PARAM:
        STM_TRACE(stm, PLST_FIX_PARAM);
        if (stm->ReturnPass) {
          again = stmGoTo(stm, PLST_NEXT_PARAM);
        } else if (NvMemTryLock(mem)) {
          /* Its own undo: the next start would fit the stored value to it again. */
          confWriteBegin(_ctx, confValueAddr(&load->Desc), &load->DataBuf, load->Size, TRUE, &load->DataBuf);
          again = stmCall(stm, PLST_WRITE_WAIT);
        }
        break;
      case PLST_FIX_PAGE:
        STM_TRACE(stm, PLST_FIX_PAGE);
        if (stm->ReturnPass) {
          load->Stats.FixedPages =
              (uint8_t)(load->Stats.FixedPages + (load->PageEnd - load->PageStart) / mem->PageSize);
          load->PageStart = 0;
          load->PageEnd = 0;
          again = loadGoOn(_ctx, stm);
        } else if (NvMemTryLock(mem)) {
          /* The pages' share of the stored values, from RAM: the header and
           * whatever lies beside the range are not the page's to rewrite. */
          ptr_t begin, end;
          if (!confStretch(_ctx, &begin, &end)) {
            NvMemUnlock(mem);
            again = loadMemError(_ctx, stm);
            break;
          }
          nvptr_t from = load->PageStart, to = load->PageEnd;
          if (from < CONF_HEADER_SIZE + begin) {
            from = (nvptr_t)(CONF_HEADER_SIZE + begin);
          }
          if (to > CONF_HEADER_SIZE + end) {
            to = (nvptr_t)(CONF_HEADER_SIZE + end);
          }
          /* Its own undo: the elements that read fine hold in RAM what the
           * memory holds, and one whose read failed has no old bytes to go
           * back to but the RAM value it keeps. */
          const uint8_t *values = (const uint8_t *)_ctx->Parent.ptrgParam + (from - CONF_HEADER_SIZE);
          confWriteBegin(_ctx, from, values, to - from, TRUE, values);
          again = stmCall(stm, PLST_WRITE_WAIT);
        }
        break;
      case PLST_WRITE_WAIT:
        STM_TRACE(stm, PLST_WRITE_WAIT);
        again = loadWritePass(_ctx, stm);
        break;
      case PLST_NEXT_PARAM: {
        STM_TRACE(stm, PLST_NEXT_PARAM);
        paramcode_t next = load->Code;
        if (!confNextElement(_ctx, &next)) {
          load->WalkDone = TRUE;
        } else if (!loadDescOf(_ctx, next)) {
          again = loadMemError(_ctx, stm);
          break;
        }
        again = loadPagesDue(load) ? stmGoTo(stm, PLST_FIX_PAGE) : loadGoOn(_ctx, stm);
        break;
      }
      case PLST_SAVE_DEFAULTS:
        STM_TRACE(stm, PLST_SAVE_DEFAULTS);
        if (stm->ReturnPass) {
          /* The header goes last: until it reads back, the next start
           * stores the defaults again. */
          again = stmGoTo(stm, PLST_SAVE_HEADER);
        } else if (NvMemTryLock(mem)) {
          if (loadPrepareDefaults(_ctx)) {
            confWriteBegin(_ctx, load->StartAddr, load->DataPtr, load->Size, TRUE, NULL);
            again = stmCall(stm, PLST_WRITE_DEFAULTS);
          } else {
            NvMemUnlock(mem);
            again = loadMemError(_ctx, stm);
          }
        }
        break;
      case PLST_WRITE_DEFAULTS:
        STM_TRACE(stm, PLST_WRITE_DEFAULTS);
        again = loadWritePass(_ctx, stm);
        break;
      case PLST_SAVE_HEADER:
        STM_TRACE(stm, PLST_SAVE_HEADER);
        if (stm->ReturnPass) {
          again = stmGoTo(stm, PLST_SAVE_HEADER_DONE);
        } else if (NvMemTryLock(mem)) {
          load->Header.Magic = CONF_MAGIC;
          load->Header.Version = _ctx->GetConfVersion(_ctx);
          load->Header.Reserved = CONF_RESERVED;
          load->Header.Crc = confHeaderCrc(&load->Header);
          /* Not values: a header cut short fails its CRC. */
          confWriteBegin(_ctx, 0, &load->Header, CONF_HEADER_SIZE, FALSE, NULL);
          again = stmCall(stm, PLST_SAVE_HEADER_CHUNK);
        }
        break;
      case PLST_SAVE_HEADER_CHUNK:
        STM_TRACE(stm, PLST_SAVE_HEADER_CHUNK);
        again = loadWritePass(_ctx, stm);
        break;
      case PLST_SAVE_HEADER_DONE:
        /* The header and the defaults read back as written. */
        STM_TRACE(stm, PLST_SAVE_HEADER_DONE);
        stmFinish(stm);
        break;
      case PLST_FSCK:
        STM_TRACE(stm, PLST_FSCK);
        _ctx->Conf.Error = PERR_MEM;
        stmFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

/* ---- Configuration machine ---- */

void ConfTick(PARAMSTORE_CTX *_ctx) {
  STMACHINE *stm = &_ctx->Conf.Stm;
  PARAMSTORE_CONF_CTX *conf = &_ctx->Conf;
  NVMEMDESC *mem = conf->Mem;
  bool_t again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = FALSE;
    switch (s) {
      case STM_RESTART:
        STM_TRACE(stm, STM_RESTART);
        switch (conf->Cmd) {
          case PCMD_LOAD:
            again = stmGoTo(stm, PRST_READ);
            break;
          case PCMD_INITLOAD:
            again = stmGoTo(stm, PRST_READALL);
            break;
          case PCMD_NONE: {
            flock_t lock = FastLock();
            if (confQueuePop(conf, &conf->ActQItem)) {
              again = stmGoTo(stm, PRST_WRITE);
            } else {
              stmFinish(stm);
            }
            FastUnlock(lock);
            break;
          }
          default:
            conf->Error = PERR_INVALIDRQ;
            if (conf->cbDone != NULL) {
              conf->cbDone(conf->Code, (const datavalue_t *)conf->Data, PERR_INVALIDRQ, conf->UserData);
            }
            conf->Cmd = PCMD_NONE;
            /* Saves may have queued up behind the bad command. */
            again = stmGoTo(stm, STM_RESTART);
            break;
        }
        break;
      case PRST_WRITE:
        STM_TRACE(stm, PRST_WRITE);
        if (conf->flSavesRefused) {
          /* The next start might not load this value (see loadMemError and
           * confPieceFailed): refused, not reported done. */
          conf->Error = confSavingDone(_ctx, conf->ActQItem.Code, &conf->ActQItem.Value, PERR_MEM,
                                       conf->ActQItem.Callback, conf->ActQItem.UserData);
          again = stmGoTo(stm, STM_RESTART);
        } else if (NvMemTryLock(mem)) {
          PARAMETER_ITEM parInfo;
          if (!dtaGetParametersEX(&_ctx->Parent, &parInfo, conf->ActQItem.Code)) {
            QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent, &parInfo, _ctx->Conf.ActQItem.Code)");
            NvMemUnlock(mem);
            conf->Error = parInfo.Error;
            (void)confSavingDone(_ctx, conf->ActQItem.Code, &conf->ActQItem.Value, conf->Error,
                                 conf->ActQItem.Callback, conf->ActQItem.UserData);
            again = stmGoTo(stm, STM_RESTART);
            break;
          }
          /* RAM holds what the memory holds: the value the last load or save left. */
          confWriteBegin(_ctx, confValueAddr(&parInfo), &conf->ActQItem.Value, confTypeSize(&parInfo), TRUE,
                         parInfo.pValue);
          again = stmGoTo(stm, PRST_WAITSAVE);
        }
        break;
      case PRST_WAITSAVE: {
        STM_TRACE(stm, PRST_WAITSAVE);
        CONF_WRITE_STEP step = confWriteStep(_ctx);
        if (step != CONF_WRITE_BUSY) {
          NvMemUnlock(mem);
          if (step == CONF_WRITE_DONE) {
            conf->Error = PERR_NONE;
            conf->Error = _ctx->WriteParamToRAM(_ctx, conf->ActQItem.Code, &conf->ActQItem.Value,
                                                _ctx->WriteParamToRAMUserData, conf->ActQItem.Callback,
                                                conf->ActQItem.UserData);
          } else {
            /* RAM keeps the old value, which the memory holds again (or the
             * header is spoilt); the requester learns of the failure. */
            conf->Error = confSavingDone(_ctx, conf->ActQItem.Code, &conf->ActQItem.Value, PERR_MEM,
                                         conf->ActQItem.Callback, conf->ActQItem.UserData);
          }
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      }
      case PRST_READ:
        STM_TRACE(stm, PRST_READ);
        if (NvMemTryLock(mem)) {
          PARAMETER_ITEM parInfo;
          if (!dtaGetParametersEX(&_ctx->Parent, &parInfo, conf->Code)) {
            QEL_ASSERT_MSG(0, "%s", "dtaGetParametersEX( &_ctx->Parent, &parInfo, _ctx->Conf.Code)");
            NvMemUnlock(mem);
            conf->Error = parInfo.Error;
            if (conf->cbDone != NULL) {
              conf->cbDone(conf->Code, (const datavalue_t *)conf->Data, conf->Error, conf->UserData);
            }
            conf->Cmd = PCMD_NONE;
            again = stmGoTo(stm, STM_RESTART);
            break;
          }
          /* Read aside (the load machine is idle while a reload runs): a
           * failed or torn read must not reach the element, and what comes
           * back is checked as at start-up before it does. */
          _ctx->Load.Desc = parInfo;
          memset(&_ctx->Load.DataBuf, 0, sizeof _ctx->Load.DataBuf);
          mem->MemRead(mem, &_ctx->Load.DataBuf, confValueAddr(&parInfo), confTypeSize(&parInfo));
          (void)stmGoTo(stm, PRST_WAITLOAD);
        }
        break;
      case PRST_WAITLOAD:
        STM_TRACE(stm, PRST_WAITLOAD);
        if (NvMemReady(mem)) {
          uint8_t status = mem->Status;
          NvMemUnlock(mem);
          conf->Error = status == NVMEM_OK ? PERR_NONE : PERR_MEM;
          if (status == NVMEM_OK) {
            PARAMETER_ITEM *desc = &_ctx->Load.Desc;
            (void)confFitStoredValue(_ctx, desc, &_ctx->Load.DataBuf, NULL);
            if (desc->Error == PERR_NONE) {
              flock_t lock = FastLock();
              memcpy(desc->pValue, &_ctx->Load.DataBuf, confTypeSize(desc));
              FastUnlock(lock);
            } else {
              conf->Error = desc->Error;
            }
          }
          if (conf->cbDone != NULL) {
            conf->cbDone(conf->Code, (const datavalue_t *)conf->Data, conf->Error, conf->UserData);
          }
          conf->Cmd = PCMD_NONE;
          /* Saves queued meanwhile are taken now, not at some later save. */
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      case PRST_READALL:
        STM_TRACE(stm, PRST_READALL);
        if (stm->FirstPass) {
          conf->Error = PERR_NONE;
          stmReqRestart(&_ctx->Load.Stm);
        }
        LoadTick(_ctx);
        if (stmGetState(&_ctx->Load.Stm) == STM_FINISHED) {
          flock_t lock = FastLock();
          conf->Cmd = PCMD_NONE;
          FastUnlock(lock);
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
  mem->MemTick(mem);
}
