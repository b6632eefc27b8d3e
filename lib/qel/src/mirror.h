/*
 * Parameter mirror (host build): a Qdp master that keeps a program's own
 * value area as a copy of a device's parameters, for a program that holds
 * the same parameter tables as the device.
 *
 * On request it reads every parameter of the device into the local value
 * area, writes single values to the device, and serves two update lists:
 * codes read from the device periodically and codes whose local values are
 * written to the device periodically. It is a cooperative state machine on
 * the master side of one QDPDESC: it installs the engine's reply callbacks
 * and takes codes, sizes and the value area from the engine's parameter
 * context (the current context when the engine has none).
 *
 * Every request ends with a status: 0, the device's status from an error
 * reply, or one of the master's own (QDPS_TIMEOUT, QDPS_INVALID_MSG_DATA for
 * a reply that does not fit the request or the local tables,
 * QDPS_INVALID_DEVICE for a rejected software-information record,
 * QDPS_INTERNAL_ERROR for a code the local tables do not have). A reply
 * value that the local save refuses is reported with the status a device
 * gives a refused set request.
 *
 * Threads: everything but MirrorIsRunning, MirrorAbort and MirrorRestart is
 * called on the thread that calls MirrorTick; the engine's reply callbacks
 * run inside MirrorTick.
 */
#ifndef QEL_MIRROR_H
#define QEL_MIRROR_H

#include "datadef.h"
#include "stmachine.h"
#include "uqdp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of one update list. */
#define MIRROR_LIST_MAX 16u

/* States; the fixed states of every machine come first. */
enum _MIRRORSTATE {
  ST_CHECK = STM_FIRST_USER_STATE, /* 3-5: reserved, entered by no transition */
  ST_CHECK_REQ,
  ST_CHECK_RSP,
  ST_READ_SWINFO,      /* 6: read-all asks for the software information */
  ST_READ_SWINFO_DONE, /* 7 */
  ST_READ,             /* 8: read-all begins */
  ST_READ_REQ,         /* 9 */
  ST_READ_RSP,         /* 10 */
  ST_WRITE,            /* 11: a single write */
  ST_WRITE_REQ,        /* 12 */
  ST_WRITE_RSP,        /* 13 */
  ST_UPDATE_WRITE,     /* 14: the idle hub, which picks the next job */
  ST_UPDATE_WRITE_REQ, /* 15: one code of the write list */
  ST_UPDATE_WRITE_RSP, /* 16 */
  ST_UPDATE_READ,      /* 17 */
  ST_UPDATE_READ_REQ,  /* 18: one code of the read list */
  ST_UPDATE_READ_RSP,  /* 19 */
  ST_MIRROR_LAST = ST_UPDATE_READ_RSP
};

/* A single write has ended. */
typedef void (*mirrorWriteDone_t)(uint32_t _code, uint16_t _status);
/* Accepts (true) or rejects the device's software information before a
 * read-all. */
typedef bool_t (*mirrorSWInfoCheck_t)(const QDP_SWINFO *_info);
/* One step of a read-all: the code just read, its status, the codes read so
 * far (this one included) and the number to read. A rejected or unanswered
 * software-information request is reported with _readCount 0. */
typedef void (*mirrorProgress_t)(uint32_t _code, uint16_t _status, uint32_t _readCount, uint32_t _readTotal);
/* One code of an update list has been served; _passComplete on the list's
 * last code. */
typedef void (*mirrorListDone_t)(uint32_t _code, uint16_t _status, bool_t _passComplete);

typedef struct _MIRRORLIST {
  uint32_t Codes[MIRROR_LIST_MAX];
  uint8_t Active;            /* a pass is in progress */
  uint16_t Count;            /* codes in the list */
  uint8_t Cursor;            /* next code of the pass */
  ticks_t Period;            /* time between the starts of two passes */
  lticks_t Deadline;         /* start of the next pass (32-bit: periods up to 65535 ms compare safely) */
  mirrorListDone_t Callback; /* null: not told */
} MIRRORLIST;

