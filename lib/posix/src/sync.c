/*
 * The fast lock on POSIX: one mutex and a nesting counter that is only
 * touched while the mutex is held. A thread takes the mutex once, at its
 * outermost level; the inner levels only count, since code holding the lock
 * takes it again for every value it touches.
 *
 * The mutex is static and never destroyed. Other threads of a device (the
 * window layer's timers, the transports) keep taking the lock while the
 * firmware stops and starts again, and the device's Finalize calls
 * SyncFinalize with the lock still held: a destroyed or re-created mutex
 * would leave those threads waiting on a dead object.
 */
#include "platform.h"

#include <pthread.h>
#include <stdbool.h>

static pthread_mutex_t gSyncMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
flock_t gFastLockCounter;
/* The level the calling thread holds: the counter as its owner sees it, 0 in
 * every other thread. Lets a thread that must wait for another one (a stop
 * that joins a thread) step out of the lock first. */
_Thread_local flock_t tFastLockLevel;

bool_t SyncInitialize(void) { return TRUE; }

void SyncFinalize(void) {
  /* Shut-down ends holding the lock (FastLockAll): let the other threads in. */
  FastUnlockAll();
}

flock_t FastLock(void) {
  if (tFastLockLevel == 0) {
    pthread_mutex_lock(&gSyncMutex);
  }
  tFastLockLevel = ++gFastLockCounter;
  return tFastLockLevel;
}

void FastUnlock(flock_t _token) {
  /* The thread's own level equals the shared counter while it holds the
   * lock; a thread that holds nothing must not touch the counter, which then
   * belongs to another thread. */
  const flock_t level = tFastLockLevel;
  if (_token != level) {
    DebugMessage("'sync::FastUnlock FastLockCounter %d != %d'\n", level, _token);
    QEL_ASSERT_MSG(false, "'sync::FastUnlock FastLockCounter'\n");
  }
  if (level == 0) {
    return;
  }
  /* Go on from the caller's view of its level; a token of 0 leaves nothing
   * held rather than wrapping round to 255 levels. */
  gFastLockCounter = (flock_t)(_token > 0 ? _token - 1 : 0);
  tFastLockLevel = gFastLockCounter;
  if (tFastLockLevel == 0) {
    pthread_mutex_unlock(&gSyncMutex);
  }
}

void FastLockAll(void) {
  /* Levels this thread held before collapse into one. */
  if (tFastLockLevel == 0) {
    pthread_mutex_lock(&gSyncMutex);
  }
  gFastLockCounter = 1;
  tFastLockLevel = 1;
}

void FastUnlockAll(void) {
  /* Counted by this thread's own level: once the last one is released, the
   * shared counter already belongs to the next holder. Another thread's
   * levels are not ours to release. */
  if (tFastLockLevel != 0) {
    gFastLockCounter = 0;
    tFastLockLevel = 0;
    pthread_mutex_unlock(&gSyncMutex);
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
