/*
 * The tick thread: sleeps to absolute deadlines one period apart and, at each
 * wake-up, runs TimeTick once for every whole period the monotonic clock says
 * has passed.
 */
#include "ticktimer.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

#include "platform.h"
#include "posixport.h"
#include "timetick.h"
#include "xport.h"

/* glibc's default would be 8 MB; the handler itself needs little, but the
 * tasks that TimeTick runs are the application's and run on this stack. */
#define TICK_THREAD_STACK (256u * 1024u)
#define NSEC_PER_SEC 1000000000ull

typedef struct _TICKTIMER {
  pthread_mutex_t Mutex; /* guards the sleep; Cond wakes it at stop */
  pthread_cond_t Cond;
  pthread_t Thread;
  bool_t flRunning; /* a thread was started and not yet joined */
  atomic_bool Stop; /* the thread is to end; no TimeTick after it is set */
  atomic_bool Done; /* the thread has ended */
  bool_t Busy;      /* the handler is running (under the fast lock) */
  uint32_t PeriodMs;
  TICKCOUNT Count;
} TICKTIMER;

static TICKTIMER gTick;

void TickCountInitialize(TICKCOUNT *_tc, uint64_t _frequency, uint32_t _periodMs) {
  _tc->CountsPerTick = _frequency * _periodMs / 1000u;
  _tc->LastCount = 0;
  _tc->flStarted = FALSE;
}

uint32_t TickCountElapsed(TICKCOUNT *_tc, uint64_t _now) {
  if (_tc->CountsPerTick == 0) {
    return 1;
  }
  if (!_tc->flStarted) {
    _tc->flStarted = TRUE;
    _tc->LastCount = _now;
    return 1;
  }
  if (_now < _tc->LastCount) {
    return 0;
  }
  uint64_t elapsed = _now - _tc->LastCount;
  uint64_t n = elapsed / _tc->CountsPerTick;
  /* Keep the fraction of a period for the next wake-up; a stall beyond the
   * catch-up limit is dropped along with it. */
  _tc->LastCount = _now - (elapsed - n * _tc->CountsPerTick);
  return n > TICKTIMER_MAX_CATCHUP ? TICKTIMER_MAX_CATCHUP : (uint32_t)n;
}

static bool_t ReadCounter(uint64_t *_now) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    return FALSE;
  }
  *_now = (uint64_t)ts.tv_sec * NSEC_PER_SEC + (uint64_t)ts.tv_nsec;
  return TRUE;
}

/* Runs with the fast lock held once (_level); between two caught-up ticks it
 * lets other threads in. */
static void TickHandler(flock_t _level) {
  if (gTick.Busy) {
    return;
  }
  gTick.Busy = TRUE;
  uint64_t now;
  uint32_t n = 1;
  if (gTick.Count.CountsPerTick != 0 && ReadCounter(&now)) {
    n = TickCountElapsed(&gTick.Count, now);
  }
  for (uint32_t i = 0; i < n; i++) {
    if (!atomic_load(&gTick.Stop)) {
      TimeTick();
    }
    FastUnlock(_level);
    _level = FastLock();
  }
  gTick.Busy = FALSE;
}

static void AddNs(struct timespec *_t, uint64_t _ns) {
  uint64_t ns = (uint64_t)_t->tv_nsec + _ns;
  _t->tv_sec += (time_t)(ns / NSEC_PER_SEC);
  _t->tv_nsec = (long)(ns % NSEC_PER_SEC);
}

static bool_t Before(const struct timespec *_a, const struct timespec *_b) {
  return _a->tv_sec < _b->tv_sec || (_a->tv_sec == _b->tv_sec && _a->tv_nsec < _b->tv_nsec);
}

