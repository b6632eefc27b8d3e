/*
 * The one access layer for registers, the flash window and the processor's
 * interrupt masks. On the target every access is an always-inline volatile
 * load or store or a single instruction; in the host build (QEL_HWSIM) the
 * same calls reach a simulator of our own, so the drivers run unchanged
 * against simulated registers in the host tests.
 *
 * Addresses are 32-bit numbers in the chip's address space, never host
 * pointers: a driver cannot bypass the layer by dereferencing one.
 */
#ifndef QEL_HWACCESS_H
#define QEL_HWACCESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QEL_HWSIM
#define QEL_HWSIM 0
#endif

#if QEL_HWSIM

/* Served by the host simulator. */
uint32_t HwSimRead32(uint32_t _addr);
void HwSimWrite32(uint32_t _addr, uint32_t _value);
uint8_t HwSimRead8(uint32_t _addr);
uint32_t HwSimGetPrimask(void);
void HwSimSetPrimask(uint32_t _value);
void HwSimSetFaultmask(uint32_t _value);

static inline uint32_t HwRead32(uint32_t _addr) { return HwSimRead32(_addr); }
static inline void HwWrite32(uint32_t _addr, uint32_t _value) { HwSimWrite32(_addr, _value); }
static inline uint8_t HwRead8(uint32_t _addr) { return HwSimRead8(_addr); }
/* Byte registers (NVIC and system-handler priorities) are written as their
 * word with the other bytes kept: the simulator keeps words only. */
static inline void HwWrite8(uint32_t _addr, uint8_t _value) {
  uint32_t word = _addr & ~3u;
  unsigned shift = (_addr & 3u) * 8u;
  HwSimWrite32(word, (HwSimRead32(word) & ~(0xFFu << shift)) | ((uint32_t)_value << shift));
}
static inline uint32_t HwGetPrimask(void) { return HwSimGetPrimask(); }
static inline void HwIrqDisable(void) { HwSimSetPrimask(1); }
static inline void HwIrqEnable(void) { HwSimSetPrimask(0); }
static inline void HwFaultEnable(void) { HwSimSetFaultmask(0); }
static inline void HwFaultDisable(void) { HwSimSetFaultmask(1); }
static inline void HwBarrier(void) {}

#else

#define HW_INLINE static inline __attribute__((always_inline))

HW_INLINE uint32_t HwRead32(uint32_t _addr) { return *(volatile const uint32_t *)(uintptr_t)_addr; }
HW_INLINE void HwWrite32(uint32_t _addr, uint32_t _value) { *(volatile uint32_t *)(uintptr_t)_addr = _value; }
HW_INLINE uint8_t HwRead8(uint32_t _addr) { return *(volatile const uint8_t *)(uintptr_t)_addr; }
HW_INLINE void HwWrite8(uint32_t _addr, uint8_t _value) { *(volatile uint8_t *)(uintptr_t)_addr = _value; }

HW_INLINE uint32_t HwGetPrimask(void) {
  uint32_t v;
  __asm volatile("mrs %0, primask" : "=r"(v));
  return v;
}
/* The memory clobbers keep the compiler from moving shared-data accesses
 * across the mask changes. */
HW_INLINE void HwIrqDisable(void) { __asm volatile("cpsid i" ::: "memory"); }
HW_INLINE void HwIrqEnable(void) { __asm volatile("cpsie i" ::: "memory"); }
HW_INLINE void HwFaultEnable(void) { __asm volatile("cpsie f" ::: "memory"); }
HW_INLINE void HwFaultDisable(void) { __asm volatile("cpsid f" ::: "memory"); }
HW_INLINE void HwBarrier(void) { __asm volatile("dsb\n\tisb" ::: "memory"); }

#endif

/* ---- Cortex-M4 core registers (ARMv7-M architecture manual, B3) ----
 *
 * | register      | address     | section                                  |
 * |---------------|-------------|------------------------------------------|
 * | SYST_CSR      | 0xE000E010  | B3.3.3 SysTick Control and Status        |
 * | SYST_RVR      | 0xE000E014  | B3.3.4 SysTick Reload Value              |
 * | SYST_CVR      | 0xE000E018  | B3.3.5 SysTick Current Value             |
 * | NVIC_ISER0    | 0xE000E100  | B3.4.4 Interrupt Set-Enable              |
 * | NVIC_ICER0    | 0xE000E180  | B3.4.5 Interrupt Clear-Enable            |
 * | NVIC_ISPR0    | 0xE000E200  | B3.4.6 Interrupt Set-Pending             |
 * | NVIC_ICPR0    | 0xE000E280  | B3.4.7 Interrupt Clear-Pending           |
 * | NVIC_IPR0     | 0xE000E400  | B3.4.9 Interrupt Priority (one byte/IRQ) |
 * | SCB_VTOR      | 0xE000ED08  | B3.2.5 Vector Table Offset               |
 * | SCB_SHPR3     | 0xE000ED20  | B3.2.12 System Handler Priority 3        |
 * | CPACR         | 0xE000ED88  | B3.2.20 Coprocessor Access Control       |
 */
#define SYST_CSR 0xE000E010u
#define SYST_RVR 0xE000E014u
#define SYST_CVR 0xE000E018u
#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_TICKINT (1u << 1)
#define SYST_CSR_CLKSOURCE (1u << 2)

#define NVIC_ISER0 0xE000E100u
#define NVIC_ICER0 0xE000E180u
#define NVIC_ISPR0 0xE000E200u
#define NVIC_ICPR0 0xE000E280u
#define NVIC_IPR0 0xE000E400u

#define SCB_VTOR 0xE000ED08u
#define SCB_SHPR3 0xE000ED20u
/* SysTick's priority is the top byte of SHPR3. */
#define SCB_SHPR_SYSTICK (SCB_SHPR3 + 3u)
#define SCB_CPACR 0xE000ED88u

/* NVIC bit operations on one interrupt line. */
static inline void NvicEnable(unsigned _irq) { HwWrite32(NVIC_ISER0 + 4u * (_irq / 32u), 1u << (_irq % 32u)); }
static inline void NvicDisable(unsigned _irq) {
  HwWrite32(NVIC_ICER0 + 4u * (_irq / 32u), 1u << (_irq % 32u));
  HwBarrier();
}
static inline int NvicIsEnabled(unsigned _irq) {
  return (HwRead32(NVIC_ISER0 + 4u * (_irq / 32u)) >> (_irq % 32u)) & 1u;
}
static inline void NvicClearPending(unsigned _irq) { HwWrite32(NVIC_ICPR0 + 4u * (_irq / 32u), 1u << (_irq % 32u)); }
/* _prio is the whole priority byte; the SAM4E implements its top 4 bits. */
static inline void NvicSetPriority(unsigned _irq, uint8_t _prio) { HwWrite8(NVIC_IPR0 + _irq, _prio); }

#ifdef __cplusplus
}
#endif

#endif
