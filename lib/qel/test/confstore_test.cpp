// Configuration store: start-up load, defaults, limits, queued saves with
// deferred replies, reloads, page rewrites, writes read back, and restarts
// on the same memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "crc16.h"
#include "conflayout.h"
#include "faultmem.h"
#include "fixture_tables.h"
#include "paramstore.h"
#include "storetest.h"

namespace {

using storetest::FaultMem;
using storetest::conf::kConfVersion;
using storetest::conf::PutHeader;

nvptr_t Addr(size_t _offset) { return (nvptr_t)(CONF_HEADER_SIZE + _offset); }
const nvptr_t kScalarAddr = Addr(offsetof(tParam, Scalar));
const nvptr_t kArray1Addr = Addr(offsetof(tParam, Array) + sizeof(int16_t));
const nvptr_t kGainAddr = Addr(offsetof(tParam, Gain));
const nvptr_t kModeAddr = Addr(offsetof(tParam, Mode));
const nvptr_t kLocalAddr = Addr(offsetof(tParam, Local));

struct Reply {
  paramcode_t code;
  PARAM_ERROR result;
};

void RecordReply(paramcode_t _code, const datavalue_t *, PARAM_ERROR _result, const void *_userData) {
  static_cast<std::vector<Reply> *>(const_cast<void *>(_userData))->push_back({_code, _result});
}

int gAfterHookCalls;
PARAM_ERROR CountAfterHook(paramcode_t, const datavalue_t *, PARAM_ERROR _result, void *) {
  gAfterHookCalls++;
  return _result;
}

// Stores the fixture's defaults as a previous run would have left them.
void StoreDefaults(FaultMem &_mem) {
  PutHeader(_mem.image);
  _mem.Put(CONF_HEADER_SIZE, &cdftParam, offsetof(tParam, Local));
}

class ConfStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::SetClock(0);
    FixtureResetValues();
    gAfterHookCalls = 0;
  }
  bool Start(FaultMem &_mem, param_t _min = FIXTURE_PARAM_SCALAR, param_t _max = FIXTURE_PARAM_GAIN) {
    return ParamStoreInitialize(&ctx_, &_mem.desc, _min, _max, nullptr, 0, nullptr, nullptr, 0);
  }
  // Ticks until the machine is idle with nothing queued (or the power is cut).
  void Run(FaultMem &_mem, int _maxTicks = 1000) {
    for (int i = 0; i < _maxTicks && !_mem.cut; i++) {
      ParamStoreTick(&ctx_);
      storetest::AdvanceMs(10);
      if (storetest::conf::Idle(ctx_)) {
        return;
      }
    }
  }
  PARAM_ERROR Save(paramcode_t _code, datavalue_t _value) {
    return dtaSaveParam(&ctx_.Parent, _code, &_value, RecordReply, &replies_);
  }
  // Issues a single-parameter reload the way an application does; its
  // result arrives in replies_.
  void StartReload(paramcode_t _code) {
    ctx_.Conf.Code = _code;
    ctx_.Conf.Data = nullptr;
    ctx_.Conf.cbDone = RecordReply;
    ctx_.Conf.UserData = &replies_;
    ctx_.Conf.Cmd = PCMD_LOAD;
    stmReqRestart(&ctx_.Conf.Stm);
  }
  datavalue_t Load(paramcode_t _code, PARAM_ERROR *_err) {
    datavalue_t v{};
    uint16_t size = 0;
    *_err = dtaLoadParam(&ctx_.Parent, _code, &v, &size);
    return v;
  }
  PARAMSTORE_CTX ctx_;
  std::vector<Reply> replies_;
};

TEST_F(ConfStoreTest, ErasedMemoryGetsDefaultsAndHeader) {
  FaultMem mem;
  gParam.Scalar = 99;
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_TRUE(ctx_.Load.Stats.DefaultsStored);
  EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
  EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);
  const uint8_t magic[] = {0xC1, 0xA4, 0x03, 0x5A, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(mem.image.begin(), mem.image.begin() + 6), std::vector<uint8_t>(magic, magic + 6));
  EXPECT_EQ(mem.U16(6), CalcBuffCrc16(0x1021, FALSE, 0xFFFF, magic, 6));
  EXPECT_EQ(0, memcmp(&mem.image[CONF_HEADER_SIZE], &cdftParam, offsetof(tParam, Local)));
  EXPECT_EQ(mem.image[kLocalAddr], 0xFF) << "outside Min ... Max";
  EXPECT_EQ(mem.oversize, 0);
}

