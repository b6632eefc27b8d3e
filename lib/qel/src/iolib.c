/*
 * iolib: the I/O image, device registration, the read and write ticks and the
 * application's access functions.
 */
#include "iolib.h"
#include "iolibint.h"

#include <string.h>

#include "platform.h"

/* The single state record that registration, ticks and access functions all work on. It holds only
   pointers to the application's arrays, so those must stay valid for as long as the module is in
   use. */
IOLIB_CTX gIO;

void IOInitialize(uint8_t *_dInpVal, uint8_t *_dInpX, DFILTER_CTX **_dInpFilter, uint8_t *_dOutpVal,
                  uint8_t *_dOutpX, aiodata_t *_aInpVal, AFILTER_CTX **_aInpFilter, aiodata_t *_aOutpVal,
                  uint8_t _dInpMax, uint8_t _dOutpMax, uint8_t _aInpMax, uint8_t _aOutpMax) {
  /* Also empties the device list and drops the test tables, so devices must be registered and test
     mode set up after this call. */
  memset(&gIO, 0, sizeof gIO);
  gIO.DInpVal = _dInpVal;
  gIO.DInpX = _dInpX;
  gIO.DInpFilter = _dInpFilter;
  gIO.DOutpVal = _dOutpVal;
  gIO.DOutpX = _dOutpX;
  gIO.AInpVal = _aInpVal;
  gIO.AInpFilter = _aInpFilter;
  gIO.AOutpVal = _aOutpVal;
  /* Without its value array a kind has no room at all: every access to it is
   * then out of range instead of a write through NULL. */
  gIO.DInpMax = _dInpVal != NULL ? _dInpMax : 0;
  gIO.DOutpMax = _dOutpVal != NULL ? _dOutpMax : 0;
  gIO.AInpMax = _aInpVal != NULL ? _aInpMax : 0;
  gIO.AOutpMax = _aOutpVal != NULL ? _aOutpMax : 0;
  gIO.flRunning = TRUE;
}

void IOFinalize(void) {
  /* The devices are disabled but stay linked, and the array pointers are kept, so reads of the
     image still work afterwards. */
  IODisable();
  gIO.flRunning = FALSE;
#if QEL_CORTEX_M4
  /* A filter with flRunning cleared is skipped by the filter tick, and its next raw value counts
     as a first one: it is taken over at once instead of being debounced or averaged against old
     data. */
  for (unsigned i = 0; gIO.DInpFilter != NULL && i < gIO.DInpMax; i++) {
    if (gIO.DInpFilter[i] != NULL) {
      gIO.DInpFilter[i]->flRunning = FALSE;
    }
  }
  for (unsigned i = 0; gIO.AInpFilter != NULL && i < gIO.AInpMax; i++) {
    if (gIO.AInpFilter[i] != NULL) {
      gIO.AInpFilter[i]->flRunning = FALSE;
    }
  }
#endif
}

/* ---- Registration ---- */

static bool_t RangesOverlap(unsigned _base1, unsigned _units1, unsigned _base2, unsigned _units2) {
  if (_units1 == 0 || _units2 == 0) {
    return FALSE;
  }
  return _base1 < _base2 + _units2 && _base2 < _base1 + _units1;
}

/* The range [base, base + size) must lie inside the application's arrays. */
static bool_t RangeFits(IO_RANGE_KIND _kind, unsigned _base, uint8_t _size) {
  if (_size == 0) {
    return TRUE;
  }
  switch (_kind) {
    case IO_RANGE_DINP:
      /* Digital bases are byte addresses here while size and capacity count signals. Base 2 with 8
         signals needs 2 * 8 + 8 = 24, so a capacity of 20 refuses it. */
      return _base * 8u + _size <= gIO.DInpMax;
    case IO_RANGE_DOUTP:
      return _base * 8u + _size <= gIO.DOutpMax;
    case IO_RANGE_AINP:
      return _base + _size <= gIO.AInpMax;
    default:
      return _base + _size <= gIO.AOutpMax;
  }
}

/* Linking a device a second time would overwrite its own link and close the list into a ring, and
   every walk over it could run forever. */
