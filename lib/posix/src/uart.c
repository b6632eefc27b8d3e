/*
 * The serial-port transport on termios.
 *
 * Three threads meet here (xport.h tells what they share):
 *  - the writer (UartWriter) sleeps until a Send wakes it, takes what is
 *    queued, writes it to the port and waits until the port has sent it, so
 *    that the engine times its reply from the request's last byte;
 *  - the reader (UartReader) sleeps on the port, reads what came and hands it
 *    to the engine, parking what no receive buffer has room for until the
 *    engine gives one back; a port that hangs up is retried at a pace;
 *  - the engine's thread calls Send, which wakes the writer (every byte goes
 *    through the writer here), and gives receive buffers back, taking in what
 *    the reader holds.
 * Each waits on the transport's stop signal too, so a finalise ends them at
 * once.
 */
#include "uart.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"
#include "regfile.h"
#include "uartrate.h"

/* How long the reader rests after the port reported a hang-up or an error,
 * so that a vanished device is retried without spinning. */
#define UART_RETRY_MS 500
#define UART_MAPPINGS 16
/* Character-device majors of pseudo-terminal slaves on Linux. */
#define UART_PTS_MAJOR 136u
#define UART_PTS_MAJORS 8u
#define UART_BSD_PTS_MAJOR 3u

typedef struct _UARTMAP {
  uint8_t Port; /* 0: slot free */
  char_t Path[UART_PATH_SIZE];
} UARTMAP;

static UARTMAP gUartMap[UART_MAPPINGS];
static char_t gUartReportPath[UART_PATH_SIZE];

bool_t UartSetReportFile(const char_t *_path) {
  if (_path != NULL && strlen(_path) >= sizeof gUartReportPath) {
    return FALSE;
  }
  flock_t lock = FastLock();
  if (_path == NULL) {
    gUartReportPath[0] = '\0';
  } else {
    strcpy(gUartReportPath, _path);
  }
  FastUnlock(lock);
  return TRUE;
}

/* The outcome of the port's open, for someone looking at a port that will
 * not work: the descriptor and the error as numbers, then whether the device
 * file opened. A link or anything else planted in the report's place is
 * left alone. */
static void ReportOpen(int _fd, int _error) {
  char_t path[UART_PATH_SIZE];
  flock_t lock = FastLock();
  strcpy(path, gUartReportPath);
  FastUnlock(lock);
  if (path[0] == '\0') {
    return;
  }
  int fd = RegularFileOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return;
  }
  FILE *report = fdopen(fd, "w");
  if (report == NULL) {
    close(fd);
    return;
  }
  fprintf(report, "%i %i\n", _fd, _error);
  fputs(_fd >= 0 ? "cfile true" : "cfile false", report);
  fclose(report);
}

bool_t UartSetPortPath(uint8_t _port, const char_t *_path) {
  if (_port == 0 || (_path != NULL && strlen(_path) >= UART_PATH_SIZE)) {
    return FALSE;
  }
  UARTMAP *slot = NULL;
  for (size_t i = 0; i < UART_MAPPINGS && slot == NULL; i++) {
    if (gUartMap[i].Port == _port) {
      slot = &gUartMap[i];
    }
  }
  if (_path == NULL) {
    if (slot != NULL) {
      slot->Port = 0;
    }
    return TRUE;
  }
  for (size_t i = 0; i < UART_MAPPINGS && slot == NULL; i++) {
    if (gUartMap[i].Port == 0) {
      slot = &gUartMap[i];
    }
  }
  if (slot == NULL) {
    return FALSE;
  }
  slot->Port = _port;
  strcpy(slot->Path, _path);
  return TRUE;
}

bool_t UartPortPath(uint8_t _port, char_t *_buf, size_t _size) {
  if (_port == 0) {
    return FALSE;
  }
  for (size_t i = 0; i < UART_MAPPINGS; i++) {
    if (gUartMap[i].Port == _port) {
      int n = snprintf(_buf, _size, "%s", gUartMap[i].Path);
      return n >= 0 && (size_t)n < _size;
    }
  }
  /* The user's setting for this port, e.g. QEL_SERIAL_PORT_7=/dev/ttyUSB0. */
  char_t name[32];
  snprintf(name, sizeof name, "QEL_SERIAL_PORT_%u", (unsigned)_port);
  const char_t *configured = getenv(name);
  int n = configured != NULL && configured[0] != '\0' ? snprintf(_buf, _size, "%s", configured)
                                                      : snprintf(_buf, _size, "/dev/ttyS%u", (unsigned)_port - 1u);
  return n >= 0 && (size_t)n < _size;
}

