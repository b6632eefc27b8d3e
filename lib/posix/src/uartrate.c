/*
 * The arbitrary-rate interface of Linux terminals (termios2, BOTHER).
 */
#include "uartrate.h"

#include <asm/termbits.h>
#include <string.h>
#include <sys/ioctl.h>

bool_t UartSetRate(int _fd, uint32_t _baud) {
  struct termios2 tio;
  memset(&tio, 0, sizeof tio);
  if (_baud == 0 || ioctl(_fd, TCGETS2, &tio) != 0) {
    return FALSE;
  }
  /* Both directions take the number itself; the input rate's own field in
   * c_cflag says "same as output" no longer. */
  tio.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = _baud;
  tio.c_ospeed = _baud;
  return (bool_t)(ioctl(_fd, TCSETS2, &tio) == 0);
}

bool_t UartReadLine(int _fd, UARTLINE *_line) {
  struct termios2 tio;
  memset(&tio, 0, sizeof tio);
  if (ioctl(_fd, TCGETS2, &tio) != 0) {
    return FALSE;
  }
  _line->Cflag = tio.c_cflag;
  _line->InBaud = tio.c_ispeed;
  _line->OutBaud = tio.c_ospeed;
  return TRUE;
}
