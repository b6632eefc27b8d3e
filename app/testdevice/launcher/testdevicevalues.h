// What the test device serves: the codes of its description and, for every
// value type, the default on the wire and a further value to write.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes Le(T _v) {
  Bytes b(sizeof _v);
  std::memcpy(b.data(), &_v, sizeof _v);
  return b;
}

// A text in its NUL-padded wire field.
inline Bytes WireText(const std::string &_s, size_t _field) {
  Bytes b(_field, 0);
  std::memcpy(b.data(), _s.data(), _s.size() < _field ? _s.size() : _field - 1);
  return b;
}

// Codes of the test description, in its order.
enum TestDeviceCode : uint32_t {
  kU8 = 0, kS8, kU16, kS16, kU32, kS32, kU64, kS64, kFlt, kDbl, kFlag, kBare, kColor, kMode, kLevel,
  kStamp, kSpan, kName, kNote, kSerial, kBulk0
};
constexpr uint32_t kBulkCount = 60;

struct TestDeviceValue {
  uint32_t code;
  const char *path;  // below "Parameters"
  Bytes dft;         // the description's default on the wire
  Bytes other;       // a value to write and read back
};

inline const std::vector<TestDeviceValue> &TestDeviceValues() {
  static const std::vector<TestDeviceValue> v = {
      {kU8, "Param.Ints.U8", {7}, {200}},
      {kS8, "Param.Ints.S8", Le<int8_t>(-7), Le<int8_t>(99)},
      {kU16, "Param.Ints.U16", Le<uint16_t>(1000), Le<uint16_t>(59999)},
      {kS16, "Param.Ints.S16", Le<int16_t>(-1000), Le<int16_t>(29999)},
      {kU32, "Param.Ints.U32", Le<uint32_t>(100000), Le<uint32_t>(3999999999u)},
      {kS32, "Param.Ints.S32", Le<int32_t>(-100000), Le<int32_t>(-1999999999)},
      {kU64, "Param.Ints.U64", Le<uint64_t>(0x123456789ABCDEF0ull), Le<uint64_t>(0xFFFFFFFFFFFFFFFEull)},
      {kS64, "Param.Ints.S64", Le<int64_t>(-0x0123456789ABCDEFll), Le<int64_t>(0x7FFFFFFFFFFFFFF0ll)},
      {kFlt, "Param.Reals.Flt", Le<float>(1.5f), Le<float>(-999.25f)},
      {kDbl, "Param.Reals.Dbl", Le<double>(-2.25), Le<double>(123456789.125)},
      {kFlag, "Param.Choices.Flag", {1}, {0}},
      {kBare, "Param.Choices.Bare", {0}, {1}},
      {kColor, "Param.Choices.Color", {1}, {2}},
      {kMode, "Param.Choices.Mode", Le<int16_t>(1), Le<int16_t>(3)},
      // A dynamic enumeration carries the item number.
      {kLevel, "Param.Choices.Level", {20}, {10}},
      {kStamp, "Param.Other.Stamp", Le<int32_t>(1359714030), Le<int32_t>(1700000000)},
      {kSpan, "Param.Other.Span", Le<int32_t>(3725), Le<int32_t>(86400)},
      {kName, "Param.Other.Name", WireText("Test device", 32), WireText("0123456789012345678901234567890", 32)},
      {kNote, "Param.Other.Note", WireText("A long note", 256), WireText(std::string(255, 'n'), 256)},
  };
  return v;
}

}  // namespace qeltest
