/*
 * The simulated I/O device: the board's digital and analog inputs and
 * outputs live in one plain record that the board-simulation window writes
 * (inputs) and reads (outputs) every 100 ms, and that this device exchanges
 * with the iolib image in the fast task.
 */
#ifndef LUMETRA_SIMIO_H
#define LUMETRA_SIMIO_H

#include "iolib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIMIO_DINP_COUNT 9u  /* DI 0-8 */
#define SIMIO_DOUTP_COUNT 10u /* DO 0-9 */
#define SIMIO_AINP_COUNT 7u  /* AI 0-6 */
#define SIMIO_AOUTP_COUNT 1u /* AO 0 */
/* Position argument of the update methods: the whole range. */
#define SIMIO_ALL 0xFFFFu

/* The window and the update methods reach the fields under the fast lock. */
typedef struct _SIMIODEVICE {
  IODEVICE Dev;                             /* registered with iolib */
  volatile uint8_t DI[2];                   /* inputs as the board delivers them: bit i of byte 0 = DI i, bit 0 of byte 1 = DI 8 */
  volatile uint8_t DO[2];                   /* outputs as the board drives them: DO 0-7, then DO 8-9 in bits 0-1 */
  volatile uint16_t AI[SIMIO_AINP_COUNT];   /* raw analog inputs 0-6 */
  volatile uint16_t AO[SIMIO_AOUTP_COUNT];  /* analog output 0 */
} SIMIODEVICE;

/* The one instance, shared by the firmware and the window. */
extern SIMIODEVICE gSimIODevice;
/* The instance the update methods work on; set by SimIODeviceInitialize. */
extern SIMIODEVICE *gpSimIODevice;

/* Clears the record, remembers it and fills in the ranges' sizes, the update
 * methods and the device methods. The caller registers it (IORegisterDevice)
 * and IOEnable enables it. */
void SimIODeviceInitialize(SIMIODEVICE *_dev);

bool_t SimEnable(IODEVICE *_dev);
bool_t SimDisable(IODEVICE *_dev);
/* Fast task: inputs into the image, or the image's outputs to the record;
 * nothing while disabled. */
void SimReadTick(IODEVICE *_dev);
void SimWriteTick(IODEVICE *_dev);
/* Update methods: _pos is a byte (digital) or word (analog) position within
 * the range, or SIMIO_ALL. False while disabled; the copy runs under the
 * fast lock. */
bool_t SimDInpUpdate(IODEVICE *_dev, ioaddr_t _pos);
bool_t SimDOutpUpdate(IODEVICE *_dev, ioaddr_t _pos);
bool_t SimAInpUpdate(IODEVICE *_dev, ioaddr_t _pos);
bool_t SimAOutpUpdate(IODEVICE *_dev, ioaddr_t _pos);

#ifdef __cplusplus
}
#endif

#endif
