/*
 * Helpers shared by the source files of iolib; not for other modules.
 */
#ifndef QEL_IOLIBINT_H
#define QEL_IOLIBINT_H

#include "iolib.h"

#define IO_DEV(_node) ((IODEVICE *)(void *)(_node))

static inline IORANGE *IODeviceRange(IODEVICE *_dev, IO_RANGE_KIND _kind) {
  switch (_kind) {
    case IO_RANGE_DINP:
      return &_dev->Device.DInp;
    case IO_RANGE_DOUTP:
      return &_dev->Device.DOutp;
    case IO_RANGE_AINP:
      return &_dev->Device.AInp;
    default:
      return &_dev->Device.AOutp;
  }
}

/* Extent of a range in the units its arrays are indexed by: bytes for
 * digital ranges (whole bytes, rounded up, so that a device with fewer than
 * eight signals still owns its byte), words for analog ones. */
static inline unsigned IORangeUnits(IO_RANGE_KIND _kind, uint8_t _size) {
  return (_kind == IO_RANGE_DINP || _kind == IO_RANGE_DOUTP) ? IO_DIG_BYTES((unsigned)_size) : _size;
}

#endif
