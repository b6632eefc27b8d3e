/*
 * Debug messages and assertion reports of the host port.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "posixport.h"

/* Sends formatted messages to an optional log file and to stderr, and keeps the latest one for
   each thread. Assertions go through the replaceable AssertFunc; the default handler writes
   straight to stderr, so it leaves the kept message alone. The settings are shared by all threads
   without a lock. */
static FILE *gDebugLog;
static bool_t gDebugStderr = TRUE;
static bool_t gDebugPause;
/* Per thread: another thread's message is no reason for this one's failure. */
static __thread char_t tDebugLast[DEBUG_MESSAGE_SIZE];

/* The file stays the caller's: nothing here closes it, and NULL turns logging off. */
void DebugSetLogFile(FILE *_file) { gDebugLog = _file; }
void DebugSetStderr(bool_t _on) { gDebugStderr = _on; }
void DebugSetPause(bool_t _on) { gDebugPause = _on; }
const char_t *DebugLastMessage(void) { return tDebugLast; }
void DebugClearLast(void) { tDebugLast[0] = '\0'; }

void DebugMessage(const char_t *_fmt, ...) {
  char_t text[DEBUG_MESSAGE_SIZE];
  va_list args;
  va_start(args, _fmt);
  int n = vsnprintf(text, sizeof text, _fmt, args);
  va_end(args);
  /* A formatting error leaves the previous message in place. */
  if (n < 0) {
    return;
  }
  /* Measured anew because n is the untruncated length: for a text cut to fit, n would run past the
     buffer. */
  size_t len = strlen(text);
  memcpy(tDebugLast, text, len + 1);
  if (gDebugLog != NULL) {
    fwrite(text, 1, len, gDebugLog);
    fflush(gDebugLog);
  }
  if (gDebugStderr) {
    fwrite(text, 1, len, stderr);
  }
  if (gDebugPause) {
    /* 10 ms, given in nanoseconds. */
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

#define ASSERT_MESSAGE_SIZE 600

/* Returns after reporting, so the program continues past the failed assertion. */
void _hwmodel_assert_C_func(const char_t *_expr, const char_t *_file, int _line, const char_t *_fmt, ...) {
  char_t message[ASSERT_MESSAGE_SIZE] = "";
  if (_fmt != NULL && _fmt[0] != '\0') {
    va_list args;
    va_start(args, _fmt);
    vsnprintf(message, sizeof message, _fmt, args);
    va_end(args);
  }
  if (message[0] != '\0') {
    fprintf(stderr, "Assertion failed: %s(%d): %s\nText: %s\n", _file, _line, _expr, message);
  } else {
    fprintf(stderr, "Assertion failed: %s(%d): %s\n", _file, _line, _expr);
  }
}

assertFunc AssertFunc = _hwmodel_assert_C_func;

void RegisterAssert(assertFunc _handler) { AssertFunc = _handler; }
void UnregisterAssert(void) { AssertFunc = _hwmodel_assert_C_func; }
