/*
 * The fast lock on the Cortex-M4: the processor's interrupt mask (PRIMASK)
 * with a nesting counter. Masking every configurable interrupt is what makes
 * the lock usable from handlers of any priority: while one context holds it
 * no other can run, so the counter and the saved mask only ever belong to the
 * holder, and a handler always finds the lock free on entry.
 */
#include <stdbool.h>

#include "hwaccess.h"
#include "hwmodel.h"
#include "platform.h"

static volatile flock_t gLockLevel;
/* PRIMASK as the outermost taker found it, restored when the last level
 * goes: start-up code that runs with interrupts masked stays masked. */
static uint32_t gSavedPrimask;

static flock_t Enter(void) {
  uint32_t primask = HwGetPrimask();
  HwIrqDisable();
  if (gLockLevel == 0) {
    gSavedPrimask = primask;
  }
  gLockLevel = (flock_t)(gLockLevel + 1);
  return gLockLevel;
}

bool_t SyncInitialize(void) { return TRUE; }

void SyncFinalize(void) { FastUnlockAll(); }

flock_t FastLock(void) { return Enter(); }

void FastUnlock(flock_t _token) {
  /* A zero token never came from FastLock; releasing "level -1" would leave
   * the interrupts masked for good. */
  if (_token == 0) {
    QEL_ASSERT_MSG(false, "'sync::FastUnlock FastLockCounter'\n");
    return;
  }
  if (_token != gLockLevel) {
    QEL_ASSERT_MSG(false, "'sync::FastUnlock FastLockCounter'\n");
  }
  gLockLevel = (flock_t)(_token - 1);
  if (gLockLevel == 0 && gSavedPrimask == 0) {
    HwIrqEnable();
  }
}

void FastLockAll(void) {
  (void)Enter();
  gLockLevel = 1;
}

void FastUnlockAll(void) {
  while (gLockLevel != 0) {
    FastUnlock(gLockLevel);
  }
}

void _FastLock(void) { (void)Enter(); }

void ReentUnlock(void) {
  if (gLockLevel != 0) {
    FastUnlock(gLockLevel);
  }
}

flock_t FastLockLevel(void) { return gLockLevel; }
