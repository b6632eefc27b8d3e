// The hardware sub-model on simulated registers: tick source, timing,
// watchdog, supply monitor, reset, internal flash, boot-loader jump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hwaccess.h"
#include "hwmodel.h"
#include "hwsim.h"
#include "hwsubmdl.h"
#include "platform.h"
#include "sam4e.h"
#include "timetick.h"

namespace {

// Checks the hardware support code by calling it on simulated registers and then reading back
// those registers, the flash array and the simulator's counters. The fixture returns the simulator
// and the global tick state to a known start, and loops that need a fresh start for each case
// reset again by hand. Tests set the TC8 counter themselves, so expected milliseconds and
// microseconds can be exact. The flash tests compare contents as well as erase and write counts.
// Functions that end in a chip reset run under HwSimRunUntilReset, which hands control back to the
// test.
class SubModel : public ::testing::Test {
 protected:
  void SetUp() override {
    HwSimReset();
    // A lock still held here would falsify the level checks further on, so the test stops at once.
    ASSERT_EQ(FastLockLevel(), 0);
    TimeTickFinalize();
    // The tick context is a global of the code under test; counts left by an earlier test would
    // otherwise enter this one's sums.
    gTimeTickCtx.TimerCnt = 0;
    gTimeTickCtx.AddTimerCnt = 0;
    gTimeTickCtx.FastCounter = 0;
    gTimeTickCtx.FastSpeed = 1;
    gTimeTickCtx.SlowCounter = 10;
    gTimeTickCtx.SlowSpeed = 10;
  }
  // Needed after the reset tests in particular: the function under test is cut off while it holds
  // the lock.
  void TearDown() override { FastUnlockAll(); }
};

// ---- Tick source ----

struct LoadCase {
  // The period is in microseconds when micro is set, otherwise in milliseconds; load is the
  // expected reload value and is ignored when loads is false.
  uint32_t period;
  bool micro;
  bool loads;
  uint32_t load;
};

// The reload value is the period in processor clocks minus one and must fit SysTick's 24 bits. 140
// ms gives 140 * 119808 - 1 = 16773119, below 16777215, while 141 ms gives 16892927 and is
// refused. In the 36000 us case the product 36000 * 119808 exceeds 32 bits, so a calculation that
// wraps there shows up as a wrong load.
TEST_F(SubModel, TickPeriodProgramsSysTickOnlyWhenItFits) {
  const LoadCase cases[] = {
      {1, false, true, 119807},         {10, false, true, 1198079},     {140, false, true, 16773119},
      {141, false, false, 0},           {0, false, false, 0},           {1000, true, true, 119807},
      {36000, true, true, 4313087},     {140000, true, true, 16773119}, {141000, true, false, 0},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.period << (c.micro ? " us" : " ms"));
    HwSimReset();
    // Recognisable values go in first: a refused period must leave the reload register as it was,
    // and an accepted one must clear the priority byte, which starts out non-zero.
    HwSimPoke(SYST_RVR, 0xABCDEF);
    HwSimPoke(SCB_SHPR3, 0xF0000000u);
    if (c.micro) {
      TimeTicksHWInitializeus(c.period);
    } else {
      TimeTicksHWInitialize(c.period);
    }
    EXPECT_TRUE(HwSimTcRunning()) << "the time base starts either way";
    if (c.loads) {
      EXPECT_EQ(HwSimPeek(SYST_RVR), c.load);
      EXPECT_EQ(HwSimPeek(SYST_CSR), 7u);
      EXPECT_EQ(HwSimPeek(SCB_SHPR3) >> 24, 0u) << "SysTick at the highest priority";
    } else {
      EXPECT_EQ(HwSimPeek(SYST_RVR), 0xABCDEFu);
      EXPECT_EQ(HwSimPeek(SYST_CSR), 0u);
    }
  }
}

