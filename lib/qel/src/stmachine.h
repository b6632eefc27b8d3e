/*
 * Cooperative state machine: the record every long-running job of the
 * firmware (stores, protocol masters, the Modbus slave) keeps, and the steps
 * its tick function is built from.
 *
 * A tick function follows one skeleton:
 *
 *   void XxxTick(XXX_CTX *_ctx) {
 *     STMACHINE *stm = &_ctx->Stm;
 *     bool_t again = stmTickBegin(stm);      // abort, wait, restart
 *     while (again) {
 *       stmachine_t s = stm->State;
 *       again = FALSE;
 *       switch (s) {
 *       case STM_RESTART:
 *         STM_TRACE(stm, STM_RESTART);
 *         ...
 *         again = stmGoTo(stm, XST_FIRST);   // continue in the same tick
 *         break;
 *       case XST_FIRST:
 *         if (stm->FirstPass) { start the operation }
 *         else if (done) { stmGoTo(stm, XST_NEXT); }  // next tick
 *         break;
 *       default:                             // STM_FINISHED and unknown states
 *         break;
 *       }
 *       stmPassEnd(stm, s);
 *     }
 *   }
 *
 * State code must be safe to run any number of times: it starts its operation
 * on the first pass (FirstPass) and polls on later passes.
 */
#ifndef QEL_STMACHINE_H
#define QEL_STMACHINE_H

#include <string.h>

#include "platform.h"
#include "qeltypes.h"
#include "timetick.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t stmachine_t;

/* States every machine has; a machine's own states start at STM_FIRST_USER_STATE. */
enum _STM_DEFAULT_STATES {
  STM_FINISHED = 0,        /* idle, nothing to do */
  STM_RESTART = 1,         /* first state of every run */
  STM_DUMMY = 2,           /* reserved: never entered; a machine in it does nothing */
  STM_FIRST_USER_STATE = 3
};

/* Depth of the return stack of called states. */
#define STM_STACK_SIZE 5

/* Longest trace line, terminator included. */
#define STM_TRACE_SIZE 64

typedef struct _STMACHINE {
  volatile stmachine_t State;         /* current state */
  bool_t Abort;                       /* request: stop now, go to STM_FINISHED */
  bool_t Finish;                      /* the machine has finished a run */
  bool_t Restart;                     /* request: start a new run at STM_RESTART */
  bool_t FirstPass;                   /* the state was entered on this pass */
  bool_t FlTimer;                     /* 0: run only once Timer is reached; 1: run every tick, Timer belongs to the states */
  lticks_t Timer;                     /* earliest next run, or the state's own deadline (wrap-safe) */
  bool_t ReturnPass;                  /* the state runs again because a called state returned */
  uint8_t StackIdx;                   /* states on the return stack */
  stmachine_t Stack[STM_STACK_SIZE];  /* calling states */
  stmachine_t RptState;               /* state to repeat (machines that repeat one) */
  uint16_t RptCount;                  /* repeat counter */
#if !QEL_CORTEX_M4
  const char_t *Name;                 /* display name of trace lines; NULL: "stm" */
  bool_t Trace;                       /* trace state entries through DebugMessage */
#endif
} STMACHINE;

/* ---- Operations (any thread) ---- */

/* Idle in STM_FINISHED with Finish set; nothing runs until stmReqRestart. */
static inline void stmInitialize(STMACHINE *_stm) {
  memset((void *)_stm, 0, sizeof *_stm);
  _stm->State = STM_FINISHED;
  _stm->Finish = TRUE;
  _stm->FirstPass = TRUE;
  _stm->Timer = ltmTicks();
}

/* Asks for a new run: a machine in STM_FINISHED enters STM_RESTART at its next
 * tick; a running machine only has its timer reset. Takes no lock. */
static inline void stmReqRestart(STMACHINE *_stm) {
  _stm->Abort = FALSE;
  _stm->Finish = FALSE;
  _stm->Timer = ltmTicks();
  _stm->Restart = TRUE;
}

