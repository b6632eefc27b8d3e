// Tick source and firmware thread: the tick accounting on made-up counter
// values, and the real threads started and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "firmware.h"
#include "main.h"
#include "platform.h"
#include "ticktimer.h"
#include "timetick.h"
#include "transport_util.h"

namespace {

using qeltest::ReturnsInTime;
using qeltest::WaitFor;

constexpr uint64_t kNsPerMs = 1000000;

lticks_t Ticks() { return ltmTicks(); }

TEST(TickCount, CountsWholePeriodsAndCarriesTheRest) {
  struct Step {
    uint64_t atMs;  // wake-up time after the first wake-up at 1000 ms
    uint32_t ticks;
  };
  // 10 ms period on a nanosecond counter.
  const Step steps[] = {
      {0, 1},      // the first wake-up always counts one tick
      {35, 3},     // 3 periods, 5 ms carried
      {40, 1},     // the carried 5 ms plus 5 ms make one more
      {44, 0},     // woken early: nothing, the 4 ms are kept
      {50, 1},     //   ... and counted here
      {2050, 20},  // a 2 s stall catches up only 20 ticks
      {2059, 0},   // the rest of the stall was dropped, not queued
      {2060, 1},
  };
  TICKCOUNT tc;
  TickCountInitialize(&tc, 1000000000u, 10);
  const uint64_t base = 1000 * kNsPerMs;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.atMs);
    EXPECT_EQ(TickCountElapsed(&tc, base + s.atMs * kNsPerMs), s.ticks);
  }
}

TEST(TickCount, WithoutCounterEveryWakeUpIsOneTick) {
  TICKCOUNT tc;
  TickCountInitialize(&tc, 0, 10);
  for (uint64_t t : {0ull, 1ull, 500000000ull}) {
    EXPECT_EQ(TickCountElapsed(&tc, t), 1u);
  }
}

std::atomic<int> gFastRuns;
void CountFastRun() { gFastRuns++; }

TEST(TickTimer, TicksAtThePeriodAndStopsDead) {
  gFastRuns = 0;
  TimeTickSetFastSpeed(1);
  TimeTickSetFastTick(CountFastRun);
  gTimeTickCtx.FastCounter = 0;  // no run owed from before
  lticks_t start = Ticks();
  ASSERT_TRUE(TimeTicksHWInitialize(2));
  EXPECT_EQ(gTimeTickCtx.AddTimerCnt, 2);
  ASSERT_TRUE(WaitFor([] { return gFastRuns >= 25; }));
  TimeTicksHWFinalize();
  TimeTickResetFastTick();

  // Every TimeTick added one period and ran the fast task once.
  lticks_t ticked = Ticks() - start;
  EXPECT_EQ(ticked % 2, 0u);
  EXPECT_EQ(ticked / 2, static_cast<lticks_t>(gFastRuns.load()));

  // After the finalise returned no further tick runs.
  lticks_t after = Ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Ticks(), after);
  TimeTicksHWFinalize();  // twice is harmless
}

TEST(TickTimer, RejectsPeriodsItCannotCount) {
  EXPECT_FALSE(TickTimerInitialize(0));
  EXPECT_FALSE(TickTimerInitialize(70000));
  // Microseconds round up to whole milliseconds.
  ASSERT_TRUE(TimeTicksHWInitializeus(1500));
  EXPECT_EQ(gTimeTickCtx.AddTimerCnt, 2);
  ASSERT_TRUE(TimeTicksHWInitializeus(1000));  // restarts the running source
  EXPECT_EQ(gTimeTickCtx.AddTimerCnt, 1);
  TimeTicksHWFinalize();
}

TEST(TickTimer, StopsWhileTheCallerHoldsTheFastLock) {
  // The device's Finalize stops the tick source with the whole lock held; the
  // tick thread waits for that lock and must still be able to end.
  gFastRuns = 0;
  TimeTickSetFastSpeed(1);
  TimeTickSetFastTick(CountFastRun);
  ASSERT_TRUE(TimeTicksHWInitialize(1));
  ASSERT_TRUE(WaitFor([] { return gFastRuns >= 3; }));
  EXPECT_TRUE(ReturnsInTime([] {
    FastLockAll();
    flock_t inner = FastLock();
    TimeTicksHWFinalize();
    // The caller gets its levels back.
    EXPECT_EQ(inner, 2);
    FastUnlock(inner);
    FastUnlockAll();
  }));
  TimeTickResetFastTick();
}

// ---- Firmware thread: a small application of its own ----

std::atomic<int> gInitCalls;
std::atomic<int> gFinalCalls;
std::atomic<int> gMainRuns;
std::atomic<bool> gTickStoppedInFinalize;

void CountMainRun() { gMainRuns++; }

}  // namespace

extern "C" bool_t Initialize(void) {
  FastLockAll();
  gInitCalls++;
  TimeTickInitialize();
  TimeTicksHWInitialize(1);
  TimeTickSetMainTick(CountMainRun);
  FastUnlockAll();
  return TRUE;
}

extern "C" void Finalize(void) {
  // In the order a device shuts down: the tick source is stopped with the
  // whole fast lock held.
  FastLockAll();
  TimeTickFinalize();
  TimeTicksHWFinalize();
  lticks_t t = gTimeTickCtx.TimerCnt;
  FastUnlockAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gTickStoppedInFinalize = gTimeTickCtx.TimerCnt == t;
  gFinalCalls++;
}

namespace {

TEST(Firmware, StartsAfterInitialiseAndStopsAfterFinalise) {
  gInitCalls = gFinalCalls = gMainRuns = 0;
  FirmwareStop();  // never started: nothing to do
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(FirmwareStart());
    EXPECT_TRUE(gInitDone);
    EXPECT_EQ(gInitCalls, round);
    EXPECT_TRUE(FirmwareRunning());
    EXPECT_FALSE(FirmwareStart());  // one firmware at a time
    ASSERT_TRUE(WaitFor([] { return gMainRuns > 0; }));

    // The stop works also from a thread that holds the lock.
    EXPECT_TRUE(ReturnsInTime([] {
      flock_t lock = FastLock();
      FirmwareStop();
      FastUnlock(lock);
    }));
    EXPECT_EQ(gFinalCalls, round);
    EXPECT_TRUE(gTickStoppedInFinalize);
    EXPECT_FALSE(FirmwareRunning());
    EXPECT_FALSE(gInitDone);
    gMainRuns = 0;
  }
}

}  // namespace