// A zero channel mode register selects timer clock 1. Finalizing has to undo both halves: the
// peripheral clock of TC8, and the enable and interrupt bits of SysTick.
TEST_F(SubModel, TimeBaseRunsOnTimerClock1) {
  TimeTicksHWInitialize(1);
  EXPECT_EQ(HwSimPeek(TC8 + TC_CMR), 0u);
  EXPECT_EQ(HwSimPeek(PMC_PCSR0) & (1u << ID_TC8), 1u << ID_TC8);
  TimeTicksHWFinalize();
  EXPECT_FALSE(HwSimTcRunning());
  EXPECT_EQ(HwSimPeek(PMC_PCSR0) & (1u << ID_TC8), 0u);
  EXPECT_EQ(HwSimPeek(SYST_CSR) & 3u, 0u);
}

// One run of ticks: the counter is placed at start and primed, then set to each entry of counters
// before a tick. Both vectors need the same length, since they are indexed together.
struct TickCase {
  const char *name;
  uint32_t start;
  std::vector<uint32_t> counters;  // TC8 at each tick
  std::vector<uint16_t> added;     // AddTimerCnt of each tick
};

// A tick adds the whole milliseconds since the last one and keeps the remainder. With 57388 steps
// per tick, the first adds 0, the second sees 114776 and adds 1 with 54872 left, and the third
// sees 112260 and adds 1 again. In the wrap case the start is 4294937088, so one more millisecond
// takes the counter past 2^32 to 29696 and the difference must still be 59904.
TEST_F(SubModel, SysTickAddsTheMillisecondsTheTimerCounted) {
  // Starts are whole milliseconds, so the priming tick leaves no rest.
  constexpr uint32_t kNearWrap = 71697u * 59904u;
  const TickCase cases[] = {
      {"one ms per tick", 0, {59904, 119808, 179712}, {1, 1, 1}},
      {"958 us carry into the next tick", 0, {57388, 114776, 172164}, {0, 1, 1}},
      {"thirds of a millisecond", 0, {19968, 39936, 59904}, {0, 0, 1}},
      {"unchanged counter adds nothing", 599040, {599040, 599040}, {0, 0}},
      {"across the counter's wrap", kNearWrap, {kNearWrap + 59904u, kNearWrap + 2u * 59904u}, {1, 1}},
      {"a long pause", 0, {59904000}, {1000}},
  };
  for (const TickCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Called again by hand because the remainder and counters of the previous case would otherwise
    // shift the sums of this one.
    SetUp();
    TimeTicksHWInitialize(1);
    // The first tick may carry more than a u16 of milliseconds; the second
    // at the same counter hands the carry over.
    HwSimSetTc(c.start, 0);
    SysTick_Handler();
    SysTick_Handler();
    // For the start near the wrap, 71697 ms are due: the first tick can hand over 65535 and the
    // second the remaining 6162. The other starts are used up by the first tick, so the second
    // adds 0.
    EXPECT_EQ(gTimeTickCtx.AddTimerCnt, c.start / 59904u > 0xFFFFu ? c.start / 59904u - 0xFFFFu : 0u);
    // Taken after priming, so that only the listed ticks enter the comparison with the sum.
    uint32_t before = gTimeTickCtx.TimerCnt;
    uint32_t sum = 0;
    for (size_t i = 0; i < c.counters.size(); i++) {
      HwSimSetTc(c.counters[i], 0);
      SysTick_Handler();
      EXPECT_EQ(gTimeTickCtx.AddTimerCnt, c.added[i]) << "tick " << i;
      sum += c.added[i];
    }
    EXPECT_EQ(gTimeTickCtx.TimerCnt - before, sum);
    EXPECT_EQ(FastLockLevel(), 0);
    EXPECT_EQ(HwSimGetPrimask(), 0u);
  }
}

// Guards against drift: an error of one step per tick that accumulated in the remainder would lose
// or gain time over a long run, and the total must come out at exactly 1000.
TEST_F(SubModel, ThousandTicksMakeASecond) {
  TimeTicksHWInitialize(1);
  HwSimSetTc(0, 0);
  SysTick_Handler();
  uint32_t before = gTimeTickCtx.TimerCnt;
  for (uint32_t i = 1; i <= 1000; i++) {
    HwSimSetTc(i * HW_HRC_STEPS_PER_MS, 0);
    SysTick_Handler();
  }
  EXPECT_EQ(gTimeTickCtx.TimerCnt - before, 1000u);
}

