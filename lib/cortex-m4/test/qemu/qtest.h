/*
 * A small test runner for the Cortex-M4 images that run on qemu: checks,
 * tables of test functions, and output through semihosting.
 */
#ifndef QEL_QTEST_H
#define QEL_QTEST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct _QTEST_CASE {
  const char *name;
  void (*fn)(void);
} QTEST_CASE;

void QtestFail(const char *_file, int _line, const char *_expr);
void QtestPrint(const char *_text);
void QtestPrintNumber(const char *_label, uint32_t _value);

#define QCHECK(e)                            \
  do {                                       \
    if (!(e)) {                              \
      QtestFail(__FILE__, __LINE__, #e);     \
    }                                        \
  } while (0)
#define QCHECK_STR(a, b) QCHECK(strcmp((a), (b)) == 0)

/* The test tables of the image. */
extern const QTEST_CASE gPortTests[];
extern const size_t gPortTestCount;
extern const QTEST_CASE gLibTests[];
extern const size_t gLibTestCount;

/* The board: a free-running down counter (CMSDK timer 0, 25 MHz) and a
 * spare interrupt line the tests pend themselves. */
#define MPS2_TIMER0 0x40000000u
#define MPS2_TIMER_CTRL 0x00u
#define MPS2_TIMER_VALUE 0x04u
#define MPS2_TIMER_RELOAD 0x08u
#define MPS2_TIMER_STEPS_PER_MS 25000u
#define MPS2_CPU_HZ 25000000u
#define QTEST_IRQ 30u

/* Set by the tests: what the spare line's handler and SysTick run. */
extern void (*volatile gQtestIrqHook)(void);
extern volatile uint32_t gQtestTicks;
/* Starts and stops SysTick with the library's tick on the board's timer. */
void QtestTickStart(void);
void QtestTickStop(void);
/* The exception number running now (0 in thread mode). */
uint32_t QtestIpsr(void);

#endif
