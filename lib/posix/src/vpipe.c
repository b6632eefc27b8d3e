/*
 * The pipe-pair transport on two FIFOs.
 *
 * Three threads meet here (xport.h tells what they share):
 *  - the writer (VPipeWriter) sleeps until a Send wakes it, takes what is
 *    queued and writes it to the outbound FIFO, opening that FIFO first when
 *    it has no peer; a batch no peer takes within 100 ticks is dropped (its
 *    buffers are back with their owners already);
 *  - the reader (VPipeReader) sleeps on the inbound FIFO, reads what came
 *    and hands it to the engine, parking what no receive buffer has room for
 *    until the engine gives one back; at the peer's end of file it reopens
 *    the FIFO and has the writer reach the peer anew;
 *  - the engine's thread calls Send, which on an idle line writes the bytes
 *    itself, and gives receive buffers back, taking in what the reader holds.
 * Each waits on the transport's stop signal too, so a finalise ends them at
 * once.
 *
 * The reader keeps a second descriptor of its FIFO open for the whole run
 * (InLockFd): it carries the lock that turns a second reader of ours away, and
 * it keeps the FIFO readable, so the peer's writer can connect while this
 * side's reader is between two opens. A FIFO's hang-up is sticky (every read
 * after the writer has gone returns end-of-file), so the reader reopens it.
 */
#include "vpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "timetick.h"

/* Longest name a caller may give: the FIFO name holds the prefix too. */
#define VPIPE_MAX_NAME (VPIPE_NAME_SIZE - 1u - (sizeof VPIPE_PREFIX - 1u))
/* How long the writer tries to reach a peer before it drops a batch. */
#define VPIPE_CONNECT_TICKS 100u
#define VPIPE_RETRY_MS 10

static char_t gVPipeDir[VPIPE_DIR_SIZE];

bool_t VPipeSetDirectory(const char_t *_path) {
  if (_path == NULL) {
    gVPipeDir[0] = '\0';
    return TRUE;
  }
  if (_path[0] != '/' || strlen(_path) >= sizeof gVPipeDir) {
    return FALSE;
  }
  strcpy(gVPipeDir, _path);
  return TRUE;
}

static bool_t DefaultDirectory(char_t *_buf, size_t _size) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  int n;
  if (runtime != NULL && runtime[0] == '/') {
    n = snprintf(_buf, _size, "%s/qel-virtpipe", runtime);
  } else {
    n = snprintf(_buf, _size, "/tmp/qel-virtpipe-%lu", (unsigned long)geteuid());
  }
  return n > 0 && (size_t)n < _size;
}

static bool_t ValidName(const char_t *_name) {
  size_t len = _name != NULL ? strlen(_name) : 0;
  if (len == 0 || len > VPIPE_MAX_NAME) {
    return FALSE;
  }
  for (size_t i = 0; i < len; i++) {
    char_t c = _name[i];
    bool_t ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '.';
    if (!ok) {
      return FALSE;
    }
  }
  return TRUE;
}

/* Only what this user made, and nobody else can open. */
static bool_t Private(const struct stat *_st) {
  return _st->st_uid == geteuid() && (_st->st_mode & 077) == 0;
}

static bool_t PrivateFifo(const struct stat *_st, const char_t *_name) {
  if (!S_ISFIFO(_st->st_mode) || !Private(_st)) {
    DebugMessage("'vpipe::VPipeInitialize %s is not a private FIFO'\n", _name);
    return FALSE;
  }
  return TRUE;
}

static void CloseFd(int *_fd) {
  if (*_fd >= 0) {
    close(*_fd);
    *_fd = -1;
  }
}

