/*
 * The 8-bit XOR check layer. Like 2A it runs inside Send and cbReceived and
 * takes no lock of its own.
 */
#include "xor8.h"

#include <string.h>

#include "platform.h"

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
  if (_klpx->Cmm != NULL) {
    _klpx->Cmm->flRunning = FALSE;
  }
}

bool_t cmKlpXorSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  KLPXORDESC *klpx = (KLPXORDESC *)_cmm->CmmL2;
  if (_buf->BufSize != 0 && (uint32_t)_size + 1u > _buf->BufSize) {
    return FALSE;
  }
  uint8_t *data = BufDescData(_buf);
  data[_size] = CalcBuffXor8(0, data, _size);
  return klpx->Send(_cmm, _buf, (pktsize_t)(_size + 1u));
}

BUFDESC *cmKlpXorRecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  KLPXORDESC *klpx = (KLPXORDESC *)_cmm->CmmL2;
  RSTSTYPE status = RSTS_ERROR;
  BUFDESC *buf = klpx->Recv(_cmm, &status);
  if (buf != NULL) {
    if (status == RSTS_OK && buf->UsedSize >= 1) {
      const uint8_t *data = BufDescData(buf);
      pktsize_t n = (pktsize_t)(buf->UsedSize - 1u);
      if (data[n] == CalcBuffXor8(0, data, n)) {
        buf->UsedSize = n;
      } else {
        status = RSTS_ERROR;
      }
    } else {
      status = RSTS_ERROR;
    }
  }
  if (_status != NULL) {
    *_status = status;
  }
  return buf;
}
