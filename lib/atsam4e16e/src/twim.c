/*
 * TWI master: queued channels served from the controller's interrupt.
 */
#include "twim.h"

#include <stdbool.h>
#include <string.h>

#include "hwaccess.h"
#include "hwmodel.h"
#include "hwsubmdl.h"
#include "platform.h"
#include "sam4e.h"

typedef struct _TWI_HW {
  uint32_t base;     /* TWIx */
  uint32_t pio;      /* PIO controller of its pins */
  uint32_t pins;     /* TWD | TWCK */
  uint32_t twck;     /* the clock pin */
  uint32_t twd;      /* the data pin */
  unsigned id;       /* peripheral identifier = NVIC line */
  unsigned pioId;    /* the PIO's peripheral identifier */
  THREAD_ID tid;     /* context of its handler */
} TWI_HW;

static const TWI_HW kTwi[2] = {
    {TWI0, PIOA, (1u << 3) | (1u << 4), 1u << 4, 1u << 3, ID_TWI0, ID_PIOA, TID_TWI_0_IRQ},
    {TWI1, PIOB, (1u << 4) | (1u << 5), 1u << 5, 1u << 4, ID_TWI1, ID_PIOB, TID_TWI_1_IRQ},
};

/* Descriptor last bound to each controller, for the handlers. */
static TWIDESC *lTwi0;
static TWIDESC *lTwi1;

/* Bounds of the waits: a byte and its STOP take 25 us at 400 kHz. */
#define TWI_TXCOMP_WAIT_STEPS HW_HRC_STEPS_PER_MS
#define TWI_RESET_WAIT_STEPS (10u * HW_HRC_STEPS_PER_MS)
#define TWI_PRIORITY 0x70u
/* One pause of the bus release. */
#define TWI_PAUSE_COUNT 100

/* Waits until the predicate holds or _steps of TC8 have passed. The loop
 * count bounds the wait as well when TC8 is not running: each round takes
 * more than 4 steps (8 processor clocks). */
static bool_t WaitSteps(bool_t (*_done)(const void *), const void *_arg, uint32_t _steps) {
  uint32_t start = HrcCounter();
  for (uint32_t n = 0; n <= _steps / 4u; n++) {
    if (_done(_arg)) {
      return TRUE;
    }
    if (HrcCounter() - start >= _steps) {
      break;
    }
  }
  return _done(_arg);
}

typedef struct _SR_WAIT {
  uint32_t base;
  uint32_t mask;
} SR_WAIT;

static bool_t SrHas(const void *_arg) {
  const SR_WAIT *w = (const SR_WAIT *)_arg;
  return (HwRead32(w->base + TWI_SR) & w->mask) != 0;
}

static bool_t WaitSr(uint32_t _base, uint32_t _mask, uint32_t _steps) {
  SR_WAIT w = {_base, _mask};
  return WaitSteps(SrHas, &w, _steps);
}

static void Pause(void) {
  for (volatile int i = 0; i < TWI_PAUSE_COUNT; i++) {
  }
}

/* CKDIV is the first whose lowest reachable frequency is below the wanted
 * one. The dividers then keep the bus at or under _hz and the low period at
 * least at the bus mode's minimum (1.3 us in fast mode, 4.7 us below). One
 * half-period is (CxDIV x 2^CKDIV + 4) master clocks. */
static bool_t GetTwiSpeedConfig(uint32_t _hz, uint32_t *_cwgr) {
  static const uint32_t LOW_LIMIT[8] = {926641, 466926, 234375, 117417, 58766, 29398, 14704, 7355};
  if (_hz == 0 || _hz > TWI_SPEED_HZ) {
    return FALSE;
  }
  uint32_t ckdiv = 0;
  while (ckdiv < 8 && LOW_LIMIT[ckdiv] >= _hz) {
    ckdiv++;
  }
  if (ckdiv == 8) {
    return FALSE;
  }
  uint32_t scale = 1u << ckdiv;
  uint64_t sumNum = (uint64_t)HW_MCK_HZ - 8u * (uint64_t)_hz;
  uint64_t sumDen = (uint64_t)scale * _hz;
  uint32_t sum = (uint32_t)((sumNum + sumDen - 1u) / sumDen);
  uint32_t lowNs = _hz > 100000u ? 1300u : 4700u;
  uint32_t lowClocks = (uint32_t)(((uint64_t)HW_MCK_HZ * lowNs + 999999999u) / 1000000000u);
  uint32_t cldiv = lowClocks > 4u ? (lowClocks - 4u + scale - 1u) / scale : 1u;
  if (cldiv >= sum || cldiv > 255u || sum - cldiv > 255u) {
    return FALSE;
  }
  *_cwgr = TWI_CWGR_CKDIV(ckdiv) | TWI_CWGR_CHDIV(sum - cldiv) | TWI_CWGR_CLDIV(cldiv);
  return TRUE;
}

