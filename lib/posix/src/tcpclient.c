/*
 * The TCP client transport and its traffic log.
 *
 * One thread owns the socket (TcpThread, in the writer's place of xport.h):
 * it connects without blocking past a stop, sleeps on the socket, a Send's
 * wake-up and the stop signal, sends every queued byte (partial sends
 * completed), hands what it receives to the engine (parking what no receive
 * buffer has room for), and on any sign of a lost link (a send error, a
 * receive of end-of-file or an error) closes the socket, hands every queued
 * send buffer back and connects anew. Finding a peer's close at once, instead
 * of at the next send, lets the engine's next request go to the new
 * connection rather than into a dead one. The engine's thread calls Send,
 * which on an idle connection without a traffic log writes the bytes itself,
 * and gives receive buffers back, taking in what the socket thread holds.
 */
#include "tcpclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "posixport.h"
#include "regfile.h"

#define TCP_THREAD_STACK (256u * 1024u)
/* How long opening waits for the first connection attempt: the attempt's own
 * bound, and a margin for a thread that is slow to be scheduled. */
#define TCP_FIRST_ATTEMPT_WAIT_MS (TCP_CONNECT_TIMEOUT_MS + 500)

static char_t gTcpLogPath[TCP_LOG_PATH_SIZE] = TCP_LOG_PATH_DEFAULT;
static tcpClock_t gTcpClock;
static void *gTcpClockCtx;

/* ---- Host texts ---- */

/* Reads a numeric IPv4 text into _addr (network order); false when the text
 * is anything else. */
static bool_t ParseIpv4(const char_t *_text, uint8_t _addr[4]) {
  if (_text == NULL) {
    return FALSE;
  }
  const char_t *p = _text;
  for (int part = 0; part < 4; part++) {
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) {
      value = value * 10u + (unsigned)(*p - '0');
      p++;
      digits++;
    }
    if (digits == 0 || value > 255u) {
      return FALSE;
    }
    _addr[part] = (uint8_t)value;
    if (part < 3) {
      if (*p != '.') {
        return FALSE;
      }
      p++;
    }
  }
  return *p == '\0';
}

bool_t TcpIsIpv4Text(const char_t *_text) {
  uint8_t addr[4];
  return ParseIpv4(_text, addr);
}

static bool_t Resolve(TCPDESC *_tcp) {
  memset(&_tcp->Address, 0, sizeof _tcp->Address);
  _tcp->Address.sin_family = AF_INET;
  _tcp->Address.sin_port = htons(_tcp->Port);
  uint8_t addr[4];
  if (ParseIpv4(_tcp->HostName, addr)) {
    memcpy(&_tcp->Address.sin_addr, addr, sizeof addr);
    return TRUE;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *found = NULL;
  int rc = getaddrinfo(_tcp->HostName, NULL, &hints, &found);
  if (rc != 0 || found == NULL) {
    DebugMessage("'tcpclient::TcpInitialize cannot resolve %s: %s'\n", _tcp->HostName, gai_strerror(rc));
    return FALSE;
  }
  const struct sockaddr_in *in = (const struct sockaddr_in *)found->ai_addr;
  _tcp->Address.sin_addr = in->sin_addr;
  freeaddrinfo(found);
  return TRUE;
}

/* ---- Traffic log ---- */

bool_t TcpSetLogPath(const char_t *_path) {
  if (_path == NULL) {
    _path = TCP_LOG_PATH_DEFAULT;
  }
  if (strlen(_path) >= sizeof gTcpLogPath) {
    return FALSE;
  }
  strcpy(gTcpLogPath, _path);
  return TRUE;
}

void TcpSetLogClock(tcpClock_t _clock, void *_ctx) {
  gTcpClock = _clock;
  gTcpClockCtx = _ctx;
}

/* One day's line as it is read back. */
typedef struct _TCPLOGLINE {
  int Year, Month, Day;
  long long Sent, Received, Start, Last, Total;
} TCPLOGLINE;

/* Offset of the last line of the _size-byte file; its text (without the line
 * end) goes to _line. The line end of the last line itself is skipped before
 * looking back for the previous one. */
static off_t LastLine(int _fd, off_t _size, char *_line, size_t _lineSize) {
  char tail[512];
  off_t from = _size > (off_t)sizeof tail ? _size - (off_t)sizeof tail : 0;
  ssize_t n = pread(_fd, tail, (size_t)(_size - from), from);
  if (n <= 0) {
    _line[0] = '\0';
    return _size;
  }
  ssize_t end = n;
  while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r')) {
    end--;
  }
  ssize_t start = end;
  while (start > 0 && tail[start - 1] != '\n') {
    start--;
  }
  /* A last line longer than the tail is no line of ours: it reads as nothing. */
  bool_t whole = start > 0 || from == 0;
  size_t len = whole ? (size_t)(end - start) : 0;
  if (len >= _lineSize) {
    len = 0;
  }
  memcpy(_line, tail + start, len);
  _line[len] = '\0';
  return from + start;
}

