/*
 * Parameter mirror (see mirror.h): the machine, its reply callbacks and the
 * update lists.
 */
#include "mirror.h"

#include <string.h>

#include "platform.h"
#include "timetick.h"

MIRRORDESC gMirror;
MIRRORDESC *gpMirror;

static DATADEF_CTX *Ctx(const MIRRORDESC *_mirror) {
  return _mirror->Qdp->DataDef != NULL ? _mirror->Qdp->DataDef : DatadefCurrent();
}

/* A code of the local tables: its parameter number is below the count. */
static bool_t CodeValid(const MIRRORDESC *_mirror, uint32_t _code) {
  const DATADEF_CTX *ctx = Ctx(_mirror);
  return (bool_t)(ctx != NULL && dtcCheckCode(ctx, _code));
}

/* Value bytes of a valid code's type on the wire. */
static uint16_t CodeSize(const MIRRORDESC *_mirror, uint32_t _code) {
  const DATADEF_CTX *ctx = Ctx(_mirror);
  const PARAM_DESC_ITEM *param = dtaParamDesc(ctx, dtaGetParam(_code));
  return dtaGetTypeSize(dtaDataDesc(ctx, param->IData)->Type);
}

static bool_t CodeLocal(const MIRRORDESC *_mirror, uint32_t _code) {
  return (bool_t)((dtcGetOption(Ctx(_mirror), _code) & DATAOPTION_LOCAL) != 0);
}

static uint16_t SaveStatus(PARAM_ERROR _err) {
  /* A store that queues the value has accepted it. */
  if (_err == PERR_NONE || _err == PERR_WAITFORSAVE) {
    return QDPS_OK;
  }
  return QdpParamErrorStatus(_err, QDP_MSGID_SET_PARAM);
}

/* ---- Reply callbacks (inside the engine's tick) ---- */

static void Finish(QDPDESC *_qdp, uint16_t _status) {
  MIRRORDESC *mirror = _qdp->Mirror;
  if (mirror != NULL) {
    mirror->Status = _status;
    mirror->Done = 1;
  }
}

static void cbMirrorTimeout(QDPDESC *_qdp, QDPBUFDESC *_msend) {
  (void)_msend;
  Finish(_qdp, QDPS_TIMEOUT);
}

static void cbMirrorErrorRsp(QDPDESC *_qdp, uint16_t _status, QDPBUFDESC *_msend, QDPBUFDESC *_rcv) {
  (void)_msend;
  (void)_rcv;
  /* An error reply that claims success would pass for a finished request. */
  Finish(_qdp, _status != QDPS_OK ? _status : (uint16_t)QDPS_INVALID_MSG_DATA);
}

static void cbMirrorGetSWInfoRsp(QDPDESC *_qdp, const QDP_SWINFO *_info) {
  MIRRORDESC *mirror = _qdp->Mirror;
  if (mirror == NULL) {
    return;
  }
  bool_t accepted = (bool_t)(mirror->SWInfoCheck == NULL || mirror->SWInfoCheck(_info));
  Finish(_qdp, accepted ? (uint16_t)QDPS_OK : (uint16_t)QDPS_INVALID_DEVICE);
}

static void cbMirrorGetParamRsp(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size) {
  MIRRORDESC *mirror = _qdp->Mirror;
  if (mirror == NULL) {
    return;
  }
  /* Only the value asked for, in at least its type's size, may reach the
   * value area: anything else from the peer would write a wrong element. */
  if (_code != mirror->RqCode || !CodeValid(mirror, _code) || _size < CodeSize(mirror, _code)) {
    Finish(_qdp, QDPS_INVALID_MSG_DATA);
    return;
  }
  datavalue_t value;
  memset(&value, 0, sizeof(value));
  memcpy(&value, _value, _size < sizeof(value) ? _size : sizeof(value));
  Finish(_qdp, SaveStatus(dtaSaveParam(Ctx(mirror), _code, &value, NULL, NULL)));
}

static void cbMirrorSetParamRsp(QDPDESC *_qdp, uint32_t _code) {
  MIRRORDESC *mirror = _qdp->Mirror;
  if (mirror != NULL) {
    Finish(_qdp, _code == mirror->RqCode ? (uint16_t)QDPS_OK : (uint16_t)QDPS_INVALID_MSG_DATA);
  }
}

/* ---- Requests ---- */

static bool_t EngineReady(MIRRORDESC *_mirror) {
  QDPDESC *qdp = _mirror->Qdp;
  return (bool_t)(qdp->MReady != NULL ? qdp->MReady(qdp) : QdpMReady(qdp));
}

