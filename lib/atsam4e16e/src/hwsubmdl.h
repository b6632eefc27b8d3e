/*
 * Chip-specific half of the platform interface on the ATSAM4E16E: the tick
 * source, the high-resolution timer, watchdog, brown-out detector, reset,
 * internal-flash programming and the jump to the boot loader.
 * (HrcStartMeasure, HrcGetUsMeasure, hwReset and the watchdog calls are
 * declared in platform.h.)
 */
#ifndef QEL_HWSUBMDL_H
#define QEL_HWSUBMDL_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Master clock and the counts derived from it. */
#define HW_MCK_HZ 119808000u
#define HW_SYSTICK_PER_MS 119808u
/* TC8 runs on TIMER_CLOCK1 = MCK/2: 59904 steps make one millisecond. */
#define HW_HRC_STEPS_PER_MS 59904u

/* The word the boot loader looks for after a reset, and where. Its value is
 * the boot loader's; a board's build may define its own. */
#ifndef HW_BOOT_KEY
#define HW_BOOT_KEY 0x4C444221u
#endif
#define HW_BOOT_KEY_ADDR 0x00405F00u

/* Number of high-resolution measurement slots; HRC_NO_SLOT marks none. */
#define HRC_SLOTS 4u
#define HRC_NO_SLOT 4u

typedef enum _IFLASH_STATUS {
  FLST_OK = 0,            /* done */
  FLST_ERROR = 1,         /* the controller reported a programming error (FLERR) */
  FLST_UNSUPP_DEVICE = 2, /* not produced here */
  FLST_UNSUPP_FREQ = 3,   /* not produced here */
  FLST_INVALID_ADDR = 4,  /* outside the flash, misaligned, crossing a group, or refused */
  FLST_INVALID_KEY = 5,   /* not produced here */
  FLST_VERIFY_ERROR = 6,  /* read back differs */
  FLST_ACCESS_DENIED = 7, /* not produced here */
  FLST_LOCKED = 8,        /* the region is locked */
  FLST_INVALID_DATA = 9,  /* not produced here */
  FLST_3VDROP = 10,       /* not produced here */
  FLST_CMDFAILED = 11     /* not produced here */
} IFLASH_STATUS;

typedef void (*FINALIZE_ROUTINE)(void);

/* ---- Tick source ---- */

/* Starts TC8 and, when _ms x 119808 - 1 fits SysTick's 24 bits (1 to 140
 * ms), the SysTick exception at the highest priority; otherwise SysTick is
 * left as it was. Clears the measurement slots. */
void TimeTicksHWInitialize(uint32_t _ms);
/* The same with the period in microseconds (up to 140000). */
void TimeTicksHWInitializeus(uint32_t _us);
/* Stops SysTick's interrupt and TC8. */
void TimeTicksHWFinalize(void);
/* Adds the milliseconds TC8 counted since the last tick (the part of a
 * millisecond left over is carried to the next tick) and runs TimeTick. */
void SysTick_Handler(void);

/* Starts TC8 from 0, free-running. */
void HrcInit(void);
/* TC8's counter (59904 steps per millisecond). */
uint32_t HrcCounter(void);

/* ---- Supply monitor ---- */
bool_t hwBrownoutEnable(void);
bool_t hwBrownoutDisable(void);
bool_t hwBrownoutEnabled(void);

/* ---- Internal flash ----
 * Addresses are absolute; anything outside [0x400000, 0x500000), or a size
 * reaching past its end, gives FLST_INVALID_ADDR. */

/* Programs the 512-byte page at _addr (page-aligned). Below page 32 the page
 * is erased with it; above, the first page of each 8-page group erases the
 * group, the group's other pages are only programmed. */
IFLASH_STATUS InternalFlashWritePage(uint32_t _addr, const void *_buf);
/* Compares _size bytes of flash with _buf: FLST_VERIFY_ERROR on a difference. */
IFLASH_STATUS InternalFlashVerify(uint32_t _addr, uint32_t _size, const void *_buf);
IFLASH_STATUS InternalFlashLockPage(uint32_t _addr);
IFLASH_STATUS InternalFlashUnlockPage(uint32_t _addr);
IFLASH_STATUS InternalFlashSetGPNVM(uint8_t _bit);
IFLASH_STATUS InternalFlashClearGPNVM(uint8_t _bit);
/* Writes _size bytes at exactly _addr within one 4 KB group, keeping the
 * group's other bytes: unlock, erase, write back all 8 pages. Data crossing
 * the group's end gives FLST_INVALID_ADDR. Needs 4 KB of stack. */
IFLASH_STATUS InternalFlashWriteData(uint32_t _addr, uint32_t _size, const void *_data);
/* Sets a page-aligned page to 0xFF, keeping the rest of its group. */
IFLASH_STATUS InternalFlashErasePage(uint32_t _addr);
/* Programs whole pages from a page-aligned _addr; _size must be a multiple
 * of 512. A page that does not verify is rewritten through its group. */
IFLASH_STATUS InternalFlashProgPages(uint32_t _addr, uint32_t _size, const void *_data);
/* Sets _size bytes (a multiple of 4, at most 512) to 0xFF and verifies. */
IFLASH_STATUS InternalFlashEraseData(uint32_t _addr, uint32_t _size);
/* Sets _size / 512 pages from a page-aligned _addr to 0xFF. */
IFLASH_STATUS InternalFlashErase(uint32_t _addr, uint32_t _size);

/* ---- Boot loader and start-up ---- */

/* The routine GotoBootLoader runs first (null: none). */
void RegisterFinalize(FINALIZE_ROUTINE _handler);
/* Runs the finalise routine, takes the lock, stores the boot key at
 * 0x405F00 and resets. It resets also when the key could not be stored: the
 * application has been finalised and cannot go on. Does not return. */
void GotoBootLoader(void);
void HWSubMdlInitialize(void);
void HWSubMdlFinalize(void);
void ReentEnable(void);

#ifdef __cplusplus
}
#endif

#endif
