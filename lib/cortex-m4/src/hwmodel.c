/*
 * Assertion hook, debug output, number conversion and the per-context
 * reentrancy blocks of the runtime library.
 */
#include "hwmodel.h"

#include <stdbool.h>
#include <stdio.h>

#include "platform.h"
#if QEL_HWSIM
#include "hwsimreent.h"
#else
#include <reent.h>
#endif

void _hwmodel_assert_C_func(const char_t *_expr, const char_t *_file, int _line) {
  (void)_expr;
  (void)_file;
  (void)_line;
}

assertFunc AssertFunc = _hwmodel_assert_C_func;

void RegisterAssert(assertFunc _handler) { AssertFunc = _handler; }
void UnregisterAssert(void) { AssertFunc = _hwmodel_assert_C_func; }

void DebugMessage(const char_t *_fmt, ...) { (void)_fmt; }

/* The tasks run inside the SysTick exception; the main loop has nothing to
 * wait for between its runs. */
void MainLoopPause(void) {}

char_t *dtostrf_C(double _value, uint8_t _width, uint8_t _prec, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%*.*lf", (int)_width, (int)_prec, _value);
  }
  return _buf;
}

char_t *ultoa_C(uint32_t _value, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%lu", (unsigned long)_value);
  }
  return _buf;
}

char_t *ltoa_C(int32_t _value, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%ld", (long)_value);
  }
  return _buf;
}

char_t *ulltoa_C(uint64_t _value, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%llu", (unsigned long long)_value);
  }
  return _buf;
}

char_t *lltoa_C(int64_t _value, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%lld", (long long)_value);
  }
  return _buf;
}

typedef struct _THREAD_CONTROL {
  struct _reent *def;                        /* block in use outside every context */
  struct _reent reent_pool[THREAD_COUNT];    /* one block per context */
  uint32_t thread_stack[THREAD_STACK_SIZE];  /* entered contexts, innermost last */
  uint32_t thread_stack_pointer;             /* entries, beyond-limit ones included */
} THREAD_CONTROL;

static THREAD_CONTROL gThreads;

void HWModelInitialize(void) {
  gThreads.def = _impure_ptr;
  gThreads.thread_stack_pointer = 0;
}

void HWModelFinalize(void) {}

void ThreadEntryNoLock(THREAD_ID _id) {
  QEL_ASSERT_MSG(gThreads.thread_stack_pointer < THREAD_STACK_SIZE, "");
  QEL_ASSERT_MSG((unsigned)_id < THREAD_COUNT, "");
  /* Past the limit the entry is only counted: there is no slot to remember
   * it in, and the runtime keeps the deepest kept context's block. */
  if (gThreads.thread_stack_pointer < THREAD_STACK_SIZE) {
    gThreads.thread_stack[gThreads.thread_stack_pointer] = (uint32_t)_id;
    _impure_ptr = (unsigned)_id < THREAD_COUNT ? &gThreads.reent_pool[_id] : gThreads.def;
  }
  gThreads.thread_stack_pointer++;
}

void ThreadExitNoLock(THREAD_ID _id) {
  (void)_id;
  QEL_ASSERT_MSG(gThreads.thread_stack_pointer != 0, "");
  if (gThreads.thread_stack_pointer == 0) {
    return;
  }
  gThreads.thread_stack_pointer--;
  uint32_t depth = gThreads.thread_stack_pointer;
  if (depth == 0) {
    _impure_ptr = gThreads.def;
  } else if (depth <= THREAD_STACK_SIZE) {
    uint32_t inner = gThreads.thread_stack[depth - 1];
    _impure_ptr = inner < THREAD_COUNT ? &gThreads.reent_pool[inner] : gThreads.def;
  }
}

void ThreadEntry(THREAD_ID _id) {
  flock_t lock = FastLock();
  ThreadEntryNoLock(_id);
  FastUnlock(lock);
}

void ThreadExit(THREAD_ID _id) {
  flock_t lock = FastLock();
  ThreadExitNoLock(_id);
  FastUnlock(lock);
}

uint32_t ThreadDepth(void) { return gThreads.thread_stack_pointer; }
