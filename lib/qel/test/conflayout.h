// The configuration store in the store tests: its header as a store leaves
// it, the elements it keeps, the saves the power-cut and sweep scenarios
// make, and when the store has nothing left to do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crc16.h"
#include "fixture_tables.h"
#include "paramstore.h"

namespace storetest::conf {

constexpr uint16_t kConfVersion = 0x5A03;  // project 0x5A, non-volatile data version 3

// A valid header with the given version at the start of the memory.
inline void PutHeader(std::vector<uint8_t> &_image, uint16_t _version = kConfVersion) {
  CONF_HEADER hdr = {CONF_MAGIC, _version, 0xFFFF, 0};
  hdr.Crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, &hdr, 6);
  std::memcpy(_image.data(), &hdr, sizeof hdr);
}

// The memory begins with the valid header a store writes.
inline bool HeaderIntact(const std::vector<uint8_t> &_image) {
  std::vector<uint8_t> valid(CONF_HEADER_SIZE);
  PutHeader(valid);
  return std::equal(valid.begin(), valid.end(), _image.begin());
}

// An element of the value area: where it lies and how many bytes it has.
struct Element {
  size_t offset;
  size_t size;
};

// The elements the store keeps (Scalar ... Gain), in the value area's order.
inline std::vector<Element> RangeElements() {
  std::vector<Element> elements = {{offsetof(tParam, Scalar), 1}};
  for (size_t i = 0; i < FIXTURE_ARRAY_COUNT; i++) {
    elements.push_back({offsetof(tParam, Array) + i * sizeof(int16_t), sizeof(int16_t)});
  }
  for (size_t i = 0; i < FIXTURE_MATRIX_ROWS * FIXTURE_MATRIX_COLUMNS; i++) {
    elements.push_back({offsetof(tParam, Matrix) + i, 1});
  }
  elements.push_back({offsetof(tParam, Mode), 1});
  elements.push_back({offsetof(tParam, Gain), sizeof(float)});
  return elements;
}

// One save: the element, where its value stands in the value area, and the
// value.
struct Change {
  paramcode_t code;
  size_t offset;
  size_t size;
  datavalue_t value;
};

// Saves of a byte, an array element and a float, none of them a default.
inline std::vector<Change> Changes() {
  std::vector<Change> changes(3);
  changes[0] = {FIXTURE_PARAM_SCALAR, offsetof(tParam, Scalar), 1, {}};
  changes[0].value.u8 = 111;
  changes[1] = {dtaMakeCode(FIXTURE_PARAM_ARRAY, 1, 0, 0), offsetof(tParam, Array) + 2, 2, {}};
  changes[1].value.s16 = -155;
  changes[2] = {FIXTURE_PARAM_GAIN, offsetof(tParam, Gain), 4, {}};
  changes[2].value.flt32 = -0.375f;
  return changes;
}

// The machine has finished with nothing queued and no command waiting.
inline bool Idle(const PARAMSTORE_CTX &_ctx) {
  return stmFinished(&_ctx.Conf.Stm) && _ctx.Conf.QFront == _ctx.Conf.QTail && _ctx.Conf.Cmd == PCMD_NONE;
}

}  // namespace storetest::conf
