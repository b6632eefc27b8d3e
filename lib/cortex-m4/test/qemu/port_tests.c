/*
 * The processor half of the port on a real Cortex-M4 core (qemu): runtime
 * stubs, heap limit, per-context runtime state, the nested heap lock,
 * number conversion with the full runtime library, the fast lock from an
 * interrupt, and SysTick driving the library's tick.
 */
#include <errno.h>
#include <reent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hwaccess.h"
#include "hwmodel.h"
#include "platform.h"
#include "qtest.h"
#include "timetick.h"

// Exercises the port from thread mode and from real exceptions, then checks that each lock taken
// has been given back. The tests run in table order on one shared stack, heap and lock state, so
// each has to restore what it changes: the heap end, the entered contexts, the interrupt hook and
// the assertion handler. Code that runs inside an exception records what it sees in volatile
// variables, and the test function checks them afterwards in thread mode.
extern char __heap_start;
extern char __heap_max_address;
extern char *__heap_end;
void *_sbrk_r(struct _reent *_r, ptrdiff_t _incr);
void __malloc_lock(struct _reent *_r);
void __malloc_unlock(struct _reent *_r);
void __env_lock(struct _reent *_r);
void __env_unlock(struct _reent *_r);
int _kill(int _pid, int _sig);
int _getpid(void);

static void RuntimeStubs(void) {
  // Known contents, so that the check after read can show the buffer was left alone.
  char buf[4] = {1, 2, 3, 4};
  QCHECK(write(1, "discarded", 9) == 0);
  QCHECK(write(2, buf, 0) == 0);
  QCHECK(read(0, buf, sizeof buf) == 0);
  QCHECK(buf[0] == 1);
  QCHECK(lseek(0, 10, SEEK_SET) == 0);
  QCHECK(close(3) == -1);
  struct stat st;
  QCHECK(fstat(1, &st) == 0);
  // Standard output has to look like a character device, in agreement with isatty below.
  QCHECK((st.st_mode & S_IFMT) == S_IFCHR);
  QCHECK(isatty(1) == 1);
  QCHECK(_getpid() == 1);
  QCHECK(_kill(1, 9) == 0);
  // printf goes through the stubs; what it writes is dropped.
  (void)printf("%d\n", 42);
  QCHECK(FastLockLevel() == 0);
}

static void HeapLimit(void) {
  struct _reent *r = _impure_ptr;
  // An increment of 0 asks for the current heap end without moving it.
  void *now = _sbrk_r(r, 0);
  QCHECK(now != (void *)-1);
  QCHECK((char *)now >= &__heap_start);
  // Computed on integers, as the two addresses do not belong to one C object.
  uintptr_t room = (uintptr_t)&__heap_max_address - (uintptr_t)now;

  errno = 0;
  // One byte too many must fail and leave the end where it was, which the query after it confirms.
  QCHECK(_sbrk_r(r, (ptrdiff_t)room + 1) == (void *)-1);
  QCHECK(errno == ENOMEM);
  QCHECK(_sbrk_r(r, 0) == now);

  // An exact fit is allowed. The call returns the old end, as sbrk does, so the result is the
  // start of the new room.
  QCHECK(_sbrk_r(r, (ptrdiff_t)room) == now);
  QCHECK(__heap_end == &__heap_max_address);
  errno = 0;
  QCHECK(_sbrk_r(r, 1) == (void *)-1);
  QCHECK(errno == ENOMEM);
  // Gives the room back, or malloc below would find none. The old end returned here is the limit
  // itself.
  QCHECK(_sbrk_r(r, -(ptrdiff_t)room) == &__heap_max_address);
  QCHECK(_sbrk_r(r, 0) == now);

  void *p = malloc(1024);
  QCHECK(p != NULL);
  free(p);
  // One byte more than the whole heap cannot fit whatever is free. The lock level is checked after
  // this failure as well.
  QCHECK(malloc((size_t)(&__heap_max_address - &__heap_start) + 1) == NULL);
  QCHECK(FastLockLevel() == 0);
}

