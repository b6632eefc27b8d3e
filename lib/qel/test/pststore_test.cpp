// Persistent store: bank CRC, check and load, defaults, periodic and
// immediate saves, retries, and the choice of bank after a damaged one.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "crc16.h"
#include "faultmem.h"
#include "fixture_tables.h"
#include "paramstore.h"
#include "posixport.h"
#include "pstlayout.h"
#include "storetest.h"

namespace {

using storetest::FaultMem;
using namespace storetest::pst;

Block BankOf(const FaultMem &_mem, uint8_t _bank) {
  Block b;
  std::copy_n(_mem.image.begin() + (_bank ? kBank1 : kBank0), S, b.begin());
  return b;
}

bool BankValid(const FaultMem &_mem, uint8_t _bank) {
  Block b = BankOf(_mem, _bank);
  return _mem.U16((_bank ? kBank1 : kBank0) + S) == pstBankCrc(b.data(), S);
}

// A memory as a store leaves it: header, both banks, selector.
void Format(FaultMem &_mem, const Block &_bank0, const Block &_bank1, uint8_t _selector) {
  PutHeader(_mem.image);
  PutBank(_mem.image, 0, _bank0);
  PutBank(_mem.image, 1, _bank1);
  _mem.image[kSelector] = _selector;
}

// Attempts among reads or writes at the times given: those of one attempt
// follow each other tick by tick, a new attempt comes after the retry wait.
int Attempts(const std::vector<lticks_t> &_times) {
  int attempts = _times.empty() ? 0 : 1;
  for (size_t i = 1; i < _times.size(); i++) {
    const lticks_t gap = _times[i] - _times[i - 1];
    EXPECT_TRUE(gap == 10 || gap == 10 + PST_RETRY_WAIT_MS) << "gap " << gap;
    attempts += gap >= PST_RETRY_WAIT_MS;
  }
  return attempts;
}

std::vector<PST_ERROR> gErrors;
void RecordError(PARAMSTORE_CTX *, PST_ERROR _error, void *) { gErrors.push_back(_error); }

class PstStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::SetClock(0);
    FixtureResetValues();
    gErrors.clear();
  }
  bool Start(FaultMem &_mem, ticks_t _period = 500) {
    bool ok = ParamStoreInitialize(&ctx_, nullptr, 0, 0, &_mem.desc, _period, buf_.data(), ram_.data(), S);
    ctx_.Pst.cbPstError = RecordError;
    return ok;
  }
  void RunUntilReady(FaultMem &_mem) { storetest::pst::RunUntilReady(ctx_, _mem); }
  // Ticks (10 ms apart) until the store is idle; gives the time of each
  // transfer of _kind at _addr.
  std::vector<lticks_t> RunTimed(FaultMem &_mem, char _kind, nvptr_t _addr) {
    std::vector<lticks_t> times;
    for (int i = 0; i < 5000; i++) {
      const size_t before = _mem.log.size();
      Tick();
      for (size_t j = before; j < _mem.log.size(); j++) {
        if (_mem.log[j].kind == _kind && _mem.log[j].addr == _addr) {
          times.push_back(ltmTicks());
        }
      }
      if (pstReady(&ctx_)) {
        break;
      }
      storetest::AdvanceMs(10);
    }
    return times;
  }
  void Tick() { ParamStoreTick(&ctx_); }
  PARAMSTORE_CTX ctx_;
  Block ram_{}, buf_{};
};

TEST(PstCrc, BankCrcOfKnownBlocks) {
  EXPECT_EQ(pstBankCrc("abc", 3), 0x6B39);
  std::vector<uint8_t> zeros(100, 0);
  EXPECT_EQ(pstBankCrc(zeros.data(), zeros.size()), 0x249D);
}

TEST_F(PstStoreTest, FreshMemoryGetsRamInBothBanks) {
  FaultMem mem;
  ram_ = Pattern(1);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  ASSERT_TRUE(pstReady(&ctx_));
  EXPECT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
  EXPECT_EQ(BankOf(mem, 0), ram_);
  EXPECT_EQ(BankOf(mem, 1), ram_);
  EXPECT_TRUE(BankValid(mem, 0));
  EXPECT_TRUE(BankValid(mem, 1));
  EXPECT_EQ(mem.image[64], 0x46);
  EXPECT_EQ(mem.image[65], 0xCE);
  EXPECT_EQ(mem.U16(66), kPstVersion);
  EXPECT_EQ(mem.U16(68), CalcBuffCrc16(0x1021, FALSE, 0xFFFF, &mem.image[64], 4));
  EXPECT_EQ(mem.image[kSelector], 0xFF) << "the defaults leave the selector alone";
  for (nvptr_t a = 0; a < 64; a++) {
    ASSERT_EQ(mem.image[a], 0xFF) << a;
  }
  EXPECT_EQ(mem.oversize, 0);
  EXPECT_FALSE(mem.desc.Lock);
}