static bool_t IsRegistered(const IODEVICE *_dev) {
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    if (IO_DEV(node) == _dev) {
      return TRUE;
    }
  }
  return FALSE;
}

/* The counts are 8 bits wide and saturate instead of wrapping: 200 + 100 gives 255, not 44. */
static uint8_t AddCount(uint8_t _count, uint8_t _size) {
  unsigned sum = (unsigned)_count + _size;
  return sum > UINT8_MAX ? UINT8_MAX : (uint8_t)sum;
}

bool_t IORegisterDevice(IODEVICE *_dev, ioaddr_t _dInpBase, ioaddr_t _dOutpBase, ioaddr_t _aInpBase,
                        ioaddr_t _aOutpBase) {
  if (_dev == NULL || IsRegistered(_dev)) {
    return FALSE;
  }
  /* Digital bases lose their low three bits, so a device starts on a byte boundary: bit number 20
     becomes byte 2, which is signal 16. */
  const ioaddr_t bases[4] = {
      (ioaddr_t)((_dInpBase >> 3) & 0x1FFF),
      (ioaddr_t)((_dOutpBase >> 3) & 0x1FFF),
      _aInpBase,
      _aOutpBase,
  };
  /* This pass only checks. Bases are stored after all four kinds have passed, so a refused device
     keeps its record unchanged. */
  for (int kind = IO_RANGE_DINP; kind <= IO_RANGE_AOUTP; kind++) {
    uint8_t size = IODeviceRange(_dev, (IO_RANGE_KIND)kind)->Size;
    if (!RangeFits((IO_RANGE_KIND)kind, bases[kind], size)) {
      return FALSE;
    }
    unsigned units = IORangeUnits((IO_RANGE_KIND)kind, size);
    for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
      const IORANGE *other = IODeviceRange(IO_DEV(node), (IO_RANGE_KIND)kind);
      if (RangesOverlap(bases[kind], units, other->Base, IORangeUnits((IO_RANGE_KIND)kind, other->Size))) {
        return FALSE;
      }
    }
  }
  for (int kind = IO_RANGE_DINP; kind <= IO_RANGE_AOUTP; kind++) {
    IODeviceRange(_dev, (IO_RANGE_KIND)kind)->Base = bases[kind];
  }
  gIO.DInpCount = AddCount(gIO.DInpCount, _dev->Device.DInp.Size);
  gIO.DOutpCount = AddCount(gIO.DOutpCount, _dev->Device.DOutp.Size);
  gIO.AInpCount = AddCount(gIO.AInpCount, _dev->Device.AInp.Size);
  gIO.AOutpCount = AddCount(gIO.AOutpCount, _dev->Device.AOutp.Size);
  /* The device gets its own link before the head points to it; in the other order the rest of the
     list would be lost. */
  _dev->List.next = gIO.DeviceList.next;
  gIO.DeviceList.next = &_dev->List;
  return TRUE;
}

bool_t IOUnregisterDevice(IODEVICE *_dev) {
  bool_t found = FALSE;
  flock_t lock = FastLock();
  /* Walking by predecessor, with the list head as the first one, lets the newest device be
     unlinked like the others. */
  for (HEAD1 *prev = &gIO.DeviceList; prev->next != NULL; prev = prev->next) {
    if (IO_DEV(prev->next) == _dev) {
      /* The unlinked device keeps its own link, so a tick walking the list
       * right now still finds its way to the end. */
      prev->next = _dev->List.next;
      found = TRUE;
      break;
    }
  }
  FastUnlock(lock);
  return found;
}

void IOEnable(void) {
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    if (IO_DEV(node)->Device.Enable != NULL) {
      (void)IO_DEV(node)->Device.Enable(IO_DEV(node));
    }
  }
}

void IODisable(void) {
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    if (IO_DEV(node)->Device.Disable != NULL) {
      (void)IO_DEV(node)->Device.Disable(IO_DEV(node));
    }
  }
}

/* Stops at the first device that is not ready; those after it are not asked in this call. */
bool_t IOReady(void) {
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    iomReady ready = IO_DEV(node)->Device.Ready;
    if (ready != NULL && !ready(IO_DEV(node))) {
      return FALSE;
    }
  }
  return TRUE;
}

