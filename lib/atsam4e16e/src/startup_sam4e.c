/*
 * Vector table of the ATSAM4E16E: the processor's exceptions, then one
 * entry per peripheral identifier. Handlers a driver does not define fall
 * to Default_Handler.
 */
#include "crt0.h"
#include "sam4e.h"

/* Supplies the interrupt entry points of the chip and the table the processor looks them up in.
   Each peripheral name starts as a weak alias of one endless loop, and a driver takes a vector
   over simply by defining a function of the same name, which the linker then prefers. The table
   itself needs no edit for that. */
void Default_Handler(void) {
  /* Never returns, so the interrupted code does not resume; only an exception of higher priority
     still gets to run. */
  for (;;) {
  }
}

CORTEX_SYSTEM_HANDLER_DECLS;

/* An alias needs its target defined in the same source file, so Default_Handler has to stay here.
   A driver's handler with a misspelled name links without an error and leaves the loop in the
   table. */
#define WEAK_HANDLER(n) void n(void) __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(SUPC_Handler);
WEAK_HANDLER(RSTC_Handler);
WEAK_HANDLER(RTC_Handler);
WEAK_HANDLER(RTT_Handler);
WEAK_HANDLER(WDT_Handler);
WEAK_HANDLER(PMC_Handler);
WEAK_HANDLER(EFC_Handler);
WEAK_HANDLER(UART0_Handler);
WEAK_HANDLER(PIOA_Handler);
WEAK_HANDLER(PIOB_Handler);
WEAK_HANDLER(PIOC_Handler);
WEAK_HANDLER(PIOD_Handler);
WEAK_HANDLER(PIOE_Handler);
WEAK_HANDLER(USART0_Handler);
WEAK_HANDLER(USART1_Handler);
WEAK_HANDLER(HSMCI_Handler);
/* Replaced, like TWI1_Handler, by the strong definition in twim.c. */
WEAK_HANDLER(TWI0_Handler);
WEAK_HANDLER(TWI1_Handler);
WEAK_HANDLER(SPI_Handler);
WEAK_HANDLER(DMAC_Handler);
WEAK_HANDLER(TC0_Handler);
WEAK_HANDLER(TC1_Handler);
/* Identifier 23, whereas TC2 in sam4e.h is the base of a register block whose channel 2 is TC8,
   identifier 29. */
WEAK_HANDLER(TC2_Handler);
WEAK_HANDLER(TC3_Handler);
WEAK_HANDLER(TC4_Handler);
WEAK_HANDLER(TC5_Handler);
WEAK_HANDLER(TC6_Handler);
WEAK_HANDLER(TC7_Handler);
/* HrcInit masks this channel's interrupts; the time base only reads its counter. */
WEAK_HANDLER(TC8_Handler);
WEAK_HANDLER(AFEC0_Handler);
WEAK_HANDLER(AFEC1_Handler);
WEAK_HANDLER(DACC_Handler);
WEAK_HANDLER(ACC_Handler);
WEAK_HANDLER(ARM_Handler);
WEAK_HANDLER(UDP_Handler);
WEAK_HANDLER(PWM_Handler);
WEAK_HANDLER(CAN0_Handler);
WEAK_HANDLER(CAN1_Handler);
WEAK_HANDLER(AES_Handler);
WEAK_HANDLER(GMAC_Handler);
WEAK_HANDLER(UART1_Handler);

/* Indexed by peripheral identifier (datasheet, Peripheral Identifiers);
 * the gaps are identifiers without an interrupt. */
__attribute__((section(".vectors"), used)) const CortexVector gVectorTable[16 + SAM4E_IRQ_COUNT] = {
    CORTEX_SYSTEM_VECTORS,
    [16 + 0] = SUPC_Handler,
    [16 + 1] = RSTC_Handler,
    [16 + 2] = RTC_Handler,
    [16 + 3] = RTT_Handler,
    [16 + 4] = WDT_Handler,
    [16 + 5] = PMC_Handler,
    [16 + 6] = EFC_Handler,
    [16 + 7] = UART0_Handler,
    [16 + ID_PIOA] = PIOA_Handler,
    [16 + ID_PIOB] = PIOB_Handler,
    [16 + 11] = PIOC_Handler,
    [16 + 12] = PIOD_Handler,
    [16 + 13] = PIOE_Handler,
    [16 + 14] = USART0_Handler,
    [16 + 15] = USART1_Handler,
    [16 + 16] = HSMCI_Handler,
    [16 + ID_TWI0] = TWI0_Handler,
    [16 + ID_TWI1] = TWI1_Handler,
    [16 + 19] = SPI_Handler,
    [16 + 20] = DMAC_Handler,
    [16 + 21] = TC0_Handler,
    [16 + 22] = TC1_Handler,
    [16 + 23] = TC2_Handler,
    [16 + 24] = TC3_Handler,
    [16 + 25] = TC4_Handler,
    [16 + 26] = TC5_Handler,
    [16 + 27] = TC6_Handler,
    [16 + 28] = TC7_Handler,
    [16 + ID_TC8] = TC8_Handler,
    [16 + 30] = AFEC0_Handler,
    [16 + 31] = AFEC1_Handler,
    [16 + 32] = DACC_Handler,
    [16 + 33] = ACC_Handler,
    [16 + 34] = ARM_Handler,
    [16 + 35] = UDP_Handler,
    [16 + 36] = PWM_Handler,
    [16 + 37] = CAN0_Handler,
    [16 + 38] = CAN1_Handler,
    [16 + 39] = AES_Handler,
    [16 + 44] = GMAC_Handler,
    [16 + 45] = UART1_Handler,
};
