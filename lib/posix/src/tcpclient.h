/*
 * TCP client transport of the host port: the framed byte stream to a device
 * (or a serial-to-network gateway) over one TCP connection, beside the serial
 * port and the pipe pair. One socket thread connects, reconnects after a lost
 * link, sends what the descriptor queues and hands received bytes to it.
 * Opening waits for the first connection attempt, so that a request sent right
 * after it reaches a listening peer. Attempts after a lost link back off, so
 * that a device that is gone costs next to nothing. Messages queued while no
 * connection exists are refused; the engine above times out and retries.
 *
 * The transport also keeps a per-day traffic log, one text line a day:
 *   2014-01-15<TAB>sent: 12<TAB>received: 34<TAB> start: 0000000000 last:
 *   0000000000 total: 0000000000<TAB> 00:00:00 (h:m:s)<CR><LF>
 * which the tools that share one working directory update in turn.
 */
#ifndef QEL_TCPCLIENT_H
#define QEL_TCPCLIENT_H

#include <netinet/in.h>
#include <stdint.h>

#include "comm.h"
#include "xport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest host text, terminating NUL included. */
#define TCP_HOST_SIZE 256u
/* Longest traffic-log path, terminating NUL included. */
#define TCP_LOG_PATH_SIZE 256u
/* The traffic log's default name, relative to the working directory. */
#define TCP_LOG_PATH_DEFAULT "./logfile.dat"
/* How long one connection attempt may take before the next one starts. */
#define TCP_CONNECT_TIMEOUT_MS 2000
/* Pause before the next connection attempt: the shortest, after a
 * connection that carried bytes from the peer, doubles with each attempt
 * that fails and each connection dropped before the peer sent anything, up
 * to the longest. */
#define TCP_RETRY_MIN_MS XPORT_RETRY_MIN_MS
#define TCP_RETRY_MAX_MS XPORT_RETRY_MAX_MS
/* Most seconds a day's line may count before the log is archived. */
#define TCP_LOG_TOTAL_MAX 87000

/* Seconds since 1970-01-01 for the traffic log; tests pass a made-up clock. */
typedef int64_t (*tcpClock_t)(void *_ctx);

/* The transport's record; the application allocates it. The COMMDESC comes
 * first, so the record serves wherever a COMMDESC is expected. */
typedef struct _TCPDESC {
  COMMDESC Cmm;                     /* the communication descriptor */
  XPORT Xp;                         /* the socket thread (as writer) and its wake-ups */
  volatile bool_t flConnected;      /* a connected socket exists (socket thread writes it) */
  int Sock;                         /* the socket; -1 when closed */
  char_t HostName[TCP_HOST_SIZE];   /* the host text as given */
  uint16_t Port;                    /* TCP port, host order */
  struct sockaddr_in Address;       /* where to connect: resolved once at initialise */
  int64_t ConnStart;                /* start of the current connection for the log (seconds) */
  char_t LogPath[TCP_LOG_PATH_SIZE]; /* the traffic log; empty: no log */
  tcpClock_t Clock;                 /* the log's clock (from TcpSetLogClock); NULL: time() */
  void *ClockCtx;                   /* its argument */
  volatile uint32_t Connects;       /* successful connections so far (tests, status; under the fast lock) */
  volatile uint32_t Attempts;       /* connection attempts so far (tests, status; under the fast lock) */
  uint32_t RetryMs;                 /* pause before the next attempt (socket thread) */
  int AttemptFd;                    /* eventfd: readable once the first connection attempt has ended */
} TCPDESC;

/* True when _text is four decimal numbers below 256 separated by dots and
 * nothing else (at most three digits each): a numeric IPv4 address. */
bool_t TcpIsIpv4Text(const char_t *_text);

/* The traffic log used by transports initialised later: NULL gives
 * "./logfile.dat", an empty text no log. False when the path does not fit. */
bool_t TcpSetLogPath(const char_t *_path);
/* The log's clock for transports initialised later; NULL: the system clock. */
void TcpSetLogClock(tcpClock_t _clock, void *_ctx);

/* Finalises the record first when it still runs; clears it, runs
 * CommInitialize(_gapTimeout) and installs the transport's Send. Resolves the
 * host: a numeric IPv4 text is used as it is, a name through the resolver
 * (IPv4 only, the first address). Starts the socket thread, which makes the
 * connection, and waits (out of the fast lock, at most a little longer than
 * TCP_CONNECT_TIMEOUT_MS) until its first attempt has ended: a reachable peer
 * is connected on return, an unreachable one is tried again by the thread.
 * True either way; false, with a DebugMessage, on an empty or unresolvable
 * host, port 0, or no thread, after closing what was made. May be called with
 * the fast lock held. */
bool_t TcpInitialize(TCPDESC *_tcp, const char_t *_host, uint16_t _port, ticks_t _gapTimeout);
/* Clears flRunning, joins the socket thread (every wait of which ends at the
 * stop), closes the socket and runs CommFinalize. Does nothing on a record
 * that is not initialised; may be called with the fast lock held. */
void TcpClose(TCPDESC *_tcp);
/* True while a connection exists. */
bool_t TcpConnected(TCPDESC *_tcp);

/* Traffic-log updates: add _count bytes to the day's sent (received) counter
 * of the log at _path, as of now from the clock (NULL: the system clock).
 * *_connStart is the start of the caller's connection; a new day sets it to
 * now. Each update holds an exclusive lock on the file; a file that cannot be
 * opened, created or locked is left alone (the update is skipped), and a last
 * line that cannot be read starts a new day. */
void TcpLogSent(int64_t *_connStart, uint64_t _count, const char_t *_path, tcpClock_t _clock, void *_ctx);
void TcpLogReceived(int64_t *_connStart, uint64_t _count, const char_t *_path, tcpClock_t _clock, void *_ctx);

#ifdef __cplusplus
}
#endif

#endif
