/*
 * iolib test mode: four override tables force chosen inputs and outputs, and
 * IOTick runs the I/O cycle so that the devices see the forced outputs while
 * the application keeps its own.
 */
#include "iolib.h"
#include "iolibint.h"
#include "platform.h"

void IOEnableTestMode(IODIGTEST *_testDInp, IODIGTEST *_testDOutp, IOANLTEST *_testAInp,
                      IOANLTEST *_testAOutp) {
  flock_t lock = FastLock();
  gIO.TestDInp = _testDInp;
  gIO.TestDOutp = _testDOutp;
  gIO.TestAInp = _testAInp;
  gIO.TestAOutp = _testAOutp;
  gIO.TestMode = TRUE;
  FastUnlock(lock);
}

void IODisableTestMode(void) {
  flock_t lock = FastLock();
  gIO.TestMode = FALSE;
  FastUnlock(lock);
}

/* A table without its arrays forces nothing, like a missing one. */
static bool_t DigTableOk(const IODIGTEST *_t) { return _t != NULL && _t->Val != NULL && _t->Mask != NULL; }
static bool_t AnlTableOk(const IOANLTEST *_t) { return _t != NULL && _t->Val != NULL && _t->Enabled != NULL; }

/* ---- Digital ---- */

static void DigStart(IODIGTEST *_t, uint8_t _max, ioaddr_t _addr, bool_t _val) {
  QEL_ASSERT_MSG(_addr < _max, "iolib test signal %u", (unsigned)_addr);
  if (!DigTableOk(_t) || _addr >= _max) {
    return;
  }
  uint8_t bit = (uint8_t)(1u << (_addr & 7));
  /* Val and Mask change together under the lock: IOTick rewrites Val of the
   * output table in the middle of its cycle. */
  flock_t lock = FastLock();
  if (_val) {
    _t->Val[_addr >> 3] |= bit;
  } else {
    _t->Val[_addr >> 3] &= (uint8_t)~bit;
  }
  _t->Mask[_addr >> 3] |= bit;
  FastUnlock(lock);
}

static void DigStop(IODIGTEST *_t, uint8_t _max, ioaddr_t _addr) {
  QEL_ASSERT_MSG(_addr < _max, "iolib test signal %u", (unsigned)_addr);
  if (!DigTableOk(_t) || _addr >= _max) {
    return;
  }
  flock_t lock = FastLock();
  _t->Mask[_addr >> 3] &= (uint8_t) ~(1u << (_addr & 7));
  FastUnlock(lock);
}

static bool_t DigIsTested(const IODIGTEST *_t, uint8_t _max, ioaddr_t _addr) {
  return gIO.TestMode && DigTableOk(_t) && _addr < _max && ((_t->Mask[_addr >> 3] >> (_addr & 7)) & 1u) != 0;
}

void IOTestDInpStart(ioaddr_t _addr, bool_t _val) {
  QEL_ASSERT(gIO.TestDInp != 0);
  DigStart(gIO.TestDInp, gIO.DInpMax, _addr, _val);
}

void IOTestDOutpStart(ioaddr_t _addr, bool_t _val) {
  QEL_ASSERT(gIO.TestDOutp != 0);
  DigStart(gIO.TestDOutp, gIO.DOutpMax, _addr, _val);
}

void IOTestDInpStop(ioaddr_t _addr) {
  QEL_ASSERT(gIO.TestDInp != 0);
  DigStop(gIO.TestDInp, gIO.DInpMax, _addr);
}

void IOTestDOutpStop(ioaddr_t _addr) {
  QEL_ASSERT(gIO.TestDOutp != 0);
  DigStop(gIO.TestDOutp, gIO.DOutpMax, _addr);
}

bool_t IODInpIsTested(ioaddr_t _addr) { return DigIsTested(gIO.TestDInp, gIO.DInpMax, _addr); }
bool_t IODOutpIsTested(ioaddr_t _addr) { return DigIsTested(gIO.TestDOutp, gIO.DOutpMax, _addr); }

/* ---- Analog ---- */

/* Under the lock so that an override never starts or stops between the two
 * swaps of one IOTick cycle, which would leave the test value in the image. */
static void AnlSet(IOANLTEST *_t, uint8_t _max, ioaddr_t _addr, bool_t _start, aiodata_t _val) {
  QEL_ASSERT_MSG(_addr < _max, "iolib test value %u", (unsigned)_addr);
  if (!AnlTableOk(_t) || _addr >= _max) {
    return;
  }
  flock_t lock = FastLock();
  if (_start) {
    _t->Val[_addr] = _val;
  }
  _t->Enabled[_addr] = _start;
  FastUnlock(lock);
}

static bool_t AnlIsTested(const IOANLTEST *_t, uint8_t _max, ioaddr_t _addr) {
  return gIO.TestMode && AnlTableOk(_t) && _addr < _max && _t->Enabled[_addr];
}

void IOTestAInpStart(ioaddr_t _addr, aiodata_t _val) {
  QEL_ASSERT(gIO.TestAInp != 0);
  AnlSet(gIO.TestAInp, gIO.AInpMax, _addr, TRUE, _val);
}

