/*
 * Threads, wake-ups and byte moves shared by the host port's transports;
 * xport.h tells which thread does what.
 */
#include "xport.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "posixport.h"

static const void *gXportLive[XPORT_LIVE_MAX];
static int gArrivalFd = -1;
static pthread_once_t gArrivalOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t gXportLiveMutex = PTHREAD_MUTEX_INITIALIZER;

/* glibc's default is 8 MB; a thread needs its transfer buffer and little more. */
#define XPORT_THREAD_STACK (256u * 1024u)

void XportClear(XPORT *_xp) {
  _xp->SendFd = -1;
  _xp->StopFd = -1;
  _xp->flWriter = FALSE;
  _xp->flReader = FALSE;
  _xp->DirectFd = -1;
  _xp->flDirectSocket = FALSE;
  _xp->flWriterBusy = FALSE;
  _xp->CarryAt = 0;
  _xp->CarryLen = 0;
  _xp->RoomFd = -1;
  _xp->Parked = NULL;
  _xp->ParkedLen = 0;
}

bool_t XportOpen(XPORT *_xp) {
  _xp->SendFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  _xp->StopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  _xp->RoomFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return _xp->SendFd >= 0 && _xp->StopFd >= 0 && _xp->RoomFd >= 0;
}

static void Signal(int _fd) {
  uint64_t one = 1;
  if (_fd >= 0) {
    (void)!write(_fd, &one, sizeof one);
  }
}

/* A write to a FIFO whose reader has gone raises SIGPIPE, which ends the
 * program unless it is ignored, and a test harness or an application may
 * keep a handler of its own: the signal is blocked around the write, and one
 * the write raised is taken back, so a vanished reader is just EPIPE. A
 * thread that keeps it blocked for good (XportQuietThread) saves the two
 * mask changes, which cost as much as the write itself between two wake-ups. */
static _Thread_local bool_t tQuiet;

void XportQuietThread(void) {
  sigset_t pipeSig;
  sigemptyset(&pipeSig);
  sigaddset(&pipeSig, SIGPIPE);
  tQuiet = pthread_sigmask(SIG_BLOCK, &pipeSig, NULL) == 0;
}

/* Takes back the SIGPIPE a failed write raised while it was blocked. */
static void TakeBackSigpipe(const sigset_t *_pipeSig) {
  sigset_t pending;
  const struct timespec now = {0, 0};
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    (void)sigtimedwait(_pipeSig, NULL, &now);
  }
}

static ssize_t WriteQuiet(int _fd, const void *_buf, size_t _len) {
  sigset_t pipeSig, old;
  sigemptyset(&pipeSig);
  sigaddset(&pipeSig, SIGPIPE);
  if (!tQuiet) {
    pthread_sigmask(SIG_BLOCK, &pipeSig, &old);
  }
  ssize_t n = write(_fd, _buf, _len);
  int saved = errno;
  if (n < 0 && saved == EPIPE && (tQuiet || !sigismember(&old, SIGPIPE))) {
    TakeBackSigpipe(&pipeSig);
  }
  if (!tQuiet) {
    pthread_sigmask(SIG_SETMASK, &old, NULL);
  }
  errno = saved;
  return n;
}

static int64_t NowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* A transport thread's function and argument, for the start below. */
typedef struct _THREADSTART {
  void *(*Fn)(void *);
  void *Arg;
} THREADSTART;

/* The transports' threads write to their lines: each keeps SIGPIPE blocked. */
static void *QuietThread(void *_start) {
  THREADSTART start = *(THREADSTART *)_start;
  free(_start);
  XportQuietThread();
  return start.Fn(start.Arg);
}

static bool_t StartThread(pthread_t *_thread, void *(*_fn)(void *), void *_arg) {
  THREADSTART *start = malloc(sizeof *start);
  pthread_attr_t attr;
  if (start == NULL || pthread_attr_init(&attr) != 0) {
    free(start);
    return FALSE;
  }
  start->Fn = _fn;
  start->Arg = _arg;
  pthread_attr_setstacksize(&attr, XPORT_THREAD_STACK);
  int rc = pthread_create(_thread, &attr, QuietThread, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    free(start);
  }
  return rc == 0;
}

bool_t XportStart(XPORT *_xp, void *(*_writer)(void *), void *(*_reader)(void *), void *_arg) {
  _xp->flWriter = StartThread(&_xp->Writer, _writer, _arg);
  if (!_xp->flWriter) {
    return FALSE;
  }
  _xp->flReader = StartThread(&_xp->Reader, _reader, _arg);
  return _xp->flReader;
}

