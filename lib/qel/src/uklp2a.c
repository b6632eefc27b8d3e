/*
 * Link layer 2A. Runs inside the caller's Send and inside cbReceived, so it
 * takes no lock of its own.
 */
#include "uklp2a.h"

#include <string.h>

#include "platform.h"

bool_t Klp2AInitialize(KLP2ADESC *_klp2, COMMDESC *_cmm, crc16_t _polynomial, bool_t _lBit, crc16_t _start) {
  memset(_klp2, 0, sizeof(*_klp2));
  flock_t lock = FastLock();
  _klp2->Cmm = _cmm;
  _klp2->Send = _cmm->Send;
  _klp2->Recv = _cmm->Recv;
  _cmm->CmmL2 = _klp2;
  _cmm->Send = cmKlp2ASend;
  _cmm->Recv = cmKlp2ARecv;
  _klp2->Polyn = _polynomial;
  _klp2->LBit = _lBit;
  _klp2->InitVal = _start;
  FastUnlock(lock);
  return TRUE;
}

void Klp2AFinalize(KLP2ADESC *_klp2) {
  if (_klp2->Cmm != NULL) {
    _klp2->Cmm->flRunning = FALSE;
  }
}

bool_t cmKlp2ASend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  KLP2ADESC *klp2 = (KLP2ADESC *)_cmm->CmmL2;
  /* The buffer's capacity is only known for a buffer that has been through
   * a queue; an owner that set BufSize gets the trailer checked against it. */
  if (_buf->BufSize != 0 && (uint32_t)_size + 2u > _buf->BufSize) {
    return FALSE;
  }
  uint8_t *data = BufDescData(_buf);
  crc16_t crc = CalcBuffCrc16(klp2->Polyn, klp2->LBit, klp2->InitVal, data, _size);
  data[_size] = (uint8_t)(crc & 0xFFu);
  data[_size + 1] = (uint8_t)(crc >> 8);
  return klp2->Send(_cmm, _buf, (pktsize_t)(_size + 2u));
}

BUFDESC *cmKlp2ARecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  KLP2ADESC *klp2 = (KLP2ADESC *)_cmm->CmmL2;
  RSTSTYPE status = RSTS_ERROR;
  BUFDESC *buf = klp2->Recv(_cmm, &status);
  if (buf == NULL) {
    status = RSTS_ERROR;
  } else if (status == RSTS_OK && buf->UsedSize >= 2) {
    const uint8_t *data = BufDescData(buf);
    pktsize_t n = (pktsize_t)(buf->UsedSize - 2u);
    crc16_t got = (crc16_t)(data[n] | (data[n + 1] << 8));
    if (got == CalcBuffCrc16(klp2->Polyn, klp2->LBit, klp2->InitVal, data, n)) {
      buf->UsedSize = n;
    } else {
      status = RSTS_ERROR;
    }
  } else {
    status = RSTS_ERROR;
  }
  if (_status != NULL) {
    *_status = status;
  }
  return buf;
}