TEST_F(ConfStoreTest, HeaderProblemsLeadToDefaults) {
  struct Case {
    const char *name;
    int byte;       // header byte to damage, -1: none
    uint16_t version;
  } cases[] = {{"magic", 0, kConfVersion}, {"crc", 6, kConfVersion}, {"version", -1, kConfVersion + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultMem mem;
    StoreDefaults(mem);
    PutHeader(mem.image, c.version);
    if (c.byte >= 0) {
      mem.image[c.byte] ^= 0x10;
    }
    uint8_t stored = 77;
    mem.Put(kScalarAddr, &stored, 1);
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_TRUE(ctx_.Load.Stats.DefaultsStored);
    EXPECT_EQ(mem.image[kScalarAddr], cdftParam.Scalar);
    EXPECT_EQ(mem.U16(2), kConfVersion);
  }
}

TEST_F(ConfStoreTest, StoredValuesOutsideLimitsAreClampedInRamAndMemory) {
  FaultMem mem;
  StoreDefaults(mem);
  uint8_t over = 250;
  int16_t under = -150;  // element 0 of the array has limits -100 ... 100
  mem.Put(kScalarAddr, &over, 1);
  mem.Put(Addr(offsetof(tParam, Array)), &under, 2);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_FALSE(ctx_.Load.Stats.DefaultsStored);
  EXPECT_EQ(ctx_.Load.Stats.ParamOverRange, 1);
  EXPECT_EQ(ctx_.Load.Stats.ParamUnderRange, 1);
  EXPECT_EQ(gParam.Scalar, 200);
  EXPECT_EQ(mem.image[kScalarAddr], 200);
  EXPECT_EQ(gParam.Array[0], -100);
  EXPECT_EQ((int16_t)mem.U16(Addr(offsetof(tParam, Array))), -100);
  EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
}

// An enum stored as its ordinal has its entry count as maximum: the valid
// ordinals are 0 ... count - 1. One at or past the count is replaced by the
// last one, in RAM and in memory, and counted; the parameter then reads back
// (at the start-up load, at a reload and at the next start).
TEST_F(ConfStoreTest, StoredEnumOrdinalAtOrPastTheCountBecomesTheLastOne) {
  constexpr enum8_t kLast = FIXTURE_MODE_ENTRIES - 1;
  struct Case {
    enum8_t stored;
    enum8_t fitted;
    int over, under;
  } cases[] = {{0, 0, 0, 0},
               {kLast, kLast, 0, 0},
               {FIXTURE_MODE_ENTRIES, kLast, 1, 0},
               {FIXTURE_MODE_ENTRIES + 1, kLast, 1, 0},
               {127, kLast, 1, 0},
               {-1, 0, 0, 1}};  // an erased byte
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.stored));
    FixtureResetValues();
    replies_.clear();
    FaultMem mem;
    StoreDefaults(mem);
    mem.Put(kModeAddr, &c.stored, 1);
    const std::vector<uint8_t> stored = mem.image;
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_EQ(ctx_.Load.Stats.ParamOverRange, c.over);
    EXPECT_EQ(ctx_.Load.Stats.ParamUnderRange, c.under);
    EXPECT_EQ(gParam.Mode, c.fitted);
    EXPECT_EQ((enum8_t)mem.image[kModeAddr], c.fitted);
    PARAM_ERROR err;
    datavalue_t v = Load(FIXTURE_PARAM_MODE, &err);
    EXPECT_EQ(err, PERR_NONE);
    EXPECT_EQ(v.enum8, cFixtureModeTable[c.fitted]);

    // A reload of the stored ordinal fits it the same way.
    mem.image = stored;
    gParam.Mode = 1;
    StartReload(FIXTURE_PARAM_MODE);
    Run(mem);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, PERR_NONE);
    EXPECT_EQ(gParam.Mode, c.fitted);

    // What the load wrote is what the next start finds.
    std::vector<uint8_t> fitted = stored;
    fitted[kModeAddr] = (uint8_t)c.fitted;
    mem.image = fitted;
    ParamStoreFinalize(&ctx_);
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Load.Stats.ParamOverRange + ctx_.Load.Stats.ParamUnderRange, 0);
    EXPECT_EQ(gParam.Mode, c.fitted);
    EXPECT_EQ(mem.image, fitted);
  }
}

// A save reports done only what the next start's load keeps: an entry of an
// ordinal enum whose ordinal lies below the minimum would be fitted to it
// there, so its save is refused with the range error and writes nothing,
// while every entry the load keeps is saved and found again.
TEST_F(ConfStoreTest, SavedEnumEntryTheLoadWouldFitIsRefused) {
  struct Case {
    enum8_t min;         // least ordinal of the mode
    enum8_t definition;  // the entry saved
    PARAM_ERROR result;
  } cases[] = {
      {1, 10, PERR_VALUE_UNDERRANGE}, {1, 20, PERR_NONE}, {1, 30, PERR_NONE}, {1, 15, PERR_VALUE_UNDEFINED},
      {2, 20, PERR_VALUE_UNDERRANGE}, {0, 10, PERR_NONE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ", " + std::to_string(c.definition));
    tParam limits = cminParam;
    limits.Mode = (uint8_t)c.min;
    FaultMem mem;
    PutHeader(mem.image);
    tParam stored = cdftParam;
    stored.Mode = FIXTURE_MODE_ENTRIES - 1;  // inside every minimum of the table
    mem.Put(CONF_HEADER_SIZE, &stored, offsetof(tParam, Local));
    auto start = [&] {
      FixtureResetValues();
      replies_.clear();
      ASSERT_TRUE(DatadefInitialize(&ctx_.Parent, &gParam, &limits, &cmaxParam, &cdftParam,
                                    FIXTURE_PARAM_COUNT, cParamDescTable, cDataDescTable, cIndexDescTable));
      ASSERT_TRUE(ParamStoreInitializeWithParent(&ctx_, &mem.desc, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN,
                                                 nullptr, 0, nullptr, nullptr, 0));
      Run(mem);
      ASSERT_EQ(ctx_.Conf.Error, PERR_NONE);
      EXPECT_EQ(ctx_.Load.Stats.ParamUnderRange + ctx_.Load.Stats.ParamOverRange, 0);
    };
    start();
    ASSERT_EQ(gParam.Mode, FIXTURE_MODE_ENTRIES - 1);
    const std::vector<uint8_t> before = mem.image;
    const size_t logBefore = mem.log.size();
    datavalue_t v{};
    v.enum8 = c.definition;
    EXPECT_EQ(Save(FIXTURE_PARAM_MODE, v), c.result == PERR_NONE ? PERR_WAITFORSAVE : c.result);
    Run(mem);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, c.result);
    const int ordinal =
        (int)(std::find(cFixtureModeTable, cFixtureModeTable + FIXTURE_MODE_ENTRIES, c.definition) -
              cFixtureModeTable);
    const uint8_t expected = c.result == PERR_NONE ? (uint8_t)ordinal : (uint8_t)(FIXTURE_MODE_ENTRIES - 1);
    EXPECT_EQ(gParam.Mode, expected);
    if (c.result != PERR_NONE) {
      EXPECT_EQ(mem.WritesSince(logBefore), 0);
      EXPECT_EQ(mem.image, before);
    }

    // The next start finds what the save reported, and changes nothing.
    ParamStoreFinalize(&ctx_);
    const std::vector<uint8_t> saved = mem.image;
    start();
    EXPECT_EQ(gParam.Mode, expected);
    EXPECT_EQ(mem.image, saved);
  }
}