static void Join(pthread_t _thread, const char *_which) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  if (pthread_timedjoin_np(_thread, NULL, &deadline) != 0) {
    /* Every wait of the threads ends at the stop signal, so this is a bug;
     * still never leave a thread behind that could write into the record
     * once it is initialised again. */
    DebugMessage("'xport::XportStop %s thread still running'\n", _which);
    pthread_join(_thread, NULL);
  }
}

static void CloseFd(int *_fd) {
  if (*_fd >= 0) {
    close(*_fd);
    *_fd = -1;
  }
}

void XportStop(COMMDESC *_cmm, XPORT *_xp) {
  flock_t lock = FastLock();
  _cmm->flRunning = FALSE;
  _xp->DirectFd = -1;
  FastUnlock(lock);
  Signal(_xp->StopFd);
  /* The threads take the fast lock for every byte move: a caller that held
   * it while waiting for them would wait for ever. */
  flock_t held = FastLockSuspend();
  if (_xp->flWriter) {
    Join(_xp->Writer, "writer");
    _xp->flWriter = FALSE;
  }
  if (_xp->flReader) {
    Join(_xp->Reader, "reader");
    _xp->flReader = FALSE;
  }
  FastLockResume(held);
  CloseFd(&_xp->SendFd);
  CloseFd(&_xp->StopFd);
  CloseFd(&_xp->RoomFd);
}

static void RecvNothing(COMMDESC *_cmm) { (void)_cmm; }

bool_t XportSetLive(const void *_record, bool_t _live) {
  bool_t done = !_live;
  pthread_mutex_lock(&gXportLiveMutex);
  const void *from = _live ? NULL : _record;
  const void *to = _live ? _record : NULL;
  for (size_t i = 0; i < XPORT_LIVE_MAX; i++) {
    if (gXportLive[i] == from) {
      gXportLive[i] = to;
      done = TRUE;
      break;
    }
  }
  pthread_mutex_unlock(&gXportLiveMutex);
  return done;
}

static void RaiseArrival(void);

void XportRecvBuffPrepare(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size) {
  flock_t lock = FastLock();
  cmDefRecvBuffPrepare(_cmm, _buf, _size);
  size_t took = 0;
  if (_cmm->flRunning && _xp->ParkedLen > 0) {
    took = _cmm->cbPutChunk(_cmm, _xp->Parked, _xp->ParkedLen);
    _xp->Parked += took;
    _xp->ParkedLen -= took;
    if (_xp->ParkedLen == 0) {
      Signal(_xp->RoomFd);
    }
  }
  FastUnlock(lock);
  if (took > 0) {
    RaiseArrival();
  }
}

bool_t XportAttach(const void *_record, COMMDESC *_cmm, XPORT *_xp, ticks_t _gapTimeout, cmSend_t _send,
                   cmRecvBuffPrepare_t _prepare, const char *_who) {
  XportClear(_xp);
  errno = 0;
  if (!CommInitialize(_cmm, _gapTimeout)) {
    int failure = errno;
    DebugMessage("'%s communication setup failed'\n", _who);
    errno = failure;
    return FALSE;
  }
  flock_t lock = FastLock();
  _cmm->Send = _send;
  _cmm->RecvBuffPrepare = _prepare;
  _cmm->RecvEnable = RecvNothing;
  _cmm->RecvDisable = RecvNothing;
  FastUnlock(lock);
  if (!XportSetLive(_record, TRUE)) {
    DebugMessage("'%s too many transports'\n", _who);
    errno = EMFILE;
    return FALSE;
  }
  return TRUE;
}

bool_t XportRun(COMMDESC *_cmm, XPORT *_xp, void *(*_writer)(void *), void *(*_reader)(void *), void *_arg,
                const char *_who) {
  if (!XportOpen(_xp)) {
    return FALSE;
  }
  flock_t lock = FastLock();
  _cmm->flRunning = TRUE;
  FastUnlock(lock);
  if (!XportStart(_xp, _writer, _reader, _arg)) {
    DebugMessage("'%s no thread'\n", _who);
    return FALSE;
  }
  return TRUE;
}

bool_t XportLive(const void *_record) {
  bool_t live = FALSE;
  pthread_mutex_lock(&gXportLiveMutex);
  for (size_t i = 0; i < XPORT_LIVE_MAX && !live; i++) {
    live = gXportLive[i] == _record;
  }
  pthread_mutex_unlock(&gXportLiveMutex);
  return live;
}

