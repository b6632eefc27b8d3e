/*
 * Runner of the qemu images: vector table of the board, a SysTick tick
 * source on the board's timer, semihosting output, the stack's high-water
 * mark, and main.
 */
#include "qtest.h"

#include "crt0.h"
#include "hwaccess.h"
#include "hwmodel.h"
#include "platform.h"
#include "timetick.h"

/* ---- Semihosting ---- */

#define SYS_WRITE0 0x04u
#define SYS_EXIT 0x18u
#define ADP_STOPPED_APPLICATION_EXIT 0x20026u
#define ADP_STOPPED_RUNTIME_ERROR 0x20023u

static void Semihost(uint32_t _op, const void *_arg) {
  register uint32_t r0 __asm("r0") = _op;
  register const void *r1 __asm("r1") = _arg;
  __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
}

void QtestPrint(const char *_text) { Semihost(SYS_WRITE0, _text); }

void QtestPrintNumber(const char *_label, uint32_t _value) {
  char num[16];
  QtestPrint(_label);
  QtestPrint(ultoa_C(_value, num, sizeof num));
  QtestPrint("\n");
}

static unsigned gCaseFailures;

void QtestFail(const char *_file, int _line, const char *_expr) {
  char num[16];
  gCaseFailures++;
  QtestPrint("  check failed: ");
  QtestPrint(_expr);
  QtestPrint(" (");
  QtestPrint(_file);
  QtestPrint(":");
  QtestPrint(ltoa_C(_line, num, sizeof num));
  QtestPrint(")\n");
}

/* ---- Vectors and the tick source ---- */

void (*volatile gQtestIrqHook)(void);
volatile uint32_t gQtestTicks;

void Default_Handler(void) {
  QtestPrint("unexpected exception\n");
  static const uint32_t reason = ADP_STOPPED_RUNTIME_ERROR;
  Semihost(SYS_EXIT, (const void *)(uintptr_t)reason);
  for (;;) {
  }
}

CORTEX_SYSTEM_HANDLER_DECLS;

static void QtestIrq_Handler(void) {
  void (*hook)(void) = gQtestIrqHook;
  if (hook != NULL) {
    hook();
  }
}

static uint32_t gTickLast;

/* The port's tick pattern on this board: the lock without a token, the
 * milliseconds the timer counted (it counts down), the library's tick. */
void SysTick_Handler(void) {
  static uint32_t rest;
  _FastLock();
  uint32_t now = HwRead32(MPS2_TIMER0 + MPS2_TIMER_VALUE);
  uint32_t steps = (uint32_t)(gTickLast - now) + rest;
  gTickLast = now;
  gTimeTickCtx.AddTimerCnt = (ticks_t)(steps / MPS2_TIMER_STEPS_PER_MS);
  rest = steps % MPS2_TIMER_STEPS_PER_MS;
  gQtestTicks++;
  TimeTick();
  ReentUnlock();
}

void QtestTickStart(void) {
  HwWrite32(MPS2_TIMER0 + MPS2_TIMER_RELOAD, 0xFFFFFFFFu);
  HwWrite32(MPS2_TIMER0 + MPS2_TIMER_VALUE, 0xFFFFFFFFu);
  HwWrite32(MPS2_TIMER0 + MPS2_TIMER_CTRL, 1u);
  gTickLast = HwRead32(MPS2_TIMER0 + MPS2_TIMER_VALUE);
  HwWrite32(SYST_RVR, MPS2_CPU_HZ / 1000u - 1u);
  HwWrite8(SCB_SHPR_SYSTICK, 0);
  HwWrite32(SYST_CVR, 0);
  HwWrite32(SYST_CSR, SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE);
}

void QtestTickStop(void) { HwWrite32(SYST_CSR, 0); }

/* The tick module times its tasks; the measurement itself is the chip's
 * (tested with the simulator), so here every run takes no time. */
void HrcStartMeasure(hrccnt_t *_cnt) { *_cnt = 0; }
hrctime_t HrcGetUsMeasure(hrccnt_t *_cnt) {
  (void)_cnt;
  return 0;
}

uint32_t QtestIpsr(void) {
  uint32_t v;
  __asm volatile("mrs %0, ipsr" : "=r"(v));
  return v & 0x1FFu;
}

#define IRQ_VECTORS 32
__attribute__((section(".vectors"), used)) const CortexVector gVectorTable[16 + IRQ_VECTORS] = {
    CORTEX_SYSTEM_VECTORS,
    [16 + QTEST_IRQ] = QtestIrq_Handler,
};


/* ---- Stack high-water mark ---- */

extern uint32_t __stack_limit[];
extern uint32_t __stack_size[];
#define STACK_PAINT 0x5AA5C33Cu

static void PaintStack(void) {
  uint32_t *sp;
  __asm volatile("mov %0, sp" : "=r"(sp));
  for (uint32_t *p = __stack_limit; p < sp - 16; p++) {
    *p = STACK_PAINT;
  }
}

static uint32_t StackUsed(void) {
  uint32_t *p = __stack_limit;
  while (p < __stack_top && *p == STACK_PAINT) {
    p++;
  }
  return (uint32_t)((uintptr_t)__stack_top - (uintptr_t)p);
}

/* The deepest path the tests took (tasks inside SysTick, a 4 KB buffer in
 * one of them) stayed inside the main stack, with room to spare. */
static void StackDepth(void) {
  uint32_t used = StackUsed();
  uint32_t size = (uint32_t)(uintptr_t)__stack_size;
  QtestPrintNumber("  main stack used: ", used);
  QtestPrintNumber("  main stack size: ", size);
  QCHECK(size >= 8192u);
  QCHECK(used > 4096u);
  QCHECK(used + 1024u < size);
}

static unsigned RunTable(const QTEST_CASE *_cases, size_t _count, unsigned *_failed) {
  unsigned passed = 0;
  for (size_t i = 0; i < _count; i++) {
    gCaseFailures = 0;
    _cases[i].fn();
    QtestPrint(gCaseFailures == 0 ? "[ ok ] " : "[FAIL] ");
    QtestPrint(_cases[i].name);
    QtestPrint("\n");
    if (gCaseFailures == 0) {
      passed++;
    } else {
      (*_failed)++;
    }
  }
  return passed;
}

int main(void) {
  PaintStack();
  (void)SyncInitialize();
  HWModelInitialize();
  unsigned failed = 0;
  unsigned passed = RunTable(gPortTests, gPortTestCount, &failed);
  passed += RunTable(gLibTests, gLibTestCount, &failed);
  static const QTEST_CASE last[] = {{"stack depth", StackDepth}};
  passed += RunTable(last, 1, &failed);

  char num[16];
  QtestPrint(ultoa_C(passed, num, sizeof num));
  QtestPrint(" passed, ");
  QtestPrint(ultoa_C(failed, num, sizeof num));
  QtestPrint(" failed\n");
  const uint32_t reason = failed == 0 ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUNTIME_ERROR;
  Semihost(SYS_EXIT, (const void *)(uintptr_t)reason);
  for (;;) {
  }
}
