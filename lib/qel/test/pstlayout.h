// The persistent store in the store tests: its layout with a 100-byte block
// (two CRC chunks: 64 + 36), its two banks after the header and the selector
// after them, distinct blocks to store, memory images as a store leaves
// them, and a run until the store is idle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crc16.h"
#include "faultmem.h"
#include "nvmem.h"
#include "paramstore.h"
#include "storetest.h"

namespace storetest::pst {

constexpr uint16_t kPstVersion = 0x5A07;  // project 0x5A, persistent data version 7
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

inline void PutHeader(std::vector<uint8_t> &_image, uint16_t _version = kPstVersion) {
  PST_HEADER hdr = {PST_MAGIC, _version, 0};
  hdr.Crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, &hdr, 4);
  std::memcpy(&_image[PST_HEADER_ADDR], &hdr, sizeof hdr);
}

// The block and its CRC into a bank.
inline void PutBank(std::vector<uint8_t> &_image, uint8_t _bank, const Block &_data) {
  nvptr_t addr = _bank ? kBank1 : kBank0;
  std::memcpy(&_image[addr], _data.data(), S);
  crc16_t crc = pstBankCrc(_data.data(), S);
  std::memcpy(&_image[addr + S], &crc, 2);
}

// A 2 KiB memory as a store leaves it: header, both banks, selector.
inline std::vector<uint8_t> PstImage(const Block &_bank0, const Block &_bank1, uint8_t _selector) {
  std::vector<uint8_t> image(2048, 0xFF);
  PutHeader(image);
  PutBank(image, 0, _bank0);
  PutBank(image, 1, _bank1);
  image[kSelector] = _selector;
  return image;
}

// Ticks (10 ms apart) until the store is idle or the power is cut.
inline void RunUntilReady(PARAMSTORE_CTX &_ctx, const FaultMem &_mem, int _maxTicks = 5000) {
  for (int i = 0; i < _maxTicks && !_mem.cut; i++) {
    ParamStoreTick(&_ctx);
    if (pstReady(&_ctx)) {
      return;
    }
    AdvanceMs(10);
  }
}

}  // namespace storetest::pst
