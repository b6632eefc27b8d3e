/*
 * Reads of the I/O image for the application logic.
 */
#include "imageio.h"

#include "platform.h"

bool_t ImgGetDInp(ioaddr_t _sig) {
  flock_t lock = FastLock();
  bool_t v = sGetDInp(_sig);
  FastUnlock(lock);
  return v;
}

aiodata_t ImgGetAInp(ioaddr_t _addr) {
  flock_t lock = FastLock();
  aiodata_t v = sGetAInp(_addr);
  FastUnlock(lock);
  return v;
}

/* Outside an I/O tick the test table holds the forced output values and the
 * image the application's. */
static bool_t GetDOutp(ioaddr_t _sig) {
  if (IODOutpIsTested(_sig)) {
    return (bool_t)((gIO.TestDOutp->Val[_sig >> 3] >> (_sig & 7u)) & 1u);
  }
  if (_sig >= gIO.DOutpMax) {
    return FALSE;
  }
  return (bool_t)((gIO.DOutpVal[_sig >> 3] >> (_sig & 7u)) & 1u);
}

bool_t ImgGetDOutp(ioaddr_t _sig) {
  flock_t lock = FastLock();
  bool_t v = GetDOutp(_sig);
  FastUnlock(lock);
  return v;
}

/* Signals 8k to 8k+7, bit n for signal 8k+n, read under one hold of the lock. */
static uint8_t GetByte(uint8_t _k, bool_t (*_get)(ioaddr_t)) {
  uint8_t v = 0;
  flock_t lock = FastLock();
  for (unsigned n = 0; n < 8u; n++) {
    v = (uint8_t)(v | (_get((ioaddr_t)(_k * 8u + n)) << n));
  }
  FastUnlock(lock);
  return v;
}

uint8_t ImgGetDInpByte(uint8_t _k) { return GetByte(_k, sGetDInp); }

uint8_t ImgGetDOutpByte(uint8_t _k) { return GetByte(_k, GetDOutp); }

aiodata_t ImgGetAOutp(ioaddr_t _addr) {
  flock_t lock = FastLock();
  aiodata_t v = 0;
  if (IOAOutpIsTested(_addr)) {
    v = gIO.TestAOutp->Val[_addr];
  } else if (_addr < gIO.AOutpMax) {
    v = gIO.AOutpVal[_addr];
  }
  FastUnlock(lock);
  return v;
}