TEST_F(ConfStoreTest, StoredFloatThatIsNoNumberGetsItsDefault) {
  FaultMem mem;
  StoreDefaults(mem);
  const uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
  mem.Put(kGainAddr, nan, 4);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_EQ(gParam.Gain, cdftParam.Gain);
  float stored;
  memcpy(&stored, &mem.image[kGainAddr], 4);
  EXPECT_EQ(stored, cdftParam.Gain);
}

// A peer's NaN would pass every limit; it must reach neither RAM nor memory.
TEST_F(ConfStoreTest, SavedFloatThatIsNoNumberIsRefusedAtOnce) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  const std::vector<uint8_t> imageBefore = mem.image;
  datavalue_t v{};
  v.flt32 = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Save(FIXTURE_PARAM_GAIN, v), PERR_VALUE_OVERRANGE);
  Run(mem);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_VALUE_OVERRANGE);
  EXPECT_EQ(gParam.Gain, cdftParam.Gain);
  EXPECT_EQ(mem.image, imageBefore);
}

TEST_F(ConfStoreTest, TransferLimitsDecideInitialiseAndHeaderChunks) {
  {
    FaultMem mem(2048, 64, 3);
    EXPECT_FALSE(Start(mem));
  }
  {
    FaultMem mem(2048, 3, 64);
    EXPECT_FALSE(Start(mem));
  }
  FaultMem mem(2048, 4, 4);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_EQ(mem.oversize, 0);
  EXPECT_EQ(mem.Count('w', 0), 1);
  EXPECT_EQ(mem.Count('w', 4), 1);
  EXPECT_EQ(mem.U16(0), CONF_MAGIC);
  EXPECT_EQ(0, memcmp(&mem.image[CONF_HEADER_SIZE], &cdftParam, offsetof(tParam, Local)));
}

TEST_F(ConfStoreTest, LoadInRangeIsBusyUntilStartUpLoadEnds) {
  FaultMem mem;
  StoreDefaults(mem);
  uint8_t stored = 42;
  mem.Put(kScalarAddr, &stored, 1);
  ASSERT_TRUE(Start(mem));
  PARAM_ERROR err;
  Load(FIXTURE_PARAM_SCALAR, &err);
  EXPECT_EQ(err, PERR_BUSY);
  datavalue_t local = Load(FIXTURE_PARAM_LOCAL, &err);
  EXPECT_EQ(err, PERR_NONE);
  EXPECT_EQ(local.u16, cdftParam.Local);
  Run(mem);
  datavalue_t v = Load(FIXTURE_PARAM_SCALAR, &err);
  EXPECT_EQ(err, PERR_NONE);
  EXPECT_EQ(v.u8, 42);
  v = Load(FIXTURE_PARAM_MODE, &err);
  EXPECT_EQ(v.enum8, 20) << "ordinal 1 presented as its definition";
}

TEST_F(ConfStoreTest, SaveIsConfirmedOnlyAfterTheMemoryHasIt) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  dtaSetMethodSaveParamAfter(&ctx_.Parent, CountAfterHook, nullptr);
  datavalue_t v{};
  v.enum8 = 30;
  EXPECT_EQ(Save(FIXTURE_PARAM_MODE, v), PERR_WAITFORSAVE);
  EXPECT_TRUE(replies_.empty());
  EXPECT_EQ(gParam.Mode, 1);
  Run(mem);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_NONE);
  EXPECT_EQ(gParam.Mode, 2);
  EXPECT_EQ(mem.image[kModeAddr], 2) << "stored as the ordinal";
  EXPECT_EQ(gAfterHookCalls, 1);
}

TEST_F(ConfStoreTest, RejectedValuesAndOutsideRangeAnswerAtOnce) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  datavalue_t v{};
  v.u8 = 201;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_VALUE_OVERRANGE);
  v.enum8 = 15;
  EXPECT_EQ(Save(FIXTURE_PARAM_MODE, v), PERR_VALUE_UNDEFINED);
  v.u16 = 500;
  EXPECT_EQ(Save(FIXTURE_PARAM_LOCAL, v), PERR_NONE);
  ASSERT_EQ(replies_.size(), 3u);
  EXPECT_EQ(replies_[0].result, PERR_VALUE_OVERRANGE);
  EXPECT_EQ(replies_[1].result, PERR_VALUE_UNDEFINED);
  EXPECT_EQ(replies_[2].result, PERR_NONE);
  EXPECT_EQ(gParam.Local, 500);
  EXPECT_EQ(mem.image[kLocalAddr], 0xFF);
  EXPECT_TRUE(stmFinished(&ctx_.Conf.Stm));
}

TEST_F(ConfStoreTest, FourSavesQueueAndTheFifthIsBusy) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  for (int i = 0; i < 4; i++) {
    datavalue_t v{};
    v.s16 = (int16_t)(10 + i);
    EXPECT_EQ(Save(dtaMakeCode(FIXTURE_PARAM_ARRAY, i % 3, 0, 0), v), PERR_WAITFORSAVE) << i;
  }
  datavalue_t v{};
  v.u8 = 9;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_BUSY);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_BUSY);
  Run(mem);
  ASSERT_EQ(replies_.size(), 5u);
  for (size_t i = 1; i < 5; i++) {
    EXPECT_EQ(replies_[i].result, PERR_NONE);
  }
  EXPECT_EQ(gParam.Array[0], 13);
  EXPECT_EQ(gParam.Array[1], 11);
  EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);
}

// A failed write answers the requester with PERR_MEM (the after-hook sees it
// once) and keeps the old value in RAM; the store takes the next item.
TEST_F(ConfStoreTest, FailedWriteAnswersMemError) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  dtaSetMethodSaveParamAfter(&ctx_.Parent, CountAfterHook, nullptr);
  mem.failWrites = true;
  datavalue_t v{};
  v.u8 = 33;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
  Run(mem);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_MEM);
  EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
  EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);
  EXPECT_EQ(gAfterHookCalls, 1);
  mem.failWrites = false;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
  Run(mem);
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[1].result, PERR_NONE);
  EXPECT_EQ(gParam.Scalar, 33);
  EXPECT_FALSE(mem.desc.Lock);
}

