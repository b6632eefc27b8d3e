/*
 * CRC-16, bitwise for any polynomial, with a table for the one polynomial
 * every link of the system uses (MSB first), since it runs over every byte
 * that crosses a link.
 */
#include "crc16.h"

/* Table of CalcCrc16Msb(0x1021, 0, i << 8 >> 8) for every high byte. */
static crc16_t gCcittTable[256];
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
      gCcittTable[i] = CalcCrc16Msb(CRC16_CCITT_POLYNOMIAL, 0, (uint8_t)i);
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
    for (uint16_t i = 0; i < _length; i++) {
      crc = (crc16_t)((crc << 8) ^ gCcittTable[(uint8_t)((crc >> 8) ^ p[i])]);
    }
    return crc;
  }
  for (uint16_t i = 0; i < _length; i++) {
    crc = CalcCrc16Msb(_polynomial, crc, p[i]);
  }
  return crc;
}