TEST_F(PstStoreTest, LoadsTheSelectedBank) {
  for (uint8_t sel : {0, 1, 7}) {
    SCOPED_TRACE(int(sel));
    FaultMem mem;
    Format(mem, Pattern(10), Pattern(20), sel);
    ram_ = {};
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(ram_, sel == 1 ? Pattern(20) : Pattern(10)) << "a selector above 1 reads as 0";
  }
}

// The named bank is damaged: it is read three times, then the other bank is
// loaded, and the next save overwrites the damaged bank, not the good one.
TEST_F(PstStoreTest, DamagedSelectedBankFallsBackAndIsOverwrittenNext) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 1);
  mem.image[kBank1 + 70] ^= 0x40;
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  EXPECT_EQ(ram_, Pattern(10));
  EXPECT_EQ(mem.Count('r', kBank1), 3);
  EXPECT_EQ(mem.Count('r', kBank0), 1);
  EXPECT_EQ(mem.restarts, 3) << "MemRestart after each failed attempt";
  ram_ = Pattern(30);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(BankOf(mem, 0), Pattern(10));
  EXPECT_EQ(BankOf(mem, 1), Pattern(30));
  EXPECT_TRUE(BankValid(mem, 1));
  EXPECT_EQ(mem.image[kSelector], 1);
}

