/*
 * The firmware's entry: Initialize, the main loop, Finalize.
 */
#include "main.h"

#include "platform.h"
#include "timetick.h"

volatile bool_t gInitDone;

/* Reads the stop request and the main task together, under the lock, so that
 * a stop or a task change made by another thread is seen whole. */
static bool_t MainTaskDue(timetick_t *_task) {
  flock_t lock = FastLock();
  bool_t stop = gTimeTickCtx.flMainTerminate;
  *_task = gTimeTickCtx.MainTick;
  FastUnlock(lock);
  return !stop;
}

/* The thread that starts the firmware polls the flag: under the lock it also
 * sees whole what Initialize has set up. */
static void SetInitDone(bool_t _done) {
  flock_t lock = FastLock();
  gInitDone = _done;
  FastUnlock(lock);
}

void ExecuteMain(void) {
  timetick_t task;
  while (MainTaskDue(&task)) {
    HrcStartMeasure(&gTimeTickCtx.MainTickCnt);
    task();
    hrctime_t t = HrcGetUsMeasure(&gTimeTickCtx.MainTickCnt);
    gTimeTickCtx.MainTickTime = t;
    if (t > gTimeTickCtx.MainTickMaxTime) {
      gTimeTickCtx.MainTickMaxTime = t;
    }
    MainLoopPause();
  }
}

int QEL_MAIN(void) {
  /* The stop flag is cleared before Initialize, not in the loop, so that a
   * stop requested while the application starts up is not lost. */
  gTimeTickCtx.flMainTerminate = FALSE;
  (void)Initialize();
  SetInitDone(TRUE);
  ExecuteMain();
  Finalize();
  SetInitDone(FALSE);
  return 0;
}
