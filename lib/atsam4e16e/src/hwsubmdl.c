/*
 * Tick source, timing, watchdog, supply monitor, reset, internal flash and
 * the jump to the boot loader of the ATSAM4E16E.
 */
#include "hwsubmdl.h"

#include <string.h>

#include "hwaccess.h"
#include "hwmodel.h"
#include "platform.h"
#include "sam4e.h"
#include "timetick.h"

/* ---- Tick source ---- */

typedef struct _TICK_STATE {
  uint32_t last; /* TC8 at the last tick */
  uint32_t rest; /* timer steps short of a whole millisecond, carried over */
} TICK_STATE;

typedef struct _HRC_CTX {
  bool_t Active;
  uint32_t StartVal;
} HRC_CTX;

static TICK_STATE gTick;
static HRC_CTX gHrc[HRC_SLOTS];
static FINALIZE_ROUTINE gFinalize;

uint32_t HrcCounter(void) { return HwRead32(TC8 + TC_CV); }

void HrcInit(void) {
  HwWrite32(PMC_WPMR, PMC_WPMR_KEY_OPEN);
  HwWrite32(PMC_PCER0, 1u << ID_TC8);
  HwWrite32(TC2 + TC_WPMR, TC_WPMR_KEY_OPEN);
  HwWrite32(TC8 + TC_CCR, TC_CCR_CLKDIS);
  HwWrite32(TC8 + TC_IDR, TC_IDR_ALL);
  HwWrite32(TC8 + TC_CMR, TC_CMR_TIMER_CLOCK1);
  HwWrite32(TC8 + TC_CCR, TC_CCR_CLKEN | TC_CCR_SWTRG);
}

static void TickStart(uint64_t _counts) {
  /* The time base runs before the first tick can read it. */
  gTick.rest = 0;
  HrcInit();
  gTick.last = HrcCounter();
  if (_counts != 0 && _counts - 1u < (1u << 24)) {
    HwWrite32(SYST_RVR, (uint32_t)(_counts - 1u));
    HwWrite8(SCB_SHPR_SYSTICK, 0);
    HwWrite32(SYST_CVR, 0);
    HwWrite32(SYST_CSR, SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE);
  }
  flock_t lock = FastLock();
  memset(gHrc, 0, sizeof gHrc);
  FastUnlock(lock);
}

void TimeTicksHWInitialize(uint32_t _ms) { TickStart((uint64_t)_ms * HW_SYSTICK_PER_MS); }

/* In 64 bits: a 32-bit product would wrap above 35848 us into a short,
 * wrong period. */
void TimeTicksHWInitializeus(uint32_t _us) { TickStart((uint64_t)_us * HW_SYSTICK_PER_MS / 1000u); }

void TimeTicksHWFinalize(void) {
  HwWrite32(SYST_CSR, HwRead32(SYST_CSR) & ~(SYST_CSR_TICKINT | SYST_CSR_ENABLE));
  HwWrite32(TC8 + TC_CCR, TC_CCR_CLKDIS);
  HwWrite32(PMC_PCDR0, 1u << ID_TC8);
}

void SysTick_Handler(void) {
  _FastLock();
  uint32_t now = HrcCounter();
  /* Whole milliseconds of timer steps; the rest stays in steps, so no
   * rounding is lost from one tick to the next. */
  uint64_t steps = (uint64_t)(uint32_t)(now - gTick.last) + gTick.rest;
  gTick.last = now;
  uint64_t ms = steps / HW_HRC_STEPS_PER_MS;
  if (ms > 0xFFFFu) {
    ms = 0xFFFFu;
  }
  uint64_t rest = steps - ms * HW_HRC_STEPS_PER_MS;
  gTick.rest = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rest;
  gTimeTickCtx.AddTimerCnt = (ticks_t)ms;
  TimeTick();
  ReentUnlock();
}

void HrcStartMeasure(hrccnt_t *_cnt) {
  flock_t lock = FastLock();
  hrccnt_t slot = HRC_NO_SLOT;
  for (hrccnt_t i = 0; i < HRC_SLOTS; i++) {
    if (!gHrc[i].Active) {
      gHrc[i].Active = TRUE;
      gHrc[i].StartVal = HrcCounter();
      slot = i;
      break;
    }
  }
  *_cnt = slot;
  FastUnlock(lock);
}

hrctime_t HrcGetUsMeasure(hrccnt_t *_cnt) {
  hrccnt_t slot = *_cnt;
  if (slot >= HRC_SLOTS) {
    return 0;
  }
  flock_t lock = FastLock();
  uint32_t steps = HrcCounter() - gHrc[slot].StartVal;
  gHrc[slot].Active = FALSE;
  FastUnlock(lock);
  return (hrctime_t)((uint64_t)steps * 1000u / HW_HRC_STEPS_PER_MS);
}

