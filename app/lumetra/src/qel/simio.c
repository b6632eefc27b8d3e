/*
 * The simulated I/O device.
 */
#include "simio.h"

#include <string.h>

#include "platform.h"

/* Exchanges a plain record of board inputs and outputs with the iolib image. SimIODeviceInitialize
   has to run first, since the update methods copy nothing without an instance. Once the device is
   enabled, the read tick carries the record's inputs into the image and the write tick carries the
   image's outputs back, each through update methods that take the fast lock for their own copy. */
SIMIODEVICE gSimIODevice;
SIMIODEVICE *gpSimIODevice;

/* Positions an update covers: all of the range, or the one asked for when it
 * lies inside it. */
static bool_t PosRange(ioaddr_t _pos, unsigned _count, unsigned *_first, unsigned *_end) {
  if (_pos == SIMIO_ALL) {
    *_first = 0;
    *_end = _count;
    return TRUE;
  }
  *_first = _pos;
  *_end = (unsigned)_pos + 1u;
  /* A single position p covers p up to p + 1: of the seven analog inputs, 6 gives the range 6 to 7
     and is accepted, while 7 is refused and the caller returns before using the range. */
  return (bool_t)(_pos < _count);
}

static bool_t Enabled(const IODEVICE *_dev) { return (bool_t)(_dev != NULL && _dev->Device.Enabled); }

/* The enabled state and the image base come from _dev but the input bytes from gpSimIODevice, so
   both have to mean the same device. */
bool_t SimDInpUpdate(IODEVICE *_dev, ioaddr_t _pos) {
  unsigned first, end;
  if (!Enabled(_dev) || gpSimIODevice == NULL ||
      !PosRange(_pos, IO_DIG_BYTES(SIMIO_DINP_COUNT), &first, &end)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  ioaddr_t base = _dev->Device.DInp.Base;
  for (unsigned p = first; p < end; p++) {
    /* The image's inversion mask is the device's to apply. */
    uint8_t x = gIO.DInpX != NULL ? gIO.DInpX[base + p] : 0u;
    /* The exclusive or flips just the masked inputs: a byte 0x05 with mask 0x01 enters the image
       as 0x04. */
    IOSetDInpValue(_dev, (ioaddr_t)(base + p), (iodata_t)(gpSimIODevice->DI[p] ^ x));
  }
  FastUnlock(lock);
  return TRUE;
}

bool_t SimDOutpUpdate(IODEVICE *_dev, ioaddr_t _pos) {
  unsigned first, end;
  if (!Enabled(_dev) || gpSimIODevice == NULL ||
      !PosRange(_pos, IO_DIG_BYTES(SIMIO_DOUTP_COUNT), &first, &end)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  ioaddr_t base = _dev->Device.DOutp.Base;
  for (unsigned p = first; p < end; p++) {
    uint8_t x = gIO.DOutpX != NULL ? gIO.DOutpX[base + p] : 0u;
    gpSimIODevice->DO[p] = (uint8_t)(gIO.DOutpVal[base + p] ^ x);
  }
  FastUnlock(lock);
  return TRUE;
}

bool_t SimAInpUpdate(IODEVICE *_dev, ioaddr_t _pos) {
  unsigned first, end;
  if (!Enabled(_dev) || gpSimIODevice == NULL || !PosRange(_pos, SIMIO_AINP_COUNT, &first, &end)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  for (unsigned i = first; i < end; i++) {
    /* iolib adds the range's base itself. */
    IOSetAInpValue(_dev, (ioaddr_t)i, gpSimIODevice->AI[i]);
  }
  FastUnlock(lock);
  return TRUE;
}

bool_t SimAOutpUpdate(IODEVICE *_dev, ioaddr_t _pos) {
  unsigned first, end;
  if (!Enabled(_dev) || gpSimIODevice == NULL || !PosRange(_pos, SIMIO_AOUTP_COUNT, &first, &end)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  /* The image array is indexed directly here, so the base has to be added, unlike for the analog
     inputs. */
  ioaddr_t base = _dev->Device.AOutp.Base;
  for (unsigned i = first; i < end; i++) {
    gpSimIODevice->AO[i] = gIO.AOutpVal[base + i];
  }
  FastUnlock(lock);
  return TRUE;
}

bool_t SimEnable(IODEVICE *_dev) {
  _dev->Device.Enabled = TRUE;
  return TRUE;
}

bool_t SimDisable(IODEVICE *_dev) {
  _dev->Device.Enabled = FALSE;
  return TRUE;
}

void SimReadTick(IODEVICE *_dev) {
  if (Enabled(_dev)) {
    (void)SimDInpUpdate(_dev, SIMIO_ALL);
    (void)SimAInpUpdate(_dev, SIMIO_ALL);
  }
}

void SimWriteTick(IODEVICE *_dev) {
  if (Enabled(_dev)) {
    (void)SimDOutpUpdate(_dev, SIMIO_ALL);
    (void)SimAOutpUpdate(_dev, SIMIO_ALL);
  }
}

void SimIODeviceInitialize(SIMIODEVICE *_dev) {
  /* This wipes Dev as well, its range bases and Enabled flag included, so it has to come before
     registering and enabling. */
  memset((void *)_dev, 0, sizeof *_dev);
  gpSimIODevice = _dev;
  IODEVICE_DATA *d = &_dev->Dev.Device;
  d->DInp.Size = SIMIO_DINP_COUNT;
  d->DInp.Update = SimDInpUpdate;
  d->DOutp.Size = SIMIO_DOUTP_COUNT;
  d->DOutp.Update = SimDOutpUpdate;
  d->AInp.Size = SIMIO_AINP_COUNT;
  d->AInp.Update = SimAInpUpdate;
  d->AOutp.Size = SIMIO_AOUTP_COUNT;
  d->AOutp.Update = SimAOutpUpdate;
  d->ReadTick = SimReadTick;
  d->WriteTick = SimWriteTick;
  d->Enable = SimEnable;
  d->Disable = SimDisable;
  d->Ready = NULL;
}