bool_t XportRunning(COMMDESC *_cmm) {
  flock_t lock = FastLock();
  bool_t running = _cmm->flRunning;
  FastUnlock(lock);
  return running;
}

void XportSetDirect(XPORT *_xp, int _fd, bool_t _socket) {
  flock_t lock = FastLock();
  _xp->DirectFd = _fd;
  _xp->flDirectSocket = _socket;
  FastUnlock(lock);
}

/* Switches the transmitter off once the queue has run empty and no byte
 * waits for the writer. Under the fast lock. */
static void SendIdleLocked(COMMDESC *_cmm, XPORT *_xp) {
  if (_cmm->flRunning && _cmm->Snd.DataPtr == NULL && _cmm->Snd.flCtrl && _xp->CarryLen == 0) {
    _cmm->Snd.flCtrl = FALSE;
    if (_cmm->cbSendCtrl != NULL) {
      _cmm->cbSendCtrl(_cmm, FALSE);
    }
  }
}

/* Under the fast lock, on a line whose queue has just started: writes what
 * the queue holds from this thread, without waiting for room, saving the
 * writer's wake-up and its own wake-up of the peer. Only while the writer
 * holds nothing, so bytes keep their order; what is not written stays in
 * Carry for the writer, whose error handling then sees any fault. True when
 * every byte went out. */