/* ---- Ticks ---- */

void IOReadTick(void) {
  /* Test mode replaces the read half by the full cycle, which runs the filters itself, hence the
     return before the filter call below. */
  if (gIO.TestMode) {
    IOTick();
    return;
  }
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    if (IO_DEV(node)->Device.ReadTick != NULL) {
      IO_DEV(node)->Device.ReadTick(IO_DEV(node));
    }
  }
  /* Has to follow the device loop: for filtered inputs the devices deliver raw values to the
     filters only, and this step moves the results into the image. */
  IOAiDiFilterTick();
}

void IOWriteTick(void) {
  if (gIO.TestMode) {
    IOTick();
    return;
  }
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    if (IO_DEV(node)->Device.WriteTick != NULL) {
      IO_DEV(node)->Device.WriteTick(IO_DEV(node));
    }
  }
}

/* ---- Device callbacks ---- */

void IOSetDInpValue(IODEVICE *_dev, ioaddr_t _input, iodata_t _value) {
  (void)_dev;
  QEL_ASSERT_MSG(_input < IO_DIG_BYTES(gIO.DInpMax), "iolib::IOSetDInpValue input byte %u", (unsigned)_input);
  /* Checked again after the assertion so that the write is dropped even if the handler returns. */
  if (_input >= IO_DIG_BYTES(gIO.DInpMax)) {
    return;
  }
  if (gIO.DInpFilter == NULL) {
    gIO.DInpVal[_input] = _value;
    return;
  }
  /* Bits past the last input of the arrays belong to nobody: the filter table
   * has no entries for them. */
  for (unsigned i = 0; i < 8; i++) {
    /* With a capacity of 20, byte 2 is accepted: bits 0 to 3 are inputs 16 to 19, and bit 4 gives
       20 and ends the loop. */
    unsigned index = _input * 8u + i;
    if (index >= gIO.DInpMax) {
      break;
    }
    bool_t bit = (bool_t)((_value >> i) & 1u);
    if (gIO.DInpFilter[index] != NULL) {
      DFilterCurValue(gIO.DInpFilter[index], bit);
    } else {
      sSetDInp((ioaddr_t)index, bit);
    }
  }
}

void IOSetAInpValue(IODEVICE *_dev, ioaddr_t _input, aiodata_t _value) {
  QEL_ASSERT(_dev != NULL);
  if (_dev == NULL) {
    return;
  }
  unsigned index = (uint8_t)(_input + _dev->Device.AInp.Base);
  QEL_ASSERT_MSG(index < gIO.AInpMax, "iolib::IOSetAInpValue input %u", index);
  if (index >= gIO.AInpMax) {
    return;
  }
  /* A filtered input leaves the image untouched here; the new value shows only after the next
     filter tick. */
  if (gIO.AInpFilter != NULL && gIO.AInpFilter[index] != NULL) {
    AFilterCurValue(gIO.AInpFilter[index], _value);
  } else {
    gIO.AInpVal[index] = _value;
  }
}

/* ---- Application access ---- */

bool_t IOCallUpdate(IO_RANGE_KIND _kind, ioaddr_t _addr) {
  IODEVICE *owner = NULL;
  /* The lock covers only the search. Update is called after this function has released it, though
     a caller such as hSetDOutp may still hold its own. */
  flock_t lock = FastLock();
  for (HEAD1 *node = gIO.DeviceList.next; node != NULL; node = node->next) {
    const IORANGE *range = IODeviceRange(IO_DEV(node), _kind);
    /* Registration refuses overlapping ranges of a kind, so the order of the list does not decide
       which device is found. */
    if (_addr >= range->Base && _addr < range->Base + IORangeUnits(_kind, range->Size)) {
      owner = IO_DEV(node);
      break;
    }
  }
  FastUnlock(lock);
  if (owner == NULL) {
    return FALSE;
  }
  const IORANGE *range = IODeviceRange(owner, _kind);
  if (range->Update == NULL) {
    return FALSE;
  }
  /* The device sees an address within its own range: address 5 with Base 4 is passed as 1. */
  return range->Update(owner, (ioaddr_t)(_addr - range->Base));
}

