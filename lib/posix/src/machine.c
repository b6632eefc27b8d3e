/*
 * Timing, number formatting, reset, watchdog, console and file services of
 * the host port.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "posixport.h"

static uint64_t gHrcFrequency;

void HrcSetFrequency(uint64_t _frequency) { gHrcFrequency = _frequency; }
uint64_t HrcGetFrequency(void) { return gHrcFrequency; }

static bool_t HrcRead(uint64_t *_now) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    return FALSE;
  }
  *_now = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
  return TRUE;
}

bool_t HrcInitialize(void) {
  uint64_t now;
  gHrcFrequency = HrcRead(&now) ? 1000000000u : 0;
  return gHrcFrequency != 0;
}

void HrcStartMeasure(hrccnt_t *_cnt) {
  uint64_t now;
  if (gHrcFrequency == 0) {
    return;
  }
  *_cnt = HrcRead(&now) ? now : 0;
}

hrctime_t HrcGetUsMeasure(hrccnt_t *_cnt) {
  uint64_t now;
  if (gHrcFrequency == 0 || !HrcRead(&now)) {
    return 0;
  }
  /* Split the multiplication so that long runs cannot overflow 64 bits. */
  uint64_t diff = now - *_cnt;
  return (diff / gHrcFrequency) * 1000000u + (diff % gHrcFrequency) * 1000000u / gHrcFrequency;
}

char_t *dtostrf_C(double _value, uint8_t _width, uint8_t _prec, char_t *_buf, uint16_t _size) {
  if (_buf != NULL && _size > 0) {
    snprintf(_buf, _size, "%*.*lf", (int)_width, (int)_prec, _value);
  }
  return _buf;
}

void MainLoopPause(void) {
  struct timespec pause = {0, 10 * 1000 * 1000};
  nanosleep(&pause, NULL);
}

static hwResetHook gResetHook;

hwResetHook hwSetResetHook(hwResetHook _hook) {
  hwResetHook old = gResetHook;
  gResetHook = _hook;
  return old;
}

void hwReset(void) {
  /* Tests and fuzzers catch the reset instead of losing the process. */
  if (gResetHook != NULL) {
    gResetHook();
    return;
  }
  /* Like a processor reset, end at once: no exit handlers or static
   * destructors that would race the program's other threads, which are still
   * running. Buffered output is written first. */
  fflush(NULL);
  _exit(0);
}

void wdtEnable(uint16_t _period) { (void)_period; }
void wdtReset(void) {}
void wdtDisable(void) {}

void ConsoleWrite(const char *_text) {
  if (_text == NULL) {
    return;
  }
  size_t len = strlen(_text);
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, _text, len);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    _text += n;
    len -= (size_t)n;
  }
}

void WideToNarrow(char *_dst, const uint16_t *_src, size_t _capacity) {
  if (_capacity == 0) {
    return;
  }
  for (size_t i = 0;; i++) {
    _dst[i] = (char)(_src[i] & 0xFF);
    if (_src[i] == 0 || i == _capacity - 1) {
      return;
    }
  }
}

bool_t FileExists(const char_t *_name) {
  struct stat st;
  return _name != NULL && stat(_name, &st) == 0;
}
