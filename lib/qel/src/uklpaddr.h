/*
 * Address layer: a four-byte header {destination, source, payload length
 * u16 LE} before the payload. A received message addressed elsewhere goes
 * straight back to the receive queue. No program of the system installs it.
 */
#ifndef QEL_UKLPADDR_H
#define QEL_UKLPADDR_H

#include "comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLPADDR_HDR_SIZE 4u

typedef struct _KLPADDRDESC {
  COMMDESC *Cmm;   /* descriptor it is installed on */
  uint8_t Address; /* own address; 0 = no addressing */
  cmSend_t Send;   /* the Send this layer replaced */
  cmRecv_t Recv;   /* the Recv this layer replaced */
} KLPADDRDESC;

/* Installs the layer as CmmN1 (outermost when installed last). Always true. */
bool_t KlpAddrInitialize(KLPADDRDESC *_klpn, COMMDESC *_cmm, uint8_t _address);
/* Clears the descriptor's flRunning under the fast lock: the transport's
 * threads read it under the lock while they run. */
void KlpAddrFinalize(KLPADDRDESC *_klpn);

/* _size is the payload length; the caller has put the destination in byte 0
 * and the payload from byte 4. */
bool_t cmKlpAddrSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
BUFDESC *cmKlpAddrRecv(COMMDESC *_cmm, RSTSTYPE *_status);

#ifdef __cplusplus
}
#endif

#endif
