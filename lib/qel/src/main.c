/*
 * The firmware's entry: Initialize, the main loop, Finalize.
 */
#include "main.h"

#include "platform.h"
#include "timetick.h"

volatile bool_t gInitDone;

static bool_t MainTerminateRequested(void) {
  bool_t stop = gTimeTickCtx.flMainTerminate;
  /* Taking the lock orders this read after the writer's release. */
  FastUnlock(FastLock());
  return stop;
}

void ExecuteMain(void) {
  while (!MainTerminateRequested()) {
    HrcStartMeasure(&gTimeTickCtx.MainTickCnt);
    gTimeTickCtx.MainTick();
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
  gInitDone = TRUE;
  ExecuteMain();
  Finalize();
  gInitDone = FALSE;
  return 0;
}
