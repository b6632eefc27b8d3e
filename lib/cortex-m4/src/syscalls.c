/*
 * System-call hooks of the runtime library (newlib): the heap between the
 * link script's __heap_start and __heap_max_address, console and file stubs
 * (output is discarded, input is at its end), process stubs, and the
 * environment and heap locks on the fast lock.
 */
#include <errno.h>
#include <reent.h>
#include <stdint.h>
#include <sys/stat.h>

#include "hwmodel.h"
#include "platform.h"

extern char __heap_start;
extern char __heap_max_address;

/* Current heap end; null until the first allocation. */
char *__heap_end;

void *_sbrk_r(struct _reent *_r, ptrdiff_t _incr) {
  if (__heap_end == NULL) {
    __heap_end = &__heap_start;
  }
  char *old = __heap_end;
  /* Compared as distances, so a huge increment cannot wrap past the limit. */
  uintptr_t room = (uintptr_t)&__heap_max_address - (uintptr_t)old;
  if (_incr > 0 && (uintptr_t)_incr > room) {
    _r->_errno = ENOMEM;
    return (void *)-1;
  }
  if (_incr < 0 && (uintptr_t)(-_incr) > (uintptr_t)(old - &__heap_start)) {
    _r->_errno = ENOMEM;
    return (void *)-1;
  }
  __heap_end = old + _incr;
  return old;
}

_ssize_t _write_r(struct _reent *_r, int _file, const void *_data, size_t _len) {
  (void)_r;
  (void)_file;
  (void)_data;
  (void)_len;
  return 0;
}

_ssize_t _read_r(struct _reent *_r, int _file, void *_buf, size_t _len) {
  (void)_r;
  (void)_file;
  (void)_buf;
  (void)_len;
  return 0;
}

_off_t _lseek_r(struct _reent *_r, int _file, _off_t _offset, int _whence) {
  (void)_r;
  (void)_file;
  (void)_offset;
  (void)_whence;
  return 0;
}

int _close_r(struct _reent *_r, int _file) {
  (void)_r;
  (void)_file;
  return -1;
}

int _fstat_r(struct _reent *_r, int _file, struct stat *_st) {
  (void)_r;
  (void)_file;
  _st->st_mode = S_IFCHR;
  return 0;
}

int isatty(int _file) {
  (void)_file;
  return 1;
}

int _isatty(int _file) {
  (void)_file;
  return 1;
}

void _exit(int _status) {
  (void)_status;
  for (;;) {
  }
}

int _kill(int _pid, int _sig) {
  (void)_pid;
  (void)_sig;
  return 0;
}

int _getpid(void) { return 1; }

/* The runtime library nests each of these locks (realloc takes the heap lock
 * and calls malloc, which takes it again), so each keeps its depth and the
 * token of its outermost level: only that level holds the fast lock. The
 * holder masks every interrupt, so no other context sees the depth change. */
typedef struct _RTLOCK {
  uint32_t depth; /* nested lock calls not yet matched by an unlock */
  flock_t token;  /* FastLock token of the outermost call */
} RTLOCK;

static RTLOCK gEnvLock;
static RTLOCK gMallocLock;

static void RtLock(RTLOCK *_lock) {
  flock_t token = FastLock();
  if (_lock->depth++ == 0) {
    _lock->token = token;
  } else {
    FastUnlock(token);
  }
}

static void RtUnlock(RTLOCK *_lock) {
  QEL_ASSERT_MSG(_lock->depth != 0, "");
  if (_lock->depth == 0) {
    return;
  }
  if (--_lock->depth == 0) {
    FastUnlock(_lock->token);
  }
}

void __env_lock(struct _reent *_r) {
  (void)_r;
  RtLock(&gEnvLock);
}

void __env_unlock(struct _reent *_r) {
  (void)_r;
  RtUnlock(&gEnvLock);
}

void __malloc_lock(struct _reent *_r) {
  (void)_r;
  RtLock(&gMallocLock);
}

void __malloc_unlock(struct _reent *_r) {
  (void)_r;
  RtUnlock(&gMallocLock);
}