static void RqBegin(MIRRORDESC *_mirror, uint32_t _code) {
  _mirror->Done = 0;
  _mirror->Status = QDPS_OK;
  _mirror->RqCode = _code;
}

static void RqGetParam(MIRRORDESC *_mirror, uint32_t _code) {
  RqBegin(_mirror, _code);
  QdpMSendGetParamRq(_mirror->Qdp, _code);
}

static void RqSetParam(MIRRORDESC *_mirror, uint32_t _code, const datavalue_t *_value) {
  RqBegin(_mirror, _code);
  QdpMSendSetParamRq(_mirror->Qdp, _code, CodeSize(_mirror, _code), _value);
}

/* ---- Single write ---- */

static void WriteEnd(MIRRORDESC *_mirror, uint16_t _status) {
  mirrorWriteDone_t callback = _mirror->WriteCallback;
  uint32_t code = _mirror->WriteCode;
  _mirror->WritePending = 0;
  _mirror->WriteCallback = NULL;
  if (callback != NULL) {
    callback(code, _status);
  }
}

/* ---- Update lists ---- */

static void ListEmpty(MIRRORLIST *_list) {
  _list->Count = 0;
  _list->Cursor = 0;
  _list->Active = 0;
  _list->Deadline = ltmTicks();
}

/* A pass is running or its period has come; an empty list is never due. */
static bool_t ListDue(MIRRORLIST *_list) {
  if (_list->Count == 0) {
    _list->Active = 0;
    return FALSE;
  }
  if (!_list->Active && ltmElapsed(_list->Deadline)) {
    _list->Active = 1;
    _list->Deadline += _list->Period;
    /* After a long read-all the next pass starts one period from now rather
     * than in a burst of passes that catch up. */
    if (ltmElapsed(_list->Deadline) && _list->Period != 0) {
      _list->Deadline = ltmTimeout(_list->Period);
    }
  }
  return _list->Active;
}

/* The code at the cursor; the cursor moves on and wraps at the count. */
static uint32_t ListTake(MIRRORLIST *_list) {
  if (_list->Cursor >= _list->Count) {
    _list->Cursor = 0;
  }
  return _list->Codes[_list->Cursor++];
}

static void ListDone(MIRRORLIST *_list, uint32_t _code, uint16_t _status) {
  bool_t complete = (bool_t)(_list->Cursor >= _list->Count);
  if (complete) {
    _list->Active = 0;
  }
  if (_list->Callback != NULL) {
    _list->Callback(_code, _status, complete);
  }
}

/* A list's code is done: report it and go back to the hub that picks the
 * next job. */
static void ListFinish(MIRRORDESC *_mirror, MIRRORLIST *_list, uint32_t _code, uint16_t _status) {
  ListDone(_list, _code, _status);
  (void)stmGoTo(&_mirror->Stm, ST_UPDATE_WRITE);
}

/* Takes the list's next code once the engine is free. A list emptied while
 * the engine was busy (set anew meanwhile) sends the machine back to the
 * hub. */
static bool_t ListTakeWhenReady(MIRRORDESC *_mirror, MIRRORLIST *_list, uint32_t *_code) {
  if (_list->Count == 0) {
    (void)stmGoTo(&_mirror->Stm, ST_UPDATE_WRITE);
    return FALSE;
  }
  if (!EngineReady(_mirror)) {
    return FALSE;
  }
  *_code = ListTake(_list);
  return TRUE;
}

static void ListSet(MIRRORLIST *_list, uint8_t _number, mirrorListDone_t _callback, ticks_t _period) {
  QEL_ASSERT(_number == 0);
  if (_number != 0) {
    return;
  }
  ListEmpty(_list);
  _list->Callback = _callback;
  _list->Period = _period;
}

static bool_t ListAdd(MIRRORLIST *_list, uint8_t _number, uint32_t _code) {
  QEL_ASSERT(_number == 0);
  if (_number != 0 || _list->Count >= MIRROR_LIST_MAX) {
    return FALSE;
  }
  _list->Codes[_list->Count++] = _code;
  return TRUE;
}

/* ---- Read-all ---- */

/* Ends a read-all that cannot go on; a failure on the line restarts the
 * machine, which empties the lists and drops a waiting write. */
static bool_t ReadAllFail(MIRRORDESC *_mirror, uint16_t _status) {
  _mirror->ReadAllPending = 0;
  _mirror->Progress(_mirror->Code, _status, _mirror->ReadCount, _mirror->ReadTotal);
  return stmGoTo(&_mirror->Stm, STM_RESTART);
}