/* Clocks a slave that holds the data line out of a half-finished transfer:
 * ten clock pulses, each followed by a STOP. */
static bool_t twiReleaseBus(const TWI_HW *_hw) {
  flock_t lock = FastLock();
  bool_t wasEnabled = NvicIsEnabled(_hw->id) != 0;
  NvicDisable(_hw->id);
  FastUnlock(lock);

  HwWrite32(_hw->base + TWI_CR, TWI_CR_MSDIS);
  HwWrite32(_hw->pio + PIO_PER, _hw->pins);
  HwWrite32(_hw->pio + PIO_ODR, _hw->pins);
  HwWrite32(_hw->pio + PIO_MDDR, _hw->pins);
  HwWrite32(_hw->pio + PIO_SODR, _hw->twck);
  HwWrite32(_hw->pio + PIO_CODR, _hw->twd);
  HwWrite32(_hw->pio + PIO_OER, _hw->twck);
  for (int i = 0; i < 10; i++) {
    HwWrite32(_hw->pio + PIO_CODR, _hw->twck);
    Pause();
    HwWrite32(_hw->pio + PIO_OER, _hw->twd);
    Pause();
    HwWrite32(_hw->pio + PIO_SODR, _hw->twck);
    Pause();
    HwWrite32(_hw->pio + PIO_ODR, _hw->twd);
    Pause();
  }
  HwWrite32(_hw->pio + PIO_ODR, _hw->twck);
  HwWrite32(_hw->pio + PIO_PDR, _hw->pins);
  bool_t ok = WaitSr(_hw->base, TWI_SR_TXCOMP, TWI_TXCOMP_WAIT_STEPS);
  HwWrite32(_hw->base + TWI_CR, TWI_CR_MSEN | TWI_CR_SVDIS);
  if (wasEnabled) {
    NvicEnable(_hw->id);
  }
  return ok;
}

static bool_t HWInitialize(uint8_t _number) {
  const TWI_HW *hw = &kTwi[_number];
  NvicDisable(hw->id);
  HwWrite32(hw->base + TWI_CR, TWI_CR_SWRST | TWI_CR_MSDIS);
  HwWrite32(hw->base + TWI_IDR, TWI_IDR_ALL);
  HwWrite32(hw->pio + PIO_WPMR, PIO_WPMR_KEY_OPEN);
  HwWrite32(hw->pio + PIO_PDR, hw->pins);
  HwWrite32(hw->pio + PIO_ABCDSR0, HwRead32(hw->pio + PIO_ABCDSR0) & ~hw->pins);
  HwWrite32(hw->pio + PIO_ABCDSR1, HwRead32(hw->pio + PIO_ABCDSR1) & ~hw->pins);
  uint32_t cwgr;
  if (!GetTwiSpeedConfig(TWI_SPEED_HZ, &cwgr)) {
    return FALSE;
  }
  HwWrite32(hw->base + TWI_WPROT_MODE, TWI_WPROT_KEY_OPEN);
  if (HwRead32(hw->base + TWI_WPROT_STATUS) & 1u) {
    return FALSE;
  }
  HwWrite32(hw->base + TWI_CWGR, cwgr);
  if (!WaitSr(hw->base, TWI_SR_TXCOMP, TWI_TXCOMP_WAIT_STEPS)) {
    return FALSE;
  }
  HwWrite32(hw->base + TWI_CR, TWI_CR_MSEN | TWI_CR_SVDIS);
  if (!twiReleaseBus(hw)) {
    return FALSE;
  }
  NvicSetPriority(hw->id, TWI_PRIORITY);
  NvicClearPending(hw->id);
  NvicEnable(hw->id);
  return TRUE;
}

