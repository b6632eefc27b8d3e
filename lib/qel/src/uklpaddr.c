/*
 * Address layer. Runs inside Send and cbReceived and takes no lock of its
 * own.
 */
#include "uklpaddr.h"

#include <string.h>

#include "platform.h"

bool_t KlpAddrInitialize(KLPADDRDESC *_klpn, COMMDESC *_cmm, uint8_t _address) {
  memset(_klpn, 0, sizeof(*_klpn));
  flock_t lock = FastLock();
  _klpn->Cmm = _cmm;
  _klpn->Address = _address;
  _klpn->Send = _cmm->Send;
  _klpn->Recv = _cmm->Recv;
  _cmm->CmmN1 = _klpn;
  _cmm->Send = cmKlpAddrSend;
  _cmm->Recv = cmKlpAddrRecv;
  FastUnlock(lock);
  return TRUE;
}

void KlpAddrFinalize(KLPADDRDESC *_klpn) {
  if (_klpn->Cmm != NULL) {
    flock_t lock = FastLock();
    _klpn->Cmm->flRunning = FALSE;
    FastUnlock(lock);
  }
}

bool_t cmKlpAddrSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  KLPADDRDESC *klpn = (KLPADDRDESC *)_cmm->CmmN1;
  if ((uint32_t)_size + KLPADDR_HDR_SIZE > 0xFFFFu ||
      (_buf->BufSize != 0 && (uint32_t)_size + KLPADDR_HDR_SIZE > _buf->BufSize)) {
    return FALSE;
  }
  uint8_t *data = BufDescData(_buf);
  if (klpn->Address != 0) {
    data[1] = klpn->Address;
  }
  data[2] = (uint8_t)(_size & 0xFFu);
  data[3] = (uint8_t)(_size >> 8);
  return klpn->Send(_cmm, _buf, (pktsize_t)(_size + KLPADDR_HDR_SIZE));
}

BUFDESC *cmKlpAddrRecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  KLPADDRDESC *klpn = (KLPADDRDESC *)_cmm->CmmN1;
  RSTSTYPE status = RSTS_ERROR;
  BUFDESC *buf = klpn->Recv(_cmm, &status);
  if (buf == NULL) {
    status = RSTS_ERROR;
  } else if (status == RSTS_OK && buf->UsedSize < KLPADDR_HDR_SIZE) {
    status = RSTS_ERROR; /* too short for its header: handed on as a failed check */
  } else if (status == RSTS_OK && klpn->Address != 0 &&
             BufDescData(buf)[0] != klpn->Address) {
    /* Addressed elsewhere: this layer drops it and gives the buffer back. */
    if (_cmm->flRunning) {
      _cmm->RecvBuffPrepare(_cmm, buf, buf->BufSize);
    }
    buf = NULL;
    status = RSTS_ERROR;
  }
  if (_status != NULL) {
    *_status = status;
  }
  return buf;
}