static void ContextsHaveTheirOwnRuntimeState(void) {
  struct _reent *def = _impure_ptr;
  // errno lives in the runtime state _impure_ptr selects, so a different number in each context
  // (11, 22, 33) shows which state is active.
  errno = 11;
  ThreadEntry(TID_SLOWTICK);
  QCHECK(_impure_ptr != def);
  errno = 22;
  ThreadEntry(TID_TWI_0_IRQ);
  errno = 33;
  // Contexts are left in the reverse order of entry, and each exit brings back the state of the
  // one below: 22 here, then 11.
  ThreadExit(TID_TWI_0_IRQ);
  QCHECK(errno == 22);
  ThreadExit(TID_SLOWTICK);
  QCHECK(_impure_ptr == def);
  QCHECK(errno == 11);
  // Entered a second time, the interrupt context still has its 33: its state outlives the exit.
  ThreadEntry(TID_TWI_0_IRQ);
  QCHECK(errno == 33);
  // Formatting a double uses the context's own scratch memory.
  char buf[16];
  QCHECK_STR(dtostrf_C(2.5, 5, 1, buf, sizeof buf), "  2.5");
  ThreadExit(TID_TWI_0_IRQ);
  QCHECK(ThreadDepth() == 0);
}

static void NestedHeapLockReleasesTheFastLock(void) {
  __malloc_lock(_impure_ptr);
  __malloc_lock(_impure_ptr);
  // Two heap locks hold a single fast lock level, so the inner unlock must keep interrupts masked
  // and just the outer one may open them.
  QCHECK(FastLockLevel() == 1);
  __malloc_unlock(_impure_ptr);
  QCHECK(HwGetPrimask() == 1);
  __malloc_unlock(_impure_ptr);
  QCHECK(FastLockLevel() == 0);
  QCHECK(HwGetPrimask() == 0);

  __env_lock(_impure_ptr);
  __env_unlock(_impure_ptr);
  QCHECK(HwGetPrimask() == 0);

  // realloc takes the heap lock and calls malloc, which takes it again.
  char *p = malloc(16);
  // A block allocated after p usually keeps p from growing in place, so realloc has to allocate
  // anew and copy.
  char *q = malloc(16);
  p = realloc(p, 4000);
  QCHECK(p != NULL);
  free(p);
  free(q);
  QCHECK(FastLockLevel() == 0);
  QCHECK(HwGetPrimask() == 0);
}

static void NumberConversion(void) {
  char buf[32];
  QCHECK_STR(ultoa_C(4294967295u, buf, sizeof buf), "4294967295");
  QCHECK_STR(ltoa_C((int32_t)0xFFFFFFFFu, buf, sizeof buf), "-1");
  QCHECK_STR(ulltoa_C(18446744073709551615ull, buf, sizeof buf), "18446744073709551615");
  // The smallest value has no positive counterpart in 64 bits, so simply negating it would
  // overflow.
  QCHECK_STR(lltoa_C(INT64_MIN, buf, sizeof buf), "-9223372036854775808");
  QCHECK_STR(dtostrf_C(3.14159, 8, 2, buf, sizeof buf), "    3.14");
  // The fill makes an overrun visible. With a size of 4, three of the padding spaces and the NUL
  // fit, and buf[4] must keep its 'x'.
  memset(buf, 'x', sizeof buf);
  QCHECK_STR(dtostrf_C(3.14159, 8, 2, buf, 4), "   ");
  QCHECK(buf[4] == 'x');
  // Width 0 adds no padding, and the fourth decimal is rounded: .5678 becomes .568.
  QCHECK_STR(dtostrf_C(-1234.5678, 0, 3, buf, sizeof buf), "-1234.568");
}

static volatile uint32_t gIrqRuns;
static volatile flock_t gIrqToken;
static volatile uint32_t gIrqException;

static void LockingIrq(void) {
  gIrqToken = FastLock();
  gIrqException = QtestIpsr();
  gIrqRuns++;
  FastUnlock(gIrqToken);
}

static void FastLockFromAnInterrupt(void) {
  gIrqRuns = 0;
  // Set before the line is enabled, since the handler does nothing while the hook is NULL.
  gQtestIrqHook = LockingIrq;
  NvicEnable(QTEST_IRQ);

  flock_t t = FastLock();
  // Sets the line's pending bit; the masked processor leaves it pending until the lock is
  // released.
  HwWrite32(NVIC_ISPR0, 1u << QTEST_IRQ);
  HwBarrier();
  QCHECK(gIrqRuns == 0);  // held off while the lock is held
  flock_t t2 = FastLock();
  FastUnlock(t2);
  QCHECK(gIrqRuns == 0);
  FastUnlock(t);
  HwBarrier();
  QCHECK(gIrqRuns == 1);  // taken as soon as the outermost level went
  QCHECK(gIrqToken == 1);
  QCHECK(gIrqException == 16u + QTEST_IRQ);
  QCHECK(FastLockLevel() == 0);
  QCHECK(HwGetPrimask() == 0);

  // Without the lock held the handler runs at once.
  HwWrite32(NVIC_ISPR0, 1u << QTEST_IRQ);
  HwBarrier();
  QCHECK(gIrqRuns == 2);
  NvicDisable(QTEST_IRQ);
  gQtestIrqHook = NULL;
}

