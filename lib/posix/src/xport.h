/*
 * What the host port's byte transports (serial port, FIFO pair, TCP) share:
 * their threads, the wake-ups that end every wait of those threads at once
 * when the transport stops, and the byte moves between a file descriptor and
 * a COMMDESC under the fast lock.
 *
 * Three kinds of threads meet in one transport:
 *  - the writer sleeps on SendFd until a Send wakes it, takes the queued
 *    bytes (XportCollect) and writes them to the line;
 *  - the reader sleeps on the line, reads what came and hands it to the
 *    engine (XportDeliver). When every receive buffer holds a message the
 *    engine has not given back, it parks the rest and sleeps on RoomFd;
 *  - the engine's thread (a main loop, a tool's pump) calls Send and ticks
 *    the engine. A Send on an idle line writes the bytes itself when it can
 *    (direct send); the engine's hand-back of a receive buffer takes parked
 *    bytes into it at once (XportRecvBuffPrepare) and raises RoomFd once
 *    none is left.
 * A transport with one thread for its line (TCP) has it play both parts.
 * Whenever bytes reach the engine the process's arrival signal is raised, so
 * that an engine's thread may sleep until a reply can have come
 * (XportWaitArrival). StopFd ends every wait of the transport's own threads.
 */
#ifndef QEL_XPORT_H
#define QEL_XPORT_H

#include <poll.h>
#include <pthread.h>

#include "comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of each thread's transfer buffer: the most bytes moved in one batch. */
#define XPORT_BUFF_SIZE 10000u
/* The most bytes a sending thread takes from the queue to write itself. */
#define XPORT_DIRECT_SIZE 1024u

/* Thread state of one transport, inside its record. */
typedef struct _XPORT {
  int SendFd; /* eventfd: Send wakes the writer (the send semaphore) */
  int StopFd; /* eventfd: readable once the transport stops */
  pthread_t Writer;
  pthread_t Reader;
  bool_t flWriter; /* the writer thread exists (not yet joined) */
  bool_t flReader; /* the reader thread exists (not yet joined) */
  /* A Send on an idle line writes its bytes itself, without blocking, rather
   * than wake the writer; what it cannot write is carried over to the writer.
   * All of these are read and written under the fast lock only. */
  int DirectFd;          /* the line to write to; -1: every byte goes through the writer */
  bool_t flDirectSocket; /* DirectFd is a socket (send without SIGPIPE) */
  bool_t flWriterBusy;   /* the writer holds collected bytes it has not written yet */
  size_t CarryAt;        /* Carry[CarryAt..CarryAt+CarryLen): taken from the queue, not written */
  size_t CarryLen;
  uint8_t Carry[XPORT_DIRECT_SIZE];
  /* Bytes a reader holds while the engine has no receive buffer for them;
   * the engine takes them as it gives one back. Under the fast lock. */
  const uint8_t *Parked;
  size_t ParkedLen;
  int RoomFd; /* eventfd: the engine has taken every parked byte */
} XPORT;

/* Blocks SIGPIPE in the calling thread for good, so that its writes to a
 * FIFO change no signal mask (they take back a SIGPIPE they raise either way).
 * For the threads that write to lines: the transports' own threads, the tick
 * thread, a device's main loop. */
void XportQuietThread(void);

/* Marks everything closed; the first step of a transport's initialise, so
 * that a finalise after a failed initialise closes only what was made. */
void XportClear(XPORT *_xp);
/* Creates the two wake-ups. False when it cannot. */
bool_t XportOpen(XPORT *_xp);
/* Starts the writer and then the reader thread, each with _arg. False when
 * one cannot be started (the other may be running: XportStop ends it). */
bool_t XportStart(XPORT *_xp, void *(*_writer)(void *), void *(*_reader)(void *), void *_arg);
/* Clears flRunning, wakes both threads and waits until they have ended, with
 * the calling thread out of the fast lock. Then closes the wake-ups. Safe on a
 * cleared or already stopped record. */
void XportStop(COMMDESC *_cmm, XPORT *_xp);

/* The shared part of a transport's initialise, once the record is cleared
 * and its own descriptors are marked closed: the wake-ups marked closed,
 * CommInitialize(_gapTimeout), the transport's _send and _prepare installed
 * (receiving needs no enable), and _record registered as live. _send and
 * _prepare find the XPORT in the record their COMMDESC lies in and call
 * XportSend and XportRecvBuffPrepare with it. False, with a
 * DebugMessage naming _who (as "uart::UartInitialize"), when the
 * communication setup fails (errno as it left it, 0 when no system call
 * failed) or when no more records can be live (errno EMFILE). */
bool_t XportAttach(const void *_record, COMMDESC *_cmm, XPORT *_xp, ticks_t _gapTimeout, cmSend_t _send,
                   cmRecvBuffPrepare_t _prepare, const char *_who);
/* The last part of it, once the device is open: the wake-ups made, flRunning
 * set and both threads started with _arg. False, with a DebugMessage naming
 * _who when no thread could be started; the caller's finalise cleans up. */