int gTaskRuns;
flock_t gLevelInTask;
// Notes the lock level before taking the lock itself, so the recorded value is the one the tick
// handler left for its tasks.
void RecordTask() {
  gTaskRuns++;
  gLevelInTask = FastLockLevel();
  // A task takes the lock for its own data, as every module does.
  FastUnlock(FastLock());
}

// A task called with the lock held would keep interrupts masked for its whole run. The level
// starts at 99, so a task that was not called cannot pass for one that saw level 0.
TEST_F(SubModel, TasksRunInsideSysTickWithTheLockReleased) {
  gTaskRuns = 0;
  gLevelInTask = 99;
  TimeTicksHWInitialize(1);
  TimeTickSetFastTick(RecordTask);
  HwSimSetTc(HW_HRC_STEPS_PER_MS, 0);
  SysTick_Handler();
  EXPECT_EQ(gTaskRuns, 1);
  EXPECT_EQ(gLevelInTask, 0);
  EXPECT_EQ(FastLockLevel(), 0);
  EXPECT_EQ(HwSimGetPrimask(), 0u);
}

// ---- High-resolution timing ----

TEST_F(SubModel, MeasurementsUseTheWholeCounterAndTheTrueStep) {
  // Expected times are the step difference * 1000 / 59904, rounded down: 100000 steps give 1669
  // us. The fourth case crosses the wrap with a difference of 131072 steps, which is 2188 us.
  struct {
    uint32_t start, end, us;
  } const cases[] = {
      {0, 59904, 1000},          {0, 599040, 10000},       {0, 100000, 1669},
      {0xFFFF0000u, 0x10000u, 2188}, {5, 5, 0},
  };
  TimeTicksHWInitialize(1);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " -> " << c.end);
    hrccnt_t slot;
    HwSimSetTc(c.start, 0);
    HrcStartMeasure(&slot);
    // Slot 0 on each round also shows that reading the previous measurement gave its slot back.
    ASSERT_EQ(slot, 0);
    HwSimSetTc(c.end, 0);
    EXPECT_EQ(HrcGetUsMeasure(&slot), c.us);
  }
}

// There are four slots, numbered 0 to 3. A caller that got none may still ask for its result and
// reads 0, so it needs no check of its own; reading slot 1 frees it for the next start.
TEST_F(SubModel, FifthMeasurementGetsNoSlot) {
  TimeTicksHWInitialize(1);
  hrccnt_t s[5];
  for (hrccnt_t &x : s) {
    HrcStartMeasure(&x);
  }
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[3], 3);
  EXPECT_EQ(s[4], HRC_NO_SLOT);
  HwSimSetTc(1000000, 0);
  EXPECT_EQ(HrcGetUsMeasure(&s[4]), 0u);
  EXPECT_GT(HrcGetUsMeasure(&s[1]), 0u);
  hrccnt_t again;
  HrcStartMeasure(&again);
  EXPECT_EQ(again, 1) << "a freed slot is handed out again";
}

// ---- Watchdog, supply monitor, reset ----

TEST_F(SubModel, WatchdogModeIsWrittenOnceAsOnTheChip) {
  wdtEnable(0x123);
  // The period goes into both the counter and the window field, 0x123 in the low and in the high
  // half, together with the reset enable.
  EXPECT_EQ(HwSimPeek(WDT_MR), 0x01230123u | WDT_MR_WDRSTEN);
  wdtDisable();
  EXPECT_EQ(HwSimWdtModeWrites(), 2u);
  EXPECT_EQ(HwSimPeek(WDT_MR), 0x01230123u | WDT_MR_WDRSTEN) << "the second write has no effect";
  wdtReset();
  wdtReset();
  EXPECT_EQ(HwSimWdtRestarts(), 2u);
}

TEST_F(SubModel, WatchdogDisabledBeforeAnyEnable) {
  wdtDisable();
  EXPECT_EQ(HwSimPeek(WDT_MR), WDT_MR_WDDIS);
}