TEST_F(PstStoreTest, BadHeaderOrBothBanksBadLeadToDefaults) {
  struct Case {
    const char *name;
    nvptr_t damage1, damage2;
    uint16_t version;
  } cases[] = {{"header crc", 68, 68, kPstVersion},
               {"both banks", kBank0 + 5, kBank1 + 99, kPstVersion},
               {"version", 0, 0, kPstVersion + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultMem mem;
    Format(mem, Pattern(10), Pattern(20), 0);
    PutHeader(mem.image, c.version);
    if (c.damage1 != 0) {
      mem.image[c.damage1] ^= 1;
    }
    if (c.damage2 != c.damage1) {
      mem.image[c.damage2] ^= 1;
    }
    ram_ = Pattern(99);
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
    EXPECT_EQ(ram_, Pattern(99));
    EXPECT_EQ(BankOf(mem, 0), Pattern(99));
    EXPECT_EQ(BankOf(mem, 1), Pattern(99));
    EXPECT_EQ(mem.U16(66), kPstVersion);
  }
}

// What the check cannot read may still be good: a transient fault at start-up
// must not make the store write RAM over the stored block. Each case reads
// fine nowhere the store could decide from; the memory must end as it was,
// through the check and through the saves that follow, and once the fault is
// gone a new check (in the same run or at the next start) loads the old bank.
TEST_F(PstStoreTest, UnreadableMemoryIsReportedAndNeverOverwritten) {
  struct Case {
    const char *name;
    nvptr_t badFrom, badTo;
    nvptr_t damage;  // a byte made wrong besides, 0: none
  } cases[] = {{"header", PST_HEADER_ADDR, PST_HEADER_ADDR + 1, 0},
               {"both banks", kBank0, kSelector, 0},
               {"both bank crcs", kBank0 + S, kBank1 + S + 2, 0},
               {"named bank, other one wrong", kBank0 + 20, kBank0 + 21, kBank1 + 3},
               // The other bank is older: loading it would send the next save
               // over the named bank, which may hold the newest block.
               {"named bank, other one good", kBank0 + 20, kBank0 + 21, 0},
               {"selector", kSelector, kSelector + 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gErrors.clear();
    FaultMem mem(2048, 48, 32);
    Format(mem, Pattern(10), Pattern(20), 0);
    if (c.damage != 0) {
      mem.image[c.damage] ^= 1;
    }
    const std::vector<uint8_t> before = mem.image;
    mem.badReadFrom = c.badFrom;
    mem.badReadTo = c.badTo;
    ram_ = Pattern(99);
    ASSERT_TRUE(Start(mem, 500));
    RunUntilReady(mem);
    ASSERT_TRUE(pstReady(&ctx_));
    EXPECT_EQ(ctx_.Pst.Error, PSERR_READ);
    EXPECT_EQ(gErrors, (std::vector<PST_ERROR>{PSERR_READ}));
    EXPECT_EQ(ram_, Pattern(99)) << "runs on what the application put in RAM";
    EXPECT_FALSE(mem.desc.Lock);

    // Saves of this run are skipped and reported, immediate or periodic.
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Cmd, PSCMD_NONE);
    ASSERT_TRUE(pstStart(&ctx_));
    for (int ms = 0; ms < 1100; ms += 10) {
      Tick();
      storetest::AdvanceMs(10);
    }
    EXPECT_EQ(ctx_.Pst.Stm.State, PSST_WRITE_TIMEOUT_WAIT);
    EXPECT_EQ(gErrors, (std::vector<PST_ERROR>(4, PSERR_READ))) << "the check, the write-now and two periods";
    ASSERT_TRUE(pstStop(&ctx_));
    RunUntilReady(mem);
    for (const storetest::Transfer &t : mem.log) {
      EXPECT_NE(t.kind, 'w') << "write at " << t.addr;
    }
    EXPECT_EQ(mem.image, before);

    // The fault is gone: a check in this run finds the stored bank, and
    // saves go on as usual.
    mem.badReadTo = 0;
    ASSERT_TRUE(pstInit(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(ram_, Pattern(10));
    ram_ = Pattern(30);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(BankOf(mem, 1), Pattern(30));
    EXPECT_EQ(mem.image[kSelector], 1);

    // And a new start on the healthy memory as it was loads the old bank.
    mem.image = before;
    ParamStoreFinalize(&ctx_);
    ram_ = Pattern(99);
    ASSERT_TRUE(Start(mem, 500));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(ram_, Pattern(10));
    EXPECT_EQ(mem.image, before);
  }
}

// Replacing the stored block stays the application's call: an explicit
// pstSetDefault writes RAM into both banks, and saves work again after it.
TEST_F(PstStoreTest, SetDefaultAfterAnUnreadableCheckReplacesTheBlock) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  mem.badReadFrom = kBank0;
  mem.badReadTo = kSelector;
  ram_ = Pattern(99);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  ASSERT_EQ(ctx_.Pst.Error, PSERR_READ);
  mem.badReadTo = 0;
  ASSERT_TRUE(pstSetDefault(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  EXPECT_EQ(BankOf(mem, 0), Pattern(99));
  EXPECT_EQ(BankOf(mem, 1), Pattern(99));
  ram_ = Pattern(40);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  EXPECT_EQ(BankOf(mem, mem.image[kSelector]), Pattern(40));
  EXPECT_EQ(gErrors, (std::vector<PST_ERROR>{PSERR_READ}));
}

// A wrong header is replaced only when every read of it succeeded and
// brought back the same: failed reads beside the wrong one are a failing
// memory, not a blank one, and leave the stored banks alone.
TEST_F(PstStoreTest, ReadErrorsBesideAWrongHeaderLeaveTheMemoryAlone) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  mem.image[PST_HEADER_ADDR] ^= 1;
  const std::vector<uint8_t> before = mem.image;
  ram_ = Pattern(99);
  ASSERT_TRUE(Start(mem));
  mem.badReadFrom = PST_HEADER_ADDR;
  mem.badReadTo = PST_HEADER_ADDR + 1;
  for (int i = 0; i < 50 && mem.Count('r', PST_HEADER_ADDR) < 2; i++) {
    Tick();
    storetest::AdvanceMs(10);
  }
  mem.badReadTo = 0;  // the last attempt reads the wrong header
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_READ);
  EXPECT_EQ(gErrors, (std::vector<PST_ERROR>{PSERR_READ}));
  EXPECT_EQ(ram_, Pattern(99));
  EXPECT_EQ(mem.image, before);
  for (const storetest::Transfer &t : mem.log) {
    EXPECT_NE(t.kind, 'w') << "write at " << t.addr;
  }
}

// A check on a blank memory that could not finish the layout (header
// invalidated, both banks, header) leaves nothing a start would load: the
// saves of that run, periodic or immediate, are refused with the check's
// error and write nothing, even once the memory works again. A later check
// that completes ends the refusal, and what is saved then is what the next
// start loads.
TEST_F(PstStoreTest, SavesAfterAnUnfinishedLayoutAreRefused) {
  // Where a clean run writes, to fail the three attempts at that place.
  FaultMem clean;
  ASSERT_TRUE(Start(clean));
  RunUntilReady(clean);
  ASSERT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
  struct Case {
    const char *name;
    long failedWrite;  // number of the first of three failing writes, -1: none
    bool headerGarbage;  // every header read brings back its bytes inverted
    PST_ERROR error;
  } cases[] = {
      {"invalidating the header fails", clean.CallNumber('w', PST_HEADER_ADDR, 0), false, PSERR_INVALIDATE},
      {"bank 0 write fails", clean.CallNumber('w', kBank0), false, PSERR_SETDEFAULT_BANK0},
      {"final header write fails", clean.CallNumber('w', PST_HEADER_ADDR, 1), false, PSERR_SETDEFAULT_HEADER},
      {"header reads the same garbage every time", -1, true, PSERR_INVALIDATE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gErrors.clear();
    FaultMem mem;
    if (c.failedWrite >= 0) {
      mem.faults = {{FaultMem::kFailWrite, c.failedWrite, 3}};
    }
    if (c.headerGarbage) {
      mem.glitchReads = -1;
      mem.glitchFrom = PST_HEADER_ADDR;
      mem.glitchTo = PST_HEADER_ADDR + PST_HEADER_SIZE;
    }
    ram_ = Pattern(99);
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    ASSERT_TRUE(pstReady(&ctx_));
    EXPECT_EQ(ctx_.Pst.Error, c.error);
    ASSERT_FALSE(gErrors.empty());
    EXPECT_EQ(gErrors.back(), c.error);

    // The memory works again; the saves of this run still may not count.
    gErrors.clear();
    mem.faults.clear();
    mem.glitchReads = 0;
    const size_t logBefore = mem.log.size();
    ram_ = Pattern(30);
    ASSERT_TRUE(pstStart(&ctx_));
    for (int ms = 0; ms < 1100; ms += 10) {
      Tick();
      storetest::AdvanceMs(10);
    }
    EXPECT_EQ(ctx_.Pst.Error, c.error) << "a periodic save";
    ASSERT_TRUE(pstStop(&ctx_));
    RunUntilReady(mem);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, c.error) << "a save at once";
    EXPECT_EQ(gErrors, (std::vector<PST_ERROR>(3, c.error))) << "two periods, the save at once";
    EXPECT_EQ(mem.WritesSince(logBefore), 0);

    // A check that completes ends the refusal.
    ASSERT_TRUE(pstInit(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
    ram_ = Pattern(40);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    ParamStoreFinalize(&ctx_);
    ram_ = Pattern(98);
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(ram_, Pattern(40)) << "the save reported done is what the next start loads";
  }
}

// The selector byte has no check of its own, so no single read of it can be
// told right: an attempt at it is three reads, and it names a bank only when
// they all succeed and bring back the same byte. An attempt with a failed or
// disagreeing read ends at that read and is tried again after MemRestart
// and 100 ms; only when three attempts find no agreement is the memory one
// that could not be read (nothing loaded or written, the saves of the run
// refused). No majority counts: 1, 0, 0 names no bank, so a glitch that
// names the older one never sends the next save over the newest.
TEST_F(PstStoreTest, SelectorNamesABankWhenTheReadsOfOneAttemptAgree) {
  constexpr int kReads = (int)PARAMSTORE_READS;
  const FaultMem::Fault G = FaultMem::kGlitchRead, F = FaultMem::kFailRead;
  struct Case {
    const char *name;  // what the selector reads bring back, attempt by attempt
    uint8_t stored;    // selector byte in memory; 0xFF: never written since the defaults
    std::vector<std::pair<FaultMem::Fault, int>> faults;  // which selector read, counted over all attempts
    uint8_t mask;
    PST_ERROR error;
    int attempts;
  };
  const Case cases[] = {
      {"1, 1, 1", 1, {}, 0, PSERR_NONE, 1},
      {"failed | failed | 1, 1, 1", 1, {{F, 0}, {F, 1}}, 0, PSERR_NONE, 3},
      {"0, 1 | 1, 1, 1", 1, {{G, 0}}, 0x01, PSERR_NONE, 2},
      {"1, 0 | 0, 1 | 1, 1, 1", 1, {{G, 1}, {G, 2}}, 0x01, PSERR_NONE, 3},
      {"1, 1, 0 | 1, 1, 1", 1, {{G, 2}}, 0x01, PSERR_NONE, 2},
      {"7, 1 | 1, 1, 1", 1, {{G, 0}}, 0x06, PSERR_NONE, 2},
      {"1, 1, failed | 1, 1, 1", 1, {{F, 2}}, 0, PSERR_NONE, 2},
      {"1, 0 | 1, 0 | 1, 0", 1, {{G, 1}, {G, 3}, {G, 5}}, 0x01, PSERR_READ, 3},
      {"failed | failed | failed", 1, {{F, 0}, {F, 1}, {F, 2}}, 0, PSERR_READ, 3},
      {"1, 1, failed three times", 1, {{F, 2}, {F, 5}, {F, 8}}, 0, PSERR_READ, 3},
      {"unwritten: FF, FF, FF", 0xFF, {}, 0, PSERR_NONE, 1},
      {"unwritten: FF, 1 | FF, FF, FF", 0xFF, {{G, 1}}, 0xFE, PSERR_NONE, 2},
      {"unwritten: FF, FE | FF, FE | FF, FE", 0xFF, {{G, 1}, {G, 3}, {G, 5}}, 0x01, PSERR_READ, 3}};
  // Where a clean check reads the selector first; nothing else is read
  // between the reads of the selector.
  long firstSelectorRead;
  {
    FaultMem clean;
    Format(clean, Pattern(10), Pattern(20), 1);
    ASSERT_TRUE(Start(clean));
    RunUntilReady(clean);
    firstSelectorRead = clean.CallNumber('r', kSelector);
    ASSERT_GE(firstSelectorRead, 0);
    ParamStoreFinalize(&ctx_);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gErrors.clear();
    FaultMem mem;
    Format(mem, Pattern(10), Pattern(20), c.stored);
    // Bank 1 holds the newest block; an unwritten selector follows the
    // defaults, which leave the same block in both banks.
    if (c.stored > 1) {
      PutBank(mem.image, 1, Pattern(10));
    }
    const Block newest = c.stored == 1 ? Pattern(20) : Pattern(10);
    const std::vector<uint8_t> before = mem.image;
    for (const auto &[kind, read] : c.faults) {
      mem.faults.push_back({kind, firstSelectorRead + read, 1});
    }
    mem.glitchFrom = kSelector;
    mem.glitchTo = kSelector + 1;
    mem.glitchMask = c.mask;
    ram_ = Pattern(99);
    ASSERT_TRUE(Start(mem));
    const std::vector<lticks_t> reads = RunTimed(mem, 'r', kSelector);
    ASSERT_TRUE(pstReady(&ctx_));
    EXPECT_EQ(ctx_.Pst.Error, c.error);
    EXPECT_FALSE(mem.desc.Lock);
    EXPECT_EQ(Attempts(reads), c.attempts);
    EXPECT_EQ(mem.restarts, c.attempts - 1) << "MemRestart before each new attempt";
    if (c.error == PSERR_READ) {
      EXPECT_EQ(ram_, Pattern(99)) << "runs on what the application put in RAM";
      EXPECT_EQ(mem.Count('r', kBank0) + mem.Count('r', kBank1), 0) << "no bank is picked";
      ASSERT_TRUE(pstWriteNow(&ctx_));
      RunUntilReady(mem);
      EXPECT_EQ(ctx_.Pst.Error, PSERR_READ) << "the save of this run is refused";
      EXPECT_EQ(gErrors, (std::vector<PST_ERROR>{PSERR_READ, PSERR_READ}));
      EXPECT_EQ(mem.WritesSince(0), 0);
      EXPECT_EQ(mem.image, before);
    } else {
      EXPECT_EQ(ram_, newest);
      EXPECT_GE((int)reads.size(), kReads);
      EXPECT_EQ(mem.WritesSince(0), 0);
      ram_ = Pattern(30);
      ASSERT_TRUE(pstWriteNow(&ctx_));
      RunUntilReady(mem);
      EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
      EXPECT_EQ(BankOf(mem, c.stored == 1 ? 1 : 0), newest) << "the loaded bank survives the save";
    }
    // The next start, on a memory without faults, loads the newest block
    // (or the one saved since).
    const Block saved = ram_;
    mem.faults.clear();
    ParamStoreFinalize(&ctx_);
    ram_ = {};
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    EXPECT_EQ(ram_, c.error == PSERR_READ ? newest : saved);
  }
}

// The selector write is tried as every other write: at most three attempts,
// MemRestart and 100 ms between them, and each read back before the save
// counts as done, so a write that reports success and does not land is tried
// again. A save whose selector never reads back naming the new bank fails
// with PSERR_WRITE_SELECTOR; the byte may then name either bank, so the next
// save goes to the same bank again and the last save done is never written
// over.
TEST_F(PstStoreTest, SelectorWriteIsRetriedAndReadBackBeforeTheSaveIsDone) {
  const FaultMem::Fault FW = FaultMem::kFailWrite, LW = FaultMem::kLostWrite, LF = FaultMem::kLandThenFail,
                        FR = FaultMem::kFailRead, GR = FaultMem::kGlitchRead;
  struct Case {
    const char *name;
    std::vector<std::pair<FaultMem::Fault, int>> faults;  // which selector write, or which read-back of it
    PST_ERROR error;
    int writes;    // of the selector
    uint8_t byte;  // the selector byte afterwards
  };
  const Case cases[] = {
      {"no fault", {}, PSERR_NONE, 1, 1},
      {"write fails once", {{FW, 0}}, PSERR_NONE, 2, 1},
      {"write lost once", {{LW, 0}}, PSERR_NONE, 2, 1},
      {"write lands and fails once", {{LF, 0}}, PSERR_NONE, 2, 1},
      {"read-back fails once", {{FR, 0}}, PSERR_NONE, 2, 1},
      {"read-back glitched twice", {{GR, 0}, {GR, 1}}, PSERR_NONE, 3, 1},
      {"write fails three times", {{FW, 0}, {FW, 1}, {FW, 2}}, PSERR_WRITE_SELECTOR, 3, 0},
      {"write lost three times", {{LW, 0}, {LW, 1}, {LW, 2}}, PSERR_WRITE_SELECTOR, 3, 0},
      {"write lands and fails three times", {{LF, 0}, {LF, 1}, {LF, 2}}, PSERR_WRITE_SELECTOR, 3, 1},
      {"read-back fails three times", {{FR, 0}, {FR, 1}, {FR, 2}}, PSERR_WRITE_SELECTOR, 3, 1}};
  // Where a clean save writes and reads back the selector; a retry writes
  // and reads nothing else.
  long firstWrite, firstReadBack;
  {
    FaultMem clean;
    Format(clean, Pattern(10), Pattern(20), 0);
    ASSERT_TRUE(Start(clean));
    RunUntilReady(clean);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(clean);
    ASSERT_EQ(ctx_.Pst.Error, PSERR_NONE);
    firstWrite = clean.CallNumber('w', kSelector);
    firstReadBack = clean.CallNumber('r', kSelector, (int)PARAMSTORE_READS);
    ASSERT_GE(firstReadBack, 0);
    ParamStoreFinalize(&ctx_);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gErrors.clear();
    FaultMem mem;
    Format(mem, Pattern(10), Pattern(20), 0);
    ASSERT_TRUE(Start(mem));
    RunUntilReady(mem);
    ASSERT_EQ(ram_, Pattern(10));
    for (const auto &[kind, n] : c.faults) {
      const bool write = kind == FW || kind == LW || kind == LF;
      mem.faults.push_back({kind, (write ? firstWrite : firstReadBack) + n, 1});
    }
    mem.glitchFrom = kSelector;
    mem.glitchTo = kSelector + 1;
    mem.glitchMask = 0xFF;
    const int restartsBefore = mem.restarts;
    ram_ = Pattern(30);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    const std::vector<lticks_t> writes = RunTimed(mem, 'w', kSelector);
    ASSERT_TRUE(pstReady(&ctx_));
    EXPECT_EQ(ctx_.Pst.Error, c.error);
    EXPECT_EQ(gErrors, c.error == PSERR_NONE ? std::vector<PST_ERROR>{} : std::vector<PST_ERROR>{c.error});
    EXPECT_FALSE(mem.desc.Lock);
    EXPECT_EQ((int)writes.size(), c.writes);
    for (size_t i = 1; i < writes.size(); i++) {
      EXPECT_GE(writes[i] - writes[i - 1], PST_RETRY_WAIT_MS) << "attempt " << i;
    }
    const int failedAttempts = c.error == PSERR_NONE ? c.writes - 1 : c.writes;
    EXPECT_EQ(mem.restarts - restartsBefore, failedAttempts) << "MemRestart after each failed attempt";
    EXPECT_EQ(mem.image[kSelector], c.byte);
    EXPECT_EQ(BankOf(mem, 0), Pattern(10)) << "the bank of the last save done";
    EXPECT_EQ(BankOf(mem, 1), Pattern(30));

    // A start now loads the bank the byte names: the new one after a save
    // reported done; after a failed one, whichever the byte ended naming.
    const std::vector<uint8_t> after = mem.image;
    mem.faults.clear();
    {
      PARAMSTORE_CTX other;
      FaultMem copy;
      copy.image = after;
      Block ram{}, buf{};
      ASSERT_TRUE(ParamStoreInitialize(&other, nullptr, 0, 0, &copy.desc, 500, buf.data(), ram.data(), S));
      storetest::pst::RunUntilReady(other, copy);
      EXPECT_EQ(other.Pst.Error, PSERR_NONE);
      EXPECT_EQ(ram, c.byte == 1 ? Pattern(30) : Pattern(10));
    }

    // The next save of the run goes where it must: after a failed selector
    // write to the same bank again, never over the last save done.
    ram_ = Pattern(40);
    ASSERT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(mem);
    EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
    const uint8_t named = c.error == PSERR_NONE ? 0 : 1;
    EXPECT_EQ(mem.image[kSelector], named);
    EXPECT_EQ(BankOf(mem, named), Pattern(40));
    EXPECT_EQ(BankOf(mem, 1 - named), c.error == PSERR_NONE ? Pattern(30) : Pattern(10));
  }
}

TEST_F(PstStoreTest, PeriodicSavesAlternateBanks) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem, 500));
  RunUntilReady(mem);
  ASSERT_TRUE(pstStart(&ctx_));
  std::vector<int> selectors;
  std::vector<lticks_t> firstWrites;
  uint8_t last = mem.image[kSelector];
  for (int ms = 0; ms < 2200; ms += 10) {
    ram_ = Pattern((uint8_t)(ms / 10));
    size_t before = mem.log.size();
    Tick();
    for (size_t j = before; j < mem.log.size(); j++) {
      const storetest::Transfer &t = mem.log[j];
      if (t.kind == 'w' && (t.addr == kBank0 || t.addr == kBank1)) {
        firstWrites.push_back(ltmTicks());
      }
    }
    if (mem.image[kSelector] != last) {
      last = mem.image[kSelector];
      selectors.push_back(last);
      EXPECT_TRUE(BankValid(mem, last));
    }
    storetest::AdvanceMs(10);
  }
  ASSERT_EQ(firstWrites.size(), 4u);
  for (size_t i = 1; i < firstWrites.size(); i++) {
    EXPECT_EQ(firstWrites[i] - firstWrites[i - 1], 500u);
  }
  EXPECT_EQ(selectors, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(mem.Count('w', kBank1), 2);
  EXPECT_EQ(mem.Count('w', kBank0), 2);
  EXPECT_TRUE(pstStop(&ctx_));
  RunUntilReady(mem);
  EXPECT_TRUE(pstReady(&ctx_));
}

TEST_F(PstStoreTest, PeriodsAboveHalfTheSixteenBitRangeAreNotAlwaysDue) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem, 40000));
  RunUntilReady(mem);
  ASSERT_TRUE(pstStart(&ctx_));
  Tick();
  storetest::AdvanceMs(10);
  Tick();
  storetest::AdvanceMs(39000);
  Tick();
  EXPECT_EQ(mem.Count('w', kBank1), 0);
  storetest::AdvanceMs(1000);
  for (int i = 0; i < 20; i++) {
    Tick();
  }
  EXPECT_EQ(mem.Count('w', kBank1), 1);
}