/* ---- Watchdog, supply monitor, reset ---- */

void wdtEnable(uint16_t _period) {
  HwWrite32(WDT_MR, (((uint32_t)_period << 16) & WDT_MR_WDD_MASK) | ((uint32_t)_period & WDT_MR_WDV_MASK) |
                        WDT_MR_WDRSTEN);
}

void wdtDisable(void) { HwWrite32(WDT_MR, WDT_MR_WDDIS); }

void wdtReset(void) { HwWrite32(WDT_CR, WDT_CR_KEY | WDT_CR_WDRSTT); }

static void BrownoutWrite(uint32_t _set, uint32_t _clear) {
  uint32_t mr = HwRead32(SUPC_MR) & ~SUPC_MR_KEY_MASK;
  HwWrite32(SUPC_MR, ((mr & ~_clear) | _set) | SUPC_MR_KEY);
}

bool_t hwBrownoutEnable(void) {
  BrownoutWrite(SUPC_MR_BODRSTEN, SUPC_MR_BODDIS);
  return TRUE;
}

bool_t hwBrownoutDisable(void) {
  BrownoutWrite(SUPC_MR_BODDIS, SUPC_MR_BODRSTEN);
  return TRUE;
}

bool_t hwBrownoutEnabled(void) {
  return (HwRead32(SUPC_MR) & (SUPC_MR_BODRSTEN | SUPC_MR_BODDIS)) == SUPC_MR_BODRSTEN;
}

void hwReset(void) {
  _FastLock();
  HwWrite32(RSTC_CR, RSTC_CR_KEY | RSTC_CR_PROCRST | RSTC_CR_PERRST | RSTC_CR_EXTRST);
  for (;;) {
  }
}

/* ---- Internal flash ---- */

#define IFLASH_END (IFLASH_ADDR + IFLASH_SIZE)
/* Below this page every page is erased by its own write (EWP). */
#define IFLASH_EWP_PAGES 32u

#if QEL_HWSIM
#define RAMFUNC __attribute__((noinline))
#else
/* Runs from RAM: the flash cannot be read while it executes a command. The
 * long call reaches RAM from code in flash. */
#define RAMFUNC __attribute__((section(".ramfunc"), noinline, long_call))
#endif

/* Issues one command, or two when _second is not 0 (the second only when the
 * first succeeded), each after FRDY, and returns the status that ended the
 * last one. A leaf: between a command and its FRDY nothing in flash may
 * run, so it calls nothing and the register accesses are inlined. The
 * caller holds the lock, so no handler in flash runs either. */
RAMFUNC uint32_t EfcRunCommand(uint32_t _first, uint32_t _second) {
  uint32_t fmr = HwRead32(EEFC_FMR);
  HwWrite32(EEFC_FMR, EEFC_FMR_FWS(5));
  uint32_t fsr;
  do {
    fsr = HwRead32(EEFC_FSR);
  } while ((fsr & EEFC_FSR_FRDY) == 0);
  HwWrite32(EEFC_FCR, _first);
  do {
    fsr = HwRead32(EEFC_FSR);
  } while ((fsr & EEFC_FSR_FRDY) == 0);
  if (_second != 0 && (fsr & (EEFC_FSR_FCMDE | EEFC_FSR_FLOCKE | EEFC_FSR_FLERR)) == 0) {
    HwWrite32(EEFC_FCR, _second);
    do {
      fsr = HwRead32(EEFC_FSR);
    } while ((fsr & EEFC_FSR_FRDY) == 0);
  }
  HwWrite32(EEFC_FMR, fmr);
  return fsr;
}

static uint32_t Fcr(uint32_t _cmd, uint32_t _arg) { return EEFC_FCR_FKEY | EEFC_FCR_FARG(_arg) | _cmd; }

static IFLASH_STATUS InternalFlashCommand(uint32_t _cmd, uint32_t _page) {
  uint32_t first = Fcr(_cmd, _page);
  uint32_t second = 0;
  if (_cmd == EFC_FCMD_EWP && _page >= IFLASH_EWP_PAGES) {
    if (_page % IFLASH_GROUP_PAGES == 0) {
      first = Fcr(EFC_FCMD_EPA, _page | EFC_EPA_8PAGES);
      second = Fcr(EFC_FCMD_WP, _page);
    } else {
      first = Fcr(EFC_FCMD_WP, _page);
    }
  } else if (_cmd == EFC_FCMD_EPA) {
    first = Fcr(EFC_FCMD_EPA, _page | EFC_EPA_8PAGES);
  }
  flock_t lock = FastLock();
  uint32_t fsr = EfcRunCommand(first, second);
  FastUnlock(lock);
  if (fsr & EEFC_FSR_FLOCKE) {
    return FLST_LOCKED;
  }
  if (fsr & EEFC_FSR_FCMDE) {
    return FLST_INVALID_ADDR;
  }
  /* A programming error is a failure too, not a success. */
  if (fsr & EEFC_FSR_FLERR) {
    return FLST_ERROR;
  }
  return FLST_OK;
}