bool_t sGetDInp(ioaddr_t _sig) {
  if (IODInpIsTested(_sig)) {
    return (bool_t)((gIO.TestDInp->Val[_sig >> 3] >> (_sig & 7)) & 1u);
  }
  if (_sig >= gIO.DInpMax) {
    return FALSE;
  }
  return (bool_t)((gIO.DInpVal[_sig >> 3] >> (_sig & 7)) & 1u);
}

aiodata_t sGetAInp(ioaddr_t _addr) {
  if (IOAInpIsTested(_addr)) {
    return gIO.TestAInp->Val[_addr];
  }
  return _addr < gIO.AInpMax ? gIO.AInpVal[_addr] : 0;
}

/* Eight signals share a byte, so setting one is a read, change and write back. Without the lock, a
   change to a neighbouring bit made in between would be lost. Signal 10 is byte 1, mask 0x04. */
static void SetBit(uint8_t *_bytes, ioaddr_t _sig, bool_t _val) {
  flock_t lock = FastLock();
  uint8_t mask = (uint8_t)(1u << (_sig & 7));
  if (_val) {
    _bytes[_sig >> 3] |= mask;
  } else {
    _bytes[_sig >> 3] &= (uint8_t)~mask;
  }
  FastUnlock(lock);
}

void sSetDInp(ioaddr_t _sig, bool_t _val) {
  QEL_ASSERT_MSG(_sig < gIO.DInpMax, "iolib::sSetDInp %u", (unsigned)_sig);
  if (_sig < gIO.DInpMax) {
    SetBit(gIO.DInpVal, _sig, _val);
  }
}

void sSetDOutp(ioaddr_t _sig, bool_t _val) {
  QEL_ASSERT_MSG(_sig < gIO.DOutpMax, "iolib::sSetDOutp %u", (unsigned)_sig);
  if (_sig < gIO.DOutpMax) {
    SetBit(gIO.DOutpVal, _sig, _val);
  }
}

void sSetAOutp(ioaddr_t _addr, aiodata_t _val) {
  QEL_ASSERT_MSG(_addr < gIO.AOutpMax, "iolib::sSetAOutp %u", (unsigned)_addr);
  if (_addr < gIO.AOutpMax) {
    gIO.AOutpVal[_addr] = _val;
  }
}

/* The result of the refresh is ignored: without a device or Update the image's last value is
   returned. For an input with a debounce filter a refresh delivered through IOSetDInpValue feeds
   the filter, so the value returned is still the debounced one from the image. */
bool_t hGetDInp(ioaddr_t _sig) {
  if (!IODInpIsTested(_sig)) {
    (void)IOCallUpdate(IO_RANGE_DINP, (ioaddr_t)(_sig >> 3));
  }
  return sGetDInp(_sig);
}

bool_t hSetDOutp(ioaddr_t _sig, bool_t _val) {
  if (IODOutpIsTested(_sig)) {
    return TRUE;
  }
  /* Held across both steps so that the device is asked to write the value just stored, not one set
     in between. The calls inside take the fast lock again, so it has to nest, and Update runs with
     it held and should be short. */
  flock_t lock = FastLock();
  sSetDOutp(_sig, _val);
  bool_t result = IOCallUpdate(IO_RANGE_DOUTP, (ioaddr_t)(_sig >> 3));
  FastUnlock(lock);
  return result;
}

aiodata_t hGetAInp(ioaddr_t _addr) {
  if (IOAInpIsTested(_addr)) {
    return gIO.TestAInp->Val[_addr];
  }
  (void)IOCallUpdate(IO_RANGE_AINP, _addr);
  return sGetAInp(_addr);
}

/* Same scheme as hSetDOutp, but the address is already a word index and needs no shift to find the
   device. */
bool_t hSetAOutp(ioaddr_t _addr, aiodata_t _val) {
  if (IOAOutpIsTested(_addr)) {
    return TRUE;
  }
  flock_t lock = FastLock();
  sSetAOutp(_addr, _val);
  bool_t result = IOCallUpdate(IO_RANGE_AOUTP, _addr);
  FastUnlock(lock);
  return result;
}