// The two bits are exchanged, reset enable for disable and back, while the unrelated bits 0xC05
// have to survive each read-modify-write.
TEST_F(SubModel, BrownoutKeepsTheOtherModeBits) {
  HwSimPoke(SUPC_MR, 0x00000C05u | SUPC_MR_BODDIS);
  EXPECT_FALSE(hwBrownoutEnabled());
  EXPECT_TRUE(hwBrownoutEnable());
  EXPECT_TRUE(hwBrownoutEnabled());
  EXPECT_EQ(HwSimPeek(SUPC_MR), 0x00000C05u | SUPC_MR_BODRSTEN);
  EXPECT_TRUE(hwBrownoutDisable());
  EXPECT_FALSE(hwBrownoutEnabled());
  EXPECT_EQ(HwSimPeek(SUPC_MR), 0x00000C05u | SUPC_MR_BODDIS);
}

// Fits hwReset to the callback signature that HwSimRunUntilReset expects.
void CallReset(void *) { hwReset(); }

TEST_F(SubModel, ResetTakesTheLockAndResetsEverything) {
  EXPECT_TRUE(HwSimRunUntilReset(CallReset, nullptr));
  EXPECT_EQ(HwSimPeek(RSTC_CR), 0xA500000Du);
  // The mask is still set because the function is cut off at the register write, which shows that
  // the lock was taken before the reset.
  EXPECT_EQ(HwSimGetPrimask(), 1u);
}

// FAULTMASK is set beforehand so that initialization has something to clear; finalizing sets it
// again. The pair restarts the watchdog once in total.
TEST_F(SubModel, StartAndStopOfTheSubModel) {
  HwSimSetFaultmask(1);
  HWSubMdlInitialize();
  EXPECT_EQ(HwSimFaultmask(), 0u);
  HWSubMdlFinalize();
  EXPECT_EQ(HwSimFaultmask(), 1u);
  EXPECT_EQ(HwSimWdtRestarts(), 1u);
}

// ---- Internal flash ----

constexpr uint32_t kPage = IFLASH_PAGE_SIZE;
// Turns a chip address into a pointer into the simulator's flash array. There is no range check,
// so the address must lie inside the flash.
uint8_t *Flash(uint32_t _addr) { return HwSimFlash() + (_addr - IFLASH_ADDR); }
uint32_t PageAddr(uint32_t _page) { return IFLASH_ADDR + _page * kPage; }

// Test bytes that change from one to the next, so a shifted copy differs: seed 0xA1 gives A1, A8,
// AF and so on, modulo 256.
std::vector<uint8_t> Pattern(size_t _n, uint8_t _seed) {
  std::vector<uint8_t> v(_n);
  for (size_t i = 0; i < _n; i++) {
    v[i] = (uint8_t)(_seed + i * 7);
  }
  return v;
}

// An erase covers a group of 8 pages and is started by the write to its first page; 40 is a
// multiple of 8. Pages 41 to 47 then rely on that erase, so each page must count exactly one, and
// a second erase would wipe pages already written.
TEST_F(SubModel, PagesInOrderEraseTheirGroupOnce) {
  auto data = Pattern(8 * kPage, 3);
  for (uint32_t p = 40; p < 48; p++) {
    ASSERT_EQ(InternalFlashWritePage(PageAddr(p), &data[(p - 40) * kPage]), FLST_OK);
  }
  for (uint32_t p = 40; p < 48; p++) {
    EXPECT_EQ(HwSimFlashPageErases(p), 1u) << p;
  }
  EXPECT_EQ(memcmp(Flash(PageAddr(40)), data.data(), data.size()), 0);
  EXPECT_EQ(HwSimFmrDuringCommand(), 0x500u);
  EXPECT_EQ(HwSimPeek(EEFC_FMR), 0u) << "the wait states are restored";
}

// Page 41 is not the first of its group, so the write leaves erasing to the caller. It succeeds
// here because the simulator's flash starts out erased.
TEST_F(SubModel, InnerPageOfAGroupIsWrittenWithoutErase) {
  auto data = Pattern(kPage, 9);
  ASSERT_EQ(InternalFlashWritePage(PageAddr(41), data.data()), FLST_OK);
  EXPECT_EQ(HwSimFlashPageErases(41), 0u);
  EXPECT_EQ(HwSimFlashPageWrites(41), 1u);
  EXPECT_EQ(memcmp(Flash(PageAddr(41)), data.data(), kPage), 0);
}