TEST_F(ConfStoreTest, SavesQueuedDuringStartUpLoadAreWrittenAfterIt) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  ParamStoreTick(&ctx_);
  ASSERT_FALSE(stmFinished(&ctx_.Conf.Stm));
  datavalue_t v{};
  v.u8 = 123;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
  Run(mem);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_NONE);
  EXPECT_EQ(mem.image[kScalarAddr], 123);
}

TEST_F(ConfStoreTest, MemoryErrorDuringLoadStopsIt) {
  FaultMem mem;
  StoreDefaults(mem);
  mem.failWrites = true;
  uint8_t over = 250;
  mem.Put(kScalarAddr, &over, 1);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
  EXPECT_TRUE(stmFinished(&ctx_.Conf.Stm));
  EXPECT_EQ(gParam.Array[0], cdftParam.Array[0]) << "not loaded after the error";
  EXPECT_FALSE(mem.desc.Lock);
}

// A header the memory cannot read is not a missing one: a transient fault at
// start-up must not replace stored settings by the defaults. The device runs
// on the defaults in RAM, the memory stays as it was (no save either), and a
// later start on a healthy memory, or a reload, finds the old values.
TEST_F(ConfStoreTest, UnreadableHeaderLeavesTheMemoryAlone) {
  struct Case {
    const char *name;
    nvptr_t maxRead;
    nvptr_t badFrom, badTo;
    uint8_t status;
  } cases[] = {{"i/o error", 64, 0, 1, NVMEM_WRITE_ERROR},
               {"range error", 64, 0, 1, NVMEM_RANGE_ERROR},
               {"page error", 64, 0, 1, NVMEM_READ_FIXPAGE},
               {"second header piece", 4, 6, 7, NVMEM_WRITE_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    FaultMem mem(2048, c.maxRead, 64, 16);
    StoreDefaults(mem);
    uint8_t stored = 17;
    mem.Put(kScalarAddr, &stored, 1);
    const std::vector<uint8_t> before = mem.image;
    mem.badReadFrom = c.badFrom;
    mem.badReadTo = c.badTo;
    mem.badReadStatus = c.status;
    FixtureResetValues();
    gParam.Scalar = 99;
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
    EXPECT_FALSE(ctx_.Load.Stats.DefaultsStored);
    EXPECT_EQ(gParam.Scalar, cdftParam.Scalar) << "runs on the defaults";
    datavalue_t v{};
    v.u8 = 12;
    EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
    Run(mem);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, PERR_MEM);
    EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);
    EXPECT_EQ(mem.Count('w', kScalarAddr), 0);
    EXPECT_EQ(mem.image, before) << "nothing written";
    EXPECT_FALSE(mem.desc.Lock);

    // The fault is gone: a reload asked for now reads the stored values, and
    // saves go to the memory again.
    mem.badReadTo = 0;
    ASSERT_TRUE(confInitLoad(&ctx_));
    v.u8 = 13;
    EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    ASSERT_EQ(replies_.size(), 2u);
    EXPECT_EQ(replies_[1].result, PERR_NONE);
    EXPECT_EQ(mem.image[kScalarAddr], 13);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + CONF_HEADER_SIZE, mem.image.begin()));

    // A new start on the healthy memory loads what it holds.
    mem.Put(kScalarAddr, &stored, 1);
    ParamStoreFinalize(&ctx_);
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_FALSE(ctx_.Load.Stats.DefaultsStored);
    EXPECT_EQ(gParam.Scalar, stored);
    EXPECT_EQ(mem.image, before);
  }
}

// A value the load cannot read is handled as a header it cannot read: the
// load ends with PERR_MEM, and every save of that run is refused and writes
// nothing, so nothing is reported done that the memory might not give back.
// A new start on the healthy memory loads what it holds.
TEST_F(ConfStoreTest, FailedValueReadRefusesTheSavesOfTheRun) {
  struct Case {
    const char *name;
    nvptr_t addr;
    nvptr_t size;
    bool wrongFirst;  // the first read brings back a value beyond a limit, the next one fails
  } cases[] = {{"u8 value", kScalarAddr, 1, false},
               {"u8 value after a wrong read", kScalarAddr, 1, true},
               {"float value", kGainAddr, 4, false},
               {"float value after a wrong read", kGainAddr, 4, true}};
  FaultMem stored;
  StoreDefaults(stored);
  const uint8_t scalar = 20;  // inverted: 235, above the maximum
  const float gain = 0.25f;   // inverted: about -16, below the minimum
  stored.Put(kScalarAddr, &scalar, 1);
  stored.Put(kGainAddr, &gain, 4);
  FaultMem clean;
  clean.image = stored.image;
  ASSERT_TRUE(Start(clean));
  Run(clean);
  ASSERT_EQ(ctx_.Conf.Error, PERR_NONE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    FaultMem mem;
    mem.image = stored.image;
    // When the first read is wrong, the read again comes next.
    mem.faults = {{FaultMem::kFailRead, clean.CallNumber('r', c.addr) + (c.wrongFirst ? 1 : 0), 1}};
    if (c.wrongFirst) {
      mem.glitchReads = 1;
      mem.glitchFrom = c.addr;
      mem.glitchTo = c.addr + c.size;
    }
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
    EXPECT_EQ(mem.Count('r', c.addr), c.wrongFirst ? 2 : 1);

    datavalue_t v{};
    v.u8 = 55;
    EXPECT_EQ(Save(dtaMakeCode(FIXTURE_PARAM_MATRIX, 1, 2, 0), v), PERR_WAITFORSAVE);
    v.u8 = 33;
    EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
    Run(mem);
    ASSERT_EQ(replies_.size(), 2u);
    EXPECT_EQ(replies_[0].result, PERR_MEM);
    EXPECT_EQ(replies_[1].result, PERR_MEM);
    EXPECT_EQ(mem.WritesSince(0), 0);
    EXPECT_EQ(mem.image, stored.image);

    mem.faults.clear();
    ParamStoreFinalize(&ctx_);
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_EQ(gParam.Scalar, scalar);
    EXPECT_EQ(gParam.Gain, gain);
    EXPECT_EQ(gParam.Matrix[1][2], cdftParam.Matrix[1][2]);
  }
}

