/*
 * Threads, wake-ups and byte moves shared by the host port's transports.
 */
#include "xport.h"

#include <errno.h>
#include <fcntl.h>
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
static int gRescanFd = -1; /* a line was lent while the waiter slept */
static pthread_once_t gArrivalOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t gXportLiveMutex = PTHREAD_MUTEX_INITIALIZER;
/* The thread state of each live record that runs a transport, by its slot. */
static XPORT *gXportXp[XPORT_LIVE_MAX];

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
  _xp->Cmm = NULL;
  _xp->BackFd = -1;
  _xp->RoomFd = -1;
  _xp->LentFd = -1;
  _xp->PolledFd = -1;
  _xp->HeldAt = 0;
  _xp->HeldLen = 0;
  _xp->Parked = NULL;
  _xp->ParkedLen = 0;
}

bool_t XportOpen(XPORT *_xp) {
  _xp->SendFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  _xp->StopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  _xp->BackFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  _xp->RoomFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return _xp->SendFd >= 0 && _xp->StopFd >= 0 && _xp->BackFd >= 0 && _xp->RoomFd >= 0;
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

static void WithdrawLocked(XPORT *_xp);

void XportStop(COMMDESC *_cmm, XPORT *_xp) {
  flock_t lock = FastLock();
  _cmm->flRunning = FALSE;
  _xp->DirectFd = -1;
  WithdrawLocked(_xp);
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
  CloseFd(&_xp->BackFd);
  CloseFd(&_xp->RoomFd);
  _xp->HeldLen = 0;
}

static void RecvNothing(COMMDESC *_cmm) { (void)_cmm; }

/* Makes _record live with the transport _xp (NULL: none), or no longer live. */
static bool_t SetLive(const void *_record, bool_t _live, XPORT *_xp) {
  bool_t done = !_live;
  pthread_mutex_lock(&gXportLiveMutex);
  const void *from = _live ? NULL : _record;
  const void *to = _live ? _record : NULL;
  for (size_t i = 0; i < XPORT_LIVE_MAX; i++) {
    if (gXportLive[i] == from) {
      gXportLive[i] = to;
      gXportXp[i] = _live ? _xp : NULL;
      done = TRUE;
      break;
    }
  }
  pthread_mutex_unlock(&gXportLiveMutex);
  return done;
}

static XPORT *XportOf(const COMMDESC *_cmm) {
  XPORT *xp = NULL;
  pthread_mutex_lock(&gXportLiveMutex);
  for (size_t i = 0; i < XPORT_LIVE_MAX && xp == NULL; i++) {
    if (gXportXp[i] != NULL && gXportXp[i]->Cmm == _cmm) {
      xp = gXportXp[i];
    }
  }
  pthread_mutex_unlock(&gXportLiveMutex);
  return xp;
}

/* The engine gives a receive buffer back: bytes its reader has parked for
 * want of one go into it at once, so the engine's tick takes every message
 * that has arrived rather than one per receive buffer and reader wake-up. A
 * device that floods the line is then read as fast as it writes, and a reply
 * does not wait behind the flood. */
static void RecvBuffPrepareTaking(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  flock_t lock = FastLock();
  cmDefRecvBuffPrepare(_cmm, _buf, _size);
  XPORT *xp = _cmm->flRunning ? XportOf(_cmm) : NULL;
  if (xp != NULL && xp->ParkedLen > 0) {
    size_t took = _cmm->cbPutChunk(_cmm, xp->Parked, xp->ParkedLen);
    xp->Parked += took;
    xp->ParkedLen -= took;
    if (xp->ParkedLen == 0) {
      Signal(xp->RoomFd);
    }
  }
  FastUnlock(lock);
}

bool_t XportAttach(const void *_record, COMMDESC *_cmm, XPORT *_xp, ticks_t _gapTimeout, cmSend_t _send,
                   const char *_who) {
  XportClear(_xp);
  _xp->Cmm = _cmm;
  errno = 0;
  if (!CommInitialize(_cmm, _gapTimeout)) {
    int failure = errno;
    DebugMessage("'%s communication setup failed'\n", _who);
    errno = failure;
    return FALSE;
  }
  flock_t lock = FastLock();
  _cmm->Send = _send;
  _cmm->RecvBuffPrepare = RecvBuffPrepareTaking;
  _cmm->RecvEnable = RecvNothing;
  _cmm->RecvDisable = RecvNothing;
  FastUnlock(lock);
  if (!SetLive(_record, TRUE, _xp)) {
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

bool_t XportSetLive(const void *_record, bool_t _live) { return SetLive(_record, _live, NULL); }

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
  __atomic_store_n(&gRescanFd, eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), __ATOMIC_RELEASE);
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

/* ---- Lines lent to the waiter
 *
 * A reply delivered by a reader thread wakes two threads in turn: the reader,
 * then the waiter it raises. While the process has a waiter, each reader
 * lends it its line instead and sleeps; the waiter polls the line beside the
 * arrival signal and reads it itself. Only the thread that holds the line
 * reads it, and a read with its hand-over happens under one hold of the fast
 * lock, so bytes keep their order across every change of hands. */

static XPORT *gLent[XPORT_LIVE_MAX]; /* lines the waiter may read; under the fast lock */
static int gWaiting;                 /* waits in progress; under the fast lock */
static int64_t gLastWaitEnd = INT64_MIN / 2; /* monotonic ns; under the fast lock */
static uint64_t gWaiterBytes; /* read by waiters from lent lines; under the fast lock */

static bool_t WaiterActiveLocked(void) {
  return gWaiting > 0 || NowNs() - gLastWaitEnd < (int64_t)XPORT_LEASE_MS * 1000000;
}

static int LentSlotLocked(const XPORT *_xp) {
  for (int i = 0; i < XPORT_LIVE_MAX; i++) {
    if (gLent[i] == _xp) {
      return i;
    }
  }
  return -1;
}

/* The waiter no longer polls or reads the line. */
static void WithdrawLocked(XPORT *_xp) {
  int slot = LentSlotLocked(_xp);
  if (slot >= 0) {
    gLent[slot] = NULL;
  }
  _xp->LentFd = -1;
  _xp->PolledFd = -1;
}

/* True when the line is lent: the caller then sleeps on BackFd in its place.
 * Only a non-blocking line: the waiter reads it holding the fast lock. */
static bool_t Lend(XPORT *_xp, int _fd) {
  if (_fd < 0 || (fcntl(_fd, F_GETFL) & O_NONBLOCK) == 0) {
    return FALSE;
  }
  flock_t lock = FastLock();
  int free = LentSlotLocked(NULL);
  bool_t lent = _xp->BackFd >= 0 && _xp->Cmm != NULL && _xp->Cmm->flRunning && free >= 0 &&
                WaiterActiveLocked();
  bool_t wake = FALSE;
  if (lent) {
    gLent[free] = _xp;
    _xp->LentFd = _fd;
    /* A waiter already asleep polls the lines it found: have it look again. */
    wake = gWaiting > 0 && _xp->PolledFd != _fd;
  }
  FastUnlock(lock);
  if (wake) {
    Signal(__atomic_load_n(&gRescanFd, __ATOMIC_ACQUIRE));
  }
  return lent;
}

/* Takes the line back and delivers what the waiter read and the engine had
 * no room for. False when the transport stopped first. */
static bool_t TakeBack(XPORT *_xp) {
  flock_t lock = FastLock();
  WithdrawLocked(_xp);
  FastUnlock(lock);
  uint64_t count;
  (void)!read(_xp->BackFd, &count, sizeof count);
  size_t held = _xp->HeldLen;
  _xp->HeldLen = 0;
  return held == 0 || XportDeliver(_xp->Cmm, _xp, _xp->Held + _xp->HeldAt, held);
}

/* True while the line stays with a waiter that still waits. */
static bool_t StillLent(XPORT *_xp) {
  flock_t lock = FastLock();
  bool_t lent = LentSlotLocked(_xp) >= 0 && WaiterActiveLocked();
  FastUnlock(lock);
  return lent;
}

int XportPollIn(XPORT *_xp, struct pollfd *_fds, nfds_t _n, nfds_t _in, int _ms) {
  const int fd = _fds[_in].fd;
  if (!Lend(_xp, fd)) {
    return poll(_fds, _n, _ms);
  }
  _fds[_in].fd = _xp->BackFd;
  const int64_t end = _ms < 0 ? INT64_MAX : NowNs() + (int64_t)_ms * 1000000;
  for (;;) {
    /* The lease is looked at again at least this often. Rounded up: the
     * last part of a millisecond is slept, not polled in a loop. */
    int64_t left = _ms < 0 ? XPORT_LEASE_MS : (end - NowNs() + 999999) / 1000000;
    int slept = poll(_fds, _n, left > XPORT_LEASE_MS ? XPORT_LEASE_MS : left < 0 ? 0 : (int)left);
    if (slept != 0 || NowNs() >= end || !StillLent(_xp)) {
      break;
    }
  }
  _fds[_in].fd = fd;
  _fds[_in].revents = 0;
  if (TakeBack(_xp)) {
    struct pollfd line = {fd, _fds[_in].events, 0};
    if (poll(&line, 1, 0) > 0) {
      _fds[_in].revents = line.revents;
    }
  }
  int ready = 0;
  for (nfds_t i = 0; i < _n; i++) {
    ready += _fds[i].revents != 0;
  }
  return ready;
}

int XportWaitIn(XPORT *_xp, int _fd, int _ms) {
  struct pollfd fds[2] = {{_xp->StopFd, POLLIN, 0}, {_fd, POLLIN, 0}};
  return LineEvents(_xp, fds, XportPollIn(_xp, fds, 2, 1, _ms));
}

/* The reader takes the line back and meets whatever the waiter left. */
static void GiveBackLocked(XPORT *_xp) {
  WithdrawLocked(_xp);
  Signal(_xp->BackFd);
}

/* Under the fast lock, for a line still lent with _fd: reads what it holds
 * and hands it to the engine. An end of file, an error or bytes the engine
 * has no room for give the line back. True when bytes were handed over. */
static bool_t PullLocked(XPORT *_xp, int _fd, short _revents) {
  if ((_revents & POLLIN) == 0) {
    GiveBackLocked(_xp);
    return FALSE;
  }
  COMMDESC *cmm = _xp->Cmm;
  bool_t delivered = FALSE;
  for (;;) {
    ssize_t n = read(_fd, _xp->Held, sizeof _xp->Held);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return delivered;
    }
    if (n <= 0) {
      GiveBackLocked(_xp);
      return delivered;
    }
    gWaiterBytes += (uint64_t)n;
    size_t took = cmm->cbPutChunk(cmm, _xp->Held, (size_t)n);
    delivered = delivered || took > 0;
    if (took < (size_t)n) {
      _xp->HeldAt = took;
      _xp->HeldLen = (size_t)n - took;
      GiveBackLocked(_xp);
      return delivered;
    }
    if ((size_t)n < sizeof _xp->Held) {
      return delivered;
    }
  }
}

uint64_t XportWaiterBytes(void) {
  flock_t lock = FastLock();
  uint64_t bytes = gWaiterBytes;
  FastUnlock(lock);
  return bytes;
}

/* What ended one poll of the waiter. */
typedef struct _WAKE {
  bool_t Arrived;   /* a reader raised the arrival signal */
  bool_t Delivered; /* the waiter handed bytes of a lent line over */
  bool_t Due;       /* the deadline came */
} WAKE;

/* One poll of the arrival signal, the deadline (the timer, else _timeout),
 * the signal to look at the lent lines again and every line lent now. */
static WAKE WaitOnce(int _arrival, int _timer, const struct timespec *_timeout) {
  enum { ARRIVAL, TIMER, RESCAN, LINES };
  struct pollfd fds[LINES + XPORT_LIVE_MAX] = {
      {_arrival, POLLIN, 0}, {_timer, POLLIN, 0}, {__atomic_load_n(&gRescanFd, __ATOMIC_ACQUIRE), POLLIN, 0}};
  XPORT *polled[LINES + XPORT_LIVE_MAX] = {NULL};
  nfds_t n = LINES;
  flock_t lock = FastLock();
  gWaiting++;
  for (int i = 0; i < XPORT_LIVE_MAX; i++) {
    XPORT *xp = gLent[i];
    if (xp != NULL) {
      xp->PolledFd = xp->LentFd;
      polled[n] = xp;
      fds[n++] = (struct pollfd){xp->LentFd, POLLIN, 0};
    }
  }
  FastUnlock(lock);

  /* Entries of -1 are skipped by the kernel. */
  int ready = ppoll(fds, n, _timer >= 0 ? NULL : _timeout, NULL);
  WAKE wake = {(fds[ARRIVAL].revents & POLLIN) != 0, FALSE, ready == 0 || fds[TIMER].revents != 0};
  uint64_t count;
  if (wake.Arrived) {
    (void)!read(_arrival, &count, sizeof count);
  }
  if (fds[RESCAN].revents != 0) {
    (void)!read(fds[RESCAN].fd, &count, sizeof count);
  }
  lock = FastLock();
  gWaiting--;
  gLastWaitEnd = NowNs();
  for (nfds_t i = LINES; i < n; i++) {
    /* A line given back or a transport stopped meanwhile is not ours. */
    XPORT *xp = polled[i];
    if (LentSlotLocked(xp) < 0 || xp->LentFd != fds[i].fd) {
      continue;
    }
    xp->PolledFd = -1;
    if (fds[i].revents != 0 && PullLocked(xp, fds[i].fd, fds[i].revents)) {
      wake.Delivered = TRUE;
    }
  }
  bool_t others = gWaiting > 0;
  FastUnlock(lock);
  if (wake.Delivered && others) {
    RaiseArrival();
  }
  return wake;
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
  const int64_t deadline = NowNs() + (int64_t)_us * 1000;
  const int timer = _us > 0 ? ArmTimer(_us) : -1;
  for (;;) {
    int64_t left = deadline - NowNs();
    if (left < 0) {
      left = 0;
    }
    struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
    WAKE wake = WaitOnce(fd, timer, &timeout);
    if (wake.Due && timer >= 0) {
      TimerFired();
    }
    /* A line lent meanwhile only has the lines looked at again. */
    if (wake.Arrived || wake.Delivered || wake.Due || left == 0) {
      return wake.Arrived || wake.Delivered;
    }
  }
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
    size_t before = done;
    if (_xp->Parked != NULL) {
      done = _len - UnparkLocked(_xp);
    }
    bool_t running = _cmm->flRunning;
    if (running) {
      done += _cmm->cbPutChunk(_cmm, _buf + done, _len - done);
    }
    bool_t waits = running && done < _len;
    if (waits) {
      _xp->Parked = _buf + done;
      _xp->ParkedLen = _len - done;
    }
    FastUnlock(lock);
    if (done > before) {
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