typedef struct _MIRRORDESC {
  STMACHINE Stm;
  QDPDESC *Qdp;          /* the engine whose master it drives */
  volatile uint8_t Done; /* the pending request has ended (set by the reply callbacks) */
  uint16_t Status;       /* its outcome */
  uint32_t RqCode;       /* code of the pending get or set request */
  uint32_t Code;         /* read-all: the code being read */
  uint8_t WritePending;  /* a single write waits or is in flight */
  uint32_t WriteCode;
  datavalue_t WriteValue;
  mirrorWriteDone_t WriteCallback;
  uint8_t ReadAllPending; /* a read-all was asked for or runs */
  uint32_t ReadCount;     /* read-all: codes read so far */
  uint32_t ReadTotal;     /* read-all: codes to read */
  mirrorSWInfoCheck_t SWInfoCheck;
  mirrorProgress_t Progress;
  MIRRORLIST ReadList;
  MIRRORLIST WriteList;
} MIRRORDESC;

/* The library's own instance and the mirror initialised last. */
extern MIRRORDESC gMirror;
extern MIRRORDESC *gpMirror;

/* ---- Life cycle ---- */

/* Clears the record, installs its reply callbacks in the engine
 * (cbGetSWInfoRsp, cbTimeout, cbErrorRsp, cbGetParamRsp, cbSetParamRsp),
 * links engine and mirror both ways, remembers the mirror in gpMirror and
 * starts the machine (its restart step runs at once, so lists and jobs
 * given before the first MirrorTick are kept). Returns _mirror. */
MIRRORDESC *MirrorInitialize(MIRRORDESC *_mirror, QDPDESC *_qdp);
/* MirrorInitialize on gMirror. */
MIRRORDESC *MirrorInitializeGlobal(QDPDESC *_qdp);
/* Aborts the machine, ticks it until it has stopped and unlinks it from
 * its engine, so a late reply no longer reaches it. */
void MirrorFinalize(MIRRORDESC *_mirror);
/* The machine is not in STM_FINISHED (any thread). */
bool_t MirrorIsRunning(MIRRORDESC *_mirror);
/* Stops the machine at its next tick (any thread). */
void MirrorAbort(MIRRORDESC *_mirror);
/* Starts a stopped machine again (any thread); a running one goes on. */
void MirrorRestart(MIRRORDESC *_mirror);

/* One step of the machine, then one tick of the engine. Call it often (the
 * engine's time-outs are checked only then). */
void MirrorTick(MIRRORDESC *_mirror);

/* ---- Update lists (there is one of each: _list must be 0) ---- */

/* Empties the read list and sets its callback and period; the first pass
 * is due at once. */
void MirrorSetReadList(MIRRORDESC *_mirror, uint8_t _list, mirrorListDone_t _callback, ticks_t _period);
/* Appends a code; false when the list is full. */
bool_t MirrorAddReadCode(MIRRORDESC *_mirror, uint8_t _list, uint32_t _code);
void MirrorSetWriteList(MIRRORDESC *_mirror, uint8_t _list, mirrorListDone_t _callback, ticks_t _period);
bool_t MirrorAddWriteCode(MIRRORDESC *_mirror, uint8_t _list, uint32_t _code);

/* ---- Single operations ---- */

/* No single write is pending. */
bool_t MirrorWriteReady(MIRRORDESC *_mirror);
/* Writes the 4 value bytes at _value (a datavalue_t) to the device under
 * _code, in the size of the code's type; the outcome goes to _callback (may
 * be null). A write that has not been sent yet is replaced (its callback is
 * not told); while a write is in flight the new one is refused at once
 * through its own callback with QDPS_SYSTEM_BUSY. A waiting write that a
 * restart drops is reported with QDPS_SYSTEM_BUSY. */
void MirrorWrite(MIRRORDESC *_mirror, uint32_t _code, const void *_value, mirrorWriteDone_t _callback);
/* Reads every parameter of the device (local parameters excepted) into the
 * local value area, after _check (may be null) has accepted the device's
 * software information. _progress must be given. A failure ends the
 * read-all and restarts the machine, which empties both update lists. */
void MirrorReadAll(MIRRORDESC *_mirror, mirrorSWInfoCheck_t _check, mirrorProgress_t _progress);

#ifdef __cplusplus
}
#endif

#endif