// Stored values other than the defaults, each inside its limits, as a
// previous run would have left them; the padding is the defaults'.
tParam StoredValues() {
  tParam stored = cdftParam;
  stored.Scalar = 20;
  stored.Array[0] = -7;
  stored.Array[1] = 8;
  stored.Array[2] = -9;
  for (int r = 0; r < FIXTURE_MATRIX_ROWS; r++) {
    for (int c = 0; c < FIXTURE_MATRIX_COLUMNS; c++) {
      stored.Matrix[r][c] = (uint8_t)(50 + 10 * r + c);
    }
  }
  stored.Mode = 2;
  stored.Gain = 0.25f;
  return stored;
}

void StoreValues(FaultMem &_mem, const tParam &_values) {
  PutHeader(_mem.image);
  _mem.Put(CONF_HEADER_SIZE, &_values, offsetof(tParam, Local));
}

using storetest::conf::Element;

// A read that asks for its page to be rewritten leaves its element's RAM
// value (the default at start) in place. The memory pages around it are
// rewritten from RAM only once every element in them has been read, so every
// element that read fine keeps its stored value, in RAM and in memory; the
// rewrite stays inside the memory's own pages (the 8-byte header shifts
// them against the value area) and inside the stored values, and counts the
// pages it rewrote.
TEST_F(ConfStoreTest, PageReadErrorKeepsEveryValueThatReadFine) {
  const Element scalar{offsetof(tParam, Scalar), 1}, array1{offsetof(tParam, Array) + 2, 2},
      array0{offsetof(tParam, Array), 2}, matrix00{offsetof(tParam, Matrix), 1},
      mode{offsetof(tParam, Mode), 1}, gain{offsetof(tParam, Gain), 4};
  struct Case {
    const char *name;
    nvptr_t page;
    std::vector<Element> failing;  // elements whose read asks for a rewrite
    int pages;                     // memory pages rewritten
  } cases[] = {
      {"page 32, first element: the 13 others read later", 32, {scalar}, 1},
      {"page 8, an element with a later one in its page", 8, {array1}, 1},
      {"page 16, the last element", 16, {gain}, 1},
      {"page 16, two elements of one page", 16, {matrix00, mode}, 1},
      {"page 8, elements of two pages", 8, {scalar, gain}, 2},
      {"page 4", 4, {array0}, 1},
      {"page 2, an element over two pages", 2, {gain}, 2},
  };
  const tParam stored = StoredValues();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultMem mem(2048, 64, 4, c.page);
    StoreValues(mem, stored);
    std::vector<uint8_t> expectImage = mem.image;
    tParam expectRam = stored;
    for (const Element &e : c.failing) {
      mem.fixPageAddrs.push_back(Addr(e.offset));
      std::memcpy(&expectImage[Addr(e.offset)], (const uint8_t *)&cdftParam + e.offset, e.size);
      std::memcpy((uint8_t *)&expectRam + e.offset, (const uint8_t *)&cdftParam + e.offset, e.size);
    }
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_TRUE(mem.fixPageAddrs.empty()) << "every failing element was read";
    EXPECT_EQ(ctx_.Load.Stats.FixedPages, c.pages);
    EXPECT_EQ(0, memcmp(&gParam, &expectRam, offsetof(tParam, Local))) << "RAM: the stored values";
    EXPECT_EQ(mem.image, expectImage) << "memory: only the failing elements changed";
    EXPECT_EQ(mem.oversize, 0);
    for (const storetest::Transfer &t : mem.log) {
      if (t.kind != 'w') {
        continue;
      }
      SCOPED_TRACE("write at " + std::to_string(t.addr));
      EXPECT_GE(t.addr, CONF_HEADER_SIZE) << "the header is not the page's to rewrite";
      EXPECT_LE(t.addr + t.size, Addr(offsetof(tParam, Local))) << "nor what lies beyond the range";
      EXPECT_TRUE(std::any_of(c.failing.begin(), c.failing.end(), [&](const Element &_e) {
        const nvptr_t from = Addr(_e.offset) / c.page * c.page;
        const nvptr_t to = (Addr(_e.offset + _e.size) + c.page - 1) / c.page * c.page;
        return t.addr >= from && t.addr + t.size <= to;
      })) << "inside a failing element's memory pages";
    }

    ParamStoreFinalize(&ctx_);
    FixtureResetValues();
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_EQ(ctx_.Load.Stats.FixedPages, 0);
    EXPECT_EQ(0, memcmp(&gParam, &expectRam, offsetof(tParam, Local))) << "the next start";
  }
}

