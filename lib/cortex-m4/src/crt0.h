/*
 * What a chip's vector table needs from the shared start-up code.
 */
#ifndef QEL_CRT0_H
#define QEL_CRT0_H

#include <stdint.h>

typedef void (*CortexVector)(void);

/* Top of the main stack, from the link script: vector 0. */
extern uint32_t __stack_top[];

void Reset_Handler(void);
/* Every exception without a handler of its own: stops there, so a debugger
 * shows which one came. Defined by the chip's vector-table file, which is
 * where the weak aliases below must resolve. */
void Default_Handler(void);

/* The exceptions of the processor itself, in vector-table order after the
 * stack pointer and reset; the chip's file defines the table. SysTick is the
 * tick source's own. */
#define CORTEX_SYSTEM_HANDLER_DECLS                                  \
  void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));        \
  void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));  \
  void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));  \
  void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));   \
  void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler"))); \
  void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));        \
  void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));   \
  void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));     \
  void SysTick_Handler(void)

#define CORTEX_SYSTEM_VECTORS                                               \
  (CortexVector)(uintptr_t)__stack_top, Reset_Handler, NMI_Handler, HardFault_Handler, \
      MemManage_Handler, BusFault_Handler, UsageFault_Handler, 0, 0, 0, 0, SVC_Handler, \
      DebugMon_Handler, 0, PendSV_Handler, SysTick_Handler

#endif
