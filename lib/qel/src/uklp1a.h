/*
 * Link layer 1A: frames messages as DLE SOH, the payload with every DLE
 * doubled, DLE ETX. It replaces the descriptor's byte callbacks, so the
 * transport's writer pulls framed bytes and its reader pushes raw bytes into
 * the receive state machine. It checks nothing: the CRC trailer of the check
 * layer travels inside the frame as ordinary data.
 */
#ifndef QEL_UKLP1A_H
#define QEL_UKLP1A_H

#include "comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLP_DLE 0x10u
#define KLP_SOH 0x01u
#define KLP_ETX 0x03u

typedef enum _STATE_SEND {
  SS_START = 0,
  SS_SOHDLE = 0,
  SS_SOH = 1,
  SS_DATA = 2,
  SS_DATADLE = 3,
  SS_ETX = 4
} STATE_SEND;

typedef enum _STATE_RCV {
  SR_START = 0,
  SR_SOH = 1,
  SR_DATA = 2,
  SR_DATADLE = 3
} STATE_RCV;

/* One direction's state. */
typedef struct _KL1ADESC {
  volatile uint8_t State;
} KL1ADESC;

typedef struct _KLP1ADESC {
  COMMDESC *Cmm; /* descriptor it is installed on */
  KL1ADESC Snd;  /* STATE_SEND */
  KL1ADESC Rcv;  /* STATE_RCV */
} KLP1ADESC;

/* Clears _klp, switches the descriptor's receive gap time-out off (only the
 * framing ends a message), stores _klp in CmmL1 and installs the three byte
 * callbacks and the chunk entry. Runs after the transport and before the
 * check layer and the engine. Always true. */
bool_t Klp1AInitialize(KLP1ADESC *_klp, COMMDESC *_cmm);
/* Clears the descriptor's flRunning under the fast lock: the transport's
 * threads read it under the lock while they run. */
void Klp1AFinalize(KLP1ADESC *_klp);

/* Next byte to send (the transport's writer, while Snd.CurDesc is set). */
uint8_t cbKlpGetChar(COMMDESC *_cmm);
/* One received byte (the transport's reader). */
void cbKlpPutChar(COMMDESC *_cmm, uint8_t _byte);
/* The received bytes a host transport read at once (the descriptor's
 * cbPutChunk contract, comm.h): the same state machine as cbKlpPutChar
 * under one hold of the fast lock, with the payload between two DLE bytes
 * copied into the receive buffer as one run. Stops before the first byte
 * that finds no current receive buffer; returns the bytes taken. */
size_t cbKlpPutChunk(COMMDESC *_cmm, const uint8_t *_data, size_t _len);
/* The send bytes a host transport's writer takes at once (the descriptor's
 * cbGetChunk contract, comm.h): the same framing as cbKlpGetChar under one
 * hold of the fast lock, with the payload up to each DLE copied as one run. */
size_t cbKlpGetChunk(COMMDESC *_cmm, uint8_t *_buf, size_t _cap);
/* A line error: the frame being received is abandoned. */
void cbKlpRecvError(COMMDESC *_cmm, uint8_t _byte);

#ifdef __cplusplus
}
#endif

#endif
