/*
 * The 8-bit XOR check layer: the alternative to link layer 2A for peers that
 * ask for it. A message leaves with one byte appended, the XOR of its bytes.
 */
#ifndef QEL_XOR8_H
#define QEL_XOR8_H

#include "comm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KLPXORDESC {
  COMMDESC *Cmm; /* descriptor it is installed on */
  cmSend_t Send; /* the Send this layer replaced */
  cmRecv_t Recv; /* the Recv this layer replaced */
} KLPXORDESC;

/* _start XOR every byte. */
uint8_t CalcBuffXor8(uint8_t _start, const void *_data, uint16_t _length);

/* Installs the layer as CmmL2 (in place of 2A). Always true. */
bool_t KlpXorInitialize(KLPXORDESC *_klpx, COMMDESC *_cmm);
/* Clears the descriptor's flRunning under the fast lock: the transport's
 * threads read it under the lock while they run. */
void KlpXorFinalize(KLPXORDESC *_klpx);

/* The sender's buffer needs one byte of room behind the message. */
bool_t cmKlpXorSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
BUFDESC *cmKlpXorRecv(COMMDESC *_cmm, RSTSTYPE *_status);

#ifdef __cplusplus
}
#endif

#endif
