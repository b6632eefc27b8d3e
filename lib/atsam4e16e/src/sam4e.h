/*
 * ATSAM4E16E peripheral registers used by the port, under the datasheet's
 * names. Written for this port; every access goes through hwaccess.h.
 *
 * Where each one is described (ATSAM4E datasheet, by chapter title), for a
 * second reader to check against the datasheet; CI cannot (the simulator
 * shares this header and qemu has no SAM4E):
 *
 * | chapter                         | base        | register        | offset |
 * |---------------------------------|-------------|-----------------|--------|
 * | Peripheral Identifiers          |             | IDs 9,10,17,18,29 |      |
 * | Memories: Embedded Flash        | 0x00400000  | 1024 KB, 512-byte pages, 8 KB lock regions | |
 * | Memories: Internal SRAM         | 0x20000000  | 128 KB          |        |
 * | Reset Controller (RSTC)         | 0x400E1800  | RSTC_CR         | 0x00   |
 * | Supply Controller (SUPC)        | 0x400E1810  | SUPC_MR         | 0x08   |
 * | Watchdog Timer (WDT)            | 0x400E1850  | WDT_CR          | 0x00   |
 * |                                 |             | WDT_MR          | 0x04   |
 * |                                 |             | WDT_SR          | 0x08   |
 * | Enhanced Embedded Flash         | 0x400E0A00  | EEFC_FMR        | 0x00   |
 * | Controller (EEFC)               |             | EEFC_FCR        | 0x04   |
 * |                                 |             | EEFC_FSR        | 0x08   |
 * |                                 |             | EEFC_FRR        | 0x0C   |
 * | Power Management Controller     | 0x400E0400  | PMC_PCER0       | 0x10   |
 * | (PMC)                           |             | PMC_PCDR0       | 0x14   |
 * |                                 |             | PMC_PCSR0       | 0x18   |
 * |                                 |             | PMC_WPMR        | 0xE4   |
 * | Parallel Input/Output           | PIOA        | PIO_PER         | 0x00   |
 * | Controller (PIO)                | 0x400E0E00, | PIO_PDR         | 0x04   |
 * |                                 | PIOB        | PIO_PSR         | 0x08   |
 * |                                 | 0x400E1000  | PIO_OER         | 0x10   |
 * |                                 |             | PIO_ODR         | 0x14   |
 * |                                 |             | PIO_OSR         | 0x18   |
 * |                                 |             | PIO_SODR        | 0x30   |
 * |                                 |             | PIO_CODR        | 0x34   |
 * |                                 |             | PIO_ODSR        | 0x38   |
 * |                                 |             | PIO_PDSR        | 0x3C   |
 * |                                 |             | PIO_MDER        | 0x50   |
 * |                                 |             | PIO_MDDR        | 0x54   |
 * |                                 |             | PIO_MDSR        | 0x58   |
 * |                                 |             | PIO_ABCDSR[0]   | 0x70   |
 * |                                 |             | PIO_ABCDSR[1]   | 0x74   |
 * |                                 |             | PIO_WPMR        | 0xE4   |
 * | Two-wire Interface (TWI)        | TWI0        | TWI_CR          | 0x00   |
 * |                                 | 0x400A8000, | TWI_MMR         | 0x04   |
 * |                                 | TWI1        | TWI_SMR         | 0x08   |
 * |                                 | 0x400AC000  | TWI_IADR        | 0x0C   |
 * |                                 |             | TWI_CWGR        | 0x10   |
 * |                                 |             | TWI_SR          | 0x20   |
 * |                                 |             | TWI_IER         | 0x24   |
 * |                                 |             | TWI_IDR         | 0x28   |
 * |                                 |             | TWI_IMR         | 0x2C   |
 * |                                 |             | TWI_RHR         | 0x30   |
 * |                                 |             | TWI_THR         | 0x34   |
 * |                                 |             | TWI_WPROT_MODE  | 0xE4   |
 * |                                 |             | TWI_WPROT_STATUS| 0xE8   |
 * | Timer Counter (TC), block TC2,  | 0x40098000  | channel 2 = TC8 | 0x80   |
 * | channel registers at 0x40 each  |             | TC_CCR          | +0x00  |
 * |                                 |             | TC_CMR          | +0x04  |
 * |                                 |             | TC_CV           | +0x10  |
 * |                                 |             | TC_IDR          | +0x28  |
 * |                                 |             | TC_WPMR (block) | 0xE4   |
 */