static bool_t ValidNumber(const TWIDESC *_twi) { return _twi->Number <= 1; }

bool_t TwiInitialize(TWIDESC *_twi, uint8_t _number) {
  memset(_twi, 0, sizeof *_twi);
  if (_number > 1) {
    _twi->Number = _number;
    return FALSE;
  }
  const TWI_HW *hw = &kTwi[_number];
  if (_number == 0) {
    lTwi0 = _twi;
  } else {
    lTwi1 = _twi;
  }
  _twi->Number = _number;
  HwWrite32(PMC_PCER0, (1u << hw->pioId) | (1u << hw->id));
  if (!HWInitialize(_number)) {
    HwWrite32(PMC_PCDR0, 1u << hw->id);
    return FALSE;
  }
  _twi->TwiTransact = TwiTransact;
  _twi->TwiTransactEx = TwiTransactEx;
  _twi->TwiReset = TwiReset;
  _twi->TwiReady = TwiReady;
  _twi->TwiStatus = TwiStatus;
  _twi->TwiUserBytes = TwiUserBytes;
  _twi->flRunning = TRUE;
  return TRUE;
}

void TwiFinalize(TWIDESC *_twi) {
  if (!ValidNumber(_twi)) {
    return;
  }
  const TWI_HW *hw = &kTwi[_twi->Number];
  NvicDisable(hw->id);
  HwWrite32(hw->base + TWI_CR, TWI_CR_STOP);
  /* One millisecond for the STOP, counted on TC8: the tick counter does not
   * move while the tasks, which run inside SysTick, wait. */
  (void)WaitSr(hw->base, TWI_SR_TXRDY | TWI_SR_NACK, HW_HRC_STEPS_PER_MS);
  HwWrite32(hw->base + TWI_CR, TWI_CR_MSDIS);
  HwWrite32(hw->base + TWI_CR, TWI_CR_SWRST);
  HwWrite32(PMC_PCDR0, 1u << hw->id);
  _twi->flRunning = FALSE;
}

void TwiTransactEx(TWIDESC *_twi, uint8_t _channel, uint8_t _slave, const uint8_t *_txA, twisize_t _txSizeA,
                   const uint8_t *_txB, twisize_t _txSizeB, uint8_t *_rx, twisize_t _rxSize, bool_t _compare,
                   twiCallback_t _callback, void *_userData) {
  if (!ValidNumber(_twi)) {
    return;
  }
  if (!(_channel < TWI_MAX_CHANNELS)) {
    AssertFunc("_channel < TWI_MAX_CHANNELS", __FILE__, __LINE__);
    return;
  }
  if (_txSizeA == 0 && _txSizeB == 0 && _rxSize == 0) {
    return;
  }
  TWICHANNEL *c = &_twi->Channels[_channel];
  c->Slave = _slave;
  c->TxDataA = _txA;
  c->TxSizeA = _txSizeA;
  c->TxDataB = _txB;
  c->TxSizeB = _txSizeB;
  c->RxData = _rx;
  c->RxSize = _rxSize;
  c->Compare = _compare ? TWICMP_ENABLED : TWICMP_DISABLED;
  c->Callback = _callback;
  c->UserData = _userData;
  c->RWFlag = _rxSize != 0 ? 1u : 0u;

  flock_t lock = FastLock();
  c->Status = TWI_ST_QUEUED;
  if (!_twi->Busy) {
    _twi->Busy = TRUE;
    _twi->Channel = _channel;
    /* TXCOMP is set on an idle controller: the handler runs at once and
     * starts the next queued channel. */
    HwWrite32(kTwi[_twi->Number].base + TWI_IER, TWI_SR_TXCOMP);
  }
  FastUnlock(lock);
}

void TwiTransact(TWIDESC *_twi, uint8_t _channel, uint8_t _slave, const uint8_t *_tx, twisize_t _txSize,
                 uint8_t *_rx, twisize_t _rxSize, twiCallback_t _callback, void *_userData) {
  TwiTransactEx(_twi, _channel, _slave, _tx, _txSize, NULL, 0, _rx, _rxSize, FALSE, _callback, _userData);
}