// Zeros are put in first because programming can clear bits but not set them: without its own
// erase the page could not take the pattern. Page 4 shows that the erase stays within one page.
TEST_F(SubModel, LowPagesEraseThemselves) {
  memset(Flash(PageAddr(5)), 0, kPage);
  auto data = Pattern(kPage, 1);
  ASSERT_EQ(InternalFlashWritePage(PageAddr(5), data.data()), FLST_OK);
  EXPECT_EQ(HwSimFlashPageErases(5), 1u);
  EXPECT_EQ(HwSimFlashPageErases(4), 0u);
  EXPECT_EQ(memcmp(Flash(PageAddr(5)), data.data(), kPage), 0);
}

// The group is read, patched, erased and written back, so bytes around the data must survive. The
// cases cover an odd start address, an end exactly on the group's last byte (0x405FFE + 2), a full
// group, a single byte, and the first pages, which erase themselves when written and still may be
// erased just once.
TEST_F(SubModel, WriteDataPutsAnySizeAtItsExactOffset) {
  const struct {
    uint32_t addr, size;
  } cases[] = {{0x405F00, 4}, {0x405F01, 6}, {0x405FFE, 2}, {0x405000, 4096}, {0x405003, 1}, {0x400000, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " size " << std::dec << c.size);
    HwSimReset();
    uint32_t group = c.addr & ~0xFFFu;
    auto before = Pattern(4096, 0x55);
    memcpy(Flash(group), before.data(), 4096);
    auto data = Pattern(c.size, 0xA1);
    ASSERT_EQ(InternalFlashWriteData(c.addr, c.size, data.data()), FLST_OK);
    auto expect = before;
    memcpy(&expect[c.addr - group], data.data(), c.size);
    EXPECT_EQ(memcmp(Flash(group), expect.data(), 4096), 0);
    EXPECT_EQ(HwSimFlashPageErases((group - IFLASH_ADDR) / kPage), 1u);
  }
}

TEST_F(SubModel, EveryAddressTakingFunctionRefusesOutsideTheFlash) {
  // Static so that the lambdas below can use it without a capture.
  static uint8_t buf[kPage];
  // Brings functions with different parameters to one signature; sized tells whether the size
  // argument reaches the function.
  struct Fn {
    const char *name;
    bool sized;
    std::function<IFLASH_STATUS(uint32_t, uint32_t)> call;
  };
  const Fn fns[] = {
      {"WritePage", false, [](uint32_t a, uint32_t) { return InternalFlashWritePage(a, buf); }},
      {"Verify", true, [](uint32_t a, uint32_t s) { return InternalFlashVerify(a, s, buf); }},
      {"LockPage", false, [](uint32_t a, uint32_t) { return InternalFlashLockPage(a); }},
      {"UnlockPage", false, [](uint32_t a, uint32_t) { return InternalFlashUnlockPage(a); }},
      {"WriteData", true, [](uint32_t a, uint32_t s) { return InternalFlashWriteData(a, s, buf); }},
      {"ErasePage", false, [](uint32_t a, uint32_t) { return InternalFlashErasePage(a); }},
      {"ProgPages", true, [](uint32_t a, uint32_t s) { return InternalFlashProgPages(a, s, buf); }},
      {"EraseData", true, [](uint32_t a, uint32_t s) { return InternalFlashEraseData(a, s); }},
      {"Erase", true, [](uint32_t a, uint32_t s) { return InternalFlashErase(a, s); }},
  };
  // The places are the page before the flash, the first address after it, one whose end wraps to
  // 0, one inside with a huge size, and address 0. In the fourth, 0x4FFE00 + 0xFFFFFE00 wraps to
  // 0x4FFC00, which looks like a valid end, so a check on the sum alone would accept it.
  const struct {
    uint32_t addr, size;
  } places[] = {{0x3FFE00, 512}, {0x500000, 512}, {0xFFFFFE00u, 512}, {0x4FFE00, 0xFFFFFE00u}, {0x0, 512}};
  for (const Fn &f : fns) {
    for (const auto &p : places) {
      if (!f.sized && p.addr == 0x4FFE00) {
        continue;  // in the flash; only a size would reach past it
      }
      SCOPED_TRACE(testing::Message() << f.name << " at " << std::hex << p.addr << " size " << p.size);
      EXPECT_EQ(f.call(p.addr, p.size), FLST_INVALID_ADDR);
    }
  }
  EXPECT_EQ(HwSimFlashCommands(), 0u);
}

