// Power cuts during saves: for every write call of a save (and for a write
// torn part-way), the power goes off, everything not yet written is lost, and
// the device restarts from what the memory holds.
//
// Persistent store: the restart loads the old or the new bank, whole; never a
// mix, never the defaults while a good bank exists. Configuration store: the
// header stays valid, no other parameter changes, a value cut between whole
// writes is old or new, and a torn value comes back inside its limits.
//
// Glitched reads at start-up: reads that report success but bring back other
// bytes. A glitch shorter than the stores' re-reads changes nothing stored
// (the persistent selector, which has no check, is read again in a new
// attempt until its reads agree); one that lasts and brings back the same
// bytes every time gets what the stores do with data that really is wrong
// (and, when it never ends, the configuration store finds that what it
// wrote in its place does not read back: a memory error); one that lasts
// and brings back different bytes every time (a failing memory) is
// reported, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "conflayout.h"
#include "faultmem.h"
#include "fixture_tables.h"
#include "paramstore.h"
#include "pstlayout.h"
#include "storetest.h"

namespace {

using storetest::FaultMem;

// ---------------------------------------------------------------------------
// Persistent store
// ---------------------------------------------------------------------------

using namespace storetest::pst;

const Block kOlder = Pattern(1), kOld = Pattern(2), kNew = Pattern(3), kNewer = Pattern(4), kRamAtStart = Pattern(9);

// The largest write is below the block size, so a bank takes several writes.
constexpr nvptr_t kMaxRead = 48, kMaxWrite = 32;

// One power-on period of a device with a persistent store.
struct PstDevice {
  explicit PstDevice(const std::vector<uint8_t> &_image) : mem(2048, kMaxRead, kMaxWrite) {
    mem.image = _image;
    ram = kRamAtStart;
    EXPECT_TRUE(ParamStoreInitialize(&ctx, nullptr, 0, 0, &mem.desc, 1000, buf.data(), ram.data(), S));
  }
  void RunUntilReady() { storetest::pst::RunUntilReady(ctx, mem); }
  FaultMem mem;
  PARAMSTORE_CTX ctx;
  Block ram{}, buf{};
};

struct Cut {
  long after;        // write calls that reach the memory (the last one maybe torn)
  nvptr_t torn;      // bytes of the last write that land; 0: all
};

// Every cut point of a save from _image: after each write call in turn, and
// with each write call torn after one byte and after half its bytes.
std::vector<Cut> CutPoints(const std::vector<uint8_t> &_image, const Block &_data) {
  PstDevice dev(_image);
  dev.RunUntilReady();
  dev.mem.log.clear();  // the save's writes only, as SaveWithCut counts them
  dev.ram = _data;
  EXPECT_TRUE(pstWriteNow(&dev.ctx));
  dev.RunUntilReady();
  EXPECT_EQ(dev.ctx.Pst.Error, PSERR_NONE);
  std::vector<Cut> cuts;
  std::vector<nvptr_t> sizes;
  for (const storetest::Transfer &t : dev.mem.log) {
    if (t.kind == 'w') {
      sizes.push_back(t.size);
    }
  }
  for (size_t i = 0; i < sizes.size(); i++) {
    cuts.push_back({(long)i + 1, 0});
    if (sizes[i] > 1) {
      cuts.push_back({(long)i + 1, 1});
      cuts.push_back({(long)i + 1, sizes[i] / 2});
    }
  }
  EXPECT_GE(sizes.size(), 6u) << "bank in pieces, CRC, selector";
  return cuts;
}

// Runs a save from _image that is cut at _cut; returns the memory afterwards.
std::vector<uint8_t> SaveWithCut(const std::vector<uint8_t> &_image, const Block &_data, Cut _cut) {
  PstDevice dev(_image);
  dev.RunUntilReady();
  dev.mem.writes = 0;
  dev.mem.cutAfter = _cut.after;
  dev.mem.tornBytes = _cut.torn;
  dev.ram = _data;
  EXPECT_TRUE(pstWriteNow(&dev.ctx));
  dev.RunUntilReady();
  EXPECT_TRUE(dev.mem.cut);
  return dev.mem.image;
}

// Restarts on _image and returns what the check loaded into RAM.
Block Restart(const std::vector<uint8_t> &_image, PST_ERROR *_error) {
  PstDevice dev(_image);
  dev.RunUntilReady();
  EXPECT_TRUE(pstReady(&dev.ctx));
  *_error = dev.ctx.Pst.Error;
  return dev.ram;
}

const char *Name(const Block &_b) {
  return _b == kOlder ? "older" : _b == kOld ? "old" : _b == kNew ? "new" : _b == kNewer ? "newer" : "a mix or defaults";
}

class PstPowerCut : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { storetest::SetClock(0); }
};

