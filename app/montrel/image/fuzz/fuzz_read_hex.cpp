// Intel HEX loading: any text into a byte and a sector image with small,
// overlapping and unaligned regions. Whatever loaded must save, and the saved
// text must load back into the same bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "datastore.h"

namespace {

template <class Store>
void Setup(Store& image) {
  image.AddRegion(0x00000000, 256, 0x0400);  // 256 KiB from 0
  image.AddRegion(0x0001FFF3, 10, 0x2000);   // blocks off every alignment
  image.AddRegion(0x08000000, 0x200, 0x0800);
  image.AddRegion(0xFFFF0000, 0x100, 0x100);  // ends at 2^32
}

std::vector<uint8_t> Contents(CDataStore& image) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> buf(0x1000);
  image.Rewind();
  uint32_t address = 0;
  uint32_t length = static_cast<uint32_t>(buf.size());
  while (image.NextChunk(address, length, buf.data()) && length > 0) {
    for (int i = 0; i < 4; i++) {
      all.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    all.insert(all.end(), buf.begin(), buf.begin() + length);
    length = static_cast<uint32_t>(buf.size());
  }
  return all;
}

template <class Store>
void Check(const std::string& text) {
  Store image;
  Setup(image);
  std::istringstream in(text);
  image.ReadHex(in);
  (void)image.Count();
  (void)image.Crc16(0, 0xFFFFFFFF);
  (void)image.Crc16(0x0001FFF0, 0x00030000);
  std::ostringstream out;
  if (!image.WriteHex(out)) {
    __builtin_trap();
  }
  Store again;
  Setup(again);
  std::istringstream back(out.str());
  if (!again.ReadHex(back) || Contents(again) != Contents(image)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check<CByteDataStore>(text);
  Check<CSectorDataStore>(text);
  return 0;
}
