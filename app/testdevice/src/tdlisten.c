/*
 * The test device's stream end: TCP server or pseudo-terminal.
 */
#include "tdlisten.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform.h"
#include "posixport.h"

/* Resetting to -1 makes a repeated call harmless; the system may already have given the old number
   to another file. */
static void CloseFd(int *_fd) {
  if (*_fd >= 0) {
    close(*_fd);
    *_fd = -1;
  }
}

/* Runs on the listener's thread, ending the current client and discarding its unsent replies. A
   terminal keeps its descriptor and stays marked as connected, since nothing would accept it
   again. */
static void DropClient(TDLISTEN *_l) {
  flock_t lock = FastLock();
  _l->flClient = !_l->IsSocket;
  _l->flDrop = FALSE;
  /* Withdrawn before the socket is closed, so that no sender is left with a descriptor number that
     is no longer this client's. */
  XportSetDirect(&_l->Xp, -1, FALSE);
  FastUnlock(lock);
  if (_l->IsSocket) {
    CloseFd(&_l->Sock);
  }
  /* Queued replies have nobody to go to. */
  uint8_t scrap[256];
  /* Collects in pieces of up to 256 bytes until nothing is left, so the next client does not
     receive replies meant for this one. */
  while (XportCollect(&_l->Cmm, &_l->Xp, scrap, sizeof scrap) > 0) {
  }
  XportSendIdle(&_l->Cmm, &_l->Xp);
  if (!_l->IsSocket) {
    /* The terminal stays: the next tool's requests are answered on it. */
    XportSetDirect(&_l->Xp, _l->Sock, FALSE);
  }
}

/* Sends the whole buffer or returns FALSE when the client is gone or the wait is ended. A partial
   send moves the start on: if 60 of 100 bytes are taken, the next call offers the other 40. A full
   descriptor is waited on without a time limit. */
