/*
 * The fast lock on POSIX: one recursive mutex and a nesting counter that is
 * only touched while the mutex is held.
 */
#include "platform.h"

#include <pthread.h>
#include <stdbool.h>

static pthread_mutex_t gSyncMutex;
static bool_t gSyncReady;
static flock_t gFastLockCounter;
/* The level the calling thread holds: the counter as its owner sees it, 0 in
 * every other thread. Lets a thread that must wait for another one (a stop
 * that joins a thread) step out of the lock first. */
static _Thread_local flock_t tFastLockLevel;

bool_t SyncInitialize(void) {
  pthread_mutexattr_t attr;
  if (gSyncReady) {
    return TRUE;
  }
  if (pthread_mutexattr_init(&attr) != 0) {
    return FALSE;
  }
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&gSyncMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    return FALSE;
  }
  gFastLockCounter = 0;
  gSyncReady = TRUE;
  return TRUE;
}

void SyncFinalize(void) {
  if (gSyncReady) {
    gSyncReady = FALSE;
    pthread_mutex_destroy(&gSyncMutex);
  }
}

/* Modules may run (and tests may lock) before the application's Initialize:
 * prepare the mutex on first use so that the lock is valid from the start. */
static void SyncEnsure(void) {
  if (!gSyncReady) {
    static pthread_mutex_t once = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&once);
    if (!gSyncReady) {
      (void)SyncInitialize();
    }
    pthread_mutex_unlock(&once);
  }
}

flock_t FastLock(void) {
  SyncEnsure();
  pthread_mutex_lock(&gSyncMutex);
  tFastLockLevel = ++gFastLockCounter;
  return tFastLockLevel;
}

void FastUnlock(flock_t _token) {
  if (_token != gFastLockCounter) {
    DebugMessage("'sync::FastUnlock FastLockCounter %d != %d'\n", gFastLockCounter, _token);
    QEL_ASSERT_MSG(false, "'sync::FastUnlock FastLockCounter'\n");
    gFastLockCounter = _token;
  }
  gFastLockCounter = (flock_t)(_token - 1);
  tFastLockLevel = gFastLockCounter;
  pthread_mutex_unlock(&gSyncMutex);
}

void FastLockAll(void) {
  SyncEnsure();
  pthread_mutex_lock(&gSyncMutex);
  /* Drop every level this thread held before, keeping the one just taken. */
  while (gFastLockCounter != 0) {
    FastUnlock(gFastLockCounter);
  }
  gFastLockCounter = 1;
  tFastLockLevel = 1;
}

void FastUnlockAll(void) {
  while (gFastLockCounter != 0) {
    FastUnlock(gFastLockCounter);
  }
}

flock_t FastLockLevel(void) { return tFastLockLevel; }

flock_t FastLockSuspend(void) {
  flock_t level = tFastLockLevel;
  if (level != 0) {
    FastUnlockAll();
  }
  return level;
}

void FastLockResume(flock_t _level) {
  if (_level == 0) {
    return;
  }
  FastLockAll();
  while (tFastLockLevel < _level) {
    (void)FastLock();
  }
}