/* The first code of the walk: code 0, unless parameter 0 is a local one,
 * which the walk and the total leave out. */
static uint32_t FirstCode(MIRRORDESC *_mirror) {
  DATADEF_CTX *ctx = Ctx(_mirror);
  if (ctx == NULL || ctx->ParamCount == 0 || !CodeLocal(_mirror, 0)) {
    return 0;
  }
  return dtaNextCode(ctx, 0, FALSE);
}

/* ---- The machine ---- */

static void MachineStep(MIRRORDESC *_mirror) {
  STMACHINE *stm = &_mirror->Stm;
  bool_t again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = FALSE;
    switch (s) {
      case STM_RESTART: {
        STM_TRACE(stm, STM_RESTART);
        ListEmpty(&_mirror->ReadList);
        ListEmpty(&_mirror->WriteList);
        _mirror->ReadAllPending = 0;
        if (_mirror->WritePending) {
          WriteEnd(_mirror, QDPS_SYSTEM_BUSY);
        }
        (void)stmGoTo(stm, ST_UPDATE_WRITE);
        break;
      }
      case ST_UPDATE_WRITE:
        STM_TRACE(stm, ST_UPDATE_WRITE);
        if (_mirror->WritePending) {
          (void)stmGoTo(stm, ST_WRITE);
        } else if (_mirror->ReadAllPending) {
          (void)stmGoTo(stm, ST_READ);
        } else if (ListDue(&_mirror->WriteList)) {
          again = stmGoTo(stm, ST_UPDATE_WRITE_REQ);
        } else {
          (void)stmGoTo(stm, ST_UPDATE_READ);
        }
        break;

      case ST_WRITE:
        STM_TRACE(stm, ST_WRITE);
        again = stmGoTo(stm, ST_WRITE_REQ);
        break;
      case ST_WRITE_REQ:
        STM_TRACE(stm, ST_WRITE_REQ);
        if (!CodeValid(_mirror, _mirror->WriteCode)) {
          WriteEnd(_mirror, QDPS_INTERNAL_ERROR);
          (void)stmGoTo(stm, ST_UPDATE_WRITE);
        } else if (EngineReady(_mirror)) {
          RqSetParam(_mirror, _mirror->WriteCode, &_mirror->WriteValue);
          (void)stmGoTo(stm, ST_WRITE_RSP);
        }
        break;
      case ST_WRITE_RSP:
        STM_TRACE(stm, ST_WRITE_RSP);
        if (_mirror->Done) {
          WriteEnd(_mirror, _mirror->Status);
          (void)stmGoTo(stm, ST_UPDATE_WRITE);
        }
        break;

      case ST_READ: {
        STM_TRACE(stm, ST_READ);
        DATADEF_CTX *ctx = Ctx(_mirror);
        _mirror->Code = FirstCode(_mirror);
        _mirror->ReadCount = 0;
        _mirror->ReadTotal = ctx != NULL ? dtaCalcParamCount(ctx, FALSE) : 0u;
        again = stmGoTo(stm, ST_READ_SWINFO);
        break;
      }
      case ST_READ_SWINFO:
        STM_TRACE(stm, ST_READ_SWINFO);
        if (EngineReady(_mirror)) {
          RqBegin(_mirror, 0);
          QdpMSendGetSWInfoRq(_mirror->Qdp);
          (void)stmGoTo(stm, ST_READ_SWINFO_DONE);
        }
        break;
      case ST_READ_SWINFO_DONE:
        STM_TRACE(stm, ST_READ_SWINFO_DONE);
        if (_mirror->Done) {
          /* A device that is not there or not the expected one must not
           * have its values taken. */
          if (_mirror->Status != QDPS_OK) {
            again = ReadAllFail(_mirror, _mirror->Status);
          } else {
            (void)stmGoTo(stm, ST_READ_REQ);
          }
        }
        break;
      case ST_READ_REQ:
        STM_TRACE(stm, ST_READ_REQ);
        if (_mirror->ReadCount >= _mirror->ReadTotal) {
          _mirror->ReadAllPending = 0;
          (void)stmGoTo(stm, ST_UPDATE_WRITE);
        } else if (!CodeValid(_mirror, _mirror->Code)) {
          /* The walk has left the local tables: told once, then the
           * read-all ends (the lists stay; the device is not at fault). */
          _mirror->ReadAllPending = 0;
          _mirror->Progress(_mirror->Code, QDPS_INTERNAL_ERROR, _mirror->ReadCount, _mirror->ReadTotal);
          (void)stmGoTo(stm, ST_UPDATE_WRITE);
        } else if (EngineReady(_mirror)) {
          RqGetParam(_mirror, _mirror->Code);
          (void)stmGoTo(stm, ST_READ_RSP);
        }
        break;
      case ST_READ_RSP:
        STM_TRACE(stm, ST_READ_RSP);
        if (_mirror->Done) {
          _mirror->ReadCount++;
          if (_mirror->Status != QDPS_OK) {
            again = ReadAllFail(_mirror, _mirror->Status);
            break;
          }
          _mirror->Progress(_mirror->Code, QDPS_OK, _mirror->ReadCount, _mirror->ReadTotal);
          uint32_t next = dtaNextCode(Ctx(_mirror), _mirror->Code, FALSE);
          if (next == _mirror->Code && _mirror->ReadCount < _mirror->ReadTotal) {
            /* The walk has ended before the total: never read a code twice. */
            _mirror->ReadAllPending = 0;
            _mirror->Progress(_mirror->Code, QDPS_INTERNAL_ERROR, _mirror->ReadCount, _mirror->ReadTotal);
            (void)stmGoTo(stm, ST_UPDATE_WRITE);
            break;
          }
          _mirror->Code = next;
          (void)stmGoTo(stm, ST_READ_REQ);
        }
        break;

      case ST_UPDATE_WRITE_REQ: {
        STM_TRACE(stm, ST_UPDATE_WRITE_REQ);
        MIRRORLIST *list = &_mirror->WriteList;
        uint32_t code;
        if (!ListTakeWhenReady(_mirror, list, &code)) {
          break;
        }
        datavalue_t value;
        uint16_t size = 0;
        memset(&value, 0, sizeof(value));
        PARAM_ERROR err = PERR_CODE;
        if (CodeValid(_mirror, code)) {
          /* Through the load method: an ordinal enum goes out as the
           * definition value the device expects. */
          err = dtaLoadParam(Ctx(_mirror), code, &value, &size);
        }
        if (err != PERR_NONE) {
          ListFinish(_mirror, list, code,
                     err == PERR_CODE ? (uint16_t)QDPS_INTERNAL_ERROR : QdpParamErrorStatus(err, 0));
        } else {
          RqSetParam(_mirror, code, &value);
          (void)stmGoTo(stm, ST_UPDATE_WRITE_RSP);
        }
        break;
      }
      case ST_UPDATE_WRITE_RSP:
        STM_TRACE(stm, ST_UPDATE_WRITE_RSP);
        if (_mirror->Done) {
          ListFinish(_mirror, &_mirror->WriteList, _mirror->RqCode, _mirror->Status);
        }
        break;

      case ST_UPDATE_READ:
        STM_TRACE(stm, ST_UPDATE_READ);
        if (ListDue(&_mirror->ReadList)) {
          again = stmGoTo(stm, ST_UPDATE_READ_REQ);
        } else {
          (void)stmGoTo(stm, ST_UPDATE_WRITE);
        }
        break;
      case ST_UPDATE_READ_REQ: {
        STM_TRACE(stm, ST_UPDATE_READ_REQ);
        MIRRORLIST *list = &_mirror->ReadList;
        uint32_t code;
        if (!ListTakeWhenReady(_mirror, list, &code)) {
          break;
        }
        if (!CodeValid(_mirror, code)) {
          ListFinish(_mirror, list, code, QDPS_INTERNAL_ERROR);
        } else if (CodeLocal(_mirror, code)) {
          /* The device's copy of a local parameter is not this program's. */
          ListFinish(_mirror, list, code, QDPS_OK);
        } else {
          RqGetParam(_mirror, code);
          (void)stmGoTo(stm, ST_UPDATE_READ_RSP);
        }
        break;
      }
      case ST_UPDATE_READ_RSP:
        STM_TRACE(stm, ST_UPDATE_READ_RSP);
        if (_mirror->Done) {
          ListFinish(_mirror, &_mirror->ReadList, _mirror->RqCode, _mirror->Status);
        }
        break;

      case ST_CHECK:
        STM_TRACE(stm, ST_CHECK);
        break;
      case ST_CHECK_REQ:
        STM_TRACE(stm, ST_CHECK_REQ);
        break;
      case ST_CHECK_RSP:
        STM_TRACE(stm, ST_CHECK_RSP);
        break;
      default: /* STM_FINISHED, STM_DUMMY and unknown states */
        STM_TRACE(stm, STM_FINISHED);
        break;
    }
    stmPassEnd(stm, s);
  }
}

