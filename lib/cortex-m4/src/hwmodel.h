/*
 * Processor-level half of the Cortex-M4 port: the execution contexts with
 * their own runtime-library state, the token-less lock forms the exception,
 * reset and boot-loader paths take, and the number-to-text conversions.
 * The assertion hook, DebugMessage and dtostrf_C are declared in platform.h.
 */
#ifndef QEL_HWMODEL_H
#define QEL_HWMODEL_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Execution contexts, each with its own reentrancy block of the runtime
 * library (errno, the number-formatting scratch). */
typedef enum _THREAD_ID {
  TID_SLOWTICK = 0,
  TID_FASTTICK = 1,
  TID_TWI_0_IRQ = 2,
  TID_TWI_1_IRQ = 3,
  TID_UART_0 = 4,
  TID_UART_1 = 5,
  TID_USART_1 = 6,
  TID_ANALOGIN = 7,
  TID_USER0 = 8,
  THREAD_COUNT = 9
} THREAD_ID;

/* How many contexts can be entered at once and keep their own block. */
#define THREAD_STACK_SIZE 8u

/* Notes the runtime library's current block as the one used outside every
 * context; run once at start-up, before any context is entered. */
void HWModelInitialize(void);
void HWModelFinalize(void);

/* Enter and leave a context: the runtime library uses the block of the
 * innermost entered context, or the start-up block when none is entered.
 * Entries and exits nest strictly. An entry beyond THREAD_STACK_SIZE is
 * reported through AssertFunc and only counted (the runtime library keeps the
 * block of the deepest kept entry); its exit only counts down. An exit with
 * nothing entered is reported and ignored. The NoLock forms leave the locking
 * to the caller (a handler that runs with its own line masked). */
void ThreadEntryNoLock(THREAD_ID _id);
void ThreadExitNoLock(THREAD_ID _id);
void ThreadEntry(THREAD_ID _id);
void ThreadExit(THREAD_ID _id);
/* Contexts entered and not left, beyond-limit entries included. */
uint32_t ThreadDepth(void);

/* Token-less lock for exception handlers, the reset and the jump to the boot
 * loader: taken from a free lock it leaves the lock held at level 1, which is
 * what TimeTick, run inside it, releases around each task. ReentUnlock
 * releases the innermost level. */
void _FastLock(void);
void ReentUnlock(void);
/* The current nesting level (0: free). */
flock_t FastLockLevel(void);

/* Number to text; each writes at most _size bytes, terminator included, and
 * returns _buf. */
char_t *ultoa_C(uint32_t _value, char_t *_buf, uint16_t _size);
char_t *ltoa_C(int32_t _value, char_t *_buf, uint16_t _size);
char_t *ulltoa_C(uint64_t _value, char_t *_buf, uint16_t _size);
char_t *lltoa_C(int64_t _value, char_t *_buf, uint16_t _size);

#ifdef __cplusplus
}
#endif

#endif
