// The processor half of the port on the simulator: the fast lock on PRIMASK,
// the token-less forms, the context stack and number conversion.
#include <gtest/gtest.h>

#include <string>

#include "hwaccess.h"
#include "hwmodel.h"
#include "hwsim.h"
#include "platform.h"

namespace {

// Each case drives the lock, context or conversion code directly and compares the outcome with the
// simulated PRIMASK, the lock level and _impure_ptr. HwModel resets the simulator and installs an
// assert hook that only counts, so a misuse case runs on past the report and can check the state
// left behind. Threads adds a known _impure_ptr to fall back to and unwinds the contexts before
// the lock is freed. The conversion table uses neither fixture.
int gAsserts;
std::string gLastExpr;
void CountAssert(const char *_expr, const char *, int) {
  gAsserts++;
  gLastExpr = _expr;
}

class HwModel : public ::testing::Test {
 protected:
  void SetUp() override {
    HwSimReset();
    gAsserts = 0;
    RegisterAssert(CountAssert);
    // HwSimReset does not touch the lock level, so a level left over from an earlier test would
    // shift the tokens expected below.
    ASSERT_EQ(FastLockLevel(), 0);
  }
  void TearDown() override {
    FastUnlockAll();
    UnregisterAssert();
  }
};

TEST_F(HwModel, LockMasksInterruptsUntilTheOutermostRelease) {
  flock_t a = FastLock();
  flock_t b = FastLock();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(HwSimGetPrimask(), 1u);
  FastUnlock(b);
  EXPECT_EQ(HwSimGetPrimask(), 1u);
  FastUnlock(a);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(gAsserts, 0);
}

TEST_F(HwModel, LockTakenWithInterruptsMaskedLeavesThemMasked) {
  HwSimSetPrimask(1);
  FastUnlock(FastLock());
  EXPECT_EQ(HwSimGetPrimask(), 1u);
  HwSimSetPrimask(0);
}

TEST_F(HwModel, WrongTokenIsReportedAndStillReleasesOneLevel) {
  (void)FastLock();
  flock_t b = FastLock();
  // Token 1 belongs to the outer lock while the level is 2. One report is expected and the level
  // drops straight to 0, so PRIMASK opens without b being handed back.
  FastUnlock(1);
  EXPECT_EQ(gAsserts, 1);
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
  (void)b;
}

TEST_F(HwModel, ZeroTokenIsReportedAndIgnored) {
  flock_t a = FastLock();
  // The first lock returns 1, so 0 is never a token. The level must stay 1 and a must still
  // release it.
  FastUnlock(0);
  EXPECT_EQ(gAsserts, 1);
  EXPECT_EQ(FastLockLevel(), 1);
  FastUnlock(a);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
}

TEST_F(HwModel, TokenlessLockFromAFreeLockIsLevelOne) {
  _FastLock();
  EXPECT_EQ(FastLockLevel(), 1);
  EXPECT_EQ(HwSimGetPrimask(), 1u);
  // What TimeTick does around each task.
  FastUnlock(1);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
  flock_t again = FastLock();
  EXPECT_EQ(again, 1);
  ReentUnlock();
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
  // The lock is already free here; the extra release must change nothing and, unlike a zero token,
  // raise no report.
  ReentUnlock();
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(gAsserts, 0);
}

TEST_F(HwModel, LockAllAndUnlockAll) {
  (void)FastLock();
  (void)FastLock();
  (void)FastLock();
  // Three nested levels collapse to one, still held.
  FastLockAll();
  EXPECT_EQ(FastLockLevel(), 1);
  FastUnlockAll();
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
  EXPECT_EQ(gAsserts, 0);
}

class Threads : public HwModel {
 protected:
  void SetUp() override {
    HwModel::SetUp();
    _impure_ptr = &def;
    HWModelInitialize();
  }
  void TearDown() override {
    // The depth also counts entries beyond the eight stored ones, so this loop unwinds an overfull
    // stack too. The exits name TID_USER0 whatever was entered.
    while (ThreadDepth() != 0) {
      ThreadExitNoLock(TID_USER0);
    }
    HwModel::TearDown();
  }
  struct _reent def {};
};

TEST_F(Threads, InnermostContextOwnsTheRuntimeState) {
  ThreadEntry(TID_SLOWTICK);
  struct _reent *slow = _impure_ptr;
  EXPECT_NE(slow, &def);
  ThreadEntry(TID_TWI_0_IRQ);
  struct _reent *twi = _impure_ptr;
  EXPECT_NE(twi, slow);
  ThreadExit(TID_TWI_0_IRQ);
  EXPECT_EQ(_impure_ptr, slow);
  ThreadExit(TID_SLOWTICK);
  EXPECT_EQ(_impure_ptr, &def);
  EXPECT_EQ(gAsserts, 0);
  EXPECT_EQ(FastLockLevel(), 0);
}

TEST_F(Threads, EntriesBeyondEightAreCountedAndReported) {
  for (int i = 0; i < 8; i++) {
    // The ids wrap at THREAD_COUNT, so eight entries can be made whatever the number of ids.
    ThreadEntryNoLock((THREAD_ID)(i % THREAD_COUNT));
  }
  struct _reent *eighth = _impure_ptr;
  EXPECT_EQ(gAsserts, 0);
  ThreadEntryNoLock(TID_USER0);
  ThreadEntryNoLock(TID_USER0);
  EXPECT_EQ(gAsserts, 2);
  EXPECT_EQ(ThreadDepth(), 10u);
  EXPECT_EQ(_impure_ptr, eighth);
  // These two exits only undo the counted entries, 10 to 8, so the eighth context stays current.
  // The next exit leaves a stored one and the depth becomes 7.
  ThreadExitNoLock(TID_USER0);
  ThreadExitNoLock(TID_USER0);
  EXPECT_EQ(_impure_ptr, eighth);
  ThreadExitNoLock(TID_USER0);
  EXPECT_EQ(ThreadDepth(), 7u);
  EXPECT_NE(_impure_ptr, eighth);
  for (int i = 0; i < 7; i++) {
    ThreadExitNoLock(TID_USER0);
  }
  EXPECT_EQ(_impure_ptr, &def);
}

TEST_F(Threads, ExitWithNothingEnteredIsReportedAndIgnored) {
  ThreadExitNoLock(TID_USER0);
  EXPECT_EQ(gAsserts, 1);
  EXPECT_EQ(ThreadDepth(), 0u);
  EXPECT_EQ(_impure_ptr, &def);
  ThreadEntryNoLock(TID_FASTTICK);
  EXPECT_NE(_impure_ptr, &def);
  ThreadExitNoLock(TID_FASTTICK);
  EXPECT_EQ(_impure_ptr, &def);
}

struct ConvCase {
  const char *name;
  std::string (*run)(char *, uint16_t);
  // The size passed to the conversion includes the terminator: with 4, 123456 is cut to "123", and
  // "    3.14" to three of its leading spaces.
  uint16_t size;
  const char *expected;
};

const ConvCase kConv[] = {
    {"ultoa max", [](char *b, uint16_t n) { return std::string(ultoa_C(4294967295u, b, n)); }, 16, "4294967295"},
    {"ltoa same bits", [](char *b, uint16_t n) { return std::string(ltoa_C((int32_t)0xFFFFFFFFu, b, n)); }, 16, "-1"},
    {"ulltoa max",
     [](char *b, uint16_t n) { return std::string(ulltoa_C(18446744073709551615ull, b, n)); }, 32,
     "18446744073709551615"},
    {"lltoa min",
     [](char *b, uint16_t n) { return std::string(lltoa_C(INT64_MIN, b, n)); }, 32, "-9223372036854775808"},
    {"dtostrf width", [](char *b, uint16_t n) { return std::string(dtostrf_C(3.14159, 8, 2, b, n)); }, 16,
     "    3.14"},
    {"dtostrf cut", [](char *b, uint16_t n) { return std::string(dtostrf_C(3.14159, 8, 2, b, n)); }, 4, "   "},
    {"ultoa cut", [](char *b, uint16_t n) { return std::string(ultoa_C(123456u, b, n)); }, 4, "123"},
};

TEST(HwModelConversion, TableOfCases) {
  for (const ConvCase &c : kConv) {
    SCOPED_TRACE(c.name);
    char buf[40];
    // The fill makes a write at buf[size] visible. The largest size is 32, so that index stays
    // inside the 40 bytes.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.run(buf, c.size), c.expected);
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer";
  }
}

}  // namespace