static bool_t OpenDirectory(VPIPEDESC *_pipe) {
  char_t dir[VPIPE_DIR_SIZE];
  if (gVPipeDir[0] != '\0') {
    strcpy(dir, gVPipeDir);
  } else if (!DefaultDirectory(dir, sizeof dir)) {
    DebugMessage("'vpipe::VPipeInitialize no directory'\n");
    return FALSE;
  }
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
    DebugMessage("'vpipe::VPipeInitialize cannot create %s: %s'\n", dir, strerror(errno));
    return FALSE;
  }
  _pipe->DirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (_pipe->DirFd < 0 || fstat(_pipe->DirFd, &st) != 0 || !Private(&st)) {
    DebugMessage("'vpipe::VPipeInitialize %s is not a private directory'\n", dir);
    CloseFd(&_pipe->DirFd);
    return FALSE;
  }
  return TRUE;
}

/* Creates the FIFO when it is missing and checks what is there. */
static bool_t MakeFifo(VPIPEDESC *_pipe, const char_t *_name) {
  struct stat st;
  if (fstatat(_pipe->DirFd, _name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || (mkfifoat(_pipe->DirFd, _name, 0600) != 0 && errno != EEXIST) ||
        fstatat(_pipe->DirFd, _name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      DebugMessage("'vpipe::VPipeInitialize cannot create %s: %s'\n", _name, strerror(errno));
      return FALSE;
    }
  }
  return PrivateFifo(&st, _name);
}

/* Opens a FIFO of the directory, refusing a symbolic link put in its place
 * and anything that is not our private FIFO. -1 when it cannot. */
static int OpenFifo(VPIPEDESC *_pipe, const char_t *_name, int _mode) {
  int fd = openat(_pipe->DirFd, _name, _mode | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !PrivateFifo(&st, _name))) {
    CloseFd(&fd);
    errno = EPERM;
  }
  return fd;
}

static bool_t WriterError(VPIPEDESC *_pipe) {
  return __atomic_load_n(&_pipe->flWriterError, __ATOMIC_ACQUIRE);
}

/* Set, it also stops Sends writing to the outbound FIFO themselves: the
 * writer reaches the peer anew first. */
static void SetWriterError(VPIPEDESC *_pipe, bool_t _on) {
  flock_t lock = FastLock();
  __atomic_store_n(&_pipe->flWriterError, _on, __ATOMIC_RELEASE);
  if (_on) {
    XportSetDirect(&_pipe->Xp, -1, FALSE);
  }
  FastUnlock(lock);
}

/* With the check in the same hold as SetWriterError's, a FIFO the writer is
 * to reach anew is never offered. */
static void OfferDirect(VPIPEDESC *_pipe) {
  flock_t lock = FastLock();
  if (!WriterError(_pipe)) {
    XportSetDirect(&_pipe->Xp, _pipe->OutFd, FALSE);
  }
  FastUnlock(lock);
}

static void CloseOut(VPIPEDESC *_pipe) {
  XportSetDirect(&_pipe->Xp, -1, FALSE);
  CloseFd(&_pipe->OutFd);
}

/* Tries to open the outbound FIFO for writing, which succeeds once the peer
 * reads it. The first attempt after the peer was reached (or at the start)
 * tries every 10 ms for 100 ticks, so that a peer opening its end meanwhile
 * gets the batch; while the peer stays away, one try follows each pause of
 * the back-off instead, and the batches between them are dropped, until the
 * peer is reached or speaks. */
