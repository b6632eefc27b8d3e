/*
 * Tick source of the host port: a thread that calls TimeTick once per elapsed
 * tick period, paced by absolute sleeps on CLOCK_MONOTONIC and corrected by
 * the high-resolution counter, so that no tick is lost when the thread wakes
 * late.
 */
#ifndef QEL_TICKTIMER_H
#define QEL_TICKTIMER_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most TimeTick calls one wake-up makes up for; the rest of a longer stall is
 * dropped, so that a stalled host does not run hundreds of task cycles. */
#define TICKTIMER_MAX_CATCHUP 20

/* Starts the tick source with a period in milliseconds (TickTimerInitialize).
 * The application's Initialize calls it. False when it cannot start. */
bool_t TimeTicksHWInitialize(uint32_t _periodMs);
/* The same with the period in microseconds, rounded up to whole milliseconds. */
bool_t TimeTicksHWInitializeus(uint32_t _periodUs);
/* Stops the tick source; after it returns no further TimeTick runs. */
void TimeTicksHWFinalize(void);

/* Sets the tick module's AddTimerCnt to the period and starts the tick thread,
 * whose first wake-up is immediate. A running source is stopped first. False
 * for a period of 0 or more than 65535 ms, or when the thread cannot start. */
bool_t TickTimerInitialize(uint32_t _periodMs);
/* Stops the tick thread and waits for it. Safe to call when not running, and
 * with the fast lock held: the calling thread steps out of the lock while it
 * waits, so that a tick in progress can finish. */
void TickTimerFinalize(void);

/* The accounting of the tick handler, apart from the clock so that it can be
 * driven with made-up counter values. */
typedef struct _TICKCOUNT {
  uint64_t CountsPerTick; /* counter counts in one period (frequency x period / 1000) */
  uint64_t LastCount;     /* counter value at the last accounted tick */
  bool_t flStarted;       /* LastCount is valid (after the first wake-up) */
} TICKCOUNT;

/* Clears the record for a counter of _frequency counts per second. */
void TickCountInitialize(TICKCOUNT *_tc, uint64_t _frequency, uint32_t _periodMs);
/* Number of TimeTick calls a wake-up at counter value _now makes: 1 at the
 * first wake-up; afterwards the whole periods elapsed since the last accounted
 * tick (0 when woken early), at most TICKTIMER_MAX_CATCHUP. The fraction of a
 * period is carried to the next wake-up; a longer stall is dropped. */
uint32_t TickCountElapsed(TICKCOUNT *_tc, uint64_t _now);

#ifdef __cplusplus
}
#endif

#endif
