// Test helpers of the state-machine and store tests: a manual millisecond
// clock and a recorder of assertion reports.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "timetick.h"

namespace storetest {

// Advances the library's millisecond counter by _ms through TimeTick, as the
// tick source would, without sleeping.
inline void AdvanceMs(uint32_t _ms) {
  gTimeTickCtx.AddTimerCnt = 0;
  flock_t lock = FastLock();
  while (_ms > 0) {
    uint16_t step = _ms > 60000 ? 60000 : (uint16_t)_ms;
    gTimeTickCtx.AddTimerCnt = step;
    TimeTick();
    _ms -= step;
  }
  gTimeTickCtx.AddTimerCnt = 0;
  FastUnlock(lock);
}

// Sets the millisecond counter (wrap tests).
inline void SetClock(lticks_t _now) {
  flock_t lock = FastLock();
  gTimeTickCtx.TimerCnt = _now;
  FastUnlock(lock);
}

// Collects the expressions of failed assertions while it lives.
class AssertRecorder {
 public:
  AssertRecorder() {
    Exprs().clear();
    RegisterAssert(&Record);
  }
  ~AssertRecorder() { UnregisterAssert(); }
  AssertRecorder(const AssertRecorder &) = delete;
  AssertRecorder &operator=(const AssertRecorder &) = delete;
  static std::vector<std::string> &Exprs() {
    static std::vector<std::string> exprs;
    return exprs;
  }

 private:
  static void Record(const char_t *_expr, const char_t *, int, const char_t *, ...) {
    Exprs().push_back(_expr);
  }
};

}  // namespace storetest