static void ConnectOut(VPIPEDESC *_pipe) {
  const bool_t first = (bool_t)(__atomic_load_n(&_pipe->RetryMs, __ATOMIC_ACQUIRE) == 0u);
  if (!first && !ltmElapsed(_pipe->NextAttempt)) {
    return;
  }
  flock_t lock = FastLock();
  _pipe->Attempts++;
  FastUnlock(lock);
  lticks_t deadline = ltmTimeout(first ? VPIPE_CONNECT_TICKS : 0u);
  while (_pipe->OutFd < 0 && XportRunning(&_pipe->Cmm) && !WriterError(_pipe)) {
    _pipe->OutFd = OpenFifo(_pipe, _pipe->OutName, O_WRONLY);
    if (_pipe->OutFd >= 0) {
      __atomic_store_n(&_pipe->RetryMs, 0u, __ATOMIC_RELEASE);
      OfferDirect(_pipe);
      return;
    }
    if (errno == ENOENT) {
      (void)MakeFifo(_pipe, _pipe->OutName);
    } else if (errno != ENXIO) {
      break;
    }
    if (ltmElapsed(deadline) || !XportPause(&_pipe->Xp, VPIPE_RETRY_MS)) {
      break;
    }
  }
  uint32_t pause = __atomic_load_n(&_pipe->RetryMs, __ATOMIC_ACQUIRE);
  _pipe->NextAttempt = ltmTimeout(XportNextPause(&pause));
  __atomic_store_n(&_pipe->RetryMs, pause, __ATOMIC_RELEASE);
}

static bool_t VPipeSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  VPIPEDESC *pipe = (VPIPEDESC *)_cmm;
  return XportSend(_cmm, &pipe->Xp, _buf, _size);
}

static void VPipeRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  VPIPEDESC *pipe = (VPIPEDESC *)_cmm;
  XportRecvBuffPrepare(_cmm, &pipe->Xp, _buf, _size);
}

static void *VPipeWriter(void *_arg) {
  VPIPEDESC *pipe = _arg;
  COMMDESC *cmm = &pipe->Cmm;
  uint8_t buf[VPIPE_MAX_BUFF_SIZE];
  while (XportRunning(cmm)) {
    if (!XportWaitSend(&pipe->Xp, -1)) {
      continue;
    }
    size_t n;
    while ((n = XportCollect(cmm, &pipe->Xp, buf, sizeof buf)) > 0) {
      if (WriterError(pipe)) {
        CloseOut(pipe);
        SetWriterError(pipe, FALSE);
      }
      if (pipe->OutFd < 0) {
        ConnectOut(pipe);
      }
      /* Without a peer the batch is dropped; its buffers are back with their
       * owners already, and the engine's time-out covers the loss. */
      if (pipe->OutFd >= 0 && !XportWriteAll(&pipe->Xp, pipe->OutFd, buf, n) && errno != 0) {
        SetWriterError(pipe, TRUE);
      }
    }
    XportSendIdle(cmm, &pipe->Xp);
  }
  CloseOut(pipe);
  return NULL;
}

