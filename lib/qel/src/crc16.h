/*
 * CRC-16 of the check layer 2A and of the persistent store. With polynomial
 * 0x1021, start 0xFFFF and most significant bit first it is the published
 * CRC-16/CCITT-FALSE (no reflection, no final XOR).
 */
#ifndef QEL_CRC16_H
#define QEL_CRC16_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t crc16_t;

#define CRC16_CCITT_POLYNOMIAL 0x1021u
#define CRC16_CCITT_START 0xFFFFu

/* One byte into an MSB-first CRC: crc ^= byte << 8, then eight shifts, each
 * XOR-ing the polynomial when bit 15 was set before the shift. */
crc16_t CalcCrc16Msb(crc16_t _polynomial, crc16_t _crc, uint8_t _byte);
/* CRC of _length bytes. _lBit false: MSB first from _start. _lBit true: the
 * polynomial and the start are bit-reversed and the bytes run LSB first; the
 * result is not reversed back. No final XOR; _length 0 gives the (possibly
 * reversed) start value. */
crc16_t CalcBuffCrc16(crc16_t _polynomial, bool_t _lBit, crc16_t _start, const void *_data, uint16_t _length);

#ifdef __cplusplus
}
#endif

#endif
