// The chunk receive entry against the byte entry: the input picks the number
// and size of the receive buffers and where each read of the transport ends,
// and the rest of it is the wire. Both paths must hand up the same messages
// and end in the same state; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "recvchunk.h"

using namespace recvchunk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  if (_size < 3) {
    return 0;
  }
  const size_t bufs = 1 + _data[0] % kMaxBufs;
  const pktsize_t bufSize = (pktsize_t)(1 + _data[1] % kMaxBufSize);
  // Low bits: the length of each read (1 to 64, cycling through the bytes
  // of the rule); high bit: the engine runs after that read.
  const uint8_t rule = _data[2];
  Bytes wire(_data + 3, _data + _size);
  Plan plan;
  size_t pos = 0;
  for (size_t i = 0; pos < wire.size(); i++) {
    uint8_t step = (uint8_t)(rule + i * 37u);
    pos += 1u + (step & 63u);
    if (pos > wire.size()) {
      pos = wire.size();
    }
    plan.Ends.push_back(pos);
    plan.DrainAfter.push_back((step & 0x80u) != 0);
  }
  std::string diff = Compare(wire, plan, bufs, bufSize);
  if (!diff.empty()) {
    std::fprintf(stderr, "%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
