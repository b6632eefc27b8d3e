// The firmware's entry and main loop. This is the one file of the library's
// tests that supplies the application's Initialize and Finalize; what they do
// is set per test through gApp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "qel_test_support.h"
#include "timetick.h"

namespace {

// Drives the firmware's entry and main loop through a scripted application. QelMain calls
// Initialize, which installs AppMainTick, then repeats that task until TimeTickTerminateMain stops
// the loop, and ends with Finalize. Initialize and the main task log their names and then run the
// hooks found in gApp, so a test sets its hooks first and reads the log once the firmware has
// returned. Tests that call ExecuteMain directly bypass Initialize and install the task
// themselves.
struct TestApp {
  std::vector<std::string> Calls;
  std::function<void()> OnInitialize;  // runs inside Initialize
  std::function<void()> OnMainTick;    // runs in each main-task run
  bool InitializeResult = true;
  bool InitDoneDuringInitialize = false;
  // Overwritten by each main-task run, so it ends up with what the last run saw.
  bool InitDoneInMainTask = false;
  int MainRuns = 0;
};
TestApp gApp;

void AppMainTick() {
  gApp.Calls.push_back("MainTick");
  gApp.MainRuns++;
  gApp.InitDoneInMainTask = gInitDone != 0;
  if (gApp.OnMainTick) {
    gApp.OnMainTick();
  }
}

}  // namespace

// C linkage outside the unnamed namespace lets the library's entry link to it. The hook runs after
// AppMainTick is installed and before the result is read, so it can still change both.
extern "C" bool_t Initialize(void) {
  gApp.Calls.push_back("Initialize");
  gApp.InitDoneDuringInitialize = gInitDone != 0;
  TimeTickSetMainTick(AppMainTick);
  if (gApp.OnInitialize) {
    gApp.OnInitialize();
  }
  return gApp.InitializeResult ? TRUE : FALSE;
}

extern "C" void Finalize(void) {
  gApp.Calls.push_back("Finalize");
  TimeTickFinalize();
}

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(10);
    gApp = TestApp{};
    // Starting from FALSE means that a set flag seen in the main task comes from this run.
    gInitDone = FALSE;
  }
  void TearDown() override { qeltest::ResetTickContext(0); }
};

// Stops the loop from inside the main task once it has run _runs times.
std::function<void()> StopAfter(int _runs) {
  // AppMainTick counts the run before calling the hook, so the first run compares 1 and _runs must
  // be at least 1.
  return [_runs] {
    if (gApp.MainRuns == _runs) {
      TimeTickTerminateMain();
    }
  };
}

TEST_F(MainLoopTest, RunsInitializeLoopFinalizeInOrder) {
  gApp.OnMainTick = StopAfter(3);
  EXPECT_EQ(QelMain(), 0);
  EXPECT_EQ(gApp.Calls,
            (std::vector<std::string>{"Initialize", "MainTick", "MainTick", "MainTick", "Finalize"}));
  EXPECT_FALSE(gApp.InitDoneDuringInitialize);
  EXPECT_TRUE(gApp.InitDoneInMainTask);
  EXPECT_FALSE(gInitDone);  // cleared again once Finalize has run
}

TEST_F(MainLoopTest, FailedInitializeStillRunsTheLoop) {
  gApp.InitializeResult = false;
  gApp.OnMainTick = StopAfter(1);
  EXPECT_EQ(QelMain(), 0);
  EXPECT_EQ(gApp.MainRuns, 1);
  EXPECT_EQ(gApp.Calls.back(), "Finalize");
}

TEST_F(MainLoopTest, StopDuringInitializeIsNotLost) {
  // Together with the next test this fixes the order in QelMain: an old stop is cleared before
  // Initialize is called, not after it.
  gApp.OnInitialize = [] { TimeTickTerminateMain(); };
  EXPECT_EQ(QelMain(), 0);
  EXPECT_EQ(gApp.Calls, (std::vector<std::string>{"Initialize", "Finalize"}));
}

TEST_F(MainLoopTest, StopLeftFromThePreviousRunIsCleared) {
  gTimeTickCtx.flMainTerminate = TRUE;
  gApp.OnMainTick = StopAfter(2);
  EXPECT_EQ(QelMain(), 0);
  EXPECT_EQ(gApp.MainRuns, 2);
}

TEST_F(MainLoopTest, ExecuteMainReturnsAtOnceWhenStopIsSet) {
  TimeTickSetMainTick(AppMainTick);
  // ExecuteMain itself does not clear the stop and tests it before the first run, hence zero runs.
  TimeTickTerminateMain();
  ExecuteMain();
  EXPECT_EQ(gApp.MainRuns, 0);
}

TEST_F(MainLoopTest, MainTaskChangeTakesEffectOnNextRun) {
  // Static because a lambda used as a plain function pointer cannot capture; reset by hand because
  // it outlives the test.
  static int otherRuns;
  otherRuns = 0;
  gApp.OnMainTick = [] {
    TimeTickSetMainTick([] {
      otherRuns++;
      TimeTickTerminateMain();
    });
  };
  TimeTickSetMainTick(AppMainTick);
  ExecuteMain();
  EXPECT_EQ(gApp.MainRuns, 1);
  EXPECT_EQ(otherRuns, 1);
}

TEST_F(MainLoopTest, MainTaskRunsAreTimed) {
  gApp.OnMainTick = [] {
    // The first run spins for 2 ms and the second is short, so the maximum must come from the
    // first: 2 ms reads as at least 2000.
    if (gApp.MainRuns == 1) {
      timespec start{}, now{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      do {
        clock_gettime(CLOCK_MONOTONIC, &now);
      } while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < 2000000LL);
    } else {
      TimeTickTerminateMain();
    }
  };
  ASSERT_TRUE(HrcInitialize());
  TimeTickSetMainTick(AppMainTick);
  ExecuteMain();
  HrcSetFrequency(0);
  EXPECT_EQ(gApp.MainRuns, 2);
  EXPECT_GE(gTimeTickCtx.MainTickMaxTime, 2000u);
  EXPECT_LE(gTimeTickCtx.MainTickTime, gTimeTickCtx.MainTickMaxTime);
}

// The host runs the firmware on a thread of its own and stops it from another.
TEST_F(MainLoopTest, StopFromAnotherThreadEndsTheFirmware) {
  // Declared before the future, so it outlives the firmware thread that writes it: the future is
  // destroyed first and waits for that thread.
  std::atomic<bool> running{false};
  gApp.OnMainTick = [&running] { running = true; };
  auto firmware = std::async(std::launch::async, [] { return QelMain(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Stopping before the main task has run could be undone when QelMain clears old stops.
  while (!running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  TimeTickTerminateMain();
  EXPECT_TRUE(running);
  ASSERT_EQ(firmware.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(firmware.get(), 0);
  EXPECT_EQ(gApp.Calls.back(), "Finalize");
}

}  // namespace
