/*
 * Communication descriptor: the meeting point of a byte transport, the link
 * layers stacked on it and the protocol engine on top. Every party plugs
 * function pointers into one COMMDESC and reaches the others only through
 * them, so any transport carries any stack of layers.
 *
 * Buffers are never copied between layers: a sender's buffer is queued and
 * handed back when its last byte has gone; a receive buffer is filled in
 * place, completed, handed up and given back to the queue by its owner.
 */
#ifndef QEL_COMM_H
#define QEL_COMM_H

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t status_t;
typedef uint16_t pktsize_t;

/* BUFDESC.Status values: bit 7 set means the descriptor owns the buffer. */
#define BUFDESC_FREE 0x00u
#define BUFDESC_QUEUED 0x81u
#define BUFDESC_BUSY_BIT 0x80u

/* Header of every message buffer; the data area follows it directly in
 * memory (BufDescData). */
typedef struct _BUFDESC {
  volatile status_t Status; /* 0: its owner's; 0x81: queued in a descriptor */
  pktsize_t BufSize;        /* capacity of the data area in bytes */
  pktsize_t UsedSize;       /* message bytes: set by the sender, or by RecvMsgEnd */
  pktsize_t Reserve;        /* not used by the descriptor */
  struct _BUFDESC *Next;    /* next buffer in its queue */
} BUFDESC;

/* The data area of a buffer: right behind its descriptor. */
static inline uint8_t *BufDescData(BUFDESC *_buf) { return (uint8_t *)(_buf + 1); }
/* True when the buffer belongs to its owner again (bit 7 of Status clear):
 * no queue links it any more, so it may be filled, sent again or freed. */
static inline bool_t BufDescReady(const BUFDESC *_buf) {
  return (bool_t)((_buf->Status & BUFDESC_BUSY_BIT) == 0);
}

/* Status of a received message, reported by Recv. */
typedef enum _RSTSTYPE {
  RSTS_OK = 0,   /* the message passed every check layer */
  RSTS_ERROR = 1 /* a check layer rejected it (or there was no message) */
} RSTSTYPE;

/* One half of the descriptor: Snd for sending, Rcv for receiving. */
typedef struct _CMDESC {
  BUFDESC *Desc;             /* not used by the descriptor's methods */
  BUFDESC *CurDesc;          /* buffer being sent or filled; NULL when idle */
  BUFDESC *FirstDesc;        /* head of the queue (send: CurDesc, sent buffers are unlinked) */
  BUFDESC *LastDesc;         /* tail of the queue */
  uint8_t *DataPtr;          /* next byte to send or to fill in CurDesc */
  pktsize_t DataSize;        /* bytes still to send, or free bytes still to fill */
  volatile uint8_t State;    /* not used by the descriptor's methods */
  volatile bool_t flTick;    /* the half's tick work is running (re-entrancy) */
  bool_t flCtrl;             /* send half: the transmitter is switched on */
  volatile uint16_t flMsgEnd; /* completed messages not yet handed on */
  bool_t flTimeOut;          /* receive half: a gap of Timeout ticks ends a message */
  ticks_t Timer;             /* receive half: deadline of the gap time-out */
  ticks_t Timeout;           /* receive half: gap length in ticks (ms) */
} CMDESC;

struct _COMMDESC;
typedef struct _COMMDESC COMMDESC;

/* Method types, in the order of the record. */
typedef void (*cmSendCtrl_t)(COMMDESC *_cmm, bool_t _on);
typedef uint8_t (*cmGetChar_t)(COMMDESC *_cmm);
typedef void (*cmSended_t)(COMMDESC *_cmm, BUFDESC *_buf);
typedef void (*cmRecvError_t)(COMMDESC *_cmm, uint8_t _byte);
typedef void (*cmPutChar_t)(COMMDESC *_cmm, uint8_t _byte);
typedef void (*cmReceived_t)(COMMDESC *_cmm);
typedef void (*cmPeriodic_t)(COMMDESC *_cmm);
/* Queues a buffer for sending; true when the transport accepted it (a size
 * of 0 counts as accepted and sent). */