static bool_t SendDirect(COMMDESC *_cmm, XPORT *_xp) {
  if (_xp->DirectFd < 0 || _xp->flWriterBusy || _xp->CarryLen != 0) {
    return FALSE;
  }
  size_t n = _cmm->cbGetChunk(_cmm, _xp->Carry, sizeof _xp->Carry);
  if (_cmm->Snd.CurDesc == NULL) {
    _cmm->Snd.DataPtr = NULL;
  }
  int saved = errno;
  ssize_t written;
  do {
    written = _xp->flDirectSocket ? send(_xp->DirectFd, _xp->Carry, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : WriteQuiet(_xp->DirectFd, _xp->Carry, n);
  } while (written < 0 && errno == EINTR);
  errno = saved;
  size_t done = written > 0 ? (size_t)written : 0;
  _xp->CarryAt = done;
  _xp->CarryLen = n - done;
  if (_xp->CarryLen != 0 || _cmm->Snd.CurDesc != NULL) {
    return FALSE;
  }
  SendIdleLocked(_cmm, _xp);
  return TRUE;
}

bool_t XportSendLinked(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size,
                       const volatile bool_t *_linked) {
  /* The check and the queueing under one hold: a link lost in between would
   * otherwise leave the buffer queued behind the drop. */
  flock_t lock = FastLock();
  if (!_cmm->flRunning || (_linked != NULL && !*_linked)) {
    FastUnlock(lock);
    return FALSE;
  }
  COMM_SEND_RESULT result = CommSendEnqueue(_cmm, _buf, _size);
  bool_t wake = result == COMM_SEND_STARTED && !SendDirect(_cmm, _xp);
  FastUnlock(lock);
  if (wake) {
    Signal(_xp->SendFd);
  }
  return result != COMM_SEND_REFUSED;
}

bool_t XportSend(COMMDESC *_cmm, XPORT *_xp, BUFDESC *_buf, pktsize_t _size) {
  return XportSendLinked(_cmm, _xp, _buf, _size, NULL);
}

static bool_t Stopping(XPORT *_xp, const struct pollfd *_stop) {
  (void)_xp;
  return (_stop->revents & POLLIN) != 0;
}

bool_t XportWaitSend(XPORT *_xp, int _ms) {
  struct pollfd fds[2] = {{_xp->StopFd, POLLIN, 0}, {_xp->SendFd, POLLIN, 0}};
  int rc = poll(fds, 2, _ms);
  if (rc <= 0 || Stopping(_xp, &fds[0])) {
    return FALSE;
  }
  uint64_t count;
  (void)!read(_xp->SendFd, &count, sizeof count);
  return TRUE;
}

/* What a wait on {stop, line} saw: the line's events, 0 (time-out or a
 * signal), -1 when the transport stops. */
static int LineEvents(XPORT *_xp, const struct pollfd _fds[2], int _rc) {
  if (_rc < 0) {
    return errno == EINTR ? 0 : -1;
  }
  if (Stopping(_xp, &_fds[0])) {
    return -1;
  }
  return _fds[1].revents;
}

int XportWaitFd(XPORT *_xp, int _fd, short _events, int _ms) {
  struct pollfd fds[2] = {{_xp->StopFd, POLLIN, 0}, {_fd, _events, 0}};
  return LineEvents(_xp, fds, poll(fds, 2, _ms));
}

bool_t XportPause(XPORT *_xp, int _ms) {
  struct pollfd stop = {_xp->StopFd, POLLIN, 0};
  (void)poll(&stop, 1, _ms);
  return !Stopping(_xp, &stop);
}

size_t XportCollect(COMMDESC *_cmm, XPORT *_xp, uint8_t *_buf, size_t _cap) {
  flock_t lock = FastLock();
  if (!_cmm->flRunning) {
    _xp->CarryLen = 0;
  }
  size_t n = _xp->CarryLen < _cap ? _xp->CarryLen : _cap;
  memcpy(_buf, _xp->Carry + _xp->CarryAt, n);
  _xp->CarryAt += n;
  _xp->CarryLen -= n;
  if (_cmm->flRunning && n < _cap) {
    n += _cmm->cbGetChunk(_cmm, _buf + n, _cap - n);
  }
  if (_cmm->Snd.CurDesc == NULL) {
    _cmm->Snd.DataPtr = NULL;
  }
  _xp->flWriterBusy = n > 0;
  FastUnlock(lock);
  return n;
}

void XportSendIdle(COMMDESC *_cmm, XPORT *_xp) {
  flock_t lock = FastLock();
  _xp->flWriterBusy = FALSE;
  SendIdleLocked(_cmm, _xp);
  FastUnlock(lock);
}

bool_t XportWriteAll(XPORT *_xp, int _fd, const uint8_t *_buf, size_t _len) {
  while (_len > 0) {
    ssize_t n = WriteQuiet(_fd, _buf, _len);
    if (n > 0) {
      _buf += n;
      _len -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      return FALSE;
    }
    /* The line or the peer is slow: wait for room, but not past a stop. */
    int ev = XportWaitFd(_xp, _fd, POLLOUT, -1);
    if (ev < 0) {
      errno = 0;
      return FALSE;
    }
    if ((ev & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (ev & POLLOUT) == 0) {
      errno = EPIPE;
      return FALSE;
    }
  }
  return TRUE;
}

/* Made by the first wait: a process that never waits holds no descriptor
 * for it, and its transports raise nothing. */
static void MakeArrival(void) {
  __atomic_store_n(&gArrivalFd, eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), __ATOMIC_RELEASE);
}

/* A waiting thread's own deadline timer. A poll with a time-out arms a fresh
 * kernel timer and cancels it again at every wake-up, which costs more than
 * the wake-up itself on a virtual machine; a pump waits several times toward
 * one deadline, so the timer is armed once per deadline. */
typedef struct _WAITTIMER {
  int Fd;
  int64_t ArmedNs; /* absolute monotonic deadline set; 0: none pending */
} WAITTIMER;

static pthread_key_t gTimerKey;
static bool_t gTimerKeyMade;

static void FreeTimer(void *_timer) {
  WAITTIMER *timer = _timer;
  close(timer->Fd);
  free(timer);
}

static void MakeTimerKey(void) { gTimerKeyMade = pthread_key_create(&gTimerKey, FreeTimer) == 0; }

static WAITTIMER *ThreadTimer(void) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  (void)pthread_once(&once, MakeTimerKey);
  if (!gTimerKeyMade) {
    return NULL;
  }
  WAITTIMER *timer = pthread_getspecific(gTimerKey);
  if (timer != NULL) {
    return timer;
  }
  timer = malloc(sizeof *timer);
  if (timer == NULL) {
    return NULL;
  }
  timer->Fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  timer->ArmedNs = 0;
  if (timer->Fd < 0 || pthread_setspecific(gTimerKey, timer) != 0) {
    if (timer->Fd >= 0) {
      close(timer->Fd);
    }
    free(timer);
    return NULL;
  }
  return timer;
}

/* Arms the thread's timer for _us from now, unless it is set for that moment
 * already (within a few microseconds: the pump's waits of one step name one
 * deadline, each from its own reading of the clock). The descriptor to poll,
 * -1 when the thread has no timer. */
