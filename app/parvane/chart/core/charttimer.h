// Time bases that give chart points their X values in seconds.
#pragma once

#include <cstdint>
#include <memory>

class CAxeXTimer {
 public:
  virtual ~CAxeXTimer() = default;
  // A new time base of the same kind and state, owned by the caller.
  virtual std::unique_ptr<CAxeXTimer> Clone() const = 0;
  // Seconds on this time base.
  virtual double Now() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// A stopwatch on the library's millisecond tick: it starts at its first Now
// and leaves paused stretches out.
class COwnTimer : public CAxeXTimer {
 public:
  // Where the millisecond tick comes from; the library's tick counter unless
  // a test sets another.
  using TickSource = uint32_t (*)();
  static void SetTickSource(TickSource source);

  std::unique_ptr<CAxeXTimer> Clone() const override;
  double Now() override;
  void Pause() override;
  void Resume() override;

 private:
  bool Paused = false;
  bool Started = false;
  uint32_t StartTick = 0;  // tick at the start of the running stretch
  double Accumulated = 0;  // seconds before the running stretch
};
