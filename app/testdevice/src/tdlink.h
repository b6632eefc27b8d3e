/*
 * One way into the test device: a transport (the FIFO pair or the TCP
 * listener), link layers 1A and 2A and a device-side Qdp engine whose
 * parameter requests go through the fault rules to the device's parameters.
 * Further request kinds plug in by replacing the engine's methods after
 * TdLinkOpen*, as TdLinkOpen* does for the parameter requests.
 */
#ifndef TESTDEVICE_TDLINK_H
#define TESTDEVICE_TDLINK_H

#include <signal.h>
#include <stdio.h>

#include "tdlisten.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TDLINK {
  bool_t IsTcp;      /* which transport below */
  VPIPEDESC Pipe;
  TDLISTEN Tcp;      /* the TCP listener or the pseudo-terminal */
  KLP1ADESC L1;
  KLP2ADESC L2;
  QDPDESC Qdp;       /* its user data is the link */
  bool_t flOpen;
} TDLINK;

/* The FIFO pair a tool opens with the comm-port text _name: the device
 * writes _name + "A" and reads _name + "B". */
bool_t TdLinkOpenPipe(TDLINK *_link, const char *_name);
/* The TCP listener on 127.0.0.1:_port (0: the system picks; see Tcp.Port). */
bool_t TdLinkOpenTcp(TDLINK *_link, uint16_t _port);
/* A pseudo-terminal; the tool opens Tcp.PtyPath as its serial port. */
bool_t TdLinkOpenPty(TDLINK *_link);
/* One engine step; call it often (every 1 ms or less). */
void TdLinkTick(TDLINK *_link);
void TdLinkClose(TDLINK *_link);
/* Every link writes each request it receives to _log (NULL: none). */
void TdLinkSetRequestLog(FILE *_log);
/* A delay rule's wait ends once *_flag is set (the device is stopping). */
void TdLinkSetStopFlag(volatile sig_atomic_t *_flag);

#ifdef __cplusplus
}
#endif

#endif