bool_t XportRun(COMMDESC *_cmm, XPORT *_xp, void *(*_writer)(void *), void *(*_reader)(void *), void *_arg,
                const char *_who);

/* Records of initialised, not yet finalised transports, kept by address (the
 * record itself may hold anything before its first initialise): a finalise
 * acts only on a live record, and an initialise of a record that is still
 * live finalises it first rather than clearing it under its own threads.
 * XportSetLive(TRUE) fails when XPORT_LIVE_MAX records are live. */
#define XPORT_LIVE_MAX 16
bool_t XportLive(const void *_record);
bool_t XportSetLive(const void *_record, bool_t _live);

/* The transport's Send: refused while the transport does not run, else the
 * send-queue discipline. On an idle line with a direct descriptor (see
 * XportSetDirect) and a writer that holds nothing, writes the bytes itself
 * without blocking and wakes the writer only for what is left; otherwise wakes
 * the writer when the line was idle. */
bool_t XportSend(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size);
/* XportSend for a transport whose line can be down while it runs (a socket
 * between connections): also refused while *_linked is false, read with the
 * queueing under one hold of the fast lock. NULL: no such condition. */
bool_t XportSendLinked(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size,
                       const volatile bool_t *_linked);

/* The transport's RecvBuffPrepare: queues the buffer and takes into it at
 * once what the reader has parked for want of one, so the engine's next tick
 * finds those messages complete rather than wait for the reader to wake.
 * Raises the arrival signal when it took bytes, and RoomFd once the park is
 * empty. */
void XportRecvBuffPrepare(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size);

/* Under the fast lock: lets a Send on an idle line write to _fd itself
 * (non-blocking, _socket: a socket), or with -1 no longer. The thread that
 * owns _fd gives it here once the line is up and takes it back before it
 * closes it; XportStop takes it back too. */
void XportSetDirect(XPORT *_xp, int _fd, bool_t _socket);

/* True while the transport runs (read under the fast lock). */
bool_t XportRunning(COMMDESC *_cmm);
/* Waits at most _ms (negative: no limit) for a Send; false when it timed out
 * or the transport stops. */
bool_t XportWaitSend(XPORT *_xp, int _ms);
/* Waits at most _ms (negative: no limit) for _fd to report _events. Returns
 * the events seen, 0 on time-out, -1 when the transport stops. */
int XportWaitFd(XPORT *_xp, int _fd, short _events, int _ms);
/* Sleeps _ms, or less when the transport stops. False when it stops. */
bool_t XportPause(XPORT *_xp, int _ms);

/* Pauses between attempts to reach a peer that is not there: the shortest
 * after a peer was reached, doubling with each attempt that fails, up to the
 * longest. */
#define XPORT_RETRY_MIN_MS 100u
#define XPORT_RETRY_MAX_MS 3200u
/* The pause before the next attempt, *_pause (XPORT_RETRY_MIN_MS when 0);
 * *_pause doubles for the attempt after it. */
uint32_t XportNextPause(uint32_t *_pause);

/* Under the fast lock takes up to _cap send bytes: first those a Send took
 * from the queue and could not write, then queued ones with cbGetChunk; when
 * the queue has run empty, Snd.DataPtr is left none. Returns the count; until
 * the next call or XportSendIdle the writer counts as holding them (no Send
 * writes itself). */
size_t XportCollect(COMMDESC *_cmm, XPORT *_xp, uint8_t *_buf, size_t _cap);
/* Under the fast lock: the writer holds no bytes any more; when the send
 * queue has run empty, nothing is carried over and the transport runs, switches the transmitter off (flCtrl,
 * cbSendCtrl(false)). */
void XportSendIdle(COMMDESC *_cmm, XPORT *_xp);
/* Writes all _len bytes to the non-blocking _fd, completing partial writes.
 * False when a write fails or the transport stops (errno tells which: 0 for
 * a stop). */
bool_t XportWriteAll(XPORT *_xp, int _fd, const uint8_t *_buf, size_t _len);
/* Hands the bytes to cbPutChunk, each hold of the fast lock taking as many
 * as have a receive buffer to go to; the rest are parked for the engine to
 * take as it gives a buffer back, and the caller waits, out of the lock,
 * until it has taken them all (RoomFd) or 1 ms has passed (a gap the tick
 * ends makes room too). False when the transport stopped before every byte
 * was delivered; nothing is left parked then. */
bool_t XportDeliver(COMMDESC *_cmm, XPORT *_xp, const uint8_t *_buf, size_t _len);

/* The process's arrival signal: once a thread has waited on it, the
 * transports raise it whenever they have handed received bytes to an engine,
 * so a thread that pumps an engine can sleep until a reply may have come
 * rather than poll on a timer. Waits at most _us microseconds for bytes
 * delivered since the last call; true when some were (raised before the call
 * counts too). One waiter per process gets every arrival; with several, one
 * may sleep out its time-out. Without the signal (no eventfd) it just sleeps
 * _us and returns false. */
bool_t XportWaitArrival(long _us);

#ifdef __cplusplus
}
#endif

#endif
