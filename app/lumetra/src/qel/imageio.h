/*
 * Reads of the I/O image as the application logic sees it: test-mode aware
 * and each under the fast lock, so a read never sees an image half way
 * through an I/O tick.
 */
#ifndef LUMETRA_IMAGEIO_H
#define LUMETRA_IMAGEIO_H

#include "iolib.h"

#ifdef __cplusplus
extern "C" {
#endif

bool_t ImgGetDInp(ioaddr_t _sig);
aiodata_t ImgGetAInp(ioaddr_t _addr);
/* The output as the application set it, or its forced value in test mode. */
bool_t ImgGetDOutp(ioaddr_t _sig);
/* Analog output as the application set it, or its forced value. */
aiodata_t ImgGetAOutp(ioaddr_t _addr);
/* Eight signals 8k .. 8k + 7 as one byte (bit n = signal 8k + n). */
uint8_t ImgGetDInpByte(uint8_t _k);
uint8_t ImgGetDOutpByte(uint8_t _k);

#ifdef __cplusplus
}
#endif

#endif
