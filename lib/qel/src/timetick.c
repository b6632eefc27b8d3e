/*
 * The tick module: one 32-bit millisecond counter and the fast and slow tasks
 * run from the platform's periodic TimeTick.
 */
#include "timetick.h"

#include "platform.h"

static void EmptyTask(void) {}

TIMETICK_CTX gTimeTickCtx = {
    .TimerCnt = 0,
    .AddTimerCnt = 0,
    .FastTick = EmptyTask,
    .FastCounter = 1,
    .FastSpeed = 1,
    .SlowTick = EmptyTask,
    .SlowCounter = 10,
    .SlowSpeed = 10,
    .MainTick = EmptyTask,
};

void TimeTickHook(void) {}

/* Runs one task as often as its count has reached its speed. The task runs
 * without the lock; `level` is the token of the caller's hold, renewed each
 * time the lock is taken back. Counter and speed are read afresh on every
 * pass, so ticks that arrive during a run and speed changes made by the task
 * take effect in the same loop. */
#define RUN_DUE_TASK(counter, speed, task, cnt, time, maxTime) \
  do {                                                         \
    while (gTimeTickCtx.counter >= gTimeTickCtx.speed) {       \
      gTimeTickCtx.counter -= gTimeTickCtx.speed;              \
      HrcStartMeasure(&gTimeTickCtx.cnt);                      \
      timetick_t fn = gTimeTickCtx.task;                       \
      FastUnlock(level);                                       \
      fn();                                                    \
      level = FastLock();                                      \
      hrctime_t t = HrcGetUsMeasure(&gTimeTickCtx.cnt);        \
      gTimeTickCtx.time = t;                                   \
      if (t > gTimeTickCtx.maxTime) {                          \
        gTimeTickCtx.maxTime = t;                              \
      }                                                        \
    }                                                          \
  } while (0)

void TimeTick(void) {
  flock_t level = 1;
  gTimeTickCtx.TimerCnt += gTimeTickCtx.AddTimerCnt;
  gTimeTickCtx.FastCounter++;
  gTimeTickCtx.SlowCounter++;
  TimeTickHook();

  /* A task loop further up the stack makes up for this call itself. */
  if (gTimeTickCtx.flFastTick) {
    return;
  }
  gTimeTickCtx.flFastTick = TRUE;
  RUN_DUE_TASK(FastCounter, FastSpeed, FastTick, FastTickCnt, FastTickTime, FastTickMaxTime);
  gTimeTickCtx.flFastTick = FALSE;

  if (gTimeTickCtx.flSlowTick) {
    return;
  }
  gTimeTickCtx.flSlowTick = TRUE;
  RUN_DUE_TASK(SlowCounter, SlowSpeed, SlowTick, SlowTickCnt, SlowTickTime, SlowTickMaxTime);
  gTimeTickCtx.flSlowTick = FALSE;
}

bool_t TimeTickInitialize(void) { return TRUE; }

void TimeTickFinalize(void) {
  flock_t lock = FastLock();
  gTimeTickCtx.FastTick = EmptyTask;
  gTimeTickCtx.SlowTick = EmptyTask;
  gTimeTickCtx.MainTick = EmptyTask;
  FastUnlock(lock);
}

static void SetTask(timetick_t *_slot, timetick_t _fn) {
  flock_t lock = FastLock();
  *_slot = _fn != NULL ? _fn : EmptyTask;
  FastUnlock(lock);
}

static timetick_t ResetTask(timetick_t *_slot) {
  flock_t lock = FastLock();
  timetick_t old = *_slot;
  *_slot = EmptyTask;
  FastUnlock(lock);
  return old;
}

void TimeTickSetFastTick(timetick_t _fn) { SetTask(&gTimeTickCtx.FastTick, _fn); }
void TimeTickSetSlowTick(timetick_t _fn) { SetTask(&gTimeTickCtx.SlowTick, _fn); }
void TimeTickSetMainTick(timetick_t _fn) { SetTask(&gTimeTickCtx.MainTick, _fn); }
timetick_t TimeTickResetFastTick(void) { return ResetTask(&gTimeTickCtx.FastTick); }
timetick_t TimeTickResetSlowTick(void) { return ResetTask(&gTimeTickCtx.SlowTick); }
timetick_t TimeTickResetMainTick(void) { return ResetTask(&gTimeTickCtx.MainTick); }

/* A speed of 0 would make the task loop run forever: it counts as 1. */
void TimeTickSetFastSpeed(ticks_t _speed) {
  flock_t lock = FastLock();
  gTimeTickCtx.FastSpeed = _speed != 0 ? _speed : 1;
  if (gTimeTickCtx.FastCounter > gTimeTickCtx.FastSpeed) {
    gTimeTickCtx.FastCounter = gTimeTickCtx.FastSpeed;
  } else if (gTimeTickCtx.FastCounter == 0) {
    gTimeTickCtx.FastCounter = 1;
  }
  FastUnlock(lock);
}

void TimeTickSetSlowSpeed(lticks_t _speed) {
  flock_t lock = FastLock();
  gTimeTickCtx.SlowSpeed = _speed != 0 ? _speed : 1;
  if (gTimeTickCtx.SlowCounter > gTimeTickCtx.SlowSpeed) {
    gTimeTickCtx.SlowCounter = gTimeTickCtx.SlowSpeed;
  } else if (gTimeTickCtx.SlowCounter == 0) {
    gTimeTickCtx.SlowCounter = 1;
  }
  FastUnlock(lock);
}

void TimeTickTerminateMain(void) {
  flock_t lock = FastLock();
  gTimeTickCtx.flMainTerminate = TRUE;
  FastUnlock(lock);
}

ticks_t tmTicks(void) {
  flock_t lock = FastLock();
  ticks_t t = (ticks_t)gTimeTickCtx.TimerCnt;
  FastUnlock(lock);
  return t;
}

lticks_t ltmTicks(void) {
  flock_t lock = FastLock();
  lticks_t t = gTimeTickCtx.TimerCnt;
  FastUnlock(lock);
  return t;
}