// 0x405FFE + 4 ends at 0x406002, beyond the group's last byte 0x405FFF. The call must be refused
// as a whole, before the first flash command.
TEST_F(SubModel, WriteDataAcrossAGroupEndChangesNothing) {
  uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(InternalFlashWriteData(0x405FFE, 4, data), FLST_INVALID_ADDR);
  EXPECT_EQ(HwSimFlashCommands(), 0u);
}

// The order matters: the lock has to be cleared before the erase. If unlocking fails, the old
// contents must still be there, and 0x408000 is page 64, the first of its group.
TEST_F(SubModel, WriteDataErasesNothingAfterAFailedUnlock) {
  auto before = Pattern(4096, 0x31);
  memcpy(Flash(0x408000), before.data(), 4096);
  HwSimFlashFailCommand(EFC_FCMD_CLB, EEFC_FSR_FLOCKE);
  uint8_t data[4] = {0};
  EXPECT_EQ(InternalFlashWriteData(0x408010, 4, data), FLST_LOCKED);
  EXPECT_EQ(memcmp(Flash(0x408000), before.data(), 4096), 0);
  EXPECT_EQ(HwSimFlashPageErases(64), 0u);
}

// Once an erase has begun, the only copy of the neighbouring data is in RAM, so the write-back
// goes on past the failing page and the error is returned afterwards.
TEST_F(SubModel, WriteDataWritesBackAfterAFailedErase) {
  auto before = Pattern(4096, 0x77);
  memcpy(Flash(0x408000), before.data(), 4096);
  // The erase stops at page 66: pages 64 and 65 are erased and must be restored.
  HwSimFlashFailPage(66);
  uint8_t data[4] = {9, 9, 9, 9};
  EXPECT_EQ(InternalFlashWriteData(0x408000, 4, data), FLST_ERROR);
  auto expect = before;
  memcpy(expect.data(), data, 4);
  EXPECT_EQ(memcmp(Flash(0x408000), expect.data(), 2 * kPage), 0);
  for (uint32_t p = 64; p < 72; p++) {
    if (p != 66) {
      EXPECT_EQ(HwSimFlashPageWrites(p), 1u) << p;
    }
  }
}

// A command error means the erase did not start, unlike a failure halfway. Nothing was lost, so
// nothing may be written back.
TEST_F(SubModel, WriteDataRefusedEraseProgramsNothing) {
  auto before = Pattern(4096, 0x13);
  memcpy(Flash(0x408000), before.data(), 4096);
  HwSimFlashFailCommand(EFC_FCMD_EPA, EEFC_FSR_FCMDE);
  uint8_t data[4] = {0, 0, 0, 0};
  EXPECT_EQ(InternalFlashWriteData(0x408000, 4, data), FLST_INVALID_ADDR);
  EXPECT_EQ(memcmp(Flash(0x408000), before.data(), 4096), 0);
}

// 1000 bytes are one page of 512 and 488 more. The length is checked up front, so not even the
// full first page is programmed.
TEST_F(SubModel, ProgPagesRefusesAPartialLastPage) {
  auto data = Pattern(1000, 2);
  EXPECT_EQ(InternalFlashProgPages(PageAddr(40), 1000, data.data()), FLST_INVALID_ADDR);
  EXPECT_EQ(HwSimFlashCommands(), 0u);
}

