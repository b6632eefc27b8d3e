/*
 * Link layer 2A. Runs inside the caller's Send and inside cbReceived, so it
 * takes no lock of its own.
 */
#include "uklp2a.h"

#include <string.h>

#include "klpcheck.h"
#include "platform.h"

bool_t Klp2AInitialize(KLP2ADESC *_klp2, COMMDESC *_cmm, crc16_t _polynomial, bool_t _lBit, crc16_t _start) {
  memset(_klp2, 0, sizeof(*_klp2));
  flock_t lock = FastLock();
  _klp2->Cmm = _cmm;
  /* The previous Send and Recv are saved before they are replaced, because the layer's own methods
     pass them on to the shared check code. Running this twice on one descriptor would save the
     layer's own methods as the ones to continue with. */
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
    flock_t lock = FastLock();
    _klp2->Cmm->flRunning = FALSE;
    FastUnlock(lock);
  }
}

/* CRC-16 of the message, low byte first. */
static void Klp2ATrailer(const void *_layer, const uint8_t *_data, pktsize_t _size, uint8_t *_trailer) {
  const KLP2ADESC *klp2 = (const KLP2ADESC *)_layer;
  crc16_t crc = CalcBuffCrc16(klp2->Polyn, klp2->LBit, klp2->InitVal, _data, _size);
  /* A CRC of 0x1234 is stored as 0x34, then 0x12. */
  _trailer[0] = (uint8_t)(crc & 0xFFu);
  _trailer[1] = (uint8_t)(crc >> 8);
}

static KLPCHECK Klp2ACheck(const KLP2ADESC *_klp2) {
  /* Binds the trailer function to this instance's polynomial, bit order and start value. The 2 is
     the trailer length and must match the bytes Klp2ATrailer writes. */
  KLPCHECK check = {_klp2, Klp2ATrailer, 2u};
  return check;
}

bool_t cmKlp2ASend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  KLP2ADESC *klp2 = (KLP2ADESC *)_cmm->CmmL2;
  KLPCHECK check = Klp2ACheck(klp2);
  return KlpCheckSend(&check, klp2->Send, _cmm, _buf, _size);
}

BUFDESC *cmKlp2ARecv(COMMDESC *_cmm, RSTSTYPE *_status) {
  KLP2ADESC *klp2 = (KLP2ADESC *)_cmm->CmmL2;
  KLPCHECK check = Klp2ACheck(klp2);
  return KlpCheckRecv(&check, klp2->Recv, _cmm, _status);
}