/* [_addr, _addr + _size) lies inside the flash, without wrapping. */
static bool_t InFlash(uint32_t _addr, uint32_t _size) {
  return _addr >= IFLASH_ADDR && _addr < IFLASH_END && _size <= IFLASH_END - _addr;
}

static uint32_t PageOf(uint32_t _addr) { return (_addr - IFLASH_ADDR) / IFLASH_PAGE_SIZE; }

static bool_t PageAligned(uint32_t _addr) { return (_addr - IFLASH_ADDR) % IFLASH_PAGE_SIZE == 0; }

/* Fills the controller's page latch: any write inside the flash lands
 * there, at the word's offset within the page. */
static void LatchPage(uint32_t _pageAddr, const uint8_t *_src) {
  for (uint32_t i = 0; i < IFLASH_PAGE_SIZE; i += 4) {
    uint32_t w;
    memcpy(&w, _src + i, 4);
    HwWrite32(_pageAddr + i, w);
  }
}

IFLASH_STATUS InternalFlashWritePage(uint32_t _addr, const void *_buf) {
  if (!InFlash(_addr, IFLASH_PAGE_SIZE) || !PageAligned(_addr)) {
    return FLST_INVALID_ADDR;
  }
  uint32_t page = PageOf(_addr);
  IFLASH_STATUS st = InternalFlashCommand(EFC_FCMD_CLB, page);
  if (st != FLST_OK) {
    return st;
  }
  LatchPage(_addr, (const uint8_t *)_buf);
  return InternalFlashCommand(EFC_FCMD_EWP, page);
}

IFLASH_STATUS InternalFlashVerify(uint32_t _addr, uint32_t _size, const void *_buf) {
  if (!InFlash(_addr, _size)) {
    return FLST_INVALID_ADDR;
  }
  const uint8_t *b = (const uint8_t *)_buf;
  for (uint32_t i = 0; i < _size; i++) {
    if (HwRead8(_addr + i) != b[i]) {
      return FLST_VERIFY_ERROR;
    }
  }
  return FLST_OK;
}

static IFLASH_STATUS LockCommand(uint32_t _cmd, uint32_t _addr) {
  if (!InFlash(_addr, 1) || !PageAligned(_addr)) {
    return FLST_INVALID_ADDR;
  }
  return InternalFlashCommand(_cmd, PageOf(_addr));
}

IFLASH_STATUS InternalFlashLockPage(uint32_t _addr) { return LockCommand(EFC_FCMD_SLB, _addr); }
IFLASH_STATUS InternalFlashUnlockPage(uint32_t _addr) { return LockCommand(EFC_FCMD_CLB, _addr); }
IFLASH_STATUS InternalFlashSetGPNVM(uint8_t _bit) { return InternalFlashCommand(EFC_FCMD_SGPB, _bit); }
IFLASH_STATUS InternalFlashClearGPNVM(uint8_t _bit) { return InternalFlashCommand(EFC_FCMD_CGPB, _bit); }

IFLASH_STATUS InternalFlashWriteData(uint32_t _addr, uint32_t _size, const void *_data) {
  if (!InFlash(_addr, _size)) {
    return FLST_INVALID_ADDR;
  }
  if (_size == 0) {
    return FLST_OK;
  }
  uint32_t group = IFLASH_ADDR + (_addr - IFLASH_ADDR) / IFLASH_GROUP_SIZE * IFLASH_GROUP_SIZE;
  if (_size > group + IFLASH_GROUP_SIZE - _addr) {
    return FLST_INVALID_ADDR;
  }
  uint32_t firstPage = PageOf(group);
  IFLASH_STATUS st = InternalFlashCommand(EFC_FCMD_CLB, firstPage);
  if (st != FLST_OK) {
    return st;
  }
  uint32_t image[IFLASH_GROUP_SIZE / 4];
  for (uint32_t i = 0; i < IFLASH_GROUP_SIZE / 4; i++) {
    image[i] = HwRead32(group + 4 * i);
  }
  memcpy((uint8_t *)image + (_addr - group), _data, _size);
  st = InternalFlashCommand(EFC_FCMD_EPA, firstPage);
  /* A refused command erased nothing: programming over the old contents
   * would only corrupt them. */
  if (st == FLST_LOCKED || st == FLST_INVALID_ADDR) {
    return st;
  }
  /* Every page goes back, also after a failure: whatever the erase took
   * must be restored as far as the flash allows. */
  IFLASH_STATUS result = st;
  for (uint32_t p = 0; p < IFLASH_GROUP_PAGES; p++) {
    LatchPage(group + p * IFLASH_PAGE_SIZE, (const uint8_t *)image + p * IFLASH_PAGE_SIZE);
    st = InternalFlashCommand(EFC_FCMD_WP, firstPage + p);
    if (result == FLST_OK) {
      result = st;
    }
  }
  return result;
}