TEST_F(PstStoreTest, WriteNowSavesOnceAndReturnsToTheRunningCommand) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem, 5000));
  RunUntilReady(mem);
  EXPECT_FALSE(pstStop(&ctx_)) << "nothing to stop while idle";
  EXPECT_EQ(ctx_.Pst.Cmd, PSCMD_NONE);
  ram_ = Pattern(40);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(mem.image[kSelector], 1);
  EXPECT_EQ(BankOf(mem, 1), Pattern(40));
  EXPECT_EQ(ctx_.Pst.Cmd, PSCMD_NONE);

  ASSERT_TRUE(pstStart(&ctx_));
  Tick();
  ram_ = Pattern(50);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  for (int i = 0; i < 20; i++) {
    Tick();
  }
  EXPECT_EQ(mem.image[kSelector], 0);
  EXPECT_EQ(BankOf(mem, 0), Pattern(50));
  EXPECT_EQ(ctx_.Pst.Cmd, PSCMD_START);
  EXPECT_EQ(ctx_.Pst.Stm.State, PSST_WRITE_TIMEOUT_WAIT);
}

// Writes that always fail: three attempts 100 ms apart, then PSERR_WRITE_DATA;
// the selector keeps naming the good bank and so does the next save's choice.
TEST_F(PstStoreTest, FailingWritesKeepTheGoodBank) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  mem.failWrites = true;
  ram_ = Pattern(60);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  std::vector<lticks_t> attempts;
  for (int i = 0; i < 100 && !pstReady(&ctx_); i++) {
    size_t before = mem.log.size();
    Tick();
    for (size_t j = before; j < mem.log.size(); j++) {
      if (mem.log[j].kind == 'w') {
        attempts.push_back(ltmTicks());
      }
    }
    storetest::AdvanceMs(10);
  }
  ASSERT_EQ(attempts.size(), 3u);
  // 100 ms wait after the failure is seen, one 10 ms tick after the write.
  EXPECT_EQ(attempts[1] - attempts[0], 110u);
  EXPECT_EQ(attempts[2] - attempts[1], 110u);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_WRITE_DATA);
  EXPECT_EQ(gErrors, (std::vector<PST_ERROR>{PSERR_WRITE_DATA}));
  EXPECT_EQ(mem.image[kSelector], 0);
  EXPECT_FALSE(mem.desc.Lock);
  mem.failWrites = false;
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(BankOf(mem, 0), Pattern(10)) << "the good bank is not the next one written";
  EXPECT_EQ(BankOf(mem, 1), Pattern(60));
  EXPECT_EQ(mem.image[kSelector], 1);
}