typedef bool_t (*cmSend_t)(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
typedef BUFDESC *(*cmSendBuffRemove_t)(COMMDESC *_cmm);
typedef void (*cmSendMsgEnd_t)(COMMDESC *_cmm);
typedef BUFDESC *(*cmRecv_t)(COMMDESC *_cmm, RSTSTYPE *_status);
typedef void (*cmRecvBuffPrepare_t)(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
typedef BUFDESC *(*cmRecvBuffRemove_t)(COMMDESC *_cmm);
typedef void (*cmRecvEnable_t)(COMMDESC *_cmm);
typedef void (*cmRecvDisable_t)(COMMDESC *_cmm);
typedef void (*cmPeriodicTick_t)(COMMDESC *_cmm);
typedef void (*cmSendTick_t)(COMMDESC *_cmm);
typedef void (*cmRecvTick_t)(COMMDESC *_cmm);
typedef void (*cmCommTick_t)(COMMDESC *_cmm);
typedef void (*cmRecvMsgEnd_t)(COMMDESC *_cmm);
/* The chunk entry beside cbPutChar: see cmDefPutChunk. */
typedef size_t (*cmPutChunk_t)(COMMDESC *_cmm, const uint8_t *_data, size_t _len);
/* The chunk entry beside cbGetChar: see cmDefGetChunk. */
typedef size_t (*cmGetChunk_t)(COMMDESC *_cmm, uint8_t *_buf, size_t _cap);

struct _COMMDESC {
  volatile bool_t flRunning; /* set by the transport; cleared by the first finalise */
  void *CmmP1;               /* physical layer: the descriptor itself */
  void *CmmL1;               /* link layer 1 (framing, KLP1ADESC) */
  void *CmmL2;               /* link layer 2 (check layer: KLP2ADESC or KLPXORDESC) */
  void *CmmN1;               /* network layer (address layer, KLPADDRDESC) */
  void *CmmA1;               /* application layer (QDPDESC, or a Modbus slave) */
  CMDESC Snd;
  CMDESC Rcv;
  cmSendCtrl_t cbSendCtrl;             /* transmitter on/off (half-duplex drivers) */
  cmGetChar_t cbGetChar;               /* transport's writer pulls the next byte */
  cmSended_t cbSended;                 /* once per sent message, with SendBuffRemove's buffer */
  cmRecvError_t cbRecvError;           /* the transport saw a line error */
  cmPutChar_t cbPutChar;               /* transport's reader pushes one byte */
  cmReceived_t cbReceived;             /* one message is complete (engine's) */
  cmPeriodic_t cbPeriodic;             /* periodic work of the engine */
  cmSend_t Send;                       /* queue a buffer (transport's) */
  cmSendBuffRemove_t SendBuffRemove;   /* oldest sent buffer still linked: none by default */
  cmSendMsgEnd_t SendMsgEnd;           /* ends the current send buffer */
  cmRecv_t Recv;                       /* oldest completed message */
  cmRecvBuffPrepare_t RecvBuffPrepare; /* queue a buffer for receiving */
  cmRecvBuffRemove_t RecvBuffRemove;
  cmRecvEnable_t RecvEnable;
  cmRecvDisable_t RecvDisable;
  cmPeriodicTick_t PeriodicTick;
  cmSendTick_t SendTick;
  cmRecvTick_t RecvTick;
  cmCommTick_t Tick;                   /* the periodic entry: RecvTick, SendTick, PeriodicTick */
  cmRecvMsgEnd_t RecvMsgEnd;           /* completes the current receive buffer */
  cmPutChunk_t cbPutChunk;             /* transport's reader pushes every byte it read */
  cmGetChunk_t cbGetChunk;             /* transport's writer pulls a run of bytes */
};

/* Sets CmmP1, switches the receive gap time-out on with _timeout ticks and
 * installs the default methods, under the fast lock. Neither clears the
 * record nor sets flRunning: the transport clears its record first and sets
 * flRunning once it runs. Always true. */
bool_t CommInitialize(COMMDESC *_cmm, ticks_t _timeout);
/* Waits (at most 100 x 10 ms) while a half's tick work runs and reports a
 * flag still set through DebugMessage. Leaves flRunning to the caller. */
void CommFinalize(COMMDESC *_cmm);

/* Result of CommSendEnqueue. */
typedef enum _COMM_SEND_RESULT {
  COMM_SEND_REFUSED = 0, /* the buffer is still queued from an earlier Send */
  COMM_SEND_DONE,        /* size 0: handed back at once, nothing to send */
  COMM_SEND_QUEUED,      /* appended behind buffers still being sent */
  COMM_SEND_STARTED      /* became current on an idle line: wake the writer */
} COMM_SEND_RESULT;

/* The send-queue discipline that every byte transport's Send applies: takes
 * the fast lock, queues the buffer and, on an idle line, makes it current and
 * switches the transmitter on (cbSendCtrl(true)). A transport's Send calls it
 * and wakes its writer on COMM_SEND_STARTED. */
COMM_SEND_RESULT CommSendEnqueue(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);

/* Receiving a chunk (cbPutChunk), the entry a host transport's reader uses
 * instead of one cbPutChar call per byte:
 *
 *   size_t taken = cmm->cbPutChunk(cmm, bytes, count);
 *
 * It takes the fast lock once for the whole chunk (a caller that holds it
 * already may call it too) and takes bytes from the front of _data for as
 * long as the next byte has a receive buffer to go to. It returns how many
 * it took, 0 to _len. Fewer than _len means every prepared buffer holds a
 * message the engine has not given back yet: the transport keeps the rest,
 * waits out of the fast lock (the host transports look again every 1 ms) and
 * calls again with the rest, so no byte is dropped for want of a buffer.
 * Each byte taken has exactly the effect cbPutChar would have had on it,
 * messages, errors and state alike; only the number of lock holds differs.
 *
 * Which bytes have a buffer to go to: with the gap time-out on, a current
 * buffer must exist, and when the byte comes after the gap that ends a
 * partly filled message, a buffer behind it too; with the gap time-out off
 * (a framing layer), a current buffer.
 *
 * CommInitialize installs cmDefPutChunk, which hands the bytes one by one to
 * cbPutChar, so a layer that replaces only cbPutChar keeps working; link
 * layer 1A installs its own, which copies whole runs of payload at once.
 * Never NULL after CommInitialize. Interrupt handlers that see one byte at a
 * time keep calling cbPutChar. */
size_t cmDefPutChunk(COMMDESC *_cmm, const uint8_t *_data, size_t _len);

/* Sending a chunk (cbGetChunk), the entry a host transport's writer uses
 * instead of one cbGetChar call per byte:
 *
 *   size_t taken = cmm->cbGetChunk(cmm, buf, cap);
 *
 * It takes the fast lock once for the whole chunk (a caller that holds it
 * already may call it too) and takes bytes while a send buffer is current
 * (Snd.CurDesc), at most _cap. It returns how many it took; fewer than _cap
 * means the send queue has run empty. Each byte, and each buffer handed back
 * on the way, is exactly what the same number of cbGetChar calls would have
 * given; only the number of lock holds differs.
 *
 * CommInitialize installs cmDefGetChunk, which takes the bytes one by one
 * with cbGetChar, so a layer that replaces only cbGetChar keeps working;
 * link layer 1A installs its own, which copies whole runs of payload at once.
 * Never NULL after CommInitialize. */
size_t cmDefGetChunk(COMMDESC *_cmm, uint8_t *_buf, size_t _cap);

/* The default methods, for layers and transports that wrap them. */
void cmDefSendCtrl(COMMDESC *_cmm, bool_t _on);
uint8_t cmDefGetChar(COMMDESC *_cmm);
void cmDefSended(COMMDESC *_cmm, BUFDESC *_buf);
void cmDefRecvError(COMMDESC *_cmm, uint8_t _byte);
void cmDefPutChar(COMMDESC *_cmm, uint8_t _byte);
void cmDefReceived(COMMDESC *_cmm);
void cmDefPeriodic(COMMDESC *_cmm);
bool_t cmDefSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
BUFDESC *cmDefSendBuffRemove(COMMDESC *_cmm);
void cmDefSendMsgEnd(COMMDESC *_cmm);
BUFDESC *cmDefRecv(COMMDESC *_cmm, RSTSTYPE *_status);
void cmDefRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size);
BUFDESC *cmDefRecvBuffRemove(COMMDESC *_cmm);
void cmDefRecvEnable(COMMDESC *_cmm);
void cmDefRecvDisable(COMMDESC *_cmm);
void cmDefPeriodicTick(COMMDESC *_cmm);
void cmDefSendTick(COMMDESC *_cmm);
void cmDefRecvTick(COMMDESC *_cmm);
void cmDefTick(COMMDESC *_cmm);
void cmDefRecvMsgEnd(COMMDESC *_cmm);

#ifdef __cplusplus
}
#endif

#endif
