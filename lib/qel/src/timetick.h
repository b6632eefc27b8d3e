/*
 * Tick module: the millisecond counter, its wrap-safe comparisons, and the
 * fast, slow and main tasks.
 */
#ifndef QEL_TIMETICK_H
#define QEL_TIMETICK_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*timetick_t)(void);

typedef struct _TIMETICK_CTX {
  volatile lticks_t TimerCnt;      /* the millisecond counter */
  volatile ticks_t AddTimerCnt;    /* ms added by each TimeTick; set by the tick source */
  timetick_t FastTick;             /* fast task */
  volatile bool_t flFastTick;      /* the fast-task loop is running */
  volatile ticks_t FastCounter;    /* TimeTick calls not yet consumed by the fast task */
  ticks_t FastSpeed;               /* fast-task period, in TimeTick calls */
  volatile hrctime_t FastTickTime; /* last fast-task run, us */
  volatile hrctime_t FastTickMaxTime;
  hrccnt_t FastTickCnt;
  timetick_t SlowTick;             /* slow task */
  volatile bool_t flSlowTick;
  volatile lticks_t SlowCounter;
  lticks_t SlowSpeed;
  volatile hrctime_t SlowTickTime;
  volatile hrctime_t SlowTickMaxTime;
  hrccnt_t SlowTickCnt;
  timetick_t MainTick;             /* main task, run by ExecuteMain */
  volatile bool_t flMainTerminate; /* stop request for the main loop */
  volatile hrctime_t MainTickTime;
  volatile hrctime_t MainTickMaxTime;
  hrccnt_t MainTickCnt;
} TIMETICK_CTX;

extern TIMETICK_CTX gTimeTickCtx;

/* Called by the tick source once per period with the fast lock held once. */
void TimeTick(void);
/* Per-tick hook, run before any task; empty in the library. */
void TimeTickHook(void);

bool_t TimeTickInitialize(void);
void TimeTickFinalize(void);
void TimeTickSetFastTick(timetick_t _fn);
void TimeTickSetSlowTick(timetick_t _fn);
void TimeTickSetMainTick(timetick_t _fn);
timetick_t TimeTickResetFastTick(void);
timetick_t TimeTickResetSlowTick(void);
timetick_t TimeTickResetMainTick(void);
/* Speeds are in TimeTick calls; 0 is taken as 1. */
void TimeTickSetFastSpeed(ticks_t _speed);
void TimeTickSetSlowSpeed(lticks_t _speed);
/* Asks ExecuteMain to return after the main-task run in progress. */
void TimeTickTerminateMain(void);

/* Counter reads, under the fast lock. */
ticks_t tmTicks(void);
lticks_t ltmTicks(void);

/* Wrap-safe deadlines: reached when the signed difference is >= 0. */
static inline ticks_t tmTimeout(ticks_t _d) { return (ticks_t)(tmTicks() + _d); }
static inline bool_t tmGE(ticks_t _a, ticks_t _b) { return (int16_t)(uint16_t)(_a - _b) >= 0; }
static inline bool_t tmElapsed(ticks_t _t) { return tmGE(tmTicks(), _t); }
static inline lticks_t ltmTimeout(lticks_t _d) { return (lticks_t)(ltmTicks() + _d); }
static inline bool_t ltmGE(lticks_t _a, lticks_t _b) { return (int32_t)(uint32_t)(_a - _b) >= 0; }
static inline bool_t ltmElapsed(lticks_t _t) { return ltmGE(ltmTicks(), _t); }

#ifdef __cplusplus
}
#endif

#endif