bool_t TwiReady(TWIDESC *_twi, uint8_t _channel) {
  if (_channel >= TWI_MAX_CHANNELS) {
    return FALSE;
  }
  uint8_t st = _twi->Channels[_channel].Status;
  return st != TWI_ST_RUNNING && st != TWI_ST_QUEUED;
}

uint8_t TwiStatus(TWIDESC *_twi, uint8_t _channel) {
  return _channel < TWI_MAX_CHANNELS ? _twi->Channels[_channel].Status : TWI_ST_INVALID;
}

TWIUSERBYTES *TwiUserBytes(TWIDESC *_twi, uint8_t _channel) {
  return _channel < TWI_MAX_CHANNELS ? &_twi->Channels[_channel].User : NULL;
}

static void ClearSizes(TWICHANNEL *_c) {
  _c->TxSizeA = 0;
  _c->TxSizeB = 0;
  _c->RxSize = 0;
}

static void Finish(TWICHANNEL *_c, uint8_t _status) {
  _c->Status = _status;
  if (_c->Callback != NULL) {
    _c->Callback(_status, _c->UserData);
  }
}

/* Starts the channel's transfer; false when its shape is rejected. */
static bool_t StartChannel(const TWI_HW *_hw, TWICHANNEL *_c) {
  if (_c->TxSizeA > 3) {
    return FALSE;
  }
  uint32_t iadr = 0;
  for (twisize_t i = 0; i < _c->TxSizeA; i++) {
    iadr = (iadr << 8) | _c->TxDataA[i];
  }
  uint32_t mmr = TWI_MMR_DADR(_c->Slave) | TWI_MMR_IADRSZ(_c->TxSizeA);
  if (_c->TxSizeB == 0) {
    if (_c->RxSize == 0) {
      return FALSE;
    }
    _c->Status = TWI_ST_RUNNING;
    HwWrite32(_hw->base + TWI_MMR, mmr | TWI_MMR_MREAD);
    HwWrite32(_hw->base + TWI_IADR, iadr);
    HwWrite32(_hw->base + TWI_CR, _c->RxSize == 1 ? TWI_CR_START | TWI_CR_STOP : TWI_CR_START);
    HwWrite32(_hw->base + TWI_IER, TWI_SR_RXRDY | TWI_SR_NACK);
  } else {
    if (_c->RxSize != 0) {
      return FALSE;
    }
    _c->Status = TWI_ST_RUNNING;
    HwWrite32(_hw->base + TWI_MMR, mmr);
    HwWrite32(_hw->base + TWI_IADR, iadr);
    HwWrite32(_hw->base + TWI_IER, TWI_SR_TXRDY | TWI_SR_NACK);
    _c->TxSizeB--;
    HwWrite32(_hw->base + TWI_THR, *_c->TxDataB++);
  }
  return TRUE;
}

static void TwiNextTransact(TWIDESC *_twi) {
  const TWI_HW *hw = &kTwi[_twi->Number];
  flock_t lock = FastLock();
  uint8_t ch = _twi->Channel;
  uint8_t left = TWI_MAX_CHANNELS;
  while (left > 0) {
    TWICHANNEL *c = &_twi->Channels[ch];
    if (c->Status != TWI_ST_QUEUED) {
      ch = (uint8_t)((ch + 1u) % TWI_MAX_CHANNELS);
      left--;
      continue;
    }
    _twi->Channel = ch;
    if (StartChannel(hw, c)) {
      FastUnlock(lock);
      return;
    }
    ClearSizes(c);
    Finish(c, TWI_ST_INVALID);
    /* The callback may have queued a new transfer, on this channel too, and
     * while the controller is busy nothing else starts it: a new round from
     * this channel, as after any other callback. */
    left = TWI_MAX_CHANNELS;
  }
  HwWrite32(hw->base + TWI_IDR, TWI_SR_TXCOMP | TWI_SR_RXRDY | TWI_SR_TXRDY | TWI_SR_NACK);
  _twi->Busy = FALSE;
  FastUnlock(lock);
}

