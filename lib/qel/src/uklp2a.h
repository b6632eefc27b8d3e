/*
 * Link layer 2A: the CRC-16 check layer. It wraps the descriptor's Send and
 * Recv: a message leaves with its CRC appended low byte first, and a
 * received message is checked, stripped of its CRC and reported with
 * RSTS_OK, or handed on unchanged with RSTS_ERROR.
 */
#ifndef QEL_UKLP2A_H
#define QEL_UKLP2A_H

#include "comm.h"
#include "crc16.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KLP2ADESC {
  COMMDESC *Cmm;    /* descriptor it is installed on */
  crc16_t Polyn;    /* CRC polynomial */
  crc16_t InitVal;  /* CRC start value */
  bool_t LBit;      /* false: most significant bit first; true: reflected */
  cmSend_t Send;    /* the Send this layer replaced */
  cmRecv_t Recv;    /* the Recv this layer replaced */
} KLP2ADESC;

/* Clears _klp2, keeps the descriptor's Send and Recv, stores _klp2 in CmmL2
 * and installs the layer's own. Every link of the system uses 0x1021, false,
 * 0xFFFF. Always true. */
bool_t Klp2AInitialize(KLP2ADESC *_klp2, COMMDESC *_cmm, crc16_t _polynomial, bool_t _lBit, crc16_t _start);
/* Clears the descriptor's flRunning under the fast lock: the transport's
 * threads read it under the lock while they run. */
void Klp2AFinalize(KLP2ADESC *_klp2);

/* The layer's methods. The sender's buffer needs two bytes of room behind
 * the message (a buffer without them is refused). */
bool_t cmKlp2ASend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
BUFDESC *cmKlp2ARecv(COMMDESC *_cmm, RSTSTYPE *_status);

#ifdef __cplusplus
}
#endif

#endif
