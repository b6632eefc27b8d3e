/*
 * Check-layer trailer handling. Runs inside the caller's Send and inside
 * cbReceived, so it takes no lock of its own.
 */
#include "klpcheck.h"

#include <string.h>

/* Longest trailer a layer may ask for. */
#define KLPCHECK_TRAILER_MAX 4u

bool_t KlpCheckSend(const KLPCHECK *_check, cmSend_t _next, COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  /* The buffer's capacity is only known for a buffer that has been through
   * a queue; an owner that set BufSize gets the trailer checked against it. */
  if (_buf->BufSize != 0 && (uint32_t)_size + _check->TrailerSize > _buf->BufSize) {
    return FALSE;
  }
  uint8_t *data = BufDescData(_buf);
  _check->Trailer(_check->Layer, data, _size, data + _size);
  return _next(_cmm, _buf, (pktsize_t)(_size + _check->TrailerSize));
}

BUFDESC *KlpCheckRecv(const KLPCHECK *_check, cmRecv_t _next, COMMDESC *_cmm, RSTSTYPE *_status) {
  RSTSTYPE status = RSTS_ERROR;
  BUFDESC *buf = _next(_cmm, &status);
  if (buf == NULL || status != RSTS_OK || buf->UsedSize < _check->TrailerSize ||
      _check->TrailerSize > KLPCHECK_TRAILER_MAX) {
    status = RSTS_ERROR;
  } else {
    const uint8_t *data = BufDescData(buf);
    pktsize_t n = (pktsize_t)(buf->UsedSize - _check->TrailerSize);
    uint8_t expected[KLPCHECK_TRAILER_MAX];
    _check->Trailer(_check->Layer, data, n, expected);
    if (memcmp(expected, data + n, _check->TrailerSize) == 0) {
      buf->UsedSize = n;
    } else {
      status = RSTS_ERROR;
    }
  }
  if (_status != NULL) {
    *_status = status;
  }
  return buf;
}
