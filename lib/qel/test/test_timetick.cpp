// Tick module: task cadence, re-entry, speed changes and wrap-safe deadlines,
// all on a manual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "qel_test_support.h"
#include "timetick.h"

namespace {

using qeltest::Tick;
using qeltest::Ticks;

// The task callbacks are plain functions: they report into this log.
struct TaskLog {
  std::vector<int> Fast;  // tick numbers (1-based) at which the fast task ran
  std::vector<int> Slow;
  int TickNo = 0;
  int NestedTicksInFast = 0;  // TimeTick calls a fast-task run makes itself
  int NestedTicksInSlow = 0;
  bool FastSawSlowRunning = false;
};
TaskLog gLog;

void FastTask() {
  gLog.Fast.push_back(gLog.TickNo);
  if (gTimeTickCtx.flSlowTick) {
    gLog.FastSawSlowRunning = true;
  }
  int nested = gLog.NestedTicksInFast;
  gLog.NestedTicksInFast = 0;
  Ticks(nested);
}

void SlowTask() {
  gLog.Slow.push_back(gLog.TickNo);
  int nested = gLog.NestedTicksInSlow;
  gLog.NestedTicksInSlow = 0;
  Ticks(nested);
}

class TimeTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(10);
    gLog = TaskLog{};
    TimeTickSetFastTick(FastTask);
    TimeTickSetSlowTick(SlowTask);
  }
  void TearDown() override {
    qeltest::ResetTickContext(0);
    HrcSetFrequency(0);
  }
  void Run(int _ticks) {
    for (int i = 0; i < _ticks; i++) {
      gLog.TickNo++;
      Tick();
    }
  }
};

std::vector<int> Every(int _period, int _first, int _last) {
  std::vector<int> v;
  for (int t = _first; t <= _last; t += _period) {
    v.push_back(t);
  }
  return v;
}

TEST_F(TimeTickTest, CadenceWithSpeeds10And20) {
  // The simulated sensor's set-up: 10 ms period, fast every 10, slow every 20.
  TimeTickSetFastSpeed(10);
  TimeTickSetSlowSpeed(20);
  gTimeTickCtx.FastCounter = 0;
  gTimeTickCtx.SlowCounter = 0;
  Run(100);
  EXPECT_EQ(gLog.Fast, Every(10, 10, 100));
  EXPECT_EQ(gLog.Slow, Every(20, 20, 100));
  EXPECT_EQ(gTimeTickCtx.TimerCnt, 1000u);
  EXPECT_EQ(ltmTicks(), 1000u);
  EXPECT_EQ(tmTicks(), 1000u);
}

TEST_F(TimeTickTest, FirstRunComesOnFirstCallWhenCounterStartsAtSpeed) {
  gTimeTickCtx.FastSpeed = 10;
  gTimeTickCtx.FastCounter = 10;
  gTimeTickCtx.SlowSpeed = 20;
  gTimeTickCtx.SlowCounter = 20;
  Run(25);
  // The first call makes the count speed + 1: one run, and one call left over.
  EXPECT_EQ(gLog.Fast, (std::vector<int>{1, 10, 20}));
  EXPECT_EQ(gLog.Slow, (std::vector<int>{1, 20}));
}

TEST_F(TimeTickTest, StaticStartUpRunsBothTasksOnTheFirstTick) {
  // Start-up contents: fast counter 1 and speed 1, slow counter 10 and speed 10.
  Run(21);
  std::vector<int> fast{1};
  for (int t : Every(1, 1, 21)) {
    fast.push_back(t);
  }
  EXPECT_EQ(gLog.Fast, fast);
  EXPECT_EQ(gLog.Slow, (std::vector<int>{1, 10, 20}));
}

TEST_F(TimeTickTest, NestedTicksDuringFastRunAreMadeUpByTheRunningLoop) {
  TimeTickSetFastSpeed(3);
  TimeTickSetSlowSpeed(1000);
  gTimeTickCtx.FastCounter = 0;
  gLog.NestedTicksInFast = 3;
  Run(3);
  // Tick 3 runs the task; its three nested calls run nothing themselves, but
  // bring the counter to the speed again, so the loop runs it a second time.
  EXPECT_EQ(gLog.Fast, (std::vector<int>{3, 3}));
  EXPECT_EQ(gTimeTickCtx.FastCounter, 0u);
  EXPECT_EQ(gTimeTickCtx.TimerCnt, 60u);
  EXPECT_EQ(gTimeTickCtx.flFastTick, FALSE);
  EXPECT_TRUE(gLog.Slow.empty());
}