TEST_F(SubModel, ProgPagesRewritesAPageThatDoesNotVerify) {
  // Page 41 is not erased by its own write; old zeros make the write fail.
  memset(Flash(PageAddr(40)), 0, 2 * kPage);
  // Page 40 also holds zeros, so a repair that erased the group without putting the neighbours
  // back would show up there as 0xFF.
  auto data = Pattern(2 * kPage, 4);
  EXPECT_EQ(InternalFlashProgPages(PageAddr(41), 2 * kPage, data.data()), FLST_OK);
  EXPECT_EQ(memcmp(Flash(PageAddr(41)), data.data(), 2 * kPage), 0);
  std::vector<uint8_t> zeros(kPage, 0);
  EXPECT_EQ(memcmp(Flash(PageAddr(40)), zeros.data(), kPage), 0) << "the neighbour page is kept";
}

TEST_F(SubModel, VerifyComparesEveryByte) {
  uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  memcpy(Flash(0x410000), data, 6);
  EXPECT_EQ(InternalFlashVerify(0x410000, 6, data), FLST_OK);
  // The sixth byte lies beyond the last whole 32-bit word, so a comparison by words that dropped
  // the rest would miss it.
  data[5] = 7;
  EXPECT_EQ(InternalFlashVerify(0x410000, 6, data), FLST_VERIFY_ERROR);
}

TEST_F(SubModel, EraseFunctions) {
  memset(Flash(0x410000), 0, 4096);
  // 6 is not a whole number of words, and 516 is one word more than a page. The accepted 8 bytes
  // cover 0x410010 to 0x410017, and the bytes on either side must stay zero.
  EXPECT_EQ(InternalFlashEraseData(0x410010, 6), FLST_INVALID_ADDR);
  EXPECT_EQ(InternalFlashEraseData(0x410010, 516), FLST_INVALID_ADDR);
  EXPECT_EQ(InternalFlashEraseData(0x410010, 8), FLST_OK);
  EXPECT_EQ(Flash(0x410010)[7], 0xFF);
  EXPECT_EQ(Flash(0x410018)[0], 0x00);
  EXPECT_EQ(Flash(0x41000F)[0], 0x00);

  // A page erase needs the page's first address; the zero at 0x410400 shows that the following
  // page is kept.
  EXPECT_EQ(InternalFlashErasePage(0x410001), FLST_INVALID_ADDR);
  EXPECT_EQ(InternalFlashErasePage(0x410200), FLST_OK);
  EXPECT_EQ(Flash(0x410200)[511], 0xFF);
  EXPECT_EQ(Flash(0x410400)[0], 0x00);

  EXPECT_EQ(InternalFlashErase(0x410400, 2 * kPage), FLST_OK);
  EXPECT_EQ(Flash(0x410400)[1023], 0xFF);
  EXPECT_EQ(Flash(0x410800)[0], 0x00);
}

// A single page inside a group is handled by a different route than a full erase block. Its error
// has to reach the caller instead of being replaced by a success.
TEST_F(SubModel, EraseReturnsItsFallbacksFailure) {
  memset(Flash(0x410000), 0, 4096);
  HwSimFlashFailCommand(EFC_FCMD_EPA, EEFC_FSR_FLERR);
  EXPECT_EQ(InternalFlashErase(0x410200, kPage), FLST_ERROR);
}

TEST_F(SubModel, ProgrammingErrorIsNotASuccess) {
  HwSimFlashFailPage(5);
  auto data = Pattern(kPage, 1);
  EXPECT_EQ(InternalFlashWritePage(PageAddr(5), data.data()), FLST_ERROR);
}

// Page 100 lies in the lock region of pages 96 to 111, so locking it locks page 96 too. GPNVM bits
// are given by number: bit 1 reads back as the value 2, and number 5 is refused.
TEST_F(SubModel, LockBitsAndGpnvm) {
  EXPECT_EQ(InternalFlashLockPage(PageAddr(100)), FLST_OK);
  EXPECT_TRUE(HwSimFlashLocked(100));
  EXPECT_TRUE(HwSimFlashLocked(96)) << "a lock region is 16 pages";
  EXPECT_EQ(InternalFlashLockPage(PageAddr(100) + 4), FLST_INVALID_ADDR);
  EXPECT_EQ(InternalFlashUnlockPage(PageAddr(100)), FLST_OK);
  EXPECT_FALSE(HwSimFlashLocked(100));
  EXPECT_EQ(InternalFlashSetGPNVM(1), FLST_OK);
  EXPECT_EQ(HwSimGpnvm(), 2u);
  EXPECT_EQ(InternalFlashClearGPNVM(1), FLST_OK);
  EXPECT_EQ(HwSimGpnvm(), 0u);
  EXPECT_EQ(InternalFlashSetGPNVM(5), FLST_INVALID_ADDR);
}

