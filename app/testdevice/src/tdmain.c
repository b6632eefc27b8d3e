/*
 * The test device program.
 *
 *   testdevice [--pipe NAME] [--tcp PORT] [--fault RULE]...
 *              [--pty] [--data-version N] [--nvdata-version N] [--log FILE]
 *              [--help]
 *
 * Serves the FIFO pair NAME (default "TestDev") and, with --tcp, a listening
 * socket on 127.0.0.1 (port 0: one the system picks), with --pty a
 * pseudo-terminal. Prints "tcp-port N", "pty PATH" and then "ready" on its
 * standard output once it serves, and ends cleanly on
 * SIGTERM or SIGINT. Fault rules: see tdfaults.h; debug windows, watch table
 * and keyboard record: see tdmontrel.h. --log writes one line per
 * request received (see tdlink.c).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "XmlConditions.h"
#include "platform.h"
#include "tdfaults.h"
#include "tdlink.h"
#include "tdmontrel.h"
#include "tdparams.h"
#include "ticktimer.h"
#include "timetick.h"
#include "xport.h"

static volatile sig_atomic_t gStop;

static void OnSignal(int _sig) {
  (void)_sig;
  gStop = 1;
}

static void PrintUsage(FILE *_out) {
  fputs(
      "usage: testdevice [OPTION]...\n"
      "  --pipe NAME          serves the FIFO pair NAME (default TestDev)\n"
      "  --tcp PORT           also listens on 127.0.0.1:PORT (0: a port the system picks)\n"
      "  --pty                also serves a pseudo-terminal\n"
      "  --fault KIND,CODE,COUNT[,ARG]\n"
      "                       misbehaves on matching requests (repeatable): error, delay,\n"
      "                       drop, duplicate, disconnect, short, mismatch, rename;\n"
      "                       CODE: a parameter code, set:CODE (its writes only), any,\n"
      "                       swinfo or tstmsg\n"
      "  --data-version N     the data version it reports (0-255)\n"
      "  --nvdata-version N   the non-volatile data version it reports (0-255)\n"
      "  --log FILE           writes one line per request received\n"
      "  --dbg-every MS       a round of debug-window lines every MS ms (0: none), sent on\n"
      "                       the FIFO pair only, not on the TCP or pseudo-terminal links;\n"
      "                       flood: rounds back to back, as fast as the FIFO pair takes them\n"
      "  --keyb-log PATH      appends a line per keyboard message\n"
      "  --dbgw-fault KIND,COUNT[,ARG]\n"
      "                       misbehaves on the next COUNT watch-table requests\n"
      "  --help               prints this text\n",
      _out);
}

static int Usage(const char *_why) {
  fprintf(stderr, "testdevice: %s\n", _why);
  PrintUsage(stderr);
  return 2;
}

/* The options that take a value (those of the usage text). */
static bool_t TakesValue(const char *_opt) {
  static const char *const valued[] = {"--pipe",           "--tcp",       "--fault",      "--data-version",
                                       "--nvdata-version", "--log",       "--dbg-every",  "--keyb-log",
                                       "--dbgw-fault"};
  for (size_t i = 0; i < sizeof valued / sizeof valued[0]; i++) {
    if (strcmp(_opt, valued[i]) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

static bool_t ParseNumber(const char *_text, unsigned long _max, unsigned long *_out) {
  char *end;
  unsigned long v = strtoul(_text, &end, 10);
  if (_text[0] == '\0' || _text[0] == '-' || *end != '\0' || v > _max) {
    return FALSE;
  }
  *_out = v;
  return TRUE;
}

static TDLINK gPipe;
static TDLINK gTcp;
static TDLINK gPty;

static long MonotonicUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec * 1000000L + t.tv_nsec / 1000L;
}

int main(int _argc, char **_argv) {
  const char *pipeName = "TestDev";
  bool_t pty = FALSE;
  long tcpPort = -1;
  unsigned long dataVersion = VERINFO_DATA_VERSION;
  unsigned long nvDataVersion = VERINFO_NVDATA_VERSION;
  for (int i = 1; i < _argc; i++) {
    const char *opt = _argv[i];
    const char *val = i + 1 < _argc ? _argv[i + 1] : NULL;
    unsigned long n;
    bool_t bad = FALSE;
    if (strcmp(opt, "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (strcmp(opt, "--pty") == 0) {
      pty = TRUE;
      continue;
    }
    if (val == NULL) {
      return Usage(TakesValue(opt) ? "an option lacks its value" : "bad option");
    }
    i++;
    if (strcmp(opt, "--pipe") == 0) {
      pipeName = val;
    } else if (strcmp(opt, "--tcp") == 0 && ParseNumber(val, 65535, &n)) {
      tcpPort = (long)n;
    } else if (strcmp(opt, "--fault") == 0) {
      if (!TdFaultAdd(val)) {
        return Usage("bad fault rule");
      }
    } else if (strcmp(opt, "--log") == 0) {
      FILE *log = fopen(val, "w");
      if (log == NULL) {
        return Usage("cannot write the log");
      }
      TdLinkSetRequestLog(log);
    } else if (strcmp(opt, "--data-version") == 0 && ParseNumber(val, 255, &n)) {
      dataVersion = n;
    } else if (strcmp(opt, "--nvdata-version") == 0 && ParseNumber(val, 255, &n)) {
      nvDataVersion = n;
    } else if (TdMontrelOption(opt, val, &bad) || bad) {
      if (bad) {
        return Usage("bad option value");
      }
    } else {
      return Usage("bad option");
    }
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  TdLinkSetStopFlag(&gStop);

  (void)SyncInitialize();
  (void)TimeTickInitialize();
  if (!TimeTicksHWInitialize(1) || !TdParamsInitialize()) {
    fprintf(stderr, "testdevice: cannot start\n");
    return 1;
  }
  const QDP_SWINFO info = {QDP_SWINFO_MAGIC, QDP_PROTOCOL_VERSION, 0, VERINFO_PROJECT_IDENT, 0, 1, 0, 1, 0,
                           (uint8_t)dataVersion, (uint8_t)nvDataVersion};
  QdpSetSWInfo(&info);
  if (!TdLinkOpenPipe(&gPipe, pipeName)) {
    fprintf(stderr, "testdevice: cannot open the pipe pair %s\n", pipeName);
    return 1;
  }
  if (!TdMontrelAttach(&gPipe)) {
    fprintf(stderr, "testdevice: cannot start the debug windows\n");
    return 1;
  }
  if (tcpPort >= 0) {
    if (!TdLinkOpenTcp(&gTcp, (uint16_t)tcpPort)) {
      fprintf(stderr, "testdevice: cannot listen on port %ld\n", tcpPort);
      TdLinkClose(&gPipe);
      return 1;
    }
    TdMontrelServe(&gTcp);
    printf("tcp-port %u\n", (unsigned)gTcp.Tcp.Port);
  }
  if (pty) {
    if (!TdLinkOpenPty(&gPty)) {
      fprintf(stderr, "testdevice: no pseudo-terminal\n");
      if (tcpPort >= 0) {
        TdLinkClose(&gTcp);
      }
      TdLinkClose(&gPipe);
      return 1;
    }
    TdMontrelServe(&gPty);
    printf("pty %s\n", gPty.Tcp.PtyPath);
  }
  printf("ready\n");
  fflush(stdout);

  /* The engines step as soon as bytes arrive on any link, and at least every
   * millisecond for their time-outs and the debug output. */
  const long kStepUs = 1000;
  /* This loop answers on the lines itself. */
  XportQuietThread();
  long stepEnd = 0;
  while (!gStop) {
    /* One hold for the step's engine work: the locks its steps take nest in
     * it instead of each taking the lock again. */
    flock_t lock = FastLock();
    TdLinkTick(&gPipe);
    const bool_t flooding = TdMontrelTick();
    if (tcpPort >= 0) {
      TdLinkTick(&gTcp);
    }
    if (pty) {
      TdLinkTick(&gPty);
    }
    FastUnlock(lock);
    /* The waits of one step share its end, so its timer is set once. */
    long now = MonotonicUs();
    if (now >= stepEnd) {
      stepEnd = now + kStepUs;
    }
    (void)XportWaitArrival(flooding ? 0 : stepEnd - now);
  }
  if (pty) {
    TdLinkClose(&gPty);
  }
  if (tcpPort >= 0) {
    TdLinkClose(&gTcp);
  }
  TdMontrelDetach();
  TdLinkClose(&gPipe);
  TimeTicksHWFinalize();
  return 0;
}