// Starting points of the save: a memory as a store leaves it, and one whose
// named bank is damaged (the good data is in the other bank only).
std::vector<uint8_t> StartImage(const std::string &_name) {
  if (_name == "healthy") {
    return PstImage(kOld, kOlder, 0);
  }
  std::vector<uint8_t> image = PstImage(kOld, kOlder, 1);
  image[kBank1 + 10] ^= 0x20;
  return image;
}

TEST_P(PstPowerCut, EveryCutLeavesTheOldOrTheNewBankWhole) {
  std::vector<uint8_t> start = StartImage(GetParam());
  for (const Cut &cut : CutPoints(start, kNew)) {
    SCOPED_TRACE(testing::Message() << "cut after write " << cut.after << ", torn to " << cut.torn);
    std::vector<uint8_t> image = SaveWithCut(start, kNew, cut);
    PST_ERROR error;
    Block loaded = Restart(image, &error);
    EXPECT_TRUE(loaded == kOld || loaded == kNew) << Name(loaded);
    EXPECT_EQ(error, PSERR_NONE);
  }
}

// After a cut and a restart the next save is cut too: at no point may it
// overwrite the only good bank.
TEST_P(PstPowerCut, ASecondCutAfterTheRestartLosesNothingEither) {
  std::vector<uint8_t> start = StartImage(GetParam());
  for (const Cut &cut : CutPoints(start, kNew)) {
    if (cut.torn == 1) {
      continue;  // the half-torn variant covers the same memory states here
    }
    std::vector<uint8_t> afterFirst = SaveWithCut(start, kNew, cut);
    PST_ERROR error;
    Block survivor = Restart(afterFirst, &error);
    for (const Cut &second : CutPoints(afterFirst, kNewer)) {
      SCOPED_TRACE(testing::Message() << "first cut " << cut.after << "/" << cut.torn << ", second cut "
                                      << second.after << "/" << second.torn);
      std::vector<uint8_t> image = SaveWithCut(afterFirst, kNewer, second);
      Block loaded = Restart(image, &error);
      EXPECT_TRUE(loaded == survivor || loaded == kNewer) << Name(loaded) << " after " << Name(survivor);
      EXPECT_EQ(error, PSERR_NONE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Start, PstPowerCut, ::testing::Values("healthy", "named_bank_damaged"));

// Writing the defaults into a fresh memory: a cut anywhere makes the next
// start write them again, and the memory ends valid.
TEST(PstPowerCutDefaults, CutDuringDefaultsIsRepairedAtTheNextStart) {
  storetest::SetClock(0);
  std::vector<uint8_t> fresh(2048, 0xFF);
  long writes;
  {
    PstDevice dev(fresh);
    dev.RunUntilReady();
    writes = dev.mem.writes;
  }
  for (long c = 1; c <= writes; c++) {
    SCOPED_TRACE(c);
    PstDevice dev(fresh);
    dev.mem.cutAfter = c;
    dev.RunUntilReady();
    PST_ERROR error;
    Block loaded = Restart(dev.mem.image, &error);
    EXPECT_EQ(loaded, kRamAtStart);
    PstDevice again(dev.mem.image);
    again.RunUntilReady();
    PstDevice third(again.mem.image);
    third.ram = {};
    third.RunUntilReady();
    EXPECT_EQ(third.ctx.Pst.Error, PSERR_NONE) << "valid after the repair";
    EXPECT_EQ(third.ram, kRamAtStart);
  }
}

// ---------------------------------------------------------------------------
// Configuration store
// ---------------------------------------------------------------------------

using storetest::conf::Change;
using storetest::conf::Changes;

struct ConfDevice {
  ConfDevice(const std::vector<uint8_t> &_image, nvptr_t _maxWrite) : mem(2048, 64, _maxWrite) {
    mem.image = _image;
    FixtureResetValues();
    EXPECT_TRUE(ParamStoreInitialize(&ctx, &mem.desc, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, nullptr, 0, nullptr,
                                     nullptr, 0));
  }
  void Run() {
    for (int i = 0; i < 1000 && !mem.cut; i++) {
      ParamStoreTick(&ctx);
      storetest::AdvanceMs(10);
      if (storetest::conf::Idle(ctx)) {
        return;
      }
    }
  }
  void SaveAll() {
    for (Change c : Changes()) {
      EXPECT_EQ(dtaSaveParam(&ctx.Parent, c.code, &c.value, nullptr, nullptr), PERR_WAITFORSAVE);
    }
    Run();
  }
  FaultMem mem;
  PARAMSTORE_CTX ctx;
};

class ConfPowerCut : public ::testing::TestWithParam<nvptr_t> {
 protected:
  void SetUp() override { storetest::SetClock(0); }
};

TEST_P(ConfPowerCut, SaveCutAtEveryWriteKeepsTheHeaderAndTheOtherValues) {
  const nvptr_t maxWrite = GetParam();
  std::vector<uint8_t> old;
  {
    ConfDevice first(std::vector<uint8_t>(2048, 0xFF), maxWrite);
    first.Run();
    old = first.mem.image;
  }
  const std::vector<Change> changes = Changes();
  for (size_t cutAt = 1; cutAt <= changes.size(); cutAt++) {
    for (nvptr_t torn = 0; torn < changes[cutAt - 1].size; torn++) {
      SCOPED_TRACE(testing::Message() << "cut after save " << cutAt << ", torn to " << torn);
      ConfDevice dev(old, maxWrite);
      dev.Run();
      dev.mem.writes = 0;
      dev.mem.cutAfter = (long)cutAt;
      dev.mem.tornBytes = torn;
      dev.SaveAll();
      ASSERT_TRUE(dev.mem.cut);

      ConfDevice next(dev.mem.image, maxWrite);
      next.Run();
      EXPECT_FALSE(next.ctx.Load.Stats.DefaultsStored);
      EXPECT_EQ(next.ctx.Conf.Error, PERR_NONE);
      EXPECT_TRUE(std::equal(old.begin(), old.begin() + CONF_HEADER_SIZE, next.mem.image.begin()));
      std::vector<uint8_t> expectRam(sizeof(tParam));
      std::memcpy(expectRam.data(), &cdftParam, sizeof(tParam));
      for (size_t i = 0; i < changes.size(); i++) {
        const Change &c = changes[i];
        const uint8_t *ram = reinterpret_cast<const uint8_t *>(&gParam) + c.offset;
        bool whole = i + 1 < cutAt || (i + 1 == cutAt && torn == 0);
        if (i + 1 == cutAt && torn != 0) {
          PARAMETER_ITEM item;
          ASSERT_TRUE(dtaGetParametersEX(&next.ctx.Parent, &item, c.code));
          datavalue_t v{};
          std::memcpy(&v, ram, c.size);
          EXPECT_TRUE(dtaCheckRange(&next.ctx.Parent, &item, &v)) << "torn value inside its limits";
          std::memcpy(&expectRam[c.offset], ram, c.size);
        } else if (whole) {
          std::memcpy(&expectRam[c.offset], &c.value, c.size);
        }
      }
      EXPECT_EQ(0, std::memcmp(expectRam.data(), &gParam, sizeof(tParam))) << "no other parameter changed";
    }
  }
}

// The defaults and the header of a fresh memory, cut after every write: the
// next start stores them again and everything reads as the defaults.
TEST_P(ConfPowerCut, DefaultsCutAtEveryWriteAreStoredAgain) {
  const nvptr_t maxWrite = GetParam();
  long writes;
  {
    ConfDevice first(std::vector<uint8_t>(2048, 0xFF), maxWrite);
    first.Run();
    writes = first.mem.writes;
  }
  for (long c = 1; c <= writes; c++) {
    SCOPED_TRACE(c);
    ConfDevice dev(std::vector<uint8_t>(2048, 0xFF), maxWrite);
    dev.mem.cutAfter = c;
    dev.mem.tornBytes = 1;
    dev.Run();
    ConfDevice next(dev.mem.image, maxWrite);
    next.Run();
    EXPECT_EQ(next.ctx.Conf.Error, PERR_NONE);
    EXPECT_EQ(0, std::memcmp(&gParam, &cdftParam, offsetof(tParam, Local)));
    ConfDevice third(next.mem.image, maxWrite);
    third.Run();
    EXPECT_FALSE(third.ctx.Load.Stats.DefaultsStored);
  }
}

INSTANTIATE_TEST_SUITE_P(MaxWrite, ConfPowerCut, ::testing::Values(4u, 64u));

// ---------------------------------------------------------------------------
// Glitched reads
// ---------------------------------------------------------------------------

struct Glitch {
  const char *target;
  nvptr_t from, to;  // the glitched addresses
  int reads;         // glitched reads; -1: every read
  bool varies;       // each glitched read brings back other bytes
};

std::string GlitchName(const Glitch &_g) {
  return std::string(_g.target) + (_g.reads < 0 ? " always" : " x" + std::to_string(_g.reads)) +
         (_g.varies ? ", varying" : ", the same");
}

void Apply(FaultMem &_mem, const Glitch &_g) {
  _mem.glitchFrom = _g.from;
  _mem.glitchTo = _g.to;
  _mem.glitchReads = _g.reads;
  _mem.glitchVaries = _g.varies;
}

bool Writes(const FaultMem &_mem) {
  return std::any_of(_mem.log.begin(), _mem.log.end(), [](const storetest::Transfer &_t) { return _t.kind == 'w'; });
}

// Reads in a row that bring back other bytes before a store believes them.
constexpr int kReads = (int)PARAMSTORE_READS;

bool Lasts(const Glitch &_g) { return _g.reads < 0 || _g.reads >= kReads; }

constexpr nvptr_t ConfAddr(size_t _offset) { return (nvptr_t)(CONF_HEADER_SIZE + _offset); }

// A configuration memory as a store left it, with saved values other than the
// defaults, each of which reads back beyond its limits when its bytes invert.
std::vector<uint8_t> ConfImage() {
  std::vector<uint8_t> image;
  {
    ConfDevice fresh(std::vector<uint8_t>(2048, 0xFF), 64);
    fresh.Run();
    image = fresh.mem.image;
  }
  image[ConfAddr(offsetof(tParam, Scalar))] = 20;  // inverted: 235 > 200
  image[ConfAddr(offsetof(tParam, Matrix))] = 50;  // inverted: 205 > 100
  const float gain = 0.25f;                        // inverted: about -16 < -1
  std::memcpy(&image[ConfAddr(offsetof(tParam, Gain))], &gain, sizeof gain);
  return image;
}

TEST(ConfGlitch, ShortGlitchChangesNothingStoredAStableOneIsTreatedAsTheDataAVaryingOneAsAnError) {
  storetest::SetClock(0);
  const std::vector<uint8_t> start = ConfImage();
  tParam stored;
  std::memcpy(&stored, &start[CONF_HEADER_SIZE], sizeof stored);
  const nvptr_t scalar = ConfAddr(offsetof(tParam, Scalar)), matrix = ConfAddr(offsetof(tParam, Matrix)),
                gain = ConfAddr(offsetof(tParam, Gain));
  std::vector<Glitch> cases;
  for (bool varies : {false, true}) {
    for (int reads : {1, kReads - 1, kReads, -1}) {
      cases.push_back({"header", 0, CONF_HEADER_SIZE, reads, varies});
      cases.push_back({"u8 value", scalar, scalar + 1, reads, varies});
      cases.push_back({"u8 array element", matrix, matrix + 1, reads, varies});
      cases.push_back({"float value", gain, gain + 4, reads, varies});
    }
  }
  for (const Glitch &g : cases) {
    SCOPED_TRACE(GlitchName(g));
    ConfDevice dev(start, 64);
    Apply(dev.mem, g);
    dev.Run();
    ASSERT_TRUE(stmFinished(&dev.ctx.Conf.Stm));
    const PARAMSTORE_LOAD_STATS &stats = dev.ctx.Load.Stats;
    if (!Lasts(g)) {
      EXPECT_EQ(dev.ctx.Conf.Error, PERR_NONE);
      EXPECT_EQ(dev.mem.image, start) << "nothing stored changes";
      EXPECT_FALSE(stats.DefaultsStored);
      EXPECT_EQ(stats.ParamUnderRange + stats.ParamOverRange, 0);
      EXPECT_EQ(0, std::memcmp(&gParam, &stored, offsetof(tParam, Local))) << "RAM holds what is stored";
      EXPECT_EQ(dev.mem.Count('r', g.from), g.reads + 1) << "read again until it read back right";
      continue;
    }
    if (g.varies) {
      EXPECT_EQ(dev.mem.Count('r', g.from), kReads);
      // Three different wrong reads: a failing memory, not wrong data.
      EXPECT_EQ(dev.ctx.Conf.Error, PERR_MEM);
      EXPECT_FALSE(Writes(dev.mem)) << "nothing written";
      EXPECT_EQ(dev.mem.image, start);
      EXPECT_FALSE(stats.DefaultsStored);
      EXPECT_EQ(0, std::memcmp(&gParam, &cdftParam, offsetof(tParam, Local))) << "RAM runs on the defaults";
      // A save of this run is refused, not written.
      datavalue_t v{};
      v.u8 = 111;
      EXPECT_EQ(dtaSaveParam(&dev.ctx.Parent, FIXTURE_PARAM_SCALAR, &v, nullptr, nullptr), PERR_WAITFORSAVE);
      dev.Run();
      EXPECT_EQ(dev.ctx.Conf.Error, PERR_MEM);
      EXPECT_FALSE(Writes(dev.mem));
      continue;
    }
    if (g.reads < 0) {
      // A memory that never gives back what it was given: the replacement
      // does not read back, and a save of this run is refused. A fitted
      // value is written again, to undo a write that may have landed in
      // part, and does not read back either: the header is spoilt, so that
      // the next start stores the defaults. A header has nothing to undo.
      const bool value = g.from != 0;
      EXPECT_EQ(dev.mem.Count('r', g.from), kReads + (value ? 2 : 1));
      EXPECT_EQ(dev.ctx.Conf.Error, PERR_MEM);
      EXPECT_EQ(storetest::conf::HeaderIntact(dev.mem.image), !value);
      const long writes = dev.mem.writeCalls;
      datavalue_t v{};
      v.u8 = 111;
      EXPECT_EQ(dtaSaveParam(&dev.ctx.Parent, FIXTURE_PARAM_SCALAR, &v, nullptr, nullptr), PERR_WAITFORSAVE);
      dev.Run();
      EXPECT_EQ(dev.mem.writeCalls, writes);
      continue;
    }
    // What replaced the wrong data is read back once more.
    EXPECT_EQ(dev.mem.Count('r', g.from), kReads + 1);
    EXPECT_EQ(dev.ctx.Conf.Error, PERR_NONE);
    if (g.from == 0) {
      EXPECT_TRUE(stats.DefaultsStored);
      EXPECT_EQ(0, std::memcmp(&gParam, &cdftParam, offsetof(tParam, Local)));
      EXPECT_EQ(0, std::memcmp(&dev.mem.image[CONF_HEADER_SIZE], &cdftParam, offsetof(tParam, Local)));
      continue;
    }
    // The value read back beyond a limit, the same way every time: that
    // limit replaces it, in RAM and in memory, and nothing else changes.
    EXPECT_FALSE(stats.DefaultsStored);
    std::vector<uint8_t> expect = start;
    tParam expectRam = stored;
    if (g.from == scalar) {
      expectRam.Scalar = cmaxParam.Scalar;
      EXPECT_EQ(stats.ParamOverRange, 1);
    } else if (g.from == matrix) {
      expectRam.Matrix[0][0] = cmaxParam.Matrix[0][0];
      EXPECT_EQ(stats.ParamOverRange, 1);
    } else {
      expectRam.Gain = cminParam.Gain;
      EXPECT_EQ(stats.ParamUnderRange, 1);
    }
    std::memcpy(&expect[CONF_HEADER_SIZE], &expectRam, offsetof(tParam, Local));
    EXPECT_EQ(dev.mem.image, expect);
    EXPECT_EQ(0, std::memcmp(&gParam, &expectRam, offsetof(tParam, Local)));
  }
}

TEST(PstGlitch, ShortGlitchChangesNothingStoredAStableOneIsTreatedAsTheDataAVaryingOneAsAnError) {
  // Bank 1 holds the newest data and the selector names it.
  const std::vector<uint8_t> start = PstImage(kOld, kNew, 1);
  struct Outcome {
    Block loaded;
    PST_ERROR error;
  };
  std::vector<std::pair<Glitch, Outcome>> cases;
  auto targets = [](int _reads, bool _varies) {
    return std::vector<Glitch>{{"header", PST_HEADER_ADDR, PST_HEADER_ADDR + PST_HEADER_SIZE, _reads, _varies},
                               {"selector", kSelector, kSelector + 1, _reads, _varies},
                               {"named bank", kBank1, kBank1 + S + 2, _reads, _varies},
                               {"everything", 0, 2048, _reads, _varies}};
  };
  for (bool varies : {false, true}) {
    for (int reads : {1, kReads - 1}) {
      for (const Glitch &g : targets(reads, varies)) {
        cases.push_back({g, {kNew, PSERR_NONE}});
      }
    }
  }
  // Wrong the same way every time: a selector that never reads as 0 or 1
  // names bank 0; a bank that never reads right gives way to the other; a
  // header that never reads right is replaced, and replacing it fails when
  // its read-back never reads right.
  cases.push_back({{"selector", kSelector, kSelector + 1, -1, false}, {kOld, PSERR_NONE}});
  cases.push_back({{"named bank", kBank1, kBank1 + S + 2, -1, false}, {kOld, PSERR_NONE}});
  cases.push_back(
      {{"header", PST_HEADER_ADDR, PST_HEADER_ADDR + PST_HEADER_SIZE, -1, false}, {kRamAtStart, PSERR_INVALIDATE}});
  // Wrong another way every time: a failing memory, reported; RAM keeps what
  // the application put there and nothing is written.
  for (const Glitch &g : targets(-1, true)) {
    cases.push_back({g, {kRamAtStart, PSERR_READ}});
  }
  for (const auto &[g, outcome] : cases) {
    SCOPED_TRACE(GlitchName(g));
    storetest::SetClock(0);
    PstDevice dev(start);
    Apply(dev.mem, g);
    dev.RunUntilReady();
    ASSERT_TRUE(pstReady(&dev.ctx));
    EXPECT_EQ(dev.ram, outcome.loaded) << Name(dev.ram);
    EXPECT_EQ(dev.ctx.Pst.Error, outcome.error);
    if (outcome.error == PSERR_READ) {
      ASSERT_TRUE(pstWriteNow(&dev.ctx));
      dev.RunUntilReady();
      EXPECT_EQ(dev.ctx.Pst.Error, PSERR_READ) << "the save of this run is skipped";
      EXPECT_FALSE(Writes(dev.mem)) << "nothing written";
      EXPECT_EQ(dev.mem.image, start);
    }
    if (outcome.error != PSERR_NONE) {
      continue;
    }
    if (!Lasts(g)) {
      EXPECT_EQ(dev.mem.image, start) << "nothing stored changes";
    }
    // The next save goes over the bank that was not loaded.
    dev.mem.glitchReads = 0;
    dev.ram = kNewer;
    ASSERT_TRUE(pstWriteNow(&dev.ctx));
    dev.RunUntilReady();
    EXPECT_EQ(dev.ctx.Pst.Error, PSERR_NONE);
    const nvptr_t kept = outcome.loaded == kNew ? kBank1 : kBank0;
    EXPECT_TRUE(std::equal(start.begin() + kept, start.begin() + kept + S + 2, dev.mem.image.begin() + kept))
        << "the loaded bank survives the next save";
  }
}

}  // namespace