#ifndef QEL_SAM4E_H
#define QEL_SAM4E_H

#include <stdint.h>

/* ---- Peripheral identifiers (PMC clock bits and NVIC lines) ---- */
#define ID_PIOA 9u
#define ID_PIOB 10u
#define ID_TWI0 17u
#define ID_TWI1 18u
#define ID_TC8 29u
#define SAM4E_IRQ_COUNT 47u

/* ---- Memories ---- */
#define IFLASH_ADDR 0x00400000u
#define IFLASH_SIZE 0x00100000u
#define IFLASH_PAGE_SIZE 512u
#define IFLASH_PAGES (IFLASH_SIZE / IFLASH_PAGE_SIZE)
/* Pages erased together by EPA with the 8-page argument. */
#define IFLASH_GROUP_PAGES 8u
#define IFLASH_GROUP_SIZE (IFLASH_GROUP_PAGES * IFLASH_PAGE_SIZE)
/* Pages of one lock region (8 KB). */
#define IFLASH_LOCK_REGION_PAGES 16u
#define IRAM_ADDR 0x20000000u
#define IRAM_SIZE 0x00020000u

/* ---- Reset controller ---- */
#define RSTC_CR 0x400E1800u
#define RSTC_CR_PROCRST (1u << 0)
#define RSTC_CR_PERRST (1u << 2)
#define RSTC_CR_EXTRST (1u << 3)
#define RSTC_CR_KEY (0xA5u << 24)

/* ---- Supply controller ---- */
#define SUPC_MR 0x400E1818u
#define SUPC_MR_BODRSTEN (1u << 12)
#define SUPC_MR_BODDIS (1u << 13)
#define SUPC_MR_KEY_MASK (0xFFu << 24)
#define SUPC_MR_KEY (0xA5u << 24)

/* ---- Watchdog ---- */
#define WDT_CR 0x400E1850u
#define WDT_MR 0x400E1854u
#define WDT_SR 0x400E1858u
#define WDT_CR_WDRSTT (1u << 0)
#define WDT_CR_KEY (0xA5u << 24)
#define WDT_MR_WDV_MASK 0x00000FFFu
#define WDT_MR_WDRSTEN (1u << 13)
#define WDT_MR_WDDIS (1u << 15)
#define WDT_MR_WDD_MASK 0x0FFF0000u

/* ---- Enhanced embedded flash controller ---- */
#define EEFC_FMR 0x400E0A00u
#define EEFC_FCR 0x400E0A04u
#define EEFC_FSR 0x400E0A08u
#define EEFC_FRR 0x400E0A0Cu
#define EEFC_FMR_FWS(n) ((uint32_t)(n) << 8)
#define EEFC_FCR_FKEY (0x5Au << 24)
#define EEFC_FCR_FARG(a) (((uint32_t)(a) & 0xFFFFu) << 8)
#define EEFC_FSR_FRDY (1u << 0)
#define EEFC_FSR_FCMDE (1u << 1)
#define EEFC_FSR_FLOCKE (1u << 2)
#define EEFC_FSR_FLERR (1u << 3)
#define EFC_FCMD_WP 0x01u
#define EFC_FCMD_EWP 0x03u
#define EFC_FCMD_EPA 0x07u
#define EFC_FCMD_SLB 0x08u
#define EFC_FCMD_CLB 0x09u
#define EFC_FCMD_SGPB 0x0Bu
#define EFC_FCMD_CGPB 0x0Cu
/* EPA argument bits 1:0 = 1: erase 8 pages. */
#define EFC_EPA_8PAGES 1u