/* Far beyond any clock or day's count, and small enough that the sums of an
 * update cannot overflow: a line with a larger number is no line of ours. */
#define TCP_LOG_NUMBER_MAX (INT64_MAX / 8)

static bool_t InLogRange(long long _value) { return _value >= -TCP_LOG_NUMBER_MAX && _value <= TCP_LOG_NUMBER_MAX; }

static bool_t ParseLine(const char *_text, TCPLOGLINE *_line) {
  /* Counters and times only: the numbers are plain integers, so the format
   * reads the same in every locale. */
  return sscanf(_text, "%d-%d-%d\tsent: %lld\treceived: %lld\t start: %lld last: %lld total: %lld", &_line->Year,
                &_line->Month, &_line->Day, &_line->Sent, &_line->Received, &_line->Start, &_line->Last,
                &_line->Total) == 8 &&
         InLogRange(_line->Sent) && InLogRange(_line->Received) && InLogRange(_line->Start) &&
         InLogRange(_line->Last) && InLogRange(_line->Total);
}

static bool_t CopyToArchive(int _fd, const char *_archive) {
  int out = RegularFileOpen(_archive, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (out < 0) {
    return FALSE;
  }
  char buf[4096];
  off_t at = 0;
  ssize_t n;
  bool_t ok = TRUE;
  while (ok && (n = pread(_fd, buf, sizeof buf, at)) > 0) {
    at += n;
    ok = write(out, buf, (size_t)n) == n;
  }
  return close(out) == 0 && ok;
}

static void LogUpdate(int64_t *_connStart, uint64_t _count, bool_t _sent, const char_t *_path, tcpClock_t _clock,
                      void *_ctx) {
  if (_path == NULL || _path[0] == '\0') {
    return;
  }
  int64_t now = _clock != NULL ? _clock(_ctx) : (int64_t)time(NULL);
  time_t nowT = (time_t)now;
  struct tm today;
  if (localtime_r(&nowT, &today) == NULL) {
    return;
  }
  /* A link planted in the log's place would have the tool append to, and
   * rewrite, whatever file it names: such a log, or one that is no regular
   * file, is skipped like one that cannot be opened. */
  int fd = RegularFileOpen(_path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    return;
  }
  /* Another tool in the same directory updates the same file: one update at
   * a time, or both would rewrite the same line from a stale copy. */
  struct stat st;
  if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  TCPLOGLINE line = {0};
  char text[512];
  off_t at = st.st_size;
  bool_t fresh = st.st_size == 0;
  bool_t sameDay = FALSE;
  if (!fresh) {
    off_t lineAt = LastLine(fd, st.st_size, text, sizeof text);
    sameDay = ParseLine(text, &line) && line.Year == today.tm_year + 1900 && line.Month == today.tm_mon + 1 &&
              line.Day == today.tm_mday;
    if (sameDay) {
      at = lineAt;
    }
  }
  long long sent = 0, received = 0, total = 0;
  if (sameDay) {
    sent = line.Sent;
    received = line.Received;
    long long gap = *_connStart != line.Start ? *_connStart - (line.Start + line.Last) : 0;
    total = line.Start != 0 ? line.Total + (now - (line.Start + line.Last)) - gap : now - *_connStart;
  } else if (fresh) {
    total = now - *_connStart;
  } else {
    *_connStart = now;
  }
  if (_sent) {
    sent += (long long)_count;
  } else {
    received += (long long)_count;
  }
  long long last = now - *_connStart;

  if (total > TCP_LOG_TOTAL_MAX) {
    char archive[TCP_LOG_PATH_SIZE + 16];
    snprintf(archive, sizeof archive, "%s_%i-%02i-%02i", _path, today.tm_year + 1900, today.tm_mon + 1,
             today.tm_mday);
    /* The day's lines go only when the archive holds them. */
    if (CopyToArchive(fd, archive)) {
      unlink(_path);
    }
    close(fd);
    return;
  }
  /* A line that an aborted update left without its end must not swallow the
   * next day's line. */
  char prev = '\n';
  if (!sameDay && !fresh && pread(fd, &prev, 1, st.st_size - 1) == 1 && prev != '\n') {
    if (pwrite(fd, "\r\n", 2, at) == 2) {
      at += 2;
    }
  }
  int n = snprintf(text, sizeof text,
                   "%i-%02i-%02i\tsent: %lld\treceived: %lld\t start: %010lld last: %010lld total: %010lld\t "
                   "%02lld:%02lld:%02lld (h:m:s)\r\n",
                   today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, sent, received, (long long)*_connStart,
                   last, total, total / 3600, total / 60 % 60, total % 60);
  if (n > 0 && (size_t)n < sizeof text && pwrite(fd, text, (size_t)n, at) == n) {
    /* A rewritten line may be shorter than the one it replaces. */
    (void)!ftruncate(fd, at + n);
  }
  close(fd);
}

void TcpLogSent(int64_t *_connStart, uint64_t _count, const char_t *_path, tcpClock_t _clock, void *_ctx) {
  LogUpdate(_connStart, _count, TRUE, _path, _clock, _ctx);
}

void TcpLogReceived(int64_t *_connStart, uint64_t _count, const char_t *_path, tcpClock_t _clock, void *_ctx) {
  LogUpdate(_connStart, _count, FALSE, _path, _clock, _ctx);
}

/* ---- Socket thread ---- */

static int64_t Now(TCPDESC *_tcp) {
  return _tcp->Clock != NULL ? _tcp->Clock(_tcp->ClockCtx) : (int64_t)time(NULL);
}

static void CloseSocket(TCPDESC *_tcp) {
  XportSetDirect(&_tcp->Xp, -1, TRUE);
  if (_tcp->Sock >= 0) {
    close(_tcp->Sock);
    _tcp->Sock = -1;
  }
}

/* One connection attempt, bounded in time and ended by a stop. */
/* With no listener on a port of the local ephemeral range, a retried connect
 * can be given that very port as its own and open a connection to itself
 * (the kernel's simultaneous open); every request would then come back as
 * if a device had sent it. */
static bool_t IsSelfConnection(int _sock) {
  struct sockaddr_in local, peer;
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (getsockname(_sock, (struct sockaddr *)&local, &localLen) != 0 ||
      getpeername(_sock, (struct sockaddr *)&peer, &peerLen) != 0) {
    return FALSE;
  }
  return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

static bool_t TcpConnect(TCPDESC *_tcp) {
  flock_t lock = FastLock();
  _tcp->Attempts++;
  FastUnlock(lock);
  _tcp->Sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (_tcp->Sock < 0) {
    return FALSE;
  }
  int rc = connect(_tcp->Sock, (const struct sockaddr *)&_tcp->Address, sizeof _tcp->Address);
  if (rc != 0 && errno == EINPROGRESS) {
    int ev = XportWaitFd(&_tcp->Xp, _tcp->Sock, POLLOUT, TCP_CONNECT_TIMEOUT_MS);
    int err = 0;
    socklen_t len = sizeof err;
    rc = ev > 0 && getsockopt(_tcp->Sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
  }
  if (rc != 0 || IsSelfConnection(_tcp->Sock)) {
    CloseSocket(_tcp);
    return FALSE;
  }
  /* Requests and replies are small and strictly alternate: each must leave at
   * once rather than wait for the previous one's acknowledgement. */
  int one = 1;
  (void)setsockopt(_tcp->Sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TRUE;
}

/* Hands every queued send buffer back: its bytes have no connection to go
 * to, and the engine's time-out covers them. */
static void DropQueued(TCPDESC *_tcp) {
  uint8_t scrap[256];
  while (XportCollect(&_tcp->Cmm, &_tcp->Xp, scrap, sizeof scrap) > 0) {
  }
  XportSendIdle(&_tcp->Cmm, &_tcp->Xp);
}

static void LinkLost(TCPDESC *_tcp) {
  flock_t lock = FastLock();
  _tcp->flConnected = FALSE;
  FastUnlock(lock);
  CloseSocket(_tcp);
  DropQueued(_tcp);
}

/* Sends all _len bytes, waiting for room when the peer is slow. False when
 * the link failed or the transport stops. */
static bool_t SendAll(TCPDESC *_tcp, const uint8_t *_buf, size_t _len) {
  while (_len > 0) {
    ssize_t n = send(_tcp->Sock, _buf, _len, MSG_NOSIGNAL);
    if (n > 0) {
      _buf += n;
      _len -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return FALSE;
    }
    int ev = XportWaitFd(&_tcp->Xp, _tcp->Sock, POLLOUT, -1);
    if (ev < 0 || ((ev & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (ev & POLLOUT) == 0)) {
      return FALSE;
    }
  }
  return TRUE;
}

static bool_t SendQueued(TCPDESC *_tcp, uint8_t *_buf) {
  size_t n;
  while ((n = XportCollect(&_tcp->Cmm, &_tcp->Xp, _buf, XPORT_BUFF_SIZE)) > 0) {
    if (!SendAll(_tcp, _buf, n)) {
      return FALSE;
    }
    TcpLogSent(&_tcp->ConnStart, n, _tcp->LogPath, _tcp->Clock, _tcp->ClockCtx);
  }
  XportSendIdle(&_tcp->Cmm, &_tcp->Xp);
  return TRUE;
}

/* False when the link is gone (the caller closes it). */
static bool_t ReceiveSome(TCPDESC *_tcp, uint8_t *_buf) {
  ssize_t n = recv(_tcp->Sock, _buf, XPORT_BUFF_SIZE, 0);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  if (n == 0) {
    return FALSE;
  }
  /* The peer speaks: this connection works, so the next loss is tried again
   * soon. */
  _tcp->RetryMs = TCP_RETRY_MIN_MS;
  TcpLogReceived(&_tcp->ConnStart, (uint64_t)n, _tcp->LogPath, _tcp->Clock, _tcp->ClockCtx);
  /* A stop while waiting for a receive buffer ends the loop above. */
  (void)XportDeliver(&_tcp->Cmm, &_tcp->Xp, _buf, (size_t)n);
  return TRUE;
}

/* Waits before the next attempt, each time longer up to the longest pause.
 * False when the transport stops meanwhile. */
static bool_t BackOff(TCPDESC *_tcp) { return XportPause(&_tcp->Xp, (int)XportNextPause(&_tcp->RetryMs)); }

/* Tells TcpInitialize that the first connection attempt has ended. */
static void FirstAttemptEnded(TCPDESC *_tcp, bool_t *_first) {
  if (*_first) {
    *_first = FALSE;
    uint64_t one = 1;
    (void)!write(_tcp->AttemptFd, &one, sizeof one);
  }
}

static void *TcpThread(void *_arg) {
  TCPDESC *tcp = _arg;
  COMMDESC *cmm = &tcp->Cmm;
  uint8_t sendBuf[XPORT_BUFF_SIZE];
  uint8_t recvBuf[XPORT_BUFF_SIZE];
  bool_t first = TRUE;
  while (XportRunning(cmm)) {
    if (tcp->Sock < 0) {
      if (!TcpConnect(tcp)) {
        FirstAttemptEnded(tcp, &first);
        if (!BackOff(tcp)) {
          break;
        }
        continue;
      }
      tcp->ConnStart = Now(tcp);
      flock_t lock = FastLock();
      tcp->flConnected = TRUE;
      tcp->Connects++;
      /* The traffic log is this thread's to keep: with one, every byte goes
       * through here. */
      if (tcp->LogPath[0] == '\0') {
        XportSetDirect(&tcp->Xp, tcp->Sock, TRUE);
      }
      FastUnlock(lock);
      FirstAttemptEnded(tcp, &first);
    }
    struct pollfd fds[3] = {{tcp->Xp.StopFd, POLLIN, 0}, {tcp->Xp.SendFd, POLLIN, 0}, {tcp->Sock, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      break;
    }
    bool_t alive = TRUE;
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t wakes;
      (void)!read(tcp->Xp.SendFd, &wakes, sizeof wakes);
      alive = SendQueued(tcp, sendBuf);
    }
    if (alive && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      alive = ReceiveSome(tcp, recvBuf);
    }
    if (!alive && XportRunning(cmm)) {
      LinkLost(tcp);
      /* A peer that takes each connection and drops it at once must not
       * keep this thread spinning. */
      if (!BackOff(tcp)) {
        break;
      }
    }
  }
  flock_t lock = FastLock();
  tcp->flConnected = FALSE;
  FastUnlock(lock);
  CloseSocket(tcp);
  return NULL;
}

/* ---- Life cycle ---- */

static bool_t TcpSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  TCPDESC *tcp = (TCPDESC *)_cmm;
  return XportSendLinked(_cmm, &tcp->Xp, _buf, _size, &tcp->flConnected);
}

static void TcpRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  TCPDESC *tcp = (TCPDESC *)_cmm;
  XportRecvBuffPrepare(_cmm, &tcp->Xp, _buf, _size);
}

static bool_t StartThread(TCPDESC *_tcp) {
  _tcp->AttemptFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (_tcp->AttemptFd < 0 || !XportOpen(&_tcp->Xp)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  _tcp->Cmm.flRunning = TRUE;
  FastUnlock(lock);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return FALSE;
  }
  pthread_attr_setstacksize(&attr, TCP_THREAD_STACK);
  /* The socket thread stands in the writer's place, so the shared stop joins it. */
  _tcp->Xp.flWriter = pthread_create(&_tcp->Xp.Writer, &attr, TcpThread, _tcp) == 0;
  pthread_attr_destroy(&attr);
  return _tcp->Xp.flWriter;
}

static int64_t MonotonicMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Waits until the socket thread's first connection attempt has ended, so that
 * a request sent right after opening goes to a listening peer instead of
 * being refused and waiting for the engine's time-out. The thread takes the
 * fast lock to mark the connection made: a caller that held it while waiting
 * would keep it from doing so. */
static void WaitFirstAttempt(TCPDESC *_tcp) {
  flock_t held = FastLockSuspend();
  int64_t deadline = MonotonicMs() + TCP_FIRST_ATTEMPT_WAIT_MS;
  for (;;) {
    int64_t left = deadline - MonotonicMs();
    struct pollfd ended = {_tcp->AttemptFd, POLLIN, 0};
    if (left <= 0 || poll(&ended, 1, (int)left) >= 0 || errno != EINTR) {
      break;
    }
  }
  FastLockResume(held);
}

bool_t TcpInitialize(TCPDESC *_tcp, const char_t *_host, uint16_t _port, ticks_t _gapTimeout) {
  if (XportLive(_tcp)) {
    DebugMessage("'tcpclient::TcpInitialize record still running'\n");
    TcpClose(_tcp);
  }
  memset(_tcp, 0, sizeof *_tcp);
  _tcp->Sock = -1;
  _tcp->AttemptFd = -1;
  _tcp->RetryMs = TCP_RETRY_MIN_MS;
  if (!XportAttach(_tcp, &_tcp->Cmm, &_tcp->Xp, _gapTimeout, TcpSend, TcpRecvBuffPrepare,
                   "tcpclient::TcpInitialize")) {
    return FALSE;
  }
  strcpy(_tcp->LogPath, gTcpLogPath);
  _tcp->Clock = gTcpClock;
  _tcp->ClockCtx = gTcpClockCtx;
  _tcp->Port = _port;
  size_t len = _host != NULL ? strlen(_host) : 0;
  if (len == 0 || len >= sizeof _tcp->HostName || _port == 0) {
    DebugMessage("'tcpclient::TcpInitialize bad host or port'\n");
    TcpClose(_tcp);
    return FALSE;
  }
  memcpy(_tcp->HostName, _host, len + 1);
  if (!Resolve(_tcp) || !StartThread(_tcp)) {
    TcpClose(_tcp);
    return FALSE;
  }
  WaitFirstAttempt(_tcp);
  return TRUE;
}

void TcpClose(TCPDESC *_tcp) {
  if (!XportLive(_tcp)) {
    return;
  }
  XportStop(&_tcp->Cmm, &_tcp->Xp);
  CloseSocket(_tcp);
  /* Only now: the thread that signals it has been joined. */
  if (_tcp->AttemptFd >= 0) {
    close(_tcp->AttemptFd);
    _tcp->AttemptFd = -1;
  }
  CommFinalize(&_tcp->Cmm);
  XportSetLive(_tcp, FALSE);
}

bool_t TcpConnected(TCPDESC *_tcp) {
  flock_t lock = FastLock();
  bool_t connected = _tcp->flConnected;
  FastUnlock(lock);
  return connected;
}
