/*
 * Stream end of the test device: either a TCP server on the loopback address
 * that carries the framed byte stream of one client at a time (when the
 * client goes, the next one is accepted; the device can drop the current
 * client on purpose, a disconnect fault), or the master side of a
 * pseudo-terminal whose slave a tool opens as its serial port.
 */
#ifndef TESTDEVICE_TDLISTEN_H
#define TESTDEVICE_TDLISTEN_H

#include "comm.h"
#include "xport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TDLISTEN {
  COMMDESC Cmm;               /* the communication descriptor */
  XPORT Xp;                   /* the socket thread (as writer) and its wake-ups */
  int ListenFd;               /* the listening socket; -1 when closed */
  int Sock;                   /* the client; -1 while none */
  volatile bool_t flClient;   /* a client is connected (under the fast lock) */
  volatile bool_t flDrop;     /* drop the client at the thread's next pass (under the fast lock) */
  uint16_t Port;              /* the port listened on */
  bool_t IsSocket;            /* Sock is a socket (else a terminal) */
  int PtySlave;               /* held open so the terminal never hangs up; -1 */
  char_t PtyPath[64];         /* the slave's path for the tool */
} TDLISTEN;

/* Listens on 127.0.0.1:_port (0: a port the system picks, then in Port) and
 * starts the socket thread. False when it cannot. */
bool_t TdListenInitialize(TDLISTEN *_l, uint16_t _port, ticks_t _gapTimeout);
/* Opens a pseudo-terminal in raw mode and serves its master side; the tool
 * opens PtyPath. False when it cannot. */
bool_t TdListenInitializePty(TDLISTEN *_l, ticks_t _gapTimeout);
/* Stops the thread and closes what was opened. */
void TdListenFinalize(TDLISTEN *_l);
/* Drops the current client (it may connect again). */
void TdListenDrop(TDLISTEN *_l);

#ifdef __cplusplus
}
#endif

#endif