TEST_F(TimeTickTest, FastTaskRunsInsideSlowRunButSlowNeverNests) {
  TimeTickSetFastSpeed(1);
  TimeTickSetSlowSpeed(2);
  gTimeTickCtx.FastCounter = 0;
  gTimeTickCtx.SlowCounter = 0;
  gLog.NestedTicksInSlow = 2;
  Run(2);
  // Tick 1: fast. Tick 2: fast, then slow, whose two nested ticks run the
  // fast task twice; they bring the slow counter to its speed once more, so
  // the running slow loop repeats instead of a nested slow run.
  EXPECT_EQ(gLog.Fast, (std::vector<int>{1, 2, 2, 2}));
  EXPECT_EQ(gLog.Slow, (std::vector<int>{2, 2}));
  EXPECT_TRUE(gLog.FastSawSlowRunning);
  EXPECT_EQ(gTimeTickCtx.flSlowTick, FALSE);
}

TEST_F(TimeTickTest, TasksRunWithoutTheLockAndTickKeepsItHeldOnce) {
  static flock_t levelInTask;
  TimeTickSetFastTick([] {
    levelInTask = FastLock();
    FastUnlock(levelInTask);
  });
  qeltest::AssertRecorder asserts;
  flock_t lock = FastLock();
  ASSERT_EQ(lock, 1);
  TimeTick();
  // TimeTick hands the lock back at level 1: a second lock nests to 2.
  flock_t inner = FastLock();
  EXPECT_EQ(inner, 2);
  FastUnlock(inner);
  FastUnlock(lock);
  EXPECT_EQ(levelInTask, 1);
  EXPECT_EQ(asserts.Count(), 0u);
}

struct SpeedCase {
  const char *Name;
  uint32_t CounterBefore;
  uint32_t Speed;
  uint32_t SpeedAfter;
  uint32_t CounterAfter;
};

void PrintTo(const SpeedCase &_c, std::ostream *_os) { *_os << _c.Name; }

class TimeTickSpeedTest : public TimeTickTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(TimeTickSpeedTest, FastAndSlowSpeedClampTheCounter) {
  const SpeedCase &c = GetParam();
  gTimeTickCtx.FastCounter = static_cast<ticks_t>(c.CounterBefore);
  TimeTickSetFastSpeed(static_cast<ticks_t>(c.Speed));
  EXPECT_EQ(gTimeTickCtx.FastSpeed, c.SpeedAfter);
  EXPECT_EQ(gTimeTickCtx.FastCounter, c.CounterAfter);

  gTimeTickCtx.SlowCounter = c.CounterBefore;
  TimeTickSetSlowSpeed(c.Speed);
  EXPECT_EQ(gTimeTickCtx.SlowSpeed, c.SpeedAfter);
  EXPECT_EQ(gTimeTickCtx.SlowCounter, c.CounterAfter);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TimeTickSpeedTest,
                         ::testing::Values(SpeedCase{"CounterAboveSpeedIsCut", 8, 5, 5, 5},
                                           SpeedCase{"CounterZeroBecomesOne", 0, 5, 5, 1},
                                           SpeedCase{"CounterBelowSpeedStays", 3, 5, 5, 3},
                                           SpeedCase{"ZeroSpeedCountsAsOne", 7, 0, 1, 1},
                                           SpeedCase{"ZeroSpeedZeroCounter", 0, 0, 1, 1}),
                         [](const auto &_info) { return std::string(_info.param.Name); });

TEST_F(TimeTickTest, SpeedChangeTakesEffectOnNextCall) {
  TimeTickSetFastSpeed(10);
  gTimeTickCtx.FastCounter = 0;
  Run(8);
  EXPECT_TRUE(gLog.Fast.empty());
  TimeTickSetFastSpeed(5);  // counter 8 is cut to 5: due at once
  Run(1);
  EXPECT_EQ(gLog.Fast, (std::vector<int>{9}));
  Run(10);
  EXPECT_EQ(gLog.Fast, (std::vector<int>{9, 13, 18}));
}