/* ---- Power management controller ---- */
#define PMC_PCER0 0x400E0410u
#define PMC_PCDR0 0x400E0414u
#define PMC_PCSR0 0x400E0418u
#define PMC_WPMR 0x400E04E4u
#define PMC_WPMR_KEY_OPEN 0x504D4300u

/* ---- Parallel I/O (offsets from the controller's base) ---- */
#define PIOA 0x400E0E00u
#define PIOB 0x400E1000u
#define PIO_PER 0x00u
#define PIO_PDR 0x04u
#define PIO_PSR 0x08u
#define PIO_OER 0x10u
#define PIO_ODR 0x14u
#define PIO_OSR 0x18u
#define PIO_SODR 0x30u
#define PIO_CODR 0x34u
#define PIO_ODSR 0x38u
#define PIO_PDSR 0x3Cu
#define PIO_MDER 0x50u
#define PIO_MDDR 0x54u
#define PIO_MDSR 0x58u
#define PIO_ABCDSR0 0x70u
#define PIO_ABCDSR1 0x74u
#define PIO_WPMR 0xE4u
#define PIO_WPMR_KEY_OPEN 0x50494F00u

/* ---- Two-wire interface (offsets from the controller's base) ---- */
#define TWI0 0x400A8000u
#define TWI1 0x400AC000u
#define TWI_CR 0x00u
#define TWI_MMR 0x04u
#define TWI_SMR 0x08u
#define TWI_IADR 0x0Cu
#define TWI_CWGR 0x10u
#define TWI_SR 0x20u
#define TWI_IER 0x24u
#define TWI_IDR 0x28u
#define TWI_IMR 0x2Cu
#define TWI_RHR 0x30u
#define TWI_THR 0x34u
#define TWI_WPROT_MODE 0xE4u
#define TWI_WPROT_STATUS 0xE8u
#define TWI_WPROT_KEY_OPEN 0x54574900u
#define TWI_CR_START (1u << 0)
#define TWI_CR_STOP (1u << 1)
#define TWI_CR_MSEN (1u << 2)
#define TWI_CR_MSDIS (1u << 3)
#define TWI_CR_SVEN (1u << 4)
#define TWI_CR_SVDIS (1u << 5)
#define TWI_CR_SWRST (1u << 7)
#define TWI_MMR_IADRSZ(n) ((uint32_t)(n) << 8)
#define TWI_MMR_MREAD (1u << 12)
#define TWI_MMR_DADR(a) (((uint32_t)(a) & 0x7Fu) << 16)
#define TWI_CWGR_CLDIV(n) ((uint32_t)(n) & 0xFFu)
#define TWI_CWGR_CHDIV(n) (((uint32_t)(n) & 0xFFu) << 8)
#define TWI_CWGR_CKDIV(n) (((uint32_t)(n) & 0x7u) << 16)
#define TWI_SR_TXCOMP (1u << 0)
#define TWI_SR_RXRDY (1u << 1)
#define TWI_SR_TXRDY (1u << 2)
#define TWI_SR_NACK (1u << 8)
/* Every interrupt source of the controller. */
#define TWI_IDR_ALL 0xFF77u

/* ---- Timer counter: TC2 block, channel 2 is TC8 ---- */
#define TC2 0x40098000u
#define TC8 (TC2 + 0x80u)
#define TC_CCR 0x00u
#define TC_CMR 0x04u
#define TC_CV 0x10u
#define TC_IDR 0x28u
#define TC_WPMR 0xE4u /* of the block, not the channel */
#define TC_WPMR_KEY_OPEN 0x54494D00u
#define TC_CCR_CLKEN (1u << 0)
#define TC_CCR_CLKDIS (1u << 1)
#define TC_CCR_SWTRG (1u << 2)
#define TC_CMR_TIMER_CLOCK1 0u
#define TC_IDR_ALL 0x3FFu

#endif