static void *TickThread(void *_arg) {
  (void)_arg;
  /* The tasks of the tick write to lines. */
  XportQuietThread();
  uint64_t periodNs = (uint64_t)gTick.PeriodMs * 1000000u;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  pthread_mutex_lock(&gTick.Mutex);
  while (!atomic_load(&gTick.Stop)) {
    int rc = pthread_cond_timedwait(&gTick.Cond, &gTick.Mutex, &next);
    if (atomic_load(&gTick.Stop)) {
      break;
    }
    if (rc != ETIMEDOUT) {
      continue;
    }
    /* Deadlines missed while the host stalled are not slept for one by one:
     * the handler counts the elapsed periods itself. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    do {
      AddNs(&next, periodNs);
    } while (!Before(&now, &next));
    pthread_mutex_unlock(&gTick.Mutex);
    flock_t level = FastLock();
    TickHandler(level);
    FastUnlock(level);
    pthread_mutex_lock(&gTick.Mutex);
  }
  pthread_mutex_unlock(&gTick.Mutex);
  atomic_store(&gTick.Done, TRUE);
  return NULL;
}

bool_t TickTimerInitialize(uint32_t _periodMs) {
  if (_periodMs == 0 || _periodMs > UINT16_MAX) {
    DebugMessage("'ticktimer::TickTimerInitialize period %u ms'\n", (unsigned)_periodMs);
    return FALSE;
  }
  TickTimerFinalize();

  gTick.flRunning = FALSE;
  atomic_store(&gTick.Stop, FALSE);
  atomic_store(&gTick.Done, FALSE);
  gTick.Busy = FALSE;
  gTick.PeriodMs = _periodMs;
  flock_t lock = FastLock();
  gTimeTickCtx.AddTimerCnt = (ticks_t)_periodMs;
  FastUnlock(lock);
  TickCountInitialize(&gTick.Count, HrcInitialize() ? HrcGetFrequency() : 0, _periodMs);

  pthread_condattr_t cattr;
  pthread_attr_t attr;
  bool_t ok = FALSE;
  if (pthread_condattr_init(&cattr) != 0) {
    return FALSE;
  }
  pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
  if (pthread_cond_init(&gTick.Cond, &cattr) == 0) {
    if (pthread_mutex_init(&gTick.Mutex, NULL) == 0) {
      if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setstacksize(&attr, TICK_THREAD_STACK);
        ok = pthread_create(&gTick.Thread, &attr, TickThread, NULL) == 0;
        pthread_attr_destroy(&attr);
      }
      if (!ok) {
        pthread_mutex_destroy(&gTick.Mutex);
      }
    }
    if (!ok) {
      pthread_cond_destroy(&gTick.Cond);
    }
  }
  pthread_condattr_destroy(&cattr);
  if (!ok) {
    DebugMessage("'ticktimer::TickTimerInitialize no thread'\n");
    return FALSE;
  }
  gTick.flRunning = TRUE;
  return TRUE;
}

void TickTimerFinalize(void) {
  if (!gTick.flRunning) {
    return;
  }
  pthread_mutex_lock(&gTick.Mutex);
  atomic_store(&gTick.Stop, TRUE);
  pthread_cond_signal(&gTick.Cond);
  pthread_mutex_unlock(&gTick.Mutex);
  if (pthread_equal(pthread_self(), gTick.Thread)) {
    /* A task cannot wait for its own thread; the thread ends after it. */
    DebugMessage("'ticktimer::TickTimerFinalize called from the tick thread'\n");
    return;
  }

  /* The thread may be waiting for the fast lock, or running a tick that
   * needs it: holding the lock here would keep it from ever ending. */
  flock_t held = FastLockSuspend();
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  AddNs(&deadline, NSEC_PER_SEC);
  if (pthread_timedjoin_np(gTick.Thread, NULL, &deadline) != 0) {
    /* A task that does not return: report it, but never let the thread
     * outlive the source, or it would tick into the next start. */
    DebugMessage("'ticktimer::TickTimerFinalize thread still running'\n");
    pthread_join(gTick.Thread, NULL);
  }
  FastLockResume(held);

  pthread_cond_destroy(&gTick.Cond);
  pthread_mutex_destroy(&gTick.Mutex);
  gTick.flRunning = FALSE;
}

bool_t TimeTicksHWInitialize(uint32_t _periodMs) { return TickTimerInitialize(_periodMs); }

bool_t TimeTicksHWInitializeus(uint32_t _periodUs) {
  return TickTimerInitialize((uint32_t)(((uint64_t)_periodUs + 999u) / 1000u));
}

void TimeTicksHWFinalize(void) { TickTimerFinalize(); }
