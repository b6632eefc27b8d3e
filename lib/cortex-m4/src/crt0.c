/*
 * Start-up shared by every Cortex-M4 image: RAM set up from the link
 * script's symbols, the floating-point unit on, the vector table in place,
 * static constructors, then main. The chip's vector table names
 * Reset_Handler as its reset entry.
 */
#include <stdint.h>
#include <string.h>

#include "crt0.h"
#include "hwaccess.h"

extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern const CortexVector gVectorTable[];

extern void __libc_init_array(void);

/* Built without start files, yet newlib's init-array walk calls these. */
void _init(void) {}
void _fini(void) {}
extern int main(void);

/* The whole start runs before any floating-point instruction: the code is
 * built for the hardware FPU, which is off after reset. */
void Reset_Handler(void) {
  /* CP10 and CP11 full access. */
  HwWrite32(SCB_CPACR, HwRead32(SCB_CPACR) | (0xFu << 20));
  HwBarrier();
  for (uint32_t *s = __data_load, *d = __data_start; d < __data_end;) {
    *d++ = *s++;
  }
  for (uint32_t *d = __bss_start; d < __bss_end;) {
    *d++ = 0;
  }
  HwWrite32(SCB_VTOR, (uint32_t)(uintptr_t)gVectorTable);
  HwBarrier();
  __libc_init_array();
  (void)main();
  for (;;) {
  }
}