TEST_F(TimeTickTest, ZeroSpeedDoesNotHangTheTick) {
  TimeTickSetFastSpeed(0);
  TimeTickSetSlowSpeed(0);
  gTimeTickCtx.FastCounter = 0;
  gTimeTickCtx.SlowCounter = 0;
  Run(3);
  EXPECT_EQ(gLog.Fast, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gLog.Slow, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimeTickTest, TaskCanChangeItsOwnSpeed) {
  static int runs;
  runs = 0;
  TimeTickSetFastTick([] {
    runs++;
    TimeTickSetFastSpeed(4);
  });
  TimeTickSetFastSpeed(1);
  Run(9);
  // Runs on tick 1 (count 2, speed 1), leaving a count of 1; then on ticks 4 and 8.
  EXPECT_EQ(runs, 3);
}

TEST_F(TimeTickTest, ResetReturnsInstalledTaskAndLeavesEmptyOne) {
  EXPECT_EQ(TimeTickResetSlowTick(), &SlowTask);
  EXPECT_EQ(TimeTickResetFastTick(), &FastTask);
  timetick_t empty = TimeTickResetSlowTick();
  EXPECT_NE(empty, nullptr);
  EXPECT_NE(empty, &SlowTask);
  EXPECT_EQ(TimeTickResetFastTick(), empty);  // one empty task for all
  TimeTickSetMainTick(FastTask);
  EXPECT_EQ(TimeTickResetMainTick(), &FastTask);
  Run(20);
  EXPECT_TRUE(gLog.Fast.empty());
  EXPECT_TRUE(gLog.Slow.empty());
}

TEST_F(TimeTickTest, FinalizeAndNullInstallTheEmptyTask) {
  TimeTickSetFastTick(nullptr);
  Run(1);
  EXPECT_TRUE(gLog.Fast.empty());
  TimeTickSetFastTick(FastTask);
  EXPECT_TRUE(TimeTickInitialize());
  TimeTickFinalize();
  size_t slowRuns = gLog.Slow.size();
  Run(20);
  EXPECT_TRUE(gLog.Fast.empty());
  EXPECT_EQ(gLog.Slow.size(), slowRuns);
  EXPECT_EQ(gTimeTickCtx.TimerCnt, 210u);
}

TEST_F(TimeTickTest, TaskRunsAreTimedAndTheLongestIsKept) {
  // A busy task of at least 2 ms, then an empty one: the maximum stays.
  static int run;
  run = 0;
  TimeTickSetFastTick([] {
    if (run++ == 0) {
      timespec start{}, now{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      do {
        clock_gettime(CLOCK_MONOTONIC, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < 2000000LL);
    }
  });
  ASSERT_TRUE(HrcInitialize());
  gTimeTickCtx.FastCounter = 0;
  Run(1);
  hrctime_t busy = gTimeTickCtx.FastTickTime;
  EXPECT_GE(busy, 2000u);
  EXPECT_EQ(gTimeTickCtx.FastTickMaxTime, busy);
  Run(1);
  EXPECT_GE(gTimeTickCtx.FastTickMaxTime, busy);
  EXPECT_LE(gTimeTickCtx.FastTickTime, gTimeTickCtx.FastTickMaxTime);
}

// ---- Wrap-safe deadlines ----

TEST(TimeTickCompare, SignedDifferenceDecides) {
  struct Case {
    uint32_t A, B;
    bool Ge16, Ge32;
  } cases[] = {
      {0, 0, true, true},
      {1, 0, true, true},
      {0, 1, false, false},
      {5, 0xFFFB, true, false},  // 16 bits: 5 is 10 after 65531
      {0xFFFB, 5, false, true},
      {0x7FFF, 0, true, true},      // 32767 ahead: still reached
      {0x8000, 0, false, true},     // 32768 ahead reads as behind on 16 bits
      {5, 0xFFFFFFFB, true, true},  // 32 bits: 5 is 10 after 2^32 - 5
      {0xFFFFFFFB, 5, false, false},
      {0x7FFFFFFF, 0, false, true},  // low 16 bits 0xFFFF: behind
      {0x80000000, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.A << " vs " << c.B);
    EXPECT_EQ(tmGE(static_cast<ticks_t>(c.A), static_cast<ticks_t>(c.B)) != 0, c.Ge16);
    EXPECT_EQ(ltmGE(c.A, c.B) != 0, c.Ge32);
  }
}

class DeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override { qeltest::ResetTickContext(1); }
  void TearDown() override { qeltest::ResetTickContext(0); }
  // Advances the clock by _ms in one tick.
  static void Advance(uint32_t _ms) {
    while (_ms > 0) {
      uint32_t step = _ms > 0xFFFF ? 0xFFFF : _ms;
      gTimeTickCtx.AddTimerCnt = static_cast<ticks_t>(step);
      Tick();
      _ms -= step;
    }
  }
};

TEST_F(DeadlineTest, ShortDeadlineIsReachedAfterItsTimeAcrossTheWrap) {
  for (uint32_t start : {0u, 65530u, 40000u}) {
    for (uint32_t d : {1u, 10u, 1000u, 32768u}) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " d " << d);
      gTimeTickCtx.TimerCnt = start;
      ticks_t deadline = tmTimeout(static_cast<ticks_t>(d));
      Advance(d - 1);
      EXPECT_FALSE(tmElapsed(deadline));
      Advance(1);
      EXPECT_TRUE(tmElapsed(deadline));
    }
  }
}