// A bank whose bytes don't read back as written fails its verify each time.
TEST_F(PstStoreTest, ReadBackMismatchIsRetriedThenReported) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  mem.stuckFrom = kBank1 + 80;
  mem.stuckTo = kBank1 + 81;
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_WRITE_DATA);
  EXPECT_EQ(mem.Count('w', kBank1), 3);
  EXPECT_EQ(mem.image[kSelector], 0);
}

TEST_F(PstStoreTest, SmallTransferLimitsAreKeptEverywhere) {
  FaultMem mem(2048, 16, 8);
  ram_ = Pattern(3);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
  ram_ = Pattern(4);
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  ram_ = {};
  ParamStoreFinalize(&ctx_);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  EXPECT_EQ(ram_, Pattern(4));
  EXPECT_EQ(mem.oversize, 0);
}

TEST_F(PstStoreTest, InitialiseRefusesMemoriesThatCannotHoldTheLayout) {
  FaultMem tooSmall(70 + 2 * (S + 2));  // one byte short of the selector
  EXPECT_FALSE(Start(tooSmall));
  FaultMem exact(70 + 2 * (S + 2) + 1);
  EXPECT_TRUE(Start(exact));
  FaultMem narrow(2048, 5, 64);
  EXPECT_FALSE(Start(narrow));
}

