/*
 * The 8-bit XOR check layer. Like 2A it runs inside Send and cbReceived and
 * takes no lock of its own.
 */
#include "xor8.h"

#include <string.h>

#include "klpcheck.h"
#include "platform.h"

/* With _length 0 the result is _start, so a check can be continued over several pieces by passing
   the previous result. */
uint8_t CalcBuffXor8(uint8_t _start, const void *_data, uint16_t _length) {
  const uint8_t *p = (const uint8_t *)_data;
  uint8_t x = _start;
  for (uint16_t i = 0; i < _length; i++) {
    x ^= p[i];
  }
  return x;
}

bool_t KlpXorInitialize(KLPXORDESC *_klpx, COMMDESC *_cmm) {
  memset(_klpx, 0, sizeof(*_klpx));
  /* The old Send and Recv must be saved before they are replaced, or the layer would end up
     calling itself. The lock keeps the whole exchange together. */
  flock_t lock = FastLock();
  _klpx->Cmm = _cmm;
  _klpx->Send = _cmm->Send;
  _klpx->Recv = _cmm->Recv;
  _cmm->CmmL2 = _klpx;
  _cmm->Send = cmKlpXorSend;
  _cmm->Recv = cmKlpXorRecv;
  FastUnlock(lock);
  return TRUE;
}

void KlpXorFinalize(KLPXORDESC *_klpx) {
  /* A descriptor that is still zeroed has no Cmm and is left alone. Send and Recv stay redirected
     here, so _klpx must outlive their use. */
  if (_klpx->Cmm != NULL) {
    flock_t lock = FastLock();
    _klpx->Cmm->flRunning = FALSE;
    FastUnlock(lock);
  }
}

static void KlpXorTrailer(const void *_layer, const uint8_t *_data, pktsize_t _size, uint8_t *_trailer) {
  (void)_layer;
  /* Starting from 0 makes message and trailer XOR to 0: 0x12, 0x34 give 0x26. */
  _trailer[0] = CalcBuffXor8(0, _data, _size);
}

static const KLPCHECK kXorCheck = {NULL, KlpXorTrailer, 1u};

bool_t cmKlpXorSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  KLPXORDESC *klpx = (KLPXORDESC *)_cmm->CmmL2;
  return KlpCheckSend(&kXorCheck, klpx->Send, _cmm, _buf, _size);
}

BUFDESC *cmKlpXorRecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  KLPXORDESC *klpx = (KLPXORDESC *)_cmm->CmmL2;
  return KlpCheckRecv(&kXorCheck, klpx->Recv, _cmm, _status);
}
