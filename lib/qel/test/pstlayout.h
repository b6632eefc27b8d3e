// The persistent store's layout in the store tests: a 100-byte block (two
// CRC chunks: 64 + 36), its two banks after the header and the selector
// after them, and distinct blocks to store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nvmem.h"

namespace storetest::pst {

constexpr size_t S = 100;
constexpr nvptr_t kBank0 = 70, kBank1 = 70 + S + 2, kSelector = 70 + 2 * (S + 2);
using Block = std::array<uint8_t, S>;

// A block that differs from the blocks of other seeds in every byte.
inline Block Pattern(uint8_t _seed) {
  Block b;
  for (size_t i = 0; i < S; i++) {
    b[i] = (uint8_t)(_seed * 31 + 7 * i);
  }
  return b;
}

}  // namespace storetest::pst