/* Asks the machine to stop: its next tick ends the run, also while it waits. */
static inline void stmReqAbort(STMACHINE *_stm) { _stm->Abort = TRUE; }

/* The current state, read under the fast lock. */
static inline stmachine_t stmGetState(const STMACHINE *_stm) {
  flock_t lock = FastLock();
  stmachine_t state = _stm->State;
  FastUnlock(lock);
  return state;
}

static inline bool_t stmFinished(const STMACHINE *_stm) { return stmGetState(_stm) == STM_FINISHED; }

/* ---- Steps of a tick function (the owning thread only) ---- */

/* Skeleton steps 1-3: honours an abort, ends the tick while the machine waits,
 * and moves a finished machine with a pending restart into STM_RESTART.
 * Returns TRUE when the code of State is to run now. Runs under the fast
 * lock, so that a request another thread makes under the lock is taken
 * whole. */
bool_t stmTickBegin(STMACHINE *_stm);

/* Go to state _s. Returns TRUE so a state can continue with the next state's
 * code in the same tick: `again = stmGoTo(stm, s);`; ignore it to end the tick. */
static inline bool_t stmGoTo(STMACHINE *_stm, stmachine_t _s) {
  _stm->FirstPass = (bool_t)(_stm->State != _s);
  /* Other threads read the state under the lock (stmGetState). */
  flock_t lock = FastLock();
  _stm->State = _s;
  FastUnlock(lock);
  _stm->ReturnPass = FALSE;
  return TRUE;
}

/* Closes a pass that began in state _s: a state that stays where it is sees
 * FirstPass clear on its next pass. */
static inline void stmPassEnd(STMACHINE *_stm, stmachine_t _s) {
  if (_stm->State == _s) {
    _stm->FirstPass = FALSE;
  }
}

/* Ends the run: Finish set, Restart cleared, STM_FINISHED. */
static inline void stmFinish(STMACHINE *_stm) {
  _stm->Finish = TRUE;
  _stm->Restart = FALSE;
  (void)stmGoTo(_stm, STM_FINISHED);
}

/* Waits _ms milliseconds: the machine is not run again before then. */
static inline void stmWait(STMACHINE *_stm, lticks_t _ms) {
  _stm->FlTimer = FALSE;
  _stm->Timer = ltmTimeout(_ms);
}

/* State-polled timer: the machine keeps running every tick and the state
 * itself asks stmStateTimerElapsed whether _ms milliseconds have passed. */
static inline void stmSetStateTimer(STMACHINE *_stm, lticks_t _ms) {
  _stm->FlTimer = TRUE;
  _stm->Timer = ltmTimeout(_ms);
}

static inline bool_t stmStateTimerElapsed(const STMACHINE *_stm) { return ltmElapsed(_stm->Timer); }

/* Calls state _s, which comes back with stmReturn. Returns TRUE (continue in
 * the same tick) on success. A call deeper than STM_STACK_SIZE is a broken
 * machine: it is reported through the assertion handler, the state is left
 * unchanged and the machine is aborted at its next tick; FALSE. */
bool_t stmCall(STMACHINE *_stm, stmachine_t _s);

/* Back to the calling state, whose code runs again in the same pass with
 * ReturnPass set and FirstPass clear; returns TRUE. A return with an empty
 * stack is reported through the assertion handler and finishes the run; FALSE. */
bool_t stmReturn(STMACHINE *_stm);

/* Trace line "name: STATE\n" on a state's first pass when tracing is on
 * (host build); nothing on the Cortex-M4. */
#if QEL_CORTEX_M4
#define STM_TRACE(_stm, _state) ((void)0)
#else
void stmTraceState(const STMACHINE *_stm, const char_t *_stateName);
#define STM_TRACE(_stm, _state)                \
  do {                                         \
    if ((_stm)->Trace && (_stm)->FirstPass) {  \
      stmTraceState((_stm), #_state);          \
    }                                          \
  } while (0)
#endif

#ifdef __cplusplus
}
#endif

#endif
