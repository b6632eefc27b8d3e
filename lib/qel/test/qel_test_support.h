// Test helpers for firmware modules on the host: a recording assertion
// handler, a capture of DebugMessage output and a manual clock for the tick
// module. Header-only, usable from every test of the tree.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "posixport.h"
#include "timetick.h"

namespace qeltest {

struct AssertRecord {
  std::string Expr;
  std::string File;
  int Line;
  std::string Message;
};

// Installs a handler that records every assertion while it lives, and puts
// the default handler back afterwards.
class AssertRecorder {
 public:
  AssertRecorder() {
    Active() = this;
    RegisterAssert(&Handler);
  }
  ~AssertRecorder() {
    UnregisterAssert();
    Active() = nullptr;
  }
  AssertRecorder(const AssertRecorder &) = delete;
  AssertRecorder &operator=(const AssertRecorder &) = delete;

  const std::vector<AssertRecord> &Records() const { return mRecords; }
  size_t Count() const { return mRecords.size(); }

 private:
  static AssertRecorder *&Active() {
    static AssertRecorder *active = nullptr;
    return active;
  }
  static void Handler(const char_t *_expr, const char_t *_file, int _line, const char_t *_fmt, ...) {
    char message[600] = "";
    if (_fmt != nullptr) {
      va_list args;
      va_start(args, _fmt);
      std::vsnprintf(message, sizeof message, _fmt, args);
      va_end(args);
    }
    if (Active() != nullptr) {
      Active()->mRecords.push_back({_expr ? _expr : "", _file ? _file : "", _line, message});
    }
  }
  std::vector<AssertRecord> mRecords;
};

// Sends DebugMessage output into a scratch file (and not to stderr) while it
// lives; Text() is everything written so far.
class DebugCapture {
 public:
  DebugCapture() : mFile(std::tmpfile()) {
    DebugSetLogFile(mFile);
    DebugSetStderr(FALSE);
  }
  ~DebugCapture() {
    DebugSetLogFile(nullptr);
    DebugSetStderr(TRUE);
    if (mFile != nullptr) {
      std::fclose(mFile);
    }
  }
  DebugCapture(const DebugCapture &) = delete;
  DebugCapture &operator=(const DebugCapture &) = delete;

  std::string Text() const {
    std::string text;
    if (mFile == nullptr) {
      return text;
    }
    std::fflush(mFile);
    std::rewind(mFile);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, mFile)) > 0) {
      text.append(buf, n);
    }
    std::fseek(mFile, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE *mFile;
};

// One tick of the manual clock, as the platform's tick source makes it: the
// fast lock held once around TimeTick.
inline void Tick() {
  FastLock();
  TimeTick();
  FastUnlock(1);
}

inline void Ticks(int _n) {
  for (int i = 0; i < _n; i++) {
    Tick();
  }
}

// Puts the tick module back to its start-up state with the given period, the
// empty tasks installed and the counters cleared (gTimeTickCtx is global and
// outlives every test).
inline void ResetTickContext(ticks_t _period) {
  TimeTickFinalize();
  gTimeTickCtx.TimerCnt = 0;
  gTimeTickCtx.AddTimerCnt = _period;
  gTimeTickCtx.flFastTick = FALSE;
  gTimeTickCtx.FastCounter = 1;
  gTimeTickCtx.FastSpeed = 1;
  gTimeTickCtx.FastTickTime = 0;
  gTimeTickCtx.FastTickMaxTime = 0;
  gTimeTickCtx.flSlowTick = FALSE;
  gTimeTickCtx.SlowCounter = 10;
  gTimeTickCtx.SlowSpeed = 10;
  gTimeTickCtx.SlowTickTime = 0;
  gTimeTickCtx.SlowTickMaxTime = 0;
  gTimeTickCtx.flMainTerminate = FALSE;
  gTimeTickCtx.MainTickTime = 0;
  gTimeTickCtx.MainTickMaxTime = 0;
}

}  // namespace qeltest