static bool_t SendAll(TDLISTEN *_l, const uint8_t *_buf, size_t _len) {
  while (_len > 0) {
    /* MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
       would end the program. */
    ssize_t n = _l->IsSocket ? send(_l->Sock, _buf, _len, MSG_NOSIGNAL) : write(_l->Sock, _buf, _len);
    if (n > 0) {
      _buf += n;
      _len -= (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (XportWaitFd(&_l->Xp, _l->Sock, POLLOUT, -1) < 0) {
        return FALSE;
      }
    } else {
      return FALSE;
    }
  }
  return TRUE;
}

/* TdListenDrop sets the flag from the engine's thread, under the lock. */
static bool_t DropAsked(TDLISTEN *_l) {
  flock_t lock = FastLock();
  bool_t drop = _l->flDrop;
  FastUnlock(lock);
  return drop;
}

/* Without a client the thread waits to accept one; with one it moves bytes both ways until the
   client ends or a drop is asked for. A terminal has Sock open from the start and never reaches
   the accept branch. Further TCP clients wait in the listen queue meanwhile. */
static void *ListenThread(void *_arg) {
  TDLISTEN *l = _arg;
  uint8_t buf[XPORT_BUFF_SIZE];
  while (XportRunning(&l->Cmm)) {
    if (l->Sock < 0) {
      int ev = XportWaitFd(&l->Xp, l->ListenFd, POLLIN, -1);
      if (ev < 0) {
        break;
      }
      /* The client must be non-blocking: SendAll and the receive below rely on EAGAIN instead of
         stalling the thread. */
      l->Sock = accept4(l->ListenFd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (l->Sock >= 0) {
        /* Without TCP_NODELAY small replies could be held back to be merged with later ones. */
        int one = 1;
        (void)setsockopt(l->Sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        flock_t lock = FastLock();
        /* Changed together under the lock, so a sender does not see a client without its
           descriptor. */
        l->flClient = TRUE;
        XportSetDirect(&l->Xp, l->Sock, TRUE);
        FastUnlock(lock);
      }
      continue;
    }
    /* The stop descriptor is not read here; when it fires, the loop condition decides whether the
       thread ends. */
    struct pollfd fds[3] = {{l->Xp.StopFd, POLLIN, 0}, {l->Xp.SendFd, POLLIN, 0}, {l->Sock, POLLIN, 0}};
    /* A drop asked for from the engine's thread wakes this one (TdListenDrop). */
    if (poll(fds, 3, -1) < 0 || (fds[0].revents & POLLIN) != 0) {
      continue;
    }
    /* TdListenDrop sets the flag before it wakes the poll, so the pass it wakes finds the flag
       set. */
    bool_t alive = !DropAsked(l);
    if (alive && (fds[1].revents & POLLIN) != 0) {
      uint64_t wakes;
      (void)!read(l->Xp.SendFd, &wakes, sizeof wakes);
      size_t n;
      /* One wake-up may stand for several queued replies, so collecting goes on until nothing is
         left. */
      while (alive && (n = XportCollect(&l->Cmm, &l->Xp, buf, sizeof buf)) > 0) {
        alive = SendAll(l, buf, n);
      }
      XportSendIdle(&l->Cmm, &l->Xp);
    }
    /* poll reports POLLHUP and POLLERR unasked; reading then yields the end or the error that
       clears alive. */
    if (alive && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = l->IsSocket ? recv(l->Sock, buf, sizeof buf, 0) : read(l->Sock, buf, sizeof buf);
      if (n > 0) {
        (void)XportDeliver(&l->Cmm, &l->Xp, buf, (size_t)n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        alive = FALSE;
      }
      if (!alive && !l->IsSocket) {
        /* The terminal's tool side closed: wait for the next open. */
        XportPause(&l->Xp, 10);
      }
    }
    /* Checked again because a drop may have been asked for while this pass was sending or
       receiving. */
    if (!alive || DropAsked(l)) {
      DropClient(l);
    }
  }
  CloseFd(&l->Sock);
  return NULL;
}

static bool_t ListenSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  /* The cast holds because Cmm is the first member of TDLISTEN. */
  TDLISTEN *l = (TDLISTEN *)_cmm;
  return XportSendLinked(_cmm, &l->Xp, _buf, _size, &l->flClient);
}

static void ListenRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  TDLISTEN *l = (TDLISTEN *)_cmm;
  XportRecvBuffPrepare(_cmm, &l->Xp, _buf, _size);
}

/* flRunning is set before the thread exists, since the thread's loop tests it at once and would
   otherwise end. */
static bool_t StartThread(TDLISTEN *_l) {
  flock_t lock = FastLock();
  _l->Cmm.flRunning = TRUE;
  FastUnlock(lock);
  _l->Xp.flWriter = pthread_create(&_l->Xp.Writer, NULL, ListenThread, _l) == 0;
  return _l->Xp.flWriter;
}

bool_t TdListenInitialize(TDLISTEN *_l, uint16_t _port, ticks_t _gapTimeout) {
  memset(_l, 0, sizeof *_l);
  /* Zero is a valid descriptor, so the cleared fields must become -1 before TdListenFinalize can
     run on a partly opened listener. */
  _l->ListenFd = -1;
  _l->Sock = -1;
  _l->PtySlave = -1;
  _l->IsSocket = TRUE;
  if (!XportAttach(_l, &_l->Cmm, &_l->Xp, _gapTimeout, ListenSend, ListenRecvBuffPrepare,
                   "tdlisten::TdListenInitialize")) {
    return FALSE;
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(_port);
  socklen_t len = sizeof a;
  int one = 1;
  _l->ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  /* The steps run in this order and stop at the first failure. getsockname overwrites the address
     with the bound one, so for a requested port 0 the Port stored below is the one the system
     picked, say 40123. */
  bool_t ok = _l->ListenFd >= 0 && setsockopt(_l->ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              bind(_l->ListenFd, (struct sockaddr *)&a, sizeof a) == 0 && listen(_l->ListenFd, 4) == 0 &&
              getsockname(_l->ListenFd, (struct sockaddr *)&a, &len) == 0 && XportOpen(&_l->Xp);
  if (ok) {
    _l->Port = ntohs(a.sin_port);
    ok = StartThread(_l);
  }
  if (!ok) {
    DebugMessage("'tdlisten::TdListenInitialize cannot listen on port %u'\n", (unsigned)_port);
    TdListenFinalize(_l);
  }
  return ok;
}

/* IsSocket stays FALSE from the memset, which makes the thread use read and write and keep the
   descriptor after a drop. */
bool_t TdListenInitializePty(TDLISTEN *_l, ticks_t _gapTimeout) {
  memset(_l, 0, sizeof *_l);
  _l->ListenFd = -1;
  _l->Sock = -1;
  _l->PtySlave = -1;
  if (!XportAttach(_l, &_l->Cmm, &_l->Xp, _gapTimeout, ListenSend, ListenRecvBuffPrepare,
                   "tdlisten::TdListenInitializePty")) {
    return FALSE;
  }
  char name[sizeof _l->PtyPath];
  struct termios raw;
  bool_t ok = openpty(&_l->Sock, &_l->PtySlave, name, NULL, NULL) == 0 && strlen(name) < sizeof _l->PtyPath &&
              tcgetattr(_l->Sock, &raw) == 0;
  if (ok) {
    /* Bytes pass unchanged in both directions. */
    cfmakeraw(&raw);
    /* O_NONBLOCK is added to the flags already set, as F_SETFL replaces them all. */
    ok = tcsetattr(_l->Sock, TCSANOW, &raw) == 0 && fcntl(_l->Sock, F_SETFL, fcntl(_l->Sock, F_GETFL) | O_NONBLOCK) == 0 &&
         XportOpen(&_l->Xp);
    strcpy(_l->PtyPath, name);
  }
  if (ok) {
    /* Nothing is accepted on a terminal, so it counts as connected from here, before the thread
       starts. */
    _l->flClient = TRUE;
    XportSetDirect(&_l->Xp, _l->Sock, FALSE);
    ok = StartThread(_l);
  }
  if (!ok) {
    DebugMessage("'tdlisten::TdListenInitializePty no pseudo-terminal'\n");
    TdListenFinalize(_l);
  }
  return ok;
}

void TdListenFinalize(TDLISTEN *_l) {
  /* Makes a second call, or one after a failed attach, do nothing. */
  if (!XportLive(_l)) {
    return;
  }
  /* The thread must have stopped before the descriptors it polls are closed. */
  XportStop(&_l->Cmm, &_l->Xp);
  CloseFd(&_l->Sock);
  CloseFd(&_l->ListenFd);
  CloseFd(&_l->PtySlave);
  CommFinalize(&_l->Cmm);
  XportSetLive(_l, FALSE);
}

/* Only asks for the drop; the listener's thread closes the socket itself, as it may be using it at
   this moment. */
void TdListenDrop(TDLISTEN *_l) {
  flock_t lock = FastLock();
  _l->flDrop = TRUE;
  /* Replies from now on are dropped with the client, as the thread does. */
  XportSetDirect(&_l->Xp, -1, FALSE);
  FastUnlock(lock);
  /* The thread polls without a time limit, so without this wake-up the drop would wait for other
     traffic. */
  uint64_t one = 1;
  (void)!write(_l->Xp.SendFd, &one, sizeof one);
}
