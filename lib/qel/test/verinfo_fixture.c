/*
 * Version constants of the software-information record, as a device's
 * generated conditions provide them, for the library's tests.
 */
#include <stdint.h>

const uint16_t constVERINFO_PROJECT_IDENT = 0x5A;
const uint8_t constVERINFO_NVDATA_VERSION = 3;
const uint8_t constVERINFO_PSTDATA_VERSION = 7;
