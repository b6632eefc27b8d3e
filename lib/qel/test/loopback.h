/*
 * In-process loopback transport for tests: two COMMDESCs joined back to
 * back, no threads, bytes moved only when the test pumps them, time moved
 * only when the test advances the tick counter. A port records what it sent
 * (the wire bytes, framing included) and can pass each byte through a fault
 * hook that changes or drops it.
 *
 * LOOPBACK_QDP stacks link layers 1A and 2A and a Qdp engine on a port, the
 * way the device application and the tools build theirs.
 */
#ifndef QEL_TEST_LOOPBACK_H
#define QEL_TEST_LOOPBACK_H

#include "comm.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOOPBACK_TAP_MAX 16384u

/* Returns the byte to deliver (0..255), or -1 to lose it on the line. */
typedef int (*loopbackFault_t)(void *_ctx, uint8_t _byte);

typedef struct _LOOPBACK_PORT {
  COMMDESC Cmm;                  /* first, so a COMMDESC* is the port */
  struct _LOOPBACK_PORT *Peer;   /* where this port's bytes arrive */
  uint8_t Tap[LOOPBACK_TAP_MAX]; /* bytes this port sent, oldest first (kept until full) */
  size_t TapLen;
  uint32_t Frames;               /* buffers accepted by Send */
  bool_t Hold;                   /* bytes stay in the send queue until cleared */
  loopbackFault_t Fault;         /* applied to every byte on its way to the peer */
  void *FaultCtx;
} LOOPBACK_PORT;

/* Clears both ports, initialises their descriptors (receive gap _gap ticks),
 * installs the loopback Send, joins them and sets them running. */
bool_t LoopbackInitialize(LOOPBACK_PORT *_a, LOOPBACK_PORT *_b, ticks_t _gap);
/* Moves at most _max bytes from _from to its peer, one at a time as a
 * transport's writer and reader would; stops early when _from has nothing
 * to send or the peer has no receive buffer. Returns the bytes moved. */
size_t LoopbackPumpBytes(LOOPBACK_PORT *_from, size_t _max);
/* Moves bytes both ways until neither side moves any. Returns the count. */
size_t LoopbackPump(LOOPBACK_PORT *_a, LOOPBACK_PORT *_b);
/* Delivers raw bytes into _to's receiver as if they came off the line;
 * returns how many it took (it stops when no receive buffer is current). */
size_t LoopbackFeed(LOOPBACK_PORT *_to, const uint8_t *_bytes, size_t _count);
/* Longest message LoopbackFeedFramed frames. */
#define LOOPBACK_FRAMED_MAX 1300u
/* Delivers _msg as a peer would send it through 1A and 2A (CRC 0x1021,
 * MSB first, start 0xFFFF, DLE doubled): for feeding arbitrary content past
 * the framing and the check. Returns the wire bytes taken; a message longer
 * than LOOPBACK_FRAMED_MAX is not sent (0). */
size_t LoopbackFeedFramed(LOOPBACK_PORT *_to, const uint8_t *_msg, size_t _size);
/* Empties the tap. */
void LoopbackTapClear(LOOPBACK_PORT *_port);

/* Advances the tick counter by _ms milliseconds (one TimeTick). */
void LoopbackAdvance(ticks_t _ms);

typedef struct _LOOPBACK_QDP {
  LOOPBACK_PORT Port;
  KLP1ADESC L1;
  KLP2ADESC L2;
  QDPDESC Qdp;
} LOOPBACK_QDP;

/* Joins two stacks (transport, 1A, 2A with 0x1021/MSB/0xFFFF, engine). The
 * engines get the retry count, time-out and parameter contexts given. */
bool_t LoopbackQdpInitialize(LOOPBACK_QDP *_a, struct _DATADEF_CTX *_ctxA, LOOPBACK_QDP *_b,
                             struct _DATADEF_CTX *_ctxB, uint8_t _retryCount, uint16_t _timeout);
/* Ticks both engines and pumps bytes until the line is quiet and nothing
 * is left to dispatch (bounded). Does not advance time. */
void LoopbackQdpRun(LOOPBACK_QDP *_a, LOOPBACK_QDP *_b);

#ifdef __cplusplus
}
#endif

#endif
