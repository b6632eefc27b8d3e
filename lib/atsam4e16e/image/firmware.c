/*
 * The smallest application around the whole firmware library and the
 * ATSAM4E16E port: what CI links to show the image's size and to check
 * what ended up in it (the runtime hooks, the RAM-resident flash routine).
 */
#include "dbgw.h"
#include "hwmodel.h"
#include "hwsubmdl.h"
#include "main.h"
#include "platform.h"
#include "timetick.h"
#include "twim.h"

static const DBGW_GROUP *const kGroups[] = {NULL};
const DBGW_TABLE gDbgwTable = {0, kGroups};

static TWIDESC gTwi0;

static void SlowTask(void) { wdtReset(); }

bool_t Initialize(void) {
  (void)SyncInitialize();
  FastLockAll();
  HWModelInitialize();
  HWSubMdlInitialize();
  (void)TimeTickInitialize();
  TimeTicksHWInitialize(1);
  TimeTickSetSlowSpeed(100);
  TimeTickSetSlowTick(SlowTask);
  (void)TwiInitialize(&gTwi0, 0);
  wdtEnable(0xFFF);
  FastUnlockAll();
  return TRUE;
}

void Finalize(void) {
  FastLockAll();
  TwiFinalize(&gTwi0);
  TimeTickFinalize();
  TimeTicksHWFinalize();
  HWSubMdlFinalize();
  SyncFinalize();
}