TEST_F(DeadlineTest, LongShortDeadlineReadsAsReachedAtOnce) {
  gTimeTickCtx.TimerCnt = 65000;
  for (uint32_t d : {32769u, 40000u, 65535u}) {
    SCOPED_TRACE(d);
    EXPECT_TRUE(tmElapsed(tmTimeout(static_cast<ticks_t>(d))));
  }
}

TEST_F(DeadlineTest, ReachedShortDeadlineTurnsPendingAfter32768ms) {
  gTimeTickCtx.TimerCnt = 60000;
  ticks_t deadline = tmTimeout(100);
  Advance(100);
  ASSERT_TRUE(tmElapsed(deadline));
  Advance(32767);
  EXPECT_TRUE(tmElapsed(deadline));
  Advance(1);
  EXPECT_FALSE(tmElapsed(deadline));
}

TEST_F(DeadlineTest, LongDeadlineIsReachedAfterItsTimeAcrossTheWrap) {
  struct Case {
    uint32_t Start, D;
  } cases[] = {{0, 1}, {0xFFFFFFF0u, 100}, {0xFFFF0000u, 0x20000}, {0xF0000000u, 0x80000000u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.Start << " + " << c.D);
    gTimeTickCtx.TimerCnt = c.Start;
    lticks_t deadline = ltmTimeout(c.D);
    // Long stretches are set directly; the last millisecond comes from TimeTick.
    gTimeTickCtx.TimerCnt = c.Start + c.D - 1;
    EXPECT_FALSE(ltmElapsed(deadline));
    Advance(1);
    EXPECT_TRUE(ltmElapsed(deadline));
    EXPECT_EQ(ltmTicks(), deadline);
  }
}

TEST_F(DeadlineTest, LongDeadlineBeyondHalfRangeReadsAsReachedAndReachedOneTurnsPending) {
  gTimeTickCtx.TimerCnt = 0xFFFFFF00u;
  EXPECT_TRUE(ltmElapsed(ltmTimeout(0x80000001u)));
  lticks_t deadline = ltmTimeout(0x100);
  Advance(0x100);
  ASSERT_TRUE(ltmElapsed(deadline));
  gTimeTickCtx.TimerCnt = deadline + 0x7FFFFFFFu;
  EXPECT_TRUE(ltmElapsed(deadline));
  Advance(1);
  EXPECT_FALSE(ltmElapsed(deadline));
}

TEST_F(DeadlineTest, CounterWrapsAndBothViewsFollow) {
  gTimeTickCtx.TimerCnt = 0xFFFFFFFEu;
  gTimeTickCtx.AddTimerCnt = 5;
  Tick();
  EXPECT_EQ(ltmTicks(), 3u);
  EXPECT_EQ(tmTicks(), 3u);
  gTimeTickCtx.TimerCnt = 0x1234FFFEu;
  Tick();
  EXPECT_EQ(tmTicks(), 3u);
  EXPECT_EQ(ltmTicks(), 0x12350003u);
}

}  // namespace