// A page rewrite that stops after its first piece, or whose piece lands in
// part, leaves every element old or new. With 16-byte pages and 7-byte
// writes, the rewrite after a failed read of Array[2] covers memory bytes
// 8-15 and takes two pieces; Array[2] lies at 14-15 and holds -141, its RAM
// value is the default 3. Whether the second piece fails or is torn and
// reported done, the power goes off between the pieces, or the first piece
// does not read back, the next start loads -141 or 3, never the default's
// low byte beside the stored high byte. A torn piece whose rewrite is lost
// as well spoils the header: the next start gives every element its
// default.
TEST_F(ConfStoreTest, PageRewriteStoppedBetweenPiecesLeavesEachElementOldOrNew) {
  tParam stored = StoredValues();
  stored.Array[2] = -141;
  const nvptr_t array2 = Addr(offsetof(tParam, Array) + 2 * sizeof(int16_t));
  auto prepare = [&](FaultMem &_mem) {
    StoreValues(_mem, stored);
    _mem.fixPageAddrs = {array2};
  };
  // The rewrite's transfers on a healthy memory: its writes are the load's
  // only ones, and its first read-back is the second read at address 8.
  FaultMem clean(2048, 64, 7, 16);
  prepare(clean);
  ASSERT_TRUE(Start(clean));
  Run(clean);
  ASSERT_EQ(ctx_.Conf.Error, PERR_NONE);
  ASSERT_EQ(clean.writeCalls, 2);
  const long firstReadBack = clean.CallNumber('r', kScalarAddr, 1);
  ASSERT_GE(firstReadBack, 0);

  struct Case {
    const char *name;
    std::vector<FaultMem::FaultRun> faults;
    bool cut;     // the power goes off: the store reports nothing
    bool spoilt;  // the next start stores the defaults
  } cases[] = {
      {"second piece fails", {{FaultMem::kFailWrite, 1, 1}}, false, false},
      {"second piece torn at its half", {{FaultMem::kTornHalf, 1, 1}}, false, false},
      {"power cut between the pieces", {{FaultMem::kCutPower, 0, 1}}, true, false},
      {"first piece reads back other bytes", {{FaultMem::kGlitchRead, firstReadBack, 1}}, false, false},
      {"first piece's read-back fails", {{FaultMem::kFailRead, firstReadBack, 1}}, false, false},
      {"second piece torn, and written again lost",
       {{FaultMem::kTornHalf, 1, 1}, {FaultMem::kLostWrite, 2, 1}},
       false,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultMem mem(2048, 64, 7, 16);
    prepare(mem);
    mem.faults = c.faults;
    FixtureResetValues();
    ParamStoreFinalize(&ctx_);
    ASSERT_TRUE(Start(mem));
    Run(mem);
    if (!c.cut) {
      EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
    }

    FaultMem next(2048, 64, 7, 16);
    next.image = mem.image;
    FixtureResetValues();
    ParamStoreFinalize(&ctx_);
    ASSERT_TRUE(Start(next));
    Run(next);
    EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
    EXPECT_EQ(ctx_.Load.Stats.DefaultsStored != FALSE, c.spoilt);
    if (c.spoilt) {
      EXPECT_EQ(0, memcmp(&gParam, &cdftParam, offsetof(tParam, Local))) << "every element its default";
      continue;
    }
    const int16_t loaded = gParam.Array[2];
    EXPECT_TRUE(loaded == stored.Array[2] || loaded == cdftParam.Array[2]) << "Array[2] loaded as " << loaded;
    tParam expect = stored;
    expect.Array[2] = loaded;
    EXPECT_EQ(0, memcmp(&gParam, &expect, offsetof(tParam, Local))) << "every other element as stored";
  }
}

// A save counts only once its value reads back, and one that does not
// leaves the next start the element's old value: a write that the memory
// reports done and does not keep or keeps only in part (torn at its half,
// or before its last byte: Array[1] 0xffa2 with 0x0096 written must not
// become 0xff96), one that lands and still fails, and a read-back that
// fails each answer PERR_MEM, RAM keeps the old value, the old bytes go
// back, and a later save of the same element is written as usual. When the
// old bytes do not read back either (they are lost after a tear, their
// read-back fails, or a stuck bit garbles them), the header is spoilt: the
// next start gives every element its default, and the run's saves are
// refused, as that start would put the defaults over them.
TEST_F(ConfStoreTest, SaveThatDoesNotReadBackLeavesTheNextStartTheOldValue) {
  enum Fault {
    kLost,
    kTornHalf,
    kTornButLast,
    kLandsAndFails,
    kReadBackFails,
    kTornOldLost,
    kTornOldUnread,
    kStuckBit
  };
  struct Case {
    const char *name;
    Fault fault;
    bool spoilt;  // the old bytes did not go back: the next start stores the defaults
  } cases[] = {{"lost write", kLost, false},
               {"write torn at its half", kTornHalf, false},
               {"write torn before its last byte", kTornButLast, false},
               {"write lands and fails", kLandsAndFails, false},
               {"read-back fails", kReadBackFails, false},
               {"torn, and the old bytes lost", kTornOldLost, true},
               {"torn, and the old bytes' read-back fails", kTornOldUnread, true},
               {"a stuck bit garbles the new and the old bytes", kStuckBit, true}};
  tParam stored = StoredValues();
  stored.Array[1] = (int16_t)0xffa2;
  stored.Gain = -0.875f;  // 0xbf600000
  std::vector<storetest::conf::Change> changes = storetest::conf::Changes();
  changes[1].value.s16 = 0x0096;
  changes[2].value.flt32 = 0.25f;  // 0x3e800000
  for (const Case &c : cases) {
    for (const storetest::conf::Change &change : changes) {
      SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(change.offset));
      replies_.clear();
      FaultMem mem;
      StoreValues(mem, stored);
      FixtureResetValues();
      ParamStoreFinalize(&ctx_);
      ASSERT_TRUE(Start(mem));
      Run(mem);
      ASSERT_EQ(ctx_.Conf.Error, PERR_NONE);
      const nvptr_t addr = Addr(change.offset);
      const long write = mem.writeCalls, readBack = mem.readCalls;
      switch (c.fault) {
        case kLost:
          mem.faults = {{FaultMem::kLostWrite, write, 1}};
          break;
        case kTornHalf:
          mem.faults = {{FaultMem::kTornHalf, write, 1}};
          break;
        case kTornButLast:
          mem.faults = {{FaultMem::kTornButLast, write, 1}};
          break;
        case kLandsAndFails:
          mem.faults = {{FaultMem::kLandThenFail, write, 1}};
          break;
        case kReadBackFails:
          mem.faults = {{FaultMem::kFailRead, readBack, 1}};
          break;
        case kTornOldLost:
          mem.faults = {{FaultMem::kTornButLast, write, 1}, {FaultMem::kLostWrite, write + 1, 1}};
          break;
        case kTornOldUnread:
          mem.faults = {{FaultMem::kTornButLast, write, 1}, {FaultMem::kFailRead, readBack + 1, 1}};
          break;
        case kStuckBit:
          mem.stuckFrom = addr;
          mem.stuckTo = addr + 1;
          break;
      }
      datavalue_t v = change.value;
      EXPECT_EQ(Save(change.code, v), PERR_WAITFORSAVE);
      Run(mem);
      ASSERT_EQ(replies_.size(), 1u);
      EXPECT_EQ(replies_[0].result, PERR_MEM);
      EXPECT_EQ(0, memcmp(&gParam, &stored, offsetof(tParam, Local))) << "RAM keeps the old values";
      EXPECT_FALSE(mem.desc.Lock);
      // A torn write of one byte lands nothing: the old byte is still there.
      const bool spoilt = c.spoilt && !(c.fault == kTornOldLost && change.size == 1);
      if (!spoilt) {
        EXPECT_EQ(0, memcmp(&mem.image[addr], (const uint8_t *)&stored + change.offset, change.size))
            << "the memory holds the old value again";
      }
      EXPECT_EQ(storetest::conf::HeaderIntact(mem.image), !spoilt);
      const std::vector<uint8_t> afterFailure = mem.image;

      mem.faults.clear();
      mem.stuckTo = 0;
      const size_t logFrom = mem.log.size();
      EXPECT_EQ(Save(change.code, v), PERR_WAITFORSAVE);
      Run(mem);
      ASSERT_EQ(replies_.size(), 2u);
      if (spoilt) {
        EXPECT_EQ(replies_[1].result, PERR_MEM) << "refused: the next start stores the defaults";
        EXPECT_EQ(mem.WritesSince(logFrom), 0);
      } else {
        EXPECT_EQ(replies_[1].result, PERR_NONE);
        EXPECT_EQ(0, memcmp(&mem.image[addr], &change.value, change.size));
      }

      FaultMem next;
      next.image = afterFailure;
      FixtureResetValues();
      ParamStoreFinalize(&ctx_);
      ASSERT_TRUE(Start(next));
      Run(next);
      EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
      EXPECT_EQ(ctx_.Load.Stats.DefaultsStored != FALSE, spoilt);
      EXPECT_EQ(0, memcmp(&gParam, spoilt ? &cdftParam : &stored, offsetof(tParam, Local)))
          << "the next start finds " << (spoilt ? "the defaults" : "the old values");
    }
  }
}

