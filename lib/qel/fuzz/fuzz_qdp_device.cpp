// Receive path of a device: bytes off the line through link layers 1A and
// 2A into the Qdp device side, on the test parameter tables. The input is a
// series of chunks; each chunk either goes onto the line as it is or is sent
// as a well-formed frame (framing and CRC added), so that both the framing
// and the dispatcher behind the check see arbitrary content.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datadef.h"
#include "fixture_tables.h"
#include "loopback.h"
#include "posixport.h"

namespace {

LOOPBACK_QDP gDev;
LOOPBACK_QDP gPeer;
DATADEF_CTX gCtx;

void NoReset() {}

// Counts the messages that pass the CRC check on their way to the engine:
// while there is none, nothing on the device may have changed.
cmRecv_t gCheckedRecv;
unsigned gPassed;

BUFDESC *CountingRecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  BUFDESC *buf = gCheckedRecv(_cmm, _status);
  if (buf != nullptr && *_status == RSTS_OK) {
    gPassed++;
  }
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *_data, size_t _size) {
  hwSetResetHook(NoReset);
  FixtureInitialize(&gCtx);
  LoopbackQdpInitialize(&gDev, &gCtx, &gPeer, nullptr, 0, 100);
  gCheckedRecv = gDev.Port.Cmm.Recv;
  gDev.Port.Cmm.Recv = CountingRecv;
  gPassed = 0;
  uint8_t before[sizeof(gParam)];
  std::memcpy(before, &gParam, sizeof(gParam));
  size_t pos = 0;
  while (pos + 2 <= _size) {
    uint8_t mode = _data[pos];
    size_t n = _data[pos + 1] | (mode & 0x0F) << 8;
    pos += 2;
    if (n > _size - pos) {
      n = _size - pos;
    }
    if (n > 1250) {
      n = 1250;
    }
    if (mode & 0x80) {
      LoopbackFeedFramed(&gDev.Port, _data + pos, n);
    } else {
      LoopbackFeed(&gDev.Port, _data + pos, n);
    }
    pos += n;
    if (mode & 0x40) {
      LoopbackAdvance((ticks_t)(mode & 0x30));
    }
    LoopbackQdpRun(&gDev, &gPeer);
  }
  LoopbackQdpRun(&gDev, &gPeer);
  // Frames that failed their check (or never ended) change no value and do
  // not count as hearing the peer.
  if (gPassed == 0 && (std::memcmp(before, &gParam, sizeof(gParam)) != 0 || gDev.Qdp.connected)) {
    __builtin_trap();
  }
  QdpFinalize(&gDev.Qdp);
  QdpFinalize(&gPeer.Qdp);
  return 0;
}
