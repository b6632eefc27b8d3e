/*
 * Host-only extras of the POSIX port: the settings of the debug output, the
 * reset hook and the high-resolution counter's frequency.
 */
#ifndef QEL_POSIXPORT_H
#define QEL_POSIXPORT_H

#include <stdio.h>

#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Debug output: a log file (none by default), the standard-error switch (on by
 * default, in place of the debugger output) and the 10 ms pause switch. */
void DebugSetLogFile(FILE *_file);
void DebugSetStderr(bool_t _on);
void DebugSetPause(bool_t _on);

/* The last debug message the calling thread printed since its last clear
 * ("" when none): a caller shows it as the reason a call it made failed. */
const char_t *DebugLastMessage(void);
void DebugClearLast(void);

/* The fast-lock levels the calling thread holds (0 when it holds none). */
flock_t FastLockLevel(void);

/* The lock's nesting counter (touched only by the thread that holds the lock)
 * and the calling thread's level, for the two below. */
extern flock_t gFastLockCounter;
extern __thread flock_t tFastLockLevel;

/* FastLock and FastUnlock, in line for a level inside one the thread already
 * holds: such a level only counts. Code that holds the lock takes it again
 * for every value it touches, so this path is the common one. */
static inline flock_t FastLockNested(void) {
  if (tFastLockLevel != 0) {
    tFastLockLevel = ++gFastLockCounter;
    return tFastLockLevel;
  }
  return FastLock();
}

static inline void FastUnlockNested(flock_t _token) {
  if (_token > 1 && _token == tFastLockLevel) {
    tFastLockLevel = --gFastLockCounter;
    return;
  }
  FastUnlock(_token);
}
/* Releases every level the calling thread holds and returns how many, so that
 * it can wait for a thread that needs the lock; FastLockResume takes the same
 * levels again. A thread that holds nothing gets 0 and resumes nothing. */
flock_t FastLockSuspend(void);
void FastLockResume(flock_t _level);

/* hwReset calls this hook when one is set (tests, fuzzers) and returns to its
 * caller when the hook returns; without a hook it ends the process with exit
 * code 0. Returns the hook that was set before (NULL: none). */
typedef void (*hwResetHook)(void);
hwResetHook hwSetResetHook(hwResetHook _hook);

/* Counts per second of the high-resolution counter; 0 means no counter, and
 * every measurement is then 0. The tick source sets it when it starts. */
void HrcSetFrequency(uint64_t _frequency);
uint64_t HrcGetFrequency(void);
/* Reads CLOCK_MONOTONIC and sets the frequency (1e9); false when it can't. */
bool_t HrcInitialize(void);

#ifdef __cplusplus
}
#endif

#endif
