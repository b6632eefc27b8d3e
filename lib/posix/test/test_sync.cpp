// The fast lock: nesting tokens, the mismatch report, taking and dropping the
// lock whole, and its exclusion of other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../../qel/test/qel_test_support.h"
#include "platform.h"
#include "posixport.h"

namespace {

using namespace std::chrono_literals;

// True when another thread can take and release the lock within a while.
bool OtherThreadGetsLock() {
  auto other = std::async(std::launch::async, [] {
    flock_t t = FastLock();
    FastUnlock(t);
    return t;
  });
  if (other.wait_for(30s) != std::future_status::ready) {
    return false;
  }
  return other.get() == 1;
}

TEST(FastLock, NestingLevelsAreTokens) {
  ASSERT_TRUE(SyncInitialize());
  qeltest::AssertRecorder asserts;
  flock_t outer = FastLock();
  flock_t inner = FastLock();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 2);
  FastUnlock(inner);
  FastUnlock(outer);
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(FastLock(), 1);  // free again: the next take starts at 1
  FastUnlock(1);
}

TEST(FastLock, InnerReleaseKeepsTheLockHeld) {
  flock_t outer = FastLock();
  flock_t inner = FastLock();
  FastUnlock(inner);
  auto waiter = std::async(std::launch::async, [] {
    flock_t t = FastLock();
    FastUnlock(t);
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  FastUnlock(outer);
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
}

TEST(FastLock, InLineLevelsMixWithTheCalledOnes) {
  // The in-line pair counts the levels inside a hold exactly as the called
  // pair does, so tokens of either kind may be released by the other.
  qeltest::AssertRecorder asserts;
  flock_t outer = FastLockNested();
  flock_t second = FastLock();
  flock_t third = FastLockNested();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(FastLockLevel(), 3);
  FastUnlockNested(third);
  FastUnlockNested(second);
  EXPECT_EQ(FastLockLevel(), 1);
  auto waiter = std::async(std::launch::async, [] {
    flock_t t = FastLockNested();
    FastUnlockNested(t);
    return t;
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "still held at level 1";
  FastUnlockNested(outer);
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FastLock, HolderExcludesOtherThreads) {
  std::promise<void> taken, release;
  auto holder = std::async(std::launch::async, [&] {
    flock_t t = FastLock();
    taken.set_value();
    release.get_future().wait();
    FastUnlock(t);
  });
  ASSERT_EQ(taken.get_future().wait_for(30s), std::future_status::ready);
  auto waiter = std::async(std::launch::async, [] {
    flock_t t = FastLock();
    FastUnlock(t);
  });
  // Not proof of exclusion on its own, but a lock that let the waiter in
  // would show here almost always.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  // Dropping everything on this thread must not release the holder's level.
  FastUnlockAll();
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(holder.wait_for(30s), std::future_status::ready);
}

// The called pair and the in-line one meet a wrong token alike.
struct LockPair {
  const char *name;
  flock_t (*lock)();
  void (*unlock)(flock_t);
};
const LockPair kLockPairs[] = {{"called", FastLock, FastUnlock}, {"in line", FastLockNested, FastUnlockNested}};

TEST(FastLock, WrongTokenIsReportedAndNoLevelIsCountedWithoutTheLock) {
  for (const LockPair &pair : kLockPairs) {
    SCOPED_TRACE(pair.name);
    qeltest::DebugCapture debug;
    qeltest::AssertRecorder asserts;
    flock_t outer = pair.lock();
    flock_t inner = pair.lock();
    ASSERT_EQ(inner, 2);
    // Released in the wrong order: the outer token comes first.
    pair.unlock(outer);
    EXPECT_EQ(debug.Text(), "'sync::FastUnlock FastLockCounter 2 != 1'\n");
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Records()[0].Expr, "false");
    EXPECT_NE(asserts.Records()[0].File.find("sync"), std::string::npos);
    EXPECT_GT(asserts.Records()[0].Line, 0);
    EXPECT_EQ(asserts.Records()[0].Message, "'sync::FastUnlock FastLockCounter'\n");
    // The counter went on from the caller's view (1 - 1 = 0): nothing is held
    // any more.
    EXPECT_EQ(FastLockLevel(), 0);

    // Another thread takes the lock and keeps it a while.
    std::promise<void> taken;
    std::atomic<bool> released{false};
    auto holder = std::async(std::launch::async, [&] {
      flock_t t = FastLock();
      taken.set_value();
      std::this_thread::sleep_for(100ms);
      released = true;
      FastUnlock(t);
      return t;
    });
    ASSERT_EQ(taken.get_future().wait_for(30s), std::future_status::ready);
    // The caller's second release, of a level it no longer holds, is reported
    // and leaves it holding nothing, and the holder's level alone.
    pair.unlock(inner);
    EXPECT_EQ(debug.Text(),
              "'sync::FastUnlock FastLockCounter 2 != 1'\n'sync::FastUnlock FastLockCounter 0 != 2'\n");
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(FastLockLevel(), 0);
    // Its next take waits for the holder and starts at level 1.
    flock_t next = pair.lock();
    EXPECT_TRUE(released) << "entered while another thread held the lock";
    EXPECT_EQ(next, 1);
    pair.unlock(next);
    ASSERT_EQ(holder.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(holder.get(), 1);
    EXPECT_EQ(asserts.Count(), 2u) << "the holder's own release matched its token";
    EXPECT_TRUE(OtherThreadGetsLock());
  }
}

TEST(FastLock, TokenZeroReleasesTheWholeHold) {
  for (const LockPair &pair : kLockPairs) {
    SCOPED_TRACE(pair.name);
    qeltest::DebugCapture debug;
    qeltest::AssertRecorder asserts;
    pair.lock();
    pair.lock();
    pair.unlock(0);
    EXPECT_EQ(debug.Text(), "'sync::FastUnlock FastLockCounter 2 != 0'\n");
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(FastLockLevel(), 0);
    EXPECT_TRUE(OtherThreadGetsLock());
  }
}

TEST(FastLock, LockAllLeavesOneLevelAndUnlockAllFreesIt) {
  qeltest::AssertRecorder asserts;
  FastLock();
  FastLock();
  FastLock();
  FastLockAll();
  EXPECT_EQ(FastLock(), 2);  // held exactly once before this take
  FastUnlock(2);
  FastUnlockAll();
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_TRUE(OtherThreadGetsLock());
}

TEST(FastLock, UnlockAllReleasesOnlyTheCallersLevelsWhileOthersTakeTheLock) {
  // A shut-down drops its hold whole while other threads keep taking the
  // lock: the moment it is free, another thread's level must not be taken
  // for one of the caller's.
  qeltest::AssertRecorder asserts;
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0}, running{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 3; i++) {
    takers.emplace_back([&] {
      running++;
      while (!stop) {
        flock_t t = FastLock();
        if (t != 1) mismatches++;
        FastUnlock(t);
      }
    });
  }
  while (running < 3) std::this_thread::yield();
  for (int i = 0; i < 200000; i++) {
    FastLockAll();
    FastLock();
    FastUnlockAll();
  }
  stop = true;
  for (std::thread &t : takers) t.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_TRUE(OtherThreadGetsLock());
}

TEST(FastLock, LockAllOnAFreeLockTakesItOnce) {
  FastLockAll();
  EXPECT_EQ(FastLock(), 2);
  FastUnlock(2);
  FastUnlock(1);
  EXPECT_TRUE(OtherThreadGetsLock());
}

TEST(FastLock, UnlockAllWithoutAHoldDoesNothing) {
  qeltest::AssertRecorder asserts;
  FastUnlockAll();
  EXPECT_EQ(FastLock(), 1);
  FastUnlock(1);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(FastLock, FinalizeWhileHeldLetsOtherThreadsAndANewStartIn) {
  // A device's shut-down ends with FastLockAll and then SyncFinalize.
  ASSERT_TRUE(SyncInitialize());
  FastLockAll();
  SyncFinalize();
  EXPECT_TRUE(OtherThreadGetsLock());
  ASSERT_TRUE(SyncInitialize());
  EXPECT_EQ(FastLock(), 1);
  FastUnlock(1);
}

}  // namespace
