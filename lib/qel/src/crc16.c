/*
 * CRC-16, bitwise for any polynomial, with tables for the one polynomial
 * every link of the system uses (MSB first), since it runs over every byte
 * that crosses a link.
 */
#include "crc16.h"

/* gCcittTable[0][i]: the CRC of byte i from a zero start. gCcittTable[k][i]:
 * the same followed by k zero bytes, so four bytes are taken in one step
 * instead of a chain of four dependent look-ups. */
static crc16_t gCcittTable[4][256];
static bool_t gCcittTableReady;

crc16_t CalcCrc16Msb(crc16_t _polynomial, crc16_t _crc, uint8_t _byte) {
  uint16_t crc = (uint16_t)(_crc ^ ((uint16_t)_byte << 8));
  for (int bit = 0; bit < 8; bit++) {
    crc = (crc & 0x8000u) ? (uint16_t)((crc << 1) ^ _polynomial) : (uint16_t)(crc << 1);
  }
  return crc;
}

static crc16_t CalcCrc16Lsb(crc16_t _polynomial, crc16_t _crc, uint8_t _byte) {
  uint16_t crc = (uint16_t)(_crc ^ _byte);
  for (int bit = 0; bit < 8; bit++) {
    crc = (crc & 1u) ? (uint16_t)((crc >> 1) ^ _polynomial) : (uint16_t)(crc >> 1);
  }
  return crc;
}

static uint16_t Reverse16(uint16_t _v) {
  uint16_t r = 0;
  for (int bit = 0; bit < 16; bit++) {
    r = (uint16_t)((r << 1) | ((_v >> bit) & 1u));
  }
  return r;
}

/* Filling the table twice from two threads writes the same values, so no
 * lock is needed. */
static void CcittTableEnsure(void) {
  if (!gCcittTableReady) {
    for (unsigned i = 0; i < 256; i++) {
      gCcittTable[0][i] = CalcCrc16Msb(CRC16_CCITT_POLYNOMIAL, 0, (uint8_t)i);
    }
    for (unsigned k = 1; k < 4; k++) {
      for (unsigned i = 0; i < 256; i++) {
        crc16_t prev = gCcittTable[k - 1][i];
        gCcittTable[k][i] = (crc16_t)((prev << 8) ^ gCcittTable[0][prev >> 8]);
      }
    }
    gCcittTableReady = TRUE;
  }
}

crc16_t CalcBuffCrc16(crc16_t _polynomial, bool_t _lBit, crc16_t _start, const void *_data, uint16_t _length) {
  const uint8_t *p = (const uint8_t *)_data;
  crc16_t crc;
  if (_lBit) {
    crc16_t poly = Reverse16(_polynomial);
    crc = Reverse16(_start);
    for (uint16_t i = 0; i < _length; i++) {
      crc = CalcCrc16Lsb(poly, crc, p[i]);
    }
    return crc;
  }
  crc = _start;
  if (_polynomial == CRC16_CCITT_POLYNOMIAL) {
    CcittTableEnsure();
    uint16_t i = 0;
    for (; (uint16_t)(_length - i) >= 4; i = (uint16_t)(i + 4)) {
      uint16_t x = (uint16_t)(crc ^ ((uint16_t)p[i] << 8 | p[i + 1]));
      crc = (crc16_t)(gCcittTable[3][x >> 8] ^ gCcittTable[2][x & 0xFFu] ^ gCcittTable[1][p[i + 2]] ^
                      gCcittTable[0][p[i + 3]]);
    }
    for (; i < _length; i++) {
      crc = (crc16_t)((crc << 8) ^ gCcittTable[0][(uint8_t)((crc >> 8) ^ p[i])]);
    }
    return crc;
  }
  for (uint16_t i = 0; i < _length; i++) {
    crc = CalcCrc16Msb(_polynomial, crc, p[i]);
  }
  return crc;
}
