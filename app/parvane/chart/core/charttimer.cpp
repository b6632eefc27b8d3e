/*
 * Keeps a stopwatch that can pause: Now adds the stretch since StartTick to Accumulated, Pause
 * folds that stretch in and Resume begins another. The tick source is shared by all instances.
 */
#include "charttimer.h"

#include "timetick.h"

namespace {
uint32_t LibraryTicks() { return static_cast<uint32_t>(ltmTicks()); }
COwnTimer::TickSource Source = LibraryTicks;
}  // namespace

void COwnTimer::SetTickSource(TickSource source) { Source = source != nullptr ? source : LibraryTicks; }

std::unique_ptr<CAxeXTimer> COwnTimer::Clone() const { return std::make_unique<COwnTimer>(*this); }

double COwnTimer::Now() {
  if (!Started) {
    StartTick = Source();
    Accumulated = 0;
    Started = true;
  }
  if (Paused) {
    return Accumulated;
  }
  // Unsigned difference: the tick counter wraps after 49 days.
  return Accumulated + static_cast<uint32_t>(Source() - StartTick) / 1000.0;
}

void COwnTimer::Pause() {
  // Must run before Paused is set, or Now would return the old sum without the stretch just ended.
  Accumulated = Now();
  Paused = true;
}

void COwnTimer::Resume() {
  StartTick = Source();
  Paused = false;
}
