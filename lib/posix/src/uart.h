/*
 * Serial-port transport of the host port: connects a COMMDESC to a serial
 * device (termios), with a reader thread that feeds received bytes into the
 * descriptor and a writer thread that writes its queued bytes in batches.
 * Carries any protocol: gap-framed (Modbus RTU) or framed by a link layer.
 */
#ifndef QEL_UART_H
#define QEL_UART_H

#include <termios.h>

#include "comm.h"
#include "uartrate.h"
#include "xport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most bytes moved in one batch on each side. */
#define UART_MAX_BUFF_SIZE XPORT_BUFF_SIZE
/* Longest device path, terminating NUL included. */
#define UART_PATH_SIZE 128u

/* Line-setting indexes of UartInitialize. */
enum { UART_DATA_4 = 0, UART_DATA_5, UART_DATA_6, UART_DATA_7, UART_DATA_8 };
enum { UART_PARITY_NONE = 0, UART_PARITY_EVEN, UART_PARITY_ODD };
enum { UART_STOP_1 = 0, UART_STOP_2 };

/* Sent buffers held back until their bytes have left the port. */
#define UART_HELD_MAX 32u

/* The transport's record; the application allocates it. The COMMDESC comes
 * first, so the record serves wherever a COMMDESC is expected. */
typedef struct _UARTDESC {
  COMMDESC Cmm;                /* the communication descriptor */
  int Fd;                      /* the open port; -1 when closed */
  XPORT Xp;                    /* reader and writer threads and their wake-ups */
  char_t Path[UART_PATH_SIZE]; /* the device the port number mapped to */
  /* Buffers whose bytes are written but may still wait in the driver; they
   * go back to their owners once the line has sent them (under the fast lock). */
  BUFDESC *Held[UART_HELD_MAX];
  uint8_t HeldCount;
} UARTDESC;

/* Maps port number _port to a device path (a USB adapter, a pseudo-terminal,
 * any serial device); NULL removes the mapping. Without one, port n is the
 * path in the environment variable QEL_SERIAL_PORT_<n> when that is set and
 * not empty, else "/dev/ttyS<n-1>" (port 1 is /dev/ttyS0). False when the
 * path does not fit or every mapping slot is taken. Set it before
 * UartInitialize. */
bool_t UartSetPortPath(uint8_t _port, const char_t *_path);
/* Names a file (relative to the working folder, or absolute) that each
 * UartInitialize rewrites with the outcome of opening its port: the
 * descriptor and the system error as "%i %i\n" (-1 and the error when the
 * open failed, the descriptor and 0 when it worked), then "cfile true" or
 * "cfile false". A call refused before the port is opened writes -1 and
 * "cfile false" too, with ENODEV for a port without a device, EINVAL for a
 * setting the port cannot make, EMFILE when no further transport may run,
 * and the error the communication setup (CommInitialize) left when that
 * failed (0 when it failed without a system error). NULL, the default,
 * writes nothing. False when the path does not fit. */
bool_t UartSetReportFile(const char_t *_path);
/* The device path of port _port into _buf (of _size characters); false when
 * the port has none (port 0 unmapped) or it does not fit. */
bool_t UartPortPath(uint8_t _port, char_t *_buf, size_t _size);

/* Sets _tio to raw bytes without flow control and to the line of
 * UartInitialize's arguments (the check comes before any port is opened).
 * A rate without a termios constant leaves _tio's rate as it was: the port
 * gets it through UartSetRate. False, with a DebugMessage, for a setting
 * that cannot be made (rate 0, 4 data bits, an index out of range). */
bool_t UartMakeTermios(struct termios *_tio, uint32_t _baud, uint8_t _dataBits, uint8_t _parity,
                       uint8_t _stopBits);

/* Whether a port whose line reads back as _got carries the line _want asks
 * for: the same rates and stop bits, and on a real port the same data bits
 * and parity. A pseudo-terminal (_pseudo) has no line to carry a frame and
 * always reports 8 data bits without parity, so for it those two do not
 * count. Nothing else in the settings (local mode, extensions, flags a
 * previous user left) decides, so a port gets the same answer on every open. */
bool_t UartLineHolds(const UARTLINE *_want, const UARTLINE *_got, bool_t _pseudo);

/* Finalises the record first when it still runs; clears it, runs
 * CommInitialize(_gapTimeout) and installs the transport's Send; opens the
 * port's device exclusively and sets the line: _baud (any rate, with or
 * without a termios constant), data bits, parity and stop bits by the
 * indexes above, raw bytes without flow control, DTR and RTS off. Then
 * starts the writer and reader threads and sets flRunning. _option is not
 * used by this transport. False, with a DebugMessage, when the port cannot be
 * opened or a setting cannot be made (4 data bits, rate 0, an index out of
 * range, a rate or frame the port does not carry when read back);
 * everything made up to then is closed again. */
bool_t UartInitialize(UARTDESC *_uart, uint8_t _port, uint32_t _baud, uint8_t _dataBits, uint8_t _parity,
                      uint8_t _stopBits, uint32_t _option, ticks_t _gapTimeout);
/* Clears flRunning, waits for both threads (briefly: every wait of theirs ends
 * at the stop) and closes the port. Does not call CommFinalize. Does nothing
 * on a record that is not initialised (after a failed initialise, a second
 * call, a record never initialised); may be called with the fast lock
 * held. */
void UartFinalize(UARTDESC *_uart);

#ifdef __cplusplus
}
#endif

#endif