/* One received byte: stored, compared, or dropped after a difference. */
static void TakeByte(TWICHANNEL *_c, uint8_t _byte) {
  if (_c->Compare == TWICMP_ENABLED) {
    if (*_c->RxData != _byte) {
      /* Stop after the next byte: a read cannot end sooner. */
      _c->Compare = TWICMP_FAILED;
      _c->RxSize = 2;
    }
  } else if (_c->Compare == TWICMP_DISABLED) {
    *_c->RxData = _byte;
  }
  _c->RxData++;
}

static void TwiIrq(uint8_t _number, TWIDESC *_twi) {
  const TWI_HW *hw = &kTwi[_number];
  NvicDisable(hw->id);
  ThreadEntryNoLock(hw->tid);
  if (_twi != NULL) {
    TWICHANNEL *c = &_twi->Channels[_twi->Channel];
    uint32_t sr = HwRead32(hw->base + TWI_SR);
    if (sr & TWI_SR_NACK) {
      ClearSizes(c);
      Finish(c, TWI_ST_NACK);
      TwiNextTransact(_twi);
    } else if (sr & TWI_SR_TXCOMP) {
      if (c->Status == TWI_ST_RUNNING) {
        if (c->RWFlag && c->RxSize == 1) {
          TakeByte(c, (uint8_t)HwRead32(hw->base + TWI_RHR));
          c->RxSize = 0;
        }
        uint8_t st = TWI_ST_OK;
        if (c->TxSizeB != 0 || c->RxSize != 0) {
          ClearSizes(c);
          st = TWI_ST_SHORT;
        } else if (c->Compare == TWICMP_FAILED) {
          st = TWI_ST_CMPFAIL;
        }
        Finish(c, st);
      }
      TwiNextTransact(_twi);
    } else if ((sr & TWI_SR_RXRDY) && c->RWFlag) {
      uint8_t b = (uint8_t)HwRead32(hw->base + TWI_RHR);
      if (c->RxSize == 0) {
        HwWrite32(hw->base + TWI_IDR, TWI_SR_RXRDY);
      } else {
        TakeByte(c, b);
        c->RxSize--;
        if (c->RxSize == 1) {
          HwWrite32(hw->base + TWI_CR, TWI_CR_STOP);
        } else if (c->RxSize == 0) {
          HwWrite32(hw->base + TWI_IDR, TWI_SR_RXRDY);
        }
      }
    } else if ((sr & TWI_SR_TXRDY) && !c->RWFlag) {
      if (c->TxSizeB != 0) {
        c->TxSizeB--;
        HwWrite32(hw->base + TWI_THR, *c->TxDataB++);
      } else {
        HwWrite32(hw->base + TWI_IDR, TWI_SR_TXRDY);
        HwWrite32(hw->base + TWI_CR, TWI_CR_STOP);
      }
    }
  }
  ThreadExit(hw->tid);
  NvicEnable(hw->id);
}

void TWI0_Handler(void) { TwiIrq(0, lTwi0); }
void TWI1_Handler(void) { TwiIrq(1, lTwi1); }

typedef struct _BUSY_WAIT {
  TWIDESC *twi;
} BUSY_WAIT;

/* Claims the controller when it is idle; the claim keeps new transfers from
 * starting while it is set up again. */
static bool_t ClaimIdle(const void *_arg) {
  TWIDESC *twi = ((const BUSY_WAIT *)_arg)->twi;
  flock_t lock = FastLock();
  bool_t wasBusy = twi->Busy;
  twi->Busy = TRUE;
  FastUnlock(lock);
  return !wasBusy;
}

void TwiReset(TWIDESC *_twi) {
  if (!ValidNumber(_twi)) {
    return;
  }
  /* Counted on TC8, not the tick counter: the tasks that call this run inside
   * SysTick, so the tick counter stands still while they wait. */
  BUSY_WAIT w = {_twi};
  (void)WaitSteps(ClaimIdle, &w, TWI_RESET_WAIT_STEPS);
  flock_t lock = FastLock();
  (void)HWInitialize(_twi->Number);
  _twi->Busy = FALSE;
  FastUnlock(lock);
}