// The write has to clear the region's lock itself; the caller only sees the success.
TEST_F(SubModel, LockedRegionIsUnlockedForAWrite) {
  ASSERT_EQ(InternalFlashLockPage(PageAddr(64)), FLST_OK);
  auto data = Pattern(kPage, 6);
  EXPECT_EQ(InternalFlashWritePage(PageAddr(64), data.data()), FLST_OK);
  EXPECT_EQ(memcmp(Flash(PageAddr(64)), data.data(), kPage), 0);
}

// ---- Boot loader ----

int gFinalizeCalls;
void CountFinalize() { gFinalizeCalls++; }
void CallGoto(void *) { GotoBootLoader(); }

TEST_F(SubModel, BootLoaderJumpStoresTheKeyAndResets) {
  gFinalizeCalls = 0;
  RegisterFinalize(CountFinalize);
  // The whole flash is filled first, so any page that was erased and not restored differs from the
  // copy.
  auto before = Pattern(IFLASH_SIZE, 0x42);
  memcpy(HwSimFlash(), before.data(), before.size());
  EXPECT_TRUE(HwSimRunUntilReset(CallGoto, nullptr));
  EXPECT_EQ(gFinalizeCalls, 1);
  uint32_t key;
  memcpy(&key, Flash(HW_BOOT_KEY_ADDR), 4);
  EXPECT_EQ(key, HW_BOOT_KEY);
  auto expect = before;
  memcpy(&expect[HW_BOOT_KEY_ADDR - IFLASH_ADDR], &key, 4);
  EXPECT_EQ(memcmp(HwSimFlash(), expect.data(), expect.size()), 0) << "only the key word changed";
  // The hook is global; left registered, it would run again in later tests.
  RegisterFinalize(nullptr);
}

// The application's flash is linked around the group 0x405000-0x405FFF, so
// the rewrite that stores the key must touch no page outside it.
TEST_F(SubModel, BootLoaderJumpRewritesOnlyTheBootRequestGroup) {
  // Rounds the key's address down to its group: offset 0x5000 / 4096 gives group 5, and 5 * 8
  // gives page 40.
  const unsigned first = (HW_BOOT_KEY_ADDR - IFLASH_ADDR) / IFLASH_GROUP_SIZE * IFLASH_GROUP_PAGES;
  ASSERT_EQ(PageAddr(first), 0x405000u);
  EXPECT_TRUE(HwSimRunUntilReset(CallGoto, nullptr));
  for (unsigned p = 0; p < IFLASH_PAGES; p++) {
    const bool inGroup = p >= first && p < first + IFLASH_GROUP_PAGES;
    SCOPED_TRACE(p);
    EXPECT_EQ(HwSimFlashPageErases(p), inGroup ? 1u : 0u);
    EXPECT_EQ(HwSimFlashPageWrites(p), inGroup ? 1u : 0u);
  }
}

// A failed store must not keep the device from restarting. The unlock fails, so the key's first
// byte stays erased, and exactly one reset follows.
TEST_F(SubModel, BootLoaderJumpResetsAlsoWhenTheKeyCannotBeStored) {
  HwSimFlashFailCommand(EFC_FCMD_CLB, EEFC_FSR_FLOCKE);
  EXPECT_TRUE(HwSimRunUntilReset(CallGoto, nullptr));
  EXPECT_EQ(HwSimResets(), 1u);
  EXPECT_EQ(Flash(HW_BOOT_KEY_ADDR)[0], 0xFF);
}

}  // namespace