IFLASH_STATUS InternalFlashErasePage(uint32_t _addr) {
  if (!InFlash(_addr, IFLASH_PAGE_SIZE) || !PageAligned(_addr)) {
    return FLST_INVALID_ADDR;
  }
  uint8_t ff[IFLASH_PAGE_SIZE];
  memset(ff, 0xFF, sizeof ff);
  return InternalFlashWriteData(_addr, IFLASH_PAGE_SIZE, ff);
}

/* Writes one page and checks it. Above page 32 only a group's first page is
 * erased by its write, so an inner page that does not read back as written
 * goes again with its whole group. */
static IFLASH_STATUS ProgramPage(uint32_t _addr, const uint8_t *_src) {
  IFLASH_STATUS st = InternalFlashWritePage(_addr, _src);
  if (st == FLST_OK && InternalFlashVerify(_addr, IFLASH_PAGE_SIZE, _src) != FLST_OK) {
    st = InternalFlashWriteData(_addr, IFLASH_PAGE_SIZE, _src);
  }
  return st;
}

IFLASH_STATUS InternalFlashProgPages(uint32_t _addr, uint32_t _size, const void *_data) {
  if (!InFlash(_addr, _size) || !PageAligned(_addr) || _size % IFLASH_PAGE_SIZE != 0) {
    return FLST_INVALID_ADDR;
  }
  const uint8_t *d = (const uint8_t *)_data;
  for (uint32_t off = 0; off < _size; off += IFLASH_PAGE_SIZE) {
    IFLASH_STATUS st = ProgramPage(_addr + off, d + off);
    if (st != FLST_OK) {
      return st;
    }
  }
  return FLST_OK;
}

IFLASH_STATUS InternalFlashEraseData(uint32_t _addr, uint32_t _size) {
  if (_size % 4 != 0 || _size > IFLASH_PAGE_SIZE || !InFlash(_addr, _size)) {
    return FLST_INVALID_ADDR;
  }
  uint8_t ff[IFLASH_PAGE_SIZE];
  memset(ff, 0xFF, sizeof ff);
  IFLASH_STATUS st = InternalFlashWriteData(_addr, _size, ff);
  if (st != FLST_OK) {
    return st;
  }
  return InternalFlashVerify(_addr, _size, ff);
}

IFLASH_STATUS InternalFlashErase(uint32_t _addr, uint32_t _size) {
  if (!InFlash(_addr, _size) || !PageAligned(_addr)) {
    return FLST_INVALID_ADDR;
  }
  uint8_t ff[IFLASH_PAGE_SIZE];
  memset(ff, 0xFF, sizeof ff);
  for (uint32_t n = 0; n < _size / IFLASH_PAGE_SIZE; n++) {
    IFLASH_STATUS st = ProgramPage(_addr + n * IFLASH_PAGE_SIZE, ff);
    if (st != FLST_OK) {
      return st;
    }
  }
  return FLST_OK;
}

/* ---- Boot loader and start-up ---- */

void RegisterFinalize(FINALIZE_ROUTINE _handler) {
  flock_t lock = FastLock();
  gFinalize = _handler;
  FastUnlock(lock);
}

void GotoBootLoader(void) {
  FINALIZE_ROUTINE fin = gFinalize;
  if (fin != NULL) {
    fin();
  }
  _FastLock();
  uint32_t key = HW_BOOT_KEY;
  /* The result does not matter: the application has been finalised, so a
   * reset is the only way on. Without the key the boot loader starts the
   * application again. */
  (void)InternalFlashWriteData(HW_BOOT_KEY_ADDR, sizeof key, &key);
  hwReset();
}

void HWSubMdlInitialize(void) { HwFaultEnable(); }

void HWSubMdlFinalize(void) {
  HwFaultDisable();
  wdtReset();
}

void ReentEnable(void) {}
