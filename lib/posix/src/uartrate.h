/*
 * The line of a serial port as the kernel keeps it, rates in bits per second
 * included: also rates that have no termios constant (100, 14400, 56000),
 * which only Linux's arbitrary-rate interface can set. Kept apart from the
 * transport because that interface's header clashes with <termios.h>.
 */
#ifndef QEL_UARTRATE_H
#define QEL_UARTRATE_H

#include <stdint.h>

#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What decides whether a port carries a line: its control flags (data bits,
 * parity, stop bits) and its two rates. */
typedef struct _UARTLINE {
  uint32_t Cflag;   /* the termios control flags */
  uint32_t InBaud;  /* receive rate, bits per second */
  uint32_t OutBaud; /* send rate, bits per second */
} UARTLINE;

/* Sets both rates of the open port _fd to _baud through the arbitrary-rate
 * interface, keeping every other setting. False when the port refuses the
 * request (a driver that rounds the rate is found by reading it back). */
bool_t UartSetRate(int _fd, uint32_t _baud);
/* Reads the port's control flags and rates into _line; false when it cannot. */
bool_t UartReadLine(int _fd, UARTLINE *_line);

#ifdef __cplusplus
}
#endif

#endif