static volatile uint32_t gTaskRuns;
static volatile uint32_t gTaskLevel;
static volatile uint32_t gTaskException;
static volatile uint32_t gTaskPrimask;
static volatile uint32_t gDeepDone;

/* A 4 KB buffer inside a task, as the flash group rewrite has. */
static __attribute__((noinline)) void DeepWork(void) {
  // volatile keeps the compiler from dropping the buffer. The stack depth test at the end of the
  // run expects more than 4096 bytes used, which this buffer brings about.
  volatile uint8_t buf[4096];
  for (size_t i = 0; i < sizeof buf; i += 64) {
    buf[i] = (uint8_t)i;
  }
  // Element 64 was given the value 64, so the caller can tell that the work ran.
  gDeepDone = buf[64];
}

// Runs from the library's tick inside SysTick. It takes the fast lock itself to show that a task
// may, and its third run alone uses the deep stack.
static void FastTask(void) {
  gTaskRuns++;
  gTaskLevel = FastLockLevel();
  gTaskException = QtestIpsr();
  gTaskPrimask = HwGetPrimask();
  flock_t t = FastLock();
  FastUnlock(t);
  if (gTaskRuns == 3) {
    DeepWork();
  }
}

static void SysTickDrivesTheTick(void) {
  gTaskRuns = 0;
  gDeepDone = 0;
  TimeTickSetFastSpeed(1);
  TimeTickSetFastTick(FastTask);
  lticks_t start = ltmTicks();
  QtestTickStart();
  // The bound on spins turns a tick that never comes into failed checks instead of a hang.
  for (uint32_t spin = 0; spin < 200000000u && gTaskRuns < 20; spin++) {
    __asm volatile("nop");
  }
  // Stopped first, so that no tick arrives while the task is being removed.
  QtestTickStop();
  TimeTickResetFastTick();
  lticks_t elapsed = ltmTicks() - start;
  QtestPrintNumber("  ticks: ", gQtestTicks);
  QtestPrintNumber("  milliseconds counted: ", elapsed);
  // More than 20 is possible, as ticks may still come between the loop's last look and the stop.
  QCHECK(gTaskRuns >= 20);
  QCHECK(gTaskLevel == 0);              // tasks run with the lock released
  QCHECK(gTaskException == 15);         // inside the SysTick exception
  QCHECK(gTaskPrimask == 0);
  QCHECK(gDeepDone == 64);
  QCHECK(elapsed > 0);
  QCHECK(FastLockLevel() == 0);
  QCHECK(HwGetPrimask() == 0);
}

static unsigned gAsserts;
// Returns to the code that asserted, so the test can check the state left after a failed
// assertion.
static void CountAssert(const char_t *_expr, const char_t *_file, int _line) {
  (void)_expr;
  (void)_file;
  (void)_line;
  gAsserts++;
}

static void AssertionHook(void) {
  gAsserts = 0;
  RegisterAssert(CountAssert);
  flock_t t1 = FastLock();
  flock_t t2 = FastLock();
  (void)t2;
  // Releases the outer token while the inner level is still held. That is reported once, yet the
  // lock must end fully released with interrupts open.
  FastUnlock(t1);
  QCHECK(gAsserts == 1);
  QCHECK(FastLockLevel() == 0);
  QCHECK(HwGetPrimask() == 0);
  // No context was entered here, so leaving one must raise the second assertion.
  ThreadExitNoLock(TID_USER0);
  QCHECK(gAsserts == 2);
  UnregisterAssert();
  QCHECK(AssertFunc == _hwmodel_assert_C_func);
  FastUnlock(FastLock());
}

const QTEST_CASE gPortTests[] = {
    {"runtime stubs", RuntimeStubs},
    {"heap limit", HeapLimit},
    {"contexts have their own runtime state", ContextsHaveTheirOwnRuntimeState},
    {"nested heap lock releases the fast lock", NestedHeapLockReleasesTheFastLock},
    {"number conversion", NumberConversion},
    {"fast lock from an interrupt", FastLockFromAnInterrupt},
    {"SysTick drives the tick", SysTickDrivesTheTick},
    {"assertion hook", AssertionHook},
};
const size_t gPortTestCount = sizeof gPortTests / sizeof gPortTests[0];