void MirrorTick(MIRRORDESC *_mirror) {
  if (_mirror->Qdp == NULL) {
    return;
  }
  MachineStep(_mirror);
  _mirror->Qdp->Tick(_mirror->Qdp);
}

/* ---- Life cycle ---- */

MIRRORDESC *MirrorInitialize(MIRRORDESC *_mirror, QDPDESC *_qdp) {
  memset(_mirror, 0, sizeof(*_mirror));
  stmInitialize(&_mirror->Stm);
  QEL_ASSERT(_qdp != NULL);
  if (_qdp == NULL) {
    return _mirror;
  }
  _mirror->Qdp = _qdp;
  flock_t lock = FastLock();
  _qdp->cbGetSWInfoRsp = cbMirrorGetSWInfoRsp;
  _qdp->cbTimeout = cbMirrorTimeout;
  _qdp->cbErrorRsp = cbMirrorErrorRsp;
  _qdp->cbGetParamRsp = cbMirrorGetParamRsp;
  _qdp->cbSetParamRsp = cbMirrorSetParamRsp;
  _qdp->Mirror = _mirror;
  gpMirror = _mirror;
  FastUnlock(lock);
  stmReqRestart(&_mirror->Stm);
  /* The restart step empties the lists: run it now, so that lists and jobs
   * given right after initialisation survive the first tick. */
  MachineStep(_mirror);
  return _mirror;
}