static int ArmTimer(long _us) {
  WAITTIMER *timer = ThreadTimer();
  if (timer == NULL) {
    return -1;
  }
  const int64_t now = NowNs();
  const int64_t due = now + (int64_t)_us * 1000;
  if (timer->ArmedNs > now && timer->ArmedNs >= due - 2000 && timer->ArmedNs <= due + 2000) {
    return timer->Fd;
  }
  struct itimerspec at = {{0, 0}, {(time_t)(due / 1000000000), (long)(due % 1000000000)}};
  if (timerfd_settime(timer->Fd, TFD_TIMER_ABSTIME, &at, NULL) != 0) {
    return -1;
  }
  timer->ArmedNs = due;
  return timer->Fd;
}

static void TimerFired(void) {
  WAITTIMER *timer = pthread_getspecific(gTimerKey);
  if (timer != NULL) {
    timer->ArmedNs = 0;
  }
}

static void RaiseArrival(void) {
  int fd = __atomic_load_n(&gArrivalFd, __ATOMIC_ACQUIRE);
  if (fd >= 0) {
    Signal(fd);
  }
}

bool_t XportWaitArrival(long _us) {
  if (_us < 0) {
    _us = 0;
  }
  (void)pthread_once(&gArrivalOnce, MakeArrival);
  int fd = __atomic_load_n(&gArrivalFd, __ATOMIC_ACQUIRE);
  if (fd < 0) {
    struct timespec wait = {(time_t)(_us / 1000000L), (_us % 1000000L) * 1000L};
    nanosleep(&wait, NULL);
    return FALSE;
  }
  const int timer = _us > 0 ? ArmTimer(_us) : -1;
  struct timespec timeout = {(time_t)(_us / 1000000L), (_us % 1000000L) * 1000L};
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {timer, POLLIN, 0}};
  int ready;
  do {
    /* Entries of -1 are skipped by the kernel. */
    ready = ppoll(fds, 2, timer >= 0 ? NULL : &timeout, NULL);
  } while (ready < 0 && errno == EINTR && timer >= 0);
  if (fds[1].revents != 0) {
    TimerFired();
  }
  bool_t arrived = (fds[0].revents & POLLIN) != 0;
  if (arrived) {
    uint64_t count;
    (void)!read(fd, &count, sizeof count);
  }
  return arrived;
}

/* Under the fast lock: takes the parked bytes back; what the engine took of
 * them meanwhile is delivered. Returns how many of them are left. */
static size_t UnparkLocked(XPORT *_xp) {
  size_t left = _xp->ParkedLen;
  _xp->Parked = NULL;
  _xp->ParkedLen = 0;
  return left;
}

bool_t XportDeliver(COMMDESC *_cmm, XPORT *_xp, const uint8_t *_buf, size_t _len) {
  size_t done = 0;
  for (;;) {
    flock_t lock = FastLock();
    /* Bytes the engine took from the park count as handed over here. */
    if (_xp->Parked != NULL) {
      done = _len - UnparkLocked(_xp);
    }
    bool_t running = _cmm->flRunning;
    size_t took = running ? _cmm->cbPutChunk(_cmm, _buf + done, _len - done) : 0;
    done += took;
    bool_t waits = running && done < _len;
    if (waits) {
      _xp->Parked = _buf + done;
      _xp->ParkedLen = _len - done;
    }
    FastUnlock(lock);
    if (took > 0) {
      RaiseArrival();
    }
    if (!waits) {
      return running;
    }
    /* A message waits in the kernel's buffer rather than being dropped while
     * the engine still holds every receive buffer. The engine takes the parked
     * bytes itself as it gives a buffer back and raises the room signal once
     * it has taken them all; a look every millisecond finds the room that the
     * receive gap makes (the tick ends a message whose gap is due). */
    struct pollfd fds[2] = {{_xp->StopFd, POLLIN, 0}, {_xp->RoomFd, POLLIN, 0}};
    (void)poll(fds, 2, 1);
    uint64_t count;
    if ((fds[1].revents & POLLIN) != 0) {
      (void)!read(_xp->RoomFd, &count, sizeof count);
    }
    if (Stopping(_xp, &fds[0])) {
      lock = FastLock();
      (void)UnparkLocked(_xp);
      FastUnlock(lock);
      return FALSE;
    }
  }
}

uint32_t XportNextPause(uint32_t *_pause) {
  const uint32_t ms = *_pause < XPORT_RETRY_MIN_MS ? XPORT_RETRY_MIN_MS : *_pause;
  *_pause = ms * 2u < XPORT_RETRY_MAX_MS ? ms * 2u : XPORT_RETRY_MAX_MS;
  return ms;
}