// The load counts its own writes only once they read back: the defaults,
// the header written after them, a value fitted to its limits and a page
// rewrite. One that does not (a write-protected memory keeps none of them)
// ends the load with PERR_MEM, and every save of the run is refused and
// writes nothing: none is reported done that the next start would put the
// defaults over or not find.
TEST_F(ConfStoreTest, LoadWriteThatDoesNotReadBackRefusesTheSavesOfTheRun) {
  enum Image { kBlank, kOverLimit, kPageError };
  struct Case {
    const char *name;
    Image image;
    nvptr_t lostAt;   // the first write at this address is the first one lost
    long lost;        // writes lost from there on
    bool otherBytes;  // that write lands other bytes instead
  } cases[] = {
      {"write-protected memory", kBlank, CONF_HEADER_SIZE, 1000, false},
      {"header writes lost", kBlank, 0, 2, false},
      {"second header piece lost", kBlank, 4, 1, false},
      {"one piece of the defaults lost", kBlank, kArray1Addr, 1, false},
      {"one piece of the defaults lands other bytes", kBlank, kArray1Addr, 0, true},
      {"fitted value lost", kOverLimit, kScalarAddr, 1, false},
      {"page rewrite lost", kPageError, kScalarAddr, 1000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    auto prepare = [&](FaultMem &_mem) {
      if (c.image != kBlank) {
        StoreDefaults(_mem);
      }
      if (c.image == kOverLimit) {
        const uint8_t over = 250;
        _mem.Put(kScalarAddr, &over, 1);
      }
      if (c.image == kPageError) {
        StoreValues(_mem, StoredValues());
        _mem.fixPageAddrs = {kArray1Addr};
      }
    };
    // The writes a healthy memory gets, to find the one to lose.
    FaultMem clean(2048, 64, 4, 16);
    prepare(clean);
    FixtureResetValues();
    ASSERT_TRUE(Start(clean));
    Run(clean);
    ASSERT_EQ(ctx_.Conf.Error, PERR_NONE);
    const long at = clean.CallNumber('w', c.lostAt);
    ASSERT_GE(at, 0);

    FaultMem mem(2048, 64, 4, 16);
    prepare(mem);
    if (c.otherBytes) {
      mem.stuckFrom = c.lostAt;
      mem.stuckTo = c.lostAt + 1;
    } else {
      mem.faults = {{FaultMem::kLostWrite, at, c.lost}};
    }
    FixtureResetValues();
    ParamStoreFinalize(&ctx_);
    ASSERT_TRUE(Start(mem));
    Run(mem);
    EXPECT_EQ(ctx_.Conf.Error, PERR_MEM);
    EXPECT_TRUE(stmFinished(&ctx_.Conf.Stm));
    EXPECT_FALSE(mem.desc.Lock);

    const size_t logFrom = mem.log.size();
    datavalue_t v{};
    v.u8 = 33;
    EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
    v.flt32 = -0.5f;
    EXPECT_EQ(Save(FIXTURE_PARAM_GAIN, v), PERR_WAITFORSAVE);
    Run(mem);
    ASSERT_EQ(replies_.size(), 2u);
    EXPECT_EQ(replies_[0].result, PERR_MEM);
    EXPECT_EQ(replies_[1].result, PERR_MEM);
    EXPECT_EQ(mem.WritesSince(logFrom), 0) << "a refused save writes nothing";
  }
}

TEST_F(ConfStoreTest, SingleParameterReload) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  float g = -0.25f;
  mem.Put(kGainAddr, &g, 4);
  StartReload(FIXTURE_PARAM_GAIN);
  Run(mem);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_NONE);
  EXPECT_EQ(gParam.Gain, -0.25f);
}