MIRRORDESC *MirrorInitializeGlobal(QDPDESC *_qdp) { return MirrorInitialize(&gMirror, _qdp); }

void MirrorFinalize(MIRRORDESC *_mirror) {
  MirrorAbort(_mirror);
  /* An abort is honoured at the next tick; the bound only guards against a
   * record that was never initialised. */
  for (int i = 0; i < 100 && MirrorIsRunning(_mirror); i++) {
    MirrorTick(_mirror);
  }
  flock_t lock = FastLock();
  if (_mirror->Qdp != NULL && _mirror->Qdp->Mirror == _mirror) {
    _mirror->Qdp->Mirror = NULL;
  }
  FastUnlock(lock);
}

bool_t MirrorIsRunning(MIRRORDESC *_mirror) { return (bool_t)!stmFinished(&_mirror->Stm); }

void MirrorAbort(MIRRORDESC *_mirror) { stmReqAbort(&_mirror->Stm); }

void MirrorRestart(MIRRORDESC *_mirror) { stmReqRestart(&_mirror->Stm); }

/* ---- Lists and single operations ---- */

void MirrorSetReadList(MIRRORDESC *_mirror, uint8_t _list, mirrorListDone_t _callback, ticks_t _period) {
  ListSet(&_mirror->ReadList, _list, _callback, _period);
}

bool_t MirrorAddReadCode(MIRRORDESC *_mirror, uint8_t _list, uint32_t _code) {
  return ListAdd(&_mirror->ReadList, _list, _code);
}

void MirrorSetWriteList(MIRRORDESC *_mirror, uint8_t _list, mirrorListDone_t _callback, ticks_t _period) {
  ListSet(&_mirror->WriteList, _list, _callback, _period);
}

bool_t MirrorAddWriteCode(MIRRORDESC *_mirror, uint8_t _list, uint32_t _code) {
  return ListAdd(&_mirror->WriteList, _list, _code);
}

bool_t MirrorWriteReady(MIRRORDESC *_mirror) { return (bool_t)(_mirror->WritePending == 0); }

void MirrorWrite(MIRRORDESC *_mirror, uint32_t _code, const void *_value, mirrorWriteDone_t _callback) {
  if (_mirror->WritePending && _mirror->Stm.State == ST_WRITE_RSP) {
    /* Replacing the write on the line would report the new one with the
     * old one's reply. */
    if (_callback != NULL) {
      _callback(_code, QDPS_SYSTEM_BUSY);
    }
    return;
  }
  memcpy(&_mirror->WriteValue, _value, sizeof(_mirror->WriteValue));
  _mirror->WriteCode = _code;
  _mirror->WriteCallback = _callback;
  _mirror->WritePending = 1;
}

void MirrorReadAll(MIRRORDESC *_mirror, mirrorSWInfoCheck_t _check, mirrorProgress_t _progress) {
  QEL_ASSERT(_progress != NULL);
  if (_progress == NULL) {
    return;
  }
  _mirror->SWInfoCheck = _check;
  _mirror->Progress = _progress;
  _mirror->ReadAllPending = 1;
}