TEST_F(PstStoreTest, UnusedStoreIsReadyAndTakesNoCommand) {
  ASSERT_TRUE(ParamStoreInitialize(&ctx_, nullptr, 0, 0, nullptr, 500, nullptr, nullptr, 0));
  ParamStoreTick(&ctx_);
  EXPECT_TRUE(pstReady(&ctx_));
  EXPECT_FALSE(pstStart(&ctx_));
  EXPECT_FALSE(pstWriteNow(&ctx_));
}

TEST_F(PstStoreTest, TracedSaveNamesItsStates) {
  FaultMem mem;
  Format(mem, Pattern(10), Pattern(20), 0);
  ASSERT_TRUE(Start(mem));
  RunUntilReady(mem);
  char *text = nullptr;
  size_t size = 0;
  FILE *log = open_memstream(&text, &size);
  DebugSetLogFile(log);
  DebugSetStderr(FALSE);
  ctx_.Pst.Stm.Name = "pst";
  ctx_.Pst.Stm.Trace = TRUE;
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilReady(mem);
  DebugSetLogFile(nullptr);
  DebugSetStderr(TRUE);
  fclose(log);
  std::string lines(text);
  free(text);
  size_t lock = lines.find("pst: PSST_WRITE_LOCKMEM\n");
  size_t write = lines.find("pst: PSST_WRITE\n");
  size_t selector = lines.find("pst: PSST_WRITE_SELECTOR\n");
  ASSERT_NE(selector, std::string::npos) << lines;
  EXPECT_LT(lock, write);
  EXPECT_LT(write, selector);
  EXPECT_EQ(lines.find("pst: PSST_CALCCRC\n"), lines.rfind("pst: PSST_CALCCRC\n")) << "one line per entry, not per pass";
}

}  // namespace