static void *VPipeReader(void *_arg) {
  VPIPEDESC *pipe = _arg;
  COMMDESC *cmm = &pipe->Cmm;
  uint8_t buf[VPIPE_MAX_BUFF_SIZE];
  while (XportRunning(cmm)) {
    if (pipe->InFd < 0) {
      if (!XportPause(&pipe->Xp, VPIPE_RETRY_MS)) {
        break;
      }
      pipe->InFd = OpenFifo(pipe, pipe->InName, O_RDONLY);
      continue;
    }
    int ev = XportWaitFd(&pipe->Xp, pipe->InFd, POLLIN, 500);
    if (ev < 0) {
      break;
    }
    if (ev == 0) {
      continue;
    }
    ssize_t n = read(pipe->InFd, buf, sizeof buf);
    if (n > 0) {
      /* The peer speaks: it is there, and the writer reaches it at the next
       * batch, whatever pause it was in. */
      __atomic_store_n(&pipe->RetryMs, 0u, __ATOMIC_RELEASE);
      /* A read that fills the buffer is no error: the rest follows. */
      if (!XportDeliver(cmm, &pipe->Xp, buf, (size_t)n)) {
        break;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      /* The peer's writer has gone: wait for the next one on a fresh open,
       * and have the writer reach the peer anew before its next message. */
      CloseFd(&pipe->InFd);
      SetWriterError(pipe, TRUE);
    }
  }
  CloseFd(&pipe->InFd);
  return NULL;
}

/* A peer that vanishes must turn a write into an error, not end the program. */
static void IgnoreSigpipe(void) {
  struct sigaction old;
  if (sigaction(SIGPIPE, NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, NULL);
  }
}

static bool_t OpenPipes(VPIPEDESC *_pipe, const char_t *_outName, const char_t *_inName) {
  if (!ValidName(_outName) || !ValidName(_inName) || strcmp(_outName, _inName) == 0) {
    DebugMessage("'vpipe::VPipeInitialize bad pipe names'\n");
    return FALSE;
  }
  snprintf(_pipe->OutName, sizeof _pipe->OutName, "%s%s", VPIPE_PREFIX, _outName);
  snprintf(_pipe->InName, sizeof _pipe->InName, "%s%s", VPIPE_PREFIX, _inName);
  if (!OpenDirectory(_pipe) || !MakeFifo(_pipe, _pipe->OutName) || !MakeFifo(_pipe, _pipe->InName)) {
    return FALSE;
  }
  _pipe->InLockFd = OpenFifo(_pipe, _pipe->InName, O_RDONLY);
  if (_pipe->InLockFd < 0) {
    DebugMessage("'vpipe::VPipeInitialize cannot open %s'\n", _pipe->InName);
    return FALSE;
  }
  if (flock(_pipe->InLockFd, LOCK_EX | LOCK_NB) != 0) {
    DebugMessage("'vpipe::VPipeInitialize %s is in use by another program'\n", _pipe->InName);
    return FALSE;
  }
  /* What the kernel keeps ahead of this side is what a reply waits behind
   * when the peer sends faster than it is read (a device's debug lines): the
   * pipe's default 64 KB would hold a reply past its master's tries. One
   * page keeps that wait short; a longer message simply takes more writes.
   * A system that refuses the size keeps its own. */
  (void)fcntl(_pipe->InLockFd, F_SETPIPE_SZ, 4096);
  _pipe->InFd = OpenFifo(_pipe, _pipe->InName, O_RDONLY);
  if (_pipe->InFd < 0) {
    return FALSE;
  }
  /* Bytes a peer wrote to this side's previous run and nobody read are
   * replies to nothing now: start on a clean line. */
  uint8_t stale[512];
  while (read(_pipe->InFd, stale, sizeof stale) > 0) {
  }
  return TRUE;
}

bool_t VPipeInitialize(VPIPEDESC *_pipe, const char_t *_outName, const char_t *_inName, ticks_t _gapTimeout) {
  if (XportLive(_pipe)) {
    DebugMessage("'vpipe::VPipeInitialize record still running'\n");
    VPipeFinalize(_pipe);
  }
  memset(_pipe, 0, sizeof *_pipe);
  _pipe->DirFd = -1;
  _pipe->OutFd = -1;
  _pipe->InFd = -1;
  _pipe->InLockFd = -1;
  if (!XportAttach(_pipe, &_pipe->Cmm, &_pipe->Xp, _gapTimeout, VPipeSend, VPipeRecvBuffPrepare,
                   "vpipe::VPipeInitialize")) {
    return FALSE;
  }
  IgnoreSigpipe();

  if (!OpenPipes(_pipe, _outName, _inName) ||
      !XportRun(&_pipe->Cmm, &_pipe->Xp, VPipeWriter, VPipeReader, _pipe, "vpipe::VPipeInitialize")) {
    VPipeFinalize(_pipe);
    return FALSE;
  }
  return TRUE;
}

void VPipeFinalize(VPIPEDESC *_pipe) {
  if (!XportLive(_pipe)) {
    return;
  }
  XportStop(&_pipe->Cmm, &_pipe->Xp);
  CloseFd(&_pipe->OutFd);
  CloseFd(&_pipe->InFd);
  CloseFd(&_pipe->InLockFd);
  CloseFd(&_pipe->DirFd);
  CommFinalize(&_pipe->Cmm);
  XportSetLive(_pipe, FALSE);
}