void IOTestAOutpStart(ioaddr_t _addr, aiodata_t _val) {
  QEL_ASSERT(gIO.TestAOutp != 0);
  AnlSet(gIO.TestAOutp, gIO.AOutpMax, _addr, TRUE, _val);
}

void IOTestAInpStop(ioaddr_t _addr) {
  QEL_ASSERT(gIO.TestAInp != 0);
  AnlSet(gIO.TestAInp, gIO.AInpMax, _addr, FALSE, 0);
}

void IOTestAOutpStop(ioaddr_t _addr) {
  QEL_ASSERT(gIO.TestAOutp != 0);
  AnlSet(gIO.TestAOutp, gIO.AOutpMax, _addr, FALSE, 0);
}

bool_t IOAInpIsTested(ioaddr_t _addr) { return AnlIsTested(gIO.TestAInp, gIO.AInpMax, _addr); }
bool_t IOAOutpIsTested(ioaddr_t _addr) { return AnlIsTested(gIO.TestAOutp, gIO.AOutpMax, _addr); }

/* ---- The test-mode cycle ---- */

/* Index range [first, end) of a device's range inside the arrays. */
typedef struct {
  unsigned first;
  unsigned end;
} SPAN;

static SPAN DeviceSpan(IODEVICE *_dev, IO_RANGE_KIND _kind, unsigned _capacity) {
  const IORANGE *range = IODeviceRange(_dev, _kind);
  SPAN span = {range->Base, range->Base + IORangeUnits(_kind, range->Size)};
  if (span.end > _capacity) {
    span.end = _capacity;
  }
  return span;
}

static void SwapWords(aiodata_t *_a, aiodata_t *_b) {
  aiodata_t t = *_a;
  *_a = *_b;
  *_b = t;
}

/* Before the device runs: it is to write the forced outputs, so the image
 * gets them and the test table keeps the application's values meanwhile. */
static void ForceOutputs(IODEVICE *_dev) {
  if (DigTableOk(gIO.TestDOutp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_DOUTP, IO_DIG_BYTES(gIO.DOutpMax));
    for (unsigned k = s.first; k < s.end; k++) {
      uint8_t app = gIO.DOutpVal[k];
      uint8_t mask = gIO.TestDOutp->Mask[k];
      gIO.DOutpVal[k] = (uint8_t)((app & ~mask) | (gIO.TestDOutp->Val[k] & mask));
      gIO.TestDOutp->Val[k] = app;
    }
  }
  if (AnlTableOk(gIO.TestAOutp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_AOUTP, gIO.AOutpMax);
    for (unsigned i = s.first; i < s.end; i++) {
      if (gIO.TestAOutp->Enabled[i]) {
        SwapWords(&gIO.AOutpVal[i], &gIO.TestAOutp->Val[i]);
      }
    }
  }
}

/* After the device has run: forced inputs go into the image, and the
 * application gets its outputs back. */
static void ForceInputsRestoreOutputs(IODEVICE *_dev) {
  if (DigTableOk(gIO.TestDInp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_DINP, IO_DIG_BYTES(gIO.DInpMax));
    for (unsigned k = s.first; k < s.end; k++) {
      uint8_t mask = gIO.TestDInp->Mask[k];
      gIO.DInpVal[k] = (uint8_t)((gIO.DInpVal[k] & ~mask) | (gIO.TestDInp->Val[k] & mask));
    }
  }
  if (DigTableOk(gIO.TestDOutp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_DOUTP, IO_DIG_BYTES(gIO.DOutpMax));
    for (unsigned k = s.first; k < s.end; k++) {
      uint8_t written = gIO.DOutpVal[k];
      gIO.DOutpVal[k] = gIO.TestDOutp->Val[k];
      gIO.TestDOutp->Val[k] = (uint8_t)(written & gIO.TestDOutp->Mask[k]);
    }
  }
  if (AnlTableOk(gIO.TestAInp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_AINP, gIO.AInpMax);
    for (unsigned i = s.first; i < s.end; i++) {
      if (gIO.TestAInp->Enabled[i]) {
        gIO.AInpVal[i] = gIO.TestAInp->Val[i];
      }
    }
  }
  if (AnlTableOk(gIO.TestAOutp)) {
    SPAN s = DeviceSpan(_dev, IO_RANGE_AOUTP, gIO.AOutpMax);
    for (unsigned i = s.first; i < s.end; i++) {
      if (gIO.TestAOutp->Enabled[i]) {
        SwapWords(&gIO.AOutpVal[i], &gIO.TestAOutp->Val[i]);
      }
    }
  }
}

void IOTick(void) {
  flock_t lock = FastLock();
  /* Test mode is read once: switching it in the middle of a cycle would
   * undo a swap that was never made. */
  bool_t test = gIO.TestMode;
  if (!test) {
    FastUnlock(lock);
  }
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    IODEVICE *dev = IO_DEV(node);
    if (test) {
      ForceOutputs(dev);
    }
    if (dev->Device.ReadTick != NULL) {
      dev->Device.ReadTick(dev);
    }
    if (dev->Device.WriteTick != NULL) {
      dev->Device.WriteTick(dev);
    }
    if (test) {
      ForceInputsRestoreOutputs(dev);
    }
  }
  IOAiDiFilterTick();
  if (test) {
    FastUnlock(lock);
  }
}
