/*
 * Pipe-pair transport of the host port: a virtual serial line between two
 * programs on one machine, over two FIFOs, one per direction. Each side
 * writes the FIFO named by its outbound name and reads the one named by its
 * inbound name; the device writes "virtpipe" + "LumetraA" and reads
 * "virtpipe" + "LumetraB", a tool passes the two names swapped. Either side
 * may start first, stop and come back.
 *
 * The FIFOs live in a private directory (mode 0700, created when missing);
 * FIFOs are 0600. A symbolic link, a FIFO or directory of another user, or
 * one open to group or others is refused. A second program of ours that
 * would read the same FIFO is refused through an advisory lock on it.
 */
#ifndef QEL_VPIPE_H
#define QEL_VPIPE_H

#include "comm.h"
#include "timetick.h"
#include "xport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most bytes moved in one batch on each side. */
#define VPIPE_MAX_BUFF_SIZE XPORT_BUFF_SIZE
/* Every FIFO's name starts with this. */
#define VPIPE_PREFIX "virtpipe"
/* A FIFO's name (prefix and the given name) has at most 50 characters. */
#define VPIPE_NAME_SIZE 51u
/* Longest directory path, terminating NUL included. */
#define VPIPE_DIR_SIZE 256u

/* The transport's record; the application allocates it. The COMMDESC comes
 * first, so the record serves wherever a COMMDESC is expected. */
typedef struct _VPIPEDESC {
  COMMDESC Cmm;                    /* the communication descriptor */
  XPORT Xp;                        /* reader and writer threads and their wake-ups */
  int DirFd;                       /* the FIFOs' directory; -1 when closed */
  int OutFd;                       /* the outbound FIFO; -1 while not connected */
  int InFd;                        /* the inbound FIFO; -1 while not open */
  int InLockFd;                    /* holds the inbound FIFO's lock for the whole run */
  volatile bool_t flWriterError;   /* the peer went away: reopen the outbound FIFO */
  uint32_t RetryMs;                /* pause after the next failed attempt to reach the peer; 0: none failed since it was reached or spoke (atomic) */
  lticks_t NextAttempt;            /* no attempt before, while RetryMs is not 0 (writer) */
  volatile uint32_t Attempts;      /* attempts to reach the peer so far (tests; under the fast lock) */
  char_t OutName[VPIPE_NAME_SIZE]; /* "virtpipe" + outbound name */
  char_t InName[VPIPE_NAME_SIZE];  /* "virtpipe" + inbound name */
} VPIPEDESC;

/* The directory of the FIFOs; NULL (and the start-up default) means
 * $XDG_RUNTIME_DIR/qel-virtpipe, or /tmp/qel-virtpipe-<uid> without it.
 * False when the path is not absolute or does not fit. Set it before
 * VPipeInitialize. */
bool_t VPipeSetDirectory(const char_t *_path);

/* Finalises the record first when it still runs; clears it, runs CommInitialize(_gapTimeout) and installs the
 * transport's Send (refused while the transport does not run). Checks the
 * names (1 to 42 characters of A-Z, a-z, 0-9, '_', '-', '.'; the two
 * different), opens or creates the directory and both FIFOs, opens the inbound
 * one and takes its lock, and starts the writer and reader threads; the
 * outbound FIFO is opened once the peer reads it. False, with a DebugMessage,
 * on any failure, after closing what was made. */
bool_t VPipeInitialize(VPIPEDESC *_pipe, const char_t *_outName, const char_t *_inName, ticks_t _gapTimeout);
/* Clears flRunning, waits for both threads (briefly: every wait of theirs ends
 * at the stop), closes the FIFOs and runs CommFinalize. The FIFOs stay for
 * the next run. Does nothing on a record that is not
 * initialised (after a failed initialise, a second call, one never initialised); may be
 * called with the fast lock held. */
void VPipeFinalize(VPIPEDESC *_pipe);

#ifdef __cplusplus
}
#endif

#endif