// A reload takes what the memory holds through the same checks as the
// start-up load, and a failed read leaves the element as it was.
TEST_F(ConfStoreTest, ReloadChecksTheStoredValueAndKeepsRamOnAFailedRead) {
  const uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
  const float above = 7.0f, below = -3.0f;
  struct Case {
    const char *name;
    const void *stored;
    bool failRead;
    PARAM_ERROR result;
    float gainAfter;
  } cases[] = {
      {"not a number gets the default", nan, false, PERR_NONE, cdftParam.Gain},
      {"above the maximum gets the maximum", &above, false, PERR_NONE, cmaxParam.Gain},
      {"below the minimum gets the minimum", &below, false, PERR_NONE, cminParam.Gain},
      {"failed read keeps the element", &above, true, PERR_MEM, 0.75f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultMem mem;
    StoreDefaults(mem);
    ASSERT_TRUE(Start(mem));
    Run(mem);
    replies_.clear();
    gParam.Gain = 0.75f;
    mem.Put(kGainAddr, c.stored, 4);
    if (c.failRead) {
      mem.fixPageAddrs = {kGainAddr};  // the read ends with a non-zero status
    }
    StartReload(FIXTURE_PARAM_GAIN);
    Run(mem);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].result, c.result);
    EXPECT_EQ(gParam.Gain, c.gainAfter);
  }
}

// A memory left with the methods of NvMemInitialize has no medium, so there
// is nothing to read back: the store starts on the defaults without an
// error and its saves reach RAM, as on a device that keeps its
// configuration nowhere.
TEST_F(ConfStoreTest, MemoryWithoutMediumStartsWithoutErrorAndSavesToRam) {
  NVMEMDESC mem;
  NvMemInitialize(&mem, MEM_TYPE_FRAM, 1024, 0, 32, 32);
  ASSERT_TRUE(ParamStoreInitialize(&ctx_, &mem, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, nullptr, 0, nullptr,
                                   nullptr, 0));
  auto run = [&] {
    for (int i = 0; i < 1000 && !storetest::conf::Idle(ctx_); i++) {
      ParamStoreTick(&ctx_);
      storetest::AdvanceMs(10);
    }
  };
  gParam.Scalar = 99;
  run();
  EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
  EXPECT_EQ(gParam.Scalar, cdftParam.Scalar);
  datavalue_t v{};
  v.u8 = 44;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_WAITFORSAVE);
  run();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_NONE);
  EXPECT_EQ(gParam.Scalar, 44);
}

TEST_F(ConfStoreTest, NullMemoryMeansStoreNotUsed) {
  ASSERT_TRUE(ParamStoreInitialize(&ctx_, nullptr, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, nullptr, 0, nullptr,
                                   nullptr, 0));
  ParamStoreTick(&ctx_);
  datavalue_t v{};
  v.u8 = 7;
  EXPECT_EQ(Save(FIXTURE_PARAM_SCALAR, v), PERR_NONE);
  EXPECT_EQ(gParam.Scalar, 7);
  PARAM_ERROR err;
  EXPECT_EQ(Load(FIXTURE_PARAM_SCALAR, &err).u8, 7);
  EXPECT_EQ(err, PERR_NONE);
}

TEST_F(ConfStoreTest, ValuesSurviveARestart) {
  FaultMem mem;
  ASSERT_TRUE(Start(mem));
  Run(mem);
  datavalue_t v{};
  v.u8 = 55;
  Save(dtaMakeCode(FIXTURE_PARAM_MATRIX, 1, 2, 0), v);
  v.flt32 = 0.75f;
  Save(FIXTURE_PARAM_GAIN, v);
  Run(mem);
  ASSERT_EQ(replies_.size(), 2u);
  ParamStoreFinalize(&ctx_);
  FixtureResetValues();
  ASSERT_TRUE(Start(mem));
  Run(mem);
  EXPECT_FALSE(ctx_.Load.Stats.DefaultsStored);
  EXPECT_EQ(gParam.Matrix[1][2], 55);
  EXPECT_EQ(gParam.Gain, 0.75f);
}

// A whole-range reload asked for while idle runs at the next restart, which
// the next save makes; the save is written after the load.
TEST_F(ConfStoreTest, InitLoadRunsAtTheNextRestart) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  ParamStoreTick(&ctx_);
  EXPECT_FALSE(confInitLoad(&ctx_)) << "busy with the start-up load";
  EXPECT_EQ(ctx_.Conf.Error, PERR_BUSY);
  Run(mem);
  uint8_t stored = 66;
  mem.Put(kScalarAddr, &stored, 1);
  ASSERT_TRUE(confInitLoad(&ctx_));
  PARAM_ERROR err;
  Load(FIXTURE_PARAM_SCALAR, &err);
  EXPECT_EQ(err, PERR_BUSY);
  datavalue_t v{};
  v.flt32 = 0.25f;
  EXPECT_EQ(Save(FIXTURE_PARAM_GAIN, v), PERR_WAITFORSAVE);
  Run(mem);
  EXPECT_EQ(gParam.Scalar, 66);
  EXPECT_EQ(gParam.Gain, 0.25f);
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].result, PERR_NONE);
}

// A saver thread and the ticking thread race on the queue: the machine's
// "queue empty, finish" and the saver's "queued, machine idle? restart" must
// never interleave so that a queued save waits for a later one.
std::atomic<int> gThreadReplies;
void CountReply(paramcode_t, const datavalue_t *, PARAM_ERROR _result, const void *) {
  if (_result == PERR_NONE) {
    gThreadReplies++;
  }
}

TEST_F(ConfStoreTest, NoSaveWaitsForAnotherWhenSaverAndTickerRace) {
  FaultMem mem;
  StoreDefaults(mem);
  ASSERT_TRUE(Start(mem));
  Run(mem);
  gThreadReplies = 0;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      ParamStoreTick(&ctx_);
    }
  });
  int answered = 0;
  for (int i = 0; i < 2000; i++) {
    datavalue_t v{};
    v.u8 = (uint8_t)(i % 200);
    EXPECT_EQ(dtaSaveParam(&ctx_.Parent, FIXTURE_PARAM_SCALAR, &v, CountReply, nullptr), PERR_WAITFORSAVE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gThreadReplies == answered && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (gThreadReplies != answered + 1) {
      ADD_FAILURE() << "save " << i << " got no reply";
      break;
    }
    answered++;
  }
  stop = true;
  ticker.join();
}

}  // namespace