/* The termios constant of a rate; B0 for a rate that has none (those go
 * through the arbitrary-rate interface). */
static speed_t RateConstant(uint32_t _baud) {
  static const struct {
    uint32_t Baud;
    speed_t Speed;
  } rates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (size_t i = 0; i < QEL_COUNTOF(rates); i++) {
    if (rates[i].Baud == _baud) {
      return rates[i].Speed;
    }
  }
  return B0;
}

bool_t UartMakeTermios(struct termios *_tio, uint32_t _baud, uint8_t _dataBits, uint8_t _parity,
                       uint8_t _stopBits) {
  static const tcflag_t sizes[] = {0, CS5, CS6, CS7, CS8};
  if (_baud == 0) {
    DebugMessage("'uart::UartInitialize baud rate 0'\n");
    return FALSE;
  }
  if (_dataBits == UART_DATA_4) {
    DebugMessage("'uart::UartInitialize 4 data bits not supported'\n");
    return FALSE;
  }
  if (_dataBits >= QEL_COUNTOF(sizes) || _parity > UART_PARITY_ODD || _stopBits > UART_STOP_2) {
    DebugMessage("'uart::UartInitialize bad line setting %u %u %u'\n", _dataBits, _parity, _stopBits);
    return FALSE;
  }
  /* Raw bytes in both directions: no parity check or stripping, no flow
   * control, NUL and break bytes kept. */
  cfmakeraw(_tio);
  _tio->c_iflag &= ~(tcflag_t)(INPCK | ISTRIP | IXON | IXOFF | IXANY | IGNPAR | PARMRK);
  _tio->c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  _tio->c_cflag |= sizes[_dataBits] | CLOCAL | CREAD;
  if (_parity != UART_PARITY_NONE) {
    _tio->c_cflag |= PARENB;
  }
  if (_parity == UART_PARITY_ODD) {
    _tio->c_cflag |= PARODD;
  }
  if (_stopBits == UART_STOP_2) {
    _tio->c_cflag |= CSTOPB;
  }
  /* Reads never block: the reader waits in poll, where a stop reaches it. */
  _tio->c_cc[VMIN] = 0;
  _tio->c_cc[VTIME] = 0;
  speed_t speed = RateConstant(_baud);
  /* A receive rate of its own that an arbitrary-rate open left behind would
   * outlive a later constant: receive follows send again. */
  _tio->c_cflag &= ~(tcflag_t)CIBAUD;
  if (speed != B0) {
    cfsetispeed(_tio, speed);
    cfsetospeed(_tio, speed);
  }
  return TRUE;
}

bool_t UartLineHolds(const UARTLINE *_want, const UARTLINE *_got, bool_t _pseudo) {
  if ((_want->Cflag & CSTOPB) != (_got->Cflag & CSTOPB) || _want->InBaud != _got->InBaud ||
      _want->OutBaud != _got->OutBaud) {
    return FALSE;
  }
  /* A pseudo-terminal has no line: it passes whole bytes and always reports
   * 8 data bits without parity. */
  if (_pseudo) {
    return TRUE;
  }
  const tcflag_t frame = CSIZE | PARENB | PARODD;
  return (bool_t)((_want->Cflag & frame) == (_got->Cflag & frame));
}

/* The slave side of a pseudo-terminal pair (Unix 98 or the older BSD kind). */
static bool_t IsPseudoTerminal(int _fd) {
  struct stat st;
  if (fstat(_fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    return FALSE;
  }
  unsigned int m = major(st.st_rdev);
  return (bool_t)((m >= UART_PTS_MAJOR && m < UART_PTS_MAJOR + UART_PTS_MAJORS) || m == UART_BSD_PTS_MAJOR);
}

static bool_t OpenPort(UARTDESC *_uart, uint32_t _baud, uint8_t _dataBits, uint8_t _parity,
                       uint8_t _stopBits) {
  _uart->Fd = open(_uart->Path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  /* Taken before the report is written, whose own failure must not pass
   * for the port's. */
  const int error = _uart->Fd < 0 ? errno : 0;
  ReportOpen(_uart->Fd, error);
  if (_uart->Fd < 0) {
    DebugMessage("'uart::UartInitialize cannot open %s: %s'\n", _uart->Path, strerror(error));
    return FALSE;
  }
  if (!isatty(_uart->Fd)) {
    DebugMessage("'uart::UartInitialize %s is not a serial port'\n", _uart->Path);
    return FALSE;
  }
  /* Exclusive use: another program of ours is turned away by the lock, any
   * other by TIOCEXCL. */
  if (flock(_uart->Fd, LOCK_EX | LOCK_NB) != 0) {
    DebugMessage("'uart::UartInitialize %s is in use'\n", _uart->Path);
    /* Not ours: the finalise must not touch the owner's exclusive mode. */
    close(_uart->Fd);
    _uart->Fd = -1;
    return FALSE;
  }
  (void)ioctl(_uart->Fd, TIOCEXCL);

  struct termios tio;
  if (tcgetattr(_uart->Fd, &tio) != 0) {
    DebugMessage("'uart::UartInitialize %s: %s'\n", _uart->Path, strerror(errno));
    return FALSE;
  }
  /* Only what the line needs changes; the rest stays as the port had it.
   * tcsetattr's own answer is no guide: it succeeds when any one change took
   * effect and fails when none did, so it depends on what the port kept from
   * its last user (a pseudo-terminal drops parity, and a second open changes
   * nothing else). What counts is what the line carries afterwards. */
  if (!UartMakeTermios(&tio, _baud, _dataBits, _parity, _stopBits)) {
    return FALSE;
  }
  (void)tcsetattr(_uart->Fd, TCSANOW, &tio);
  /* A rate without a termios constant is set by number; a driver that
   * cannot run it reports the rate it runs instead, and the check refuses. */
  if (RateConstant(_baud) == B0) {
    (void)UartSetRate(_uart->Fd, _baud);
  }
  const UARTLINE want = {(uint32_t)tio.c_cflag, _baud, _baud};
  UARTLINE now;
  if (!UartReadLine(_uart->Fd, &now) || !UartLineHolds(&want, &now, IsPseudoTerminal(_uart->Fd))) {
    DebugMessage("'uart::UartInitialize %s: line settings refused'\n", _uart->Path);
    return FALSE;
  }
  /* Not every device has modem lines (a pseudo-terminal has none). */
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(_uart->Fd, TIOCMBIC, &lines);
  tcflush(_uart->Fd, TCIOFLUSH);
  return TRUE;
}

static bool_t UartSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  UARTDESC *uart = (UARTDESC *)_cmm;
  return XportSend(_cmm, &uart->Xp, _buf, _size);
}

static void UartRecvBuffPrepare(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  UARTDESC *uart = (UARTDESC *)_cmm;
  XportRecvBuffPrepare(_cmm, &uart->Xp, _buf, _size);
}

/* The engine times a reply from the moment its request has left: a buffer
 * whose last byte was taken is held (still busy) until the port has sent it. */
static void UartSendMsgEnd(COMMDESC *_cmm) {
  UARTDESC *uart = (UARTDESC *)_cmm;
  flock_t lock = FastLock();
  BUFDESC *done = _cmm->Snd.CurDesc;
  cmDefSendMsgEnd(_cmm);
  if (done != NULL && uart->HeldCount < UART_HELD_MAX) {
    done->Status = BUFDESC_QUEUED;
    uart->Held[uart->HeldCount++] = done;
  }
  FastUnlock(lock);
}

static void ReleaseHeld(UARTDESC *_uart) {
  flock_t lock = FastLock();
  for (uint8_t i = 0; i < _uart->HeldCount; i++) {
    _uart->Held[i]->Status = BUFDESC_FREE;
  }
  _uart->HeldCount = 0;
  FastUnlock(lock);
}

/* Waits, as tcdrain would but ending at a stop, until the driver's output
 * queue is empty. */
static void Drain(UARTDESC *_uart) {
  int queued = 0;
  while (ioctl(_uart->Fd, TIOCOUTQ, &queued) == 0 && queued > 0 && XportPause(&_uart->Xp, 1)) {
  }
}

static void *UartWriter(void *_arg) {
  UARTDESC *uart = _arg;
  COMMDESC *cmm = &uart->Cmm;
  uint8_t buf[UART_MAX_BUFF_SIZE];
  while (XportRunning(cmm)) {
    if (!XportWaitSend(&uart->Xp, 100)) {
      continue;
    }
    size_t n;
    while ((n = XportCollect(cmm, &uart->Xp, buf, sizeof buf)) > 0) {
      /* A failed write loses this batch; its buffers go back to their
       * owners all the same, and the engine's time-out covers it. */
      bool_t written = XportWriteAll(&uart->Xp, uart->Fd, buf, n);
      if (written) {
        Drain(uart);
      }
      ReleaseHeld(uart);
      if (!written) {
        break;
      }
    }
    XportSendIdle(cmm, &uart->Xp);
  }
  return NULL;
}

static void *UartReader(void *_arg) {
  UARTDESC *uart = _arg;
  COMMDESC *cmm = &uart->Cmm;
  uint8_t buf[UART_MAX_BUFF_SIZE];
  while (XportRunning(cmm)) {
    int ev = XportWaitFd(&uart->Xp, uart->Fd, POLLIN, 500);
    if (ev < 0) {
      break;
    }
    if (ev == 0) {
      continue;
    }
    ssize_t n = read(uart->Fd, buf, sizeof buf);
    if (n > 0) {
      /* A full buffer only means more bytes are waiting: deliver it whole and
       * read on. */
      if (!XportDeliver(cmm, &uart->Xp, buf, (size_t)n)) {
        break;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      /* Hang-up or a vanished device: retried, at a pace. */
      if (!XportPause(&uart->Xp, UART_RETRY_MS)) {
        break;
      }
    }
  }
  return NULL;
}

bool_t UartInitialize(UARTDESC *_uart, uint8_t _port, uint32_t _baud, uint8_t _dataBits, uint8_t _parity,
                      uint8_t _stopBits, uint32_t _option, ticks_t _gapTimeout) {
  (void)_option;
  if (XportLive(_uart)) {
    DebugMessage("'uart::UartInitialize record still running'\n");
    UartFinalize(_uart);
  }
  memset(_uart, 0, sizeof *_uart);
  _uart->Fd = -1;
  /* Settings the port cannot make are refused before it is opened. The
   * report tells of such a refusal as of a failed open, so that it never
   * keeps an earlier open's success. */
  struct termios line;
  memset(&line, 0, sizeof line);
  bool_t refused = TRUE;
  int cause = 0;
  if (!XportAttach(_uart, &_uart->Cmm, &_uart->Xp, _gapTimeout, UartSend, UartRecvBuffPrepare,
                         "uart::UartInitialize")) {
    cause = errno;
  } else if (!UartPortPath(_port, _uart->Path, sizeof _uart->Path)) {
    DebugMessage("'uart::UartInitialize no device for port %u'\n", (unsigned)_port);
    cause = ENODEV;
  } else if (!UartMakeTermios(&line, _baud, _dataBits, _parity, _stopBits)) {
    cause = EINVAL;
  } else {
    refused = FALSE;
  }
  if (refused) {
    ReportOpen(-1, cause);
    UartFinalize(_uart);
    return FALSE;
  }
  _uart->Cmm.SendMsgEnd = UartSendMsgEnd;
  if (!OpenPort(_uart, _baud, _dataBits, _parity, _stopBits) ||
      !XportRun(&_uart->Cmm, &_uart->Xp, UartWriter, UartReader, _uart, "uart::UartInitialize")) {
    UartFinalize(_uart);
    return FALSE;
  }
  return TRUE;
}

void UartFinalize(UARTDESC *_uart) {
  if (!XportLive(_uart)) {
    return;
  }
  XportStop(&_uart->Cmm, &_uart->Xp);
  ReleaseHeld(_uart);
  if (_uart->Fd >= 0) {
    /* Exclusive mode outlives this descriptor while anything else holds the
     * device open: give the port back. */
    (void)ioctl(_uart->Fd, TIOCNXCL);
    close(_uart->Fd);
    _uart->Fd = -1;
  }
  XportSetLive(_uart, FALSE);
}
