// Every fault the test memory makes, at every position of a bounded
// scenario: a store starts, saves, starts again and saves once more, while
// one read or write (or a run of three, or two close together) fails, brings
// back other bytes (two close together: the same or other bytes), lands and
// still reports failure, reports success and does not land or lands only
// part of its bytes (torn silently, at its half or before its last byte),
// or (configuration store, on a memory with pages) asks for its page to be
// rewritten; or the power goes off after a write, or in the middle of one. A
// read that asks for a page rewrite is also followed by one fault or cut at
// each transfer of the rewrite, and a write that fails or does not read back
// (alone, or in a page rewrite) by one at each of the transfers after it,
// where the store repairs it. After every step, and after the cut, a clean
// start on a copy of the memory must load what the saves reported done,
// element by element. A save that failed leaves its element's previous
// value (configuration store; the persistent store: the previous block or
// the new one); a write cut by the power leaves its element's old or new
// bytes, never some of each (only the element a write torn by the cut runs
// through may hold anything). A configuration store that cannot put an
// element's previous bytes back spoils the header, so that the next start
// gives every element its default: that is allowed only after a write that
// failed, and the store then refuses its saves. A save after a start that
// did not end well must be refused and write nothing, and no start may load
// an older block than the one saved last or put the defaults over data that
// was there. The configuration store runs on memories whose transfers take
// an odd number of bytes too, so that the pieces of a long write fall across
// elements.
//
// Three glitched reads that bring back the same bytes look like the data
// itself, and the stores take them for it (the defaults over a header, the
// other bank, a value fitted to a limit); so does one glitched read that
// makes up a value inside its limits, which a page rewrite, or the repair
// of a failed save of its element, then stores: with these faults only the
// rule for saves is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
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
// Faults
// ---------------------------------------------------------------------------

// The faults of one run of a scenario.
struct FaultSet {
  std::vector<FaultMem::FaultRun> runs;
  uint8_t mask;
  bool varies;         // each glitched read brings back other bytes
  bool looksLikeData;  // glitched reads of one item may agree
  bool repairs = false;  // its last write fault is followed by one at each transfer of the repair
};

// The faults a write can have: it fails, or it lands and still fails; and
// for a store that reads back each of its writes, it reports success and
// does not land, or lands only part of its bytes.
std::vector<FaultMem::Fault> WriteFaults(bool _readsBack) {
  std::vector<FaultMem::Fault> kinds = {FaultMem::kFailWrite, FaultMem::kLandThenFail};
  if (_readsBack) {
    kinds.insert(kinds.end(), {FaultMem::kLostWrite, FaultMem::kTornHalf, FaultMem::kTornButLast});
  }
  return kinds;
}

// The power goes off after a write has landed, or while it lands.
const std::vector<FaultMem::Fault> kCuts = {FaultMem::kCutPower, FaultMem::kCutTorn};

// The faults a read can have: it fails, or it brings back other bytes; and
// for a store that answers it, it asks for its page to be rewritten.
std::vector<FaultMem::Fault> ReadFaults(bool _pageReads) {
  std::vector<FaultMem::Fault> kinds = {FaultMem::kFailRead, FaultMem::kGlitchRead};
  if (_pageReads) {
    kinds.push_back(FaultMem::kFixPageRead);
  }
  return kinds;
}

// At each transfer of the scenario: one failure or three in a row, each
// other fault of a write (once or three times), one glitch with either of
// two masks, three glitches that disagree and three that agree, and a page
// rewrite asked for once or three times.
std::vector<FaultSet> OneTransferFaults(char _kind, long _call, bool _readsBack, bool _pageReads) {
  using F = FaultMem;
  if (_kind == 'w') {
    std::vector<FaultSet> sets;
    for (F::Fault kind : WriteFaults(_readsBack)) {
      sets.push_back({{{kind, _call, 1}}, 0, false, false, true});
      sets.push_back({{{kind, _call, 3}}, 0, false, false});
    }
    for (F::Fault kind : kCuts) {
      sets.push_back({{{kind, _call, 1}}, 0, false, false});
    }
    return sets;
  }
  std::vector<FaultSet> sets = {
      {{{F::kFailRead, _call, 1}}, 0, false, false},      {{{F::kFailRead, _call, 3}}, 0, false, false},
      {{{F::kGlitchRead, _call, 1}}, 0xFF, false, false}, {{{F::kGlitchRead, _call, 1}}, 0x01, false, false},
      {{{F::kGlitchRead, _call, 3}}, 0xFF, true, false},  {{{F::kGlitchRead, _call, 3}}, 0x01, false, true}};
  if (_pageReads) {
    sets.push_back({{{F::kFixPageRead, _call, 1}}, 0, false, false});
    sets.push_back({{{F::kFixPageRead, _call, 3}}, 0, false, false});
  }
  return sets;
}

// Two single faults (a failure, a glitch or a write that lands and fails) at
// transfers at most this far apart, the second one possibly a cut: a failure
// among glitches, two glitches that disagree, a failed retry, a cut during
// a retry.
constexpr size_t kPairReach = 6;

std::vector<FaultSet> FaultSetsOf(const FaultMem &_clean, bool _readsBack, bool _pageReads) {
  struct Atom {
    char kind;
    long call;
  };
  std::vector<Atom> atoms;
  long reads = 0, writes = 0;
  for (const storetest::Transfer &t : _clean.log) {
    atoms.push_back({t.kind, t.kind == 'r' ? reads++ : writes++});
  }
  std::vector<FaultSet> sets;
  for (const Atom &a : atoms) {
    for (const FaultSet &f : OneTransferFaults(a.kind, a.call, _readsBack, _pageReads)) {
      sets.push_back(f);
    }
  }
  auto singles = [&](const Atom &_a, bool _cuts) {
    if (_a.kind == 'r') {
      return ReadFaults(_pageReads);
    }
    std::vector<FaultMem::Fault> kinds = WriteFaults(_readsBack);
    if (_cuts) {
      kinds.insert(kinds.end(), kCuts.begin(), kCuts.end());
    }
    return kinds;
  };
  for (size_t i = 0; i < atoms.size(); i++) {
    for (size_t j = i + 1; j < atoms.size() && j <= i + kPairReach; j++) {
      for (FaultMem::Fault a : singles(atoms[i], false)) {
        for (FaultMem::Fault b : singles(atoms[j], true)) {
          // A glitch that makes up a value inside its limits is loaded as the
          // data, and a page rewrite, or the repair of a write that failed
          // after it, puts RAM into the memory.
          const bool madeUpValueRewritten =
              (a == FaultMem::kGlitchRead && (b == FaultMem::kFixPageRead || atoms[j].kind == 'w')) ||
              (a == FaultMem::kFixPageRead && b == FaultMem::kGlitchRead);
          sets.push_back({{{a, atoms[i].call, 1}, {b, atoms[j].call, 1}}, 0xFF, true, madeUpValueRewritten});
        }
      }
      // Two glitches that bring back the same bytes, with right reads beside
      // them: a selector of 1 that reads 0 twice must not load the older bank.
      if (atoms[i].kind == 'r' && atoms[j].kind == 'r') {
        const std::vector<FaultMem::FaultRun> both = {{FaultMem::kGlitchRead, atoms[i].call, 1},
                                                      {FaultMem::kGlitchRead, atoms[j].call, 1}};
        sets.push_back({both, 0x01, false, false});
      }
    }
  }
  return sets;
}

// After a run with one read of a load that asked for a page rewrite, the
// rewrite's transfers, which the run without a fault did not make: one fault
// or cut at each piece and at each read-back, beside that read. (A read-back
// that asks for one is a failed read-back, which rewrites no page.)
std::vector<FaultSet> RewriteFaultSets(const FaultSet &_f, const FaultMem &_mem) {
  if (_f.runs.size() != 1 || _f.runs[0].kind != FaultMem::kFixPageRead || _f.runs[0].count != 1 ||
      _mem.pageErrors.size() != 1 || _mem.desc.PageSize == 0) {
    return {};
  }
  const nvptr_t page = _mem.desc.PageSize;
  const storetest::Transfer &bad = _mem.pageErrors[0];
  const nvptr_t from = bad.addr / page * page, to = (bad.addr + bad.size + page - 1) / page * page;
  auto inPages = [&](const storetest::Transfer &_t) { return _t.addr >= from && _t.addr + _t.size <= to; };
  std::vector<FaultMem::Fault> writeKinds = WriteFaults(true);
  writeKinds.insert(writeKinds.end(), kCuts.begin(), kCuts.end());
  const std::vector<FaultMem::Fault> readKinds = {FaultMem::kFailRead, FaultMem::kGlitchRead};
  std::vector<FaultSet> sets;
  long reads = 0, writes = 0;
  bool afterBadRead = false, inRewrite = false;
  const storetest::Transfer *previous = nullptr;
  for (const storetest::Transfer &t : _mem.log) {
    const long call = t.kind == 'r' ? reads++ : writes++;
    if (!afterBadRead) {
      afterBadRead = t.kind == 'r' && call == _f.runs[0].from;
      if (afterBadRead && previous != nullptr && previous->kind == 'w' && previous->addr <= t.addr &&
          t.addr + t.size <= previous->addr + previous->size) {
        return {};
      }
      previous = &t;
      continue;
    }
    inRewrite = inRewrite || (t.kind == 'w' && inPages(t));
    if (!inRewrite) {
      continue;
    }
    if (!inPages(t)) {
      break;
    }
    for (FaultMem::Fault kind : t.kind == 'w' ? writeKinds : readKinds) {
      sets.push_back({{_f.runs[0], {kind, call, 1}}, 0xFF, false, false, true});
    }
  }
  return sets;
}

// After a run whose last fault is one write that fails or does not read back
// (alone, or in a page rewrite), the store's repair of that write, which the
// run without a fault did not make: one fault or cut at each of the
// transfers that follow the write.
constexpr size_t kRepairReach = 3;

std::vector<FaultSet> RepairFaultSets(const FaultSet &_f, const FaultMem &_mem, bool _readsBack) {
  std::vector<FaultMem::Fault> writeKinds = WriteFaults(_readsBack);
  const FaultMem::FaultRun &last = _f.runs.back();
  if (!_f.repairs || std::find(writeKinds.begin(), writeKinds.end(), last.kind) == writeKinds.end()) {
    return {};
  }
  writeKinds.insert(writeKinds.end(), kCuts.begin(), kCuts.end());
  const std::vector<FaultMem::Fault> readKinds = {FaultMem::kFailRead, FaultMem::kGlitchRead};
  std::vector<FaultSet> sets;
  long reads = 0, writes = 0;
  size_t after = 0;
  bool afterFault = false;
  for (const storetest::Transfer &t : _mem.log) {
    const long call = t.kind == 'r' ? reads++ : writes++;
    if (!afterFault) {
      afterFault = t.kind == 'w' && call == last.from;
      continue;
    }
    if (after++ == kRepairReach) {
      break;
    }
    for (FaultMem::Fault kind : t.kind == 'w' ? writeKinds : readKinds) {
      FaultSet more = _f;
      more.runs.push_back({kind, call, 1});
      more.repairs = false;
      sets.push_back(more);
    }
  }
  return sets;
}

std::string Describe(const FaultSet &_f) {
  static const char *const kNames[] = {"none",
                                       "failed read",
                                       "glitched read",
                                       "failed write",
                                       "landed failed write",
                                       "lost write",
                                       "page rewrite read",
                                       "power cut",
                                       "torn power cut",
                                       "write torn at its half",
                                       "write torn before its last byte"};
  std::string text;
  for (const FaultMem::FaultRun &r : _f.runs) {
    text += std::string(text.empty() ? "" : " and ") + kNames[r.kind] + " x" + std::to_string(r.count) +
            " from call " + std::to_string(r.from);
  }
  return text + ", mask " + std::to_string(_f.mask) + (_f.varies ? " varying" : "");
}

// Runs the scenario once without a fault to learn its transfers, then once
// with each set of faults (and the faults of each page rewrite and each
// repair a run makes); stops at the first run that fails.
template <class Scenario, class Image>
void Sweep(const Image &_image) {
  std::vector<FaultSet> sets;
  {
    Scenario clean(_image);
    clean.Run();
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the scenario without a fault";
    sets = FaultSetsOf(clean.mem, Scenario::kReadsBack, Scenario::kPageReads);
  }
  for (size_t i = 0; i < sets.size(); i++) {
    const FaultSet f = sets[i];
    SCOPED_TRACE(Describe(f));
    Scenario s(_image);
    s.mem.faults = f.runs;
    s.mem.glitchMask = f.mask;
    s.mem.glitchVaries = f.varies;
    s.strict = !f.looksLikeData;
    s.Run();
    if (::testing::Test::HasFailure()) {
      return;
    }
    for (const FaultSet &more : RewriteFaultSets(f, s.mem)) {
      sets.push_back(more);
    }
    for (const FaultSet &more : RepairFaultSets(f, s.mem, Scenario::kReadsBack)) {
      sets.push_back(more);
    }
  }
}

// ---------------------------------------------------------------------------
// Persistent store
// ---------------------------------------------------------------------------

using namespace storetest::pst;
constexpr nvptr_t kMaxRead = 48, kMaxWrite = 32;  // a bank takes several transfers
constexpr ticks_t kPeriod = 200;

const Block kOld = Pattern(1), kNew = Pattern(2), kSaved1 = Pattern(3), kSaved2 = Pattern(4),
            kSaved3 = Pattern(5), kRam1 = Pattern(6), kRam2 = Pattern(7), kRamClean = Pattern(8);

struct PstLoad {
  PST_ERROR error;
  Block ram;
};

// A start on a healthy copy of _image.
PstLoad PstCleanStart(const std::vector<uint8_t> &_image) {
  FaultMem mem(2048, kMaxRead, kMaxWrite);
  mem.image = _image;
  PARAMSTORE_CTX ctx;
  Block ram = kRamClean, buf{};
  EXPECT_TRUE(ParamStoreInitialize(&ctx, nullptr, 0, 0, &mem.desc, kPeriod, buf.data(), ram.data(), S));
  RunUntilReady(ctx, mem);
  EXPECT_TRUE(pstReady(&ctx));
  return {ctx.Pst.Error, ram};
}

// What a clean start must load: the block of the last save reported done,
// none before anything was stored, or a block that a save reported failed
// may have left valid instead.
struct PstExpect {
  std::optional<Block> truth;
  std::vector<Block> maybe;
  bool Allows(const Block &_b) const {
    return (truth && _b == *truth) || std::find(maybe.begin(), maybe.end(), _b) != maybe.end();
  }
};

class PstScenario {
 public:
  explicit PstScenario(const std::vector<uint8_t> &_image) : mem(2048, kMaxRead, kMaxWrite) {
    mem.image = _image;
    PstLoad first = PstCleanStart(_image);
    if (first.error == PSERR_NONE) {
      expect_.truth = first.ram;
    }
  }
  // Each write is read back before it counts.
  static constexpr bool kReadsBack = true;
  // A read that asks for a page rewrite is a failed read here.
  static constexpr bool kPageReads = false;
  // A cut ends the scenario: the clean start after it is the restart.
  void Run() {
    Start("start", kRam1);
    if (!mem.cut) {
      Save("save at once", kSaved1, false);
    }
    if (!mem.cut) {
      Save("periodic save", kSaved2, true);
    }
    if (!mem.cut) {
      Start("restart", kRam2);
    }
    if (!mem.cut) {
      Save("save at once after the restart", kSaved3, false);
    }
  }
  FaultMem mem;
  bool strict = true;

 private:
  void Start(const char *_step, const Block &_ram) {
    SCOPED_TRACE(_step);
    const size_t logFrom = mem.log.size();
    ram_ = _ram;
    ASSERT_TRUE(ParamStoreInitialize(&ctx_, nullptr, 0, 0, &mem.desc, kPeriod, buf_.data(), ram_.data(), S));
    RunUntilReady(ctx_, mem);
    if (mem.cut) {
      // Only a defaults run writes: it left the blocks it had, or its own.
      if (expect_.truth) {
        expect_.maybe.push_back(*expect_.truth);
        expect_.truth.reset();
      }
      expect_.maybe.push_back(_ram);
      CheckCleanStart();
      return;
    }
    ASSERT_TRUE(pstReady(&ctx_));
    EXPECT_FALSE(mem.desc.Lock);
    const PST_ERROR error = ctx_.Pst.Error;
    refusal_ = PSERR_NONE;
    switch (error) {
      case PSERR_NONE:
        if (strict) {
          EXPECT_TRUE(expect_.Allows(ram_)) << "loaded another block than the one saved last";
          expect_.maybe.clear();
        } else if (expect_.truth) {
          expect_.maybe.push_back(*expect_.truth);
        }
        expect_.truth = ram_;
        break;
      case PSERR_SET_DEFAULT:
        EXPECT_TRUE(!strict || !expect_.truth) << "the defaults over data that was there";
        EXPECT_EQ(ram_, _ram);
        expect_ = {_ram, {}};
        break;
      case PSERR_READ:
        EXPECT_EQ(ram_, _ram);
        EXPECT_EQ(mem.WritesSince(logFrom), 0) << "wrote over data it could not read";
        refusal_ = error;
        break;
      case PSERR_INVALIDATE:
      case PSERR_SETDEFAULT_BANK0:
      case PSERR_SETDEFAULT_BANK1:
      case PSERR_SETDEFAULT_HEADER:
        EXPECT_TRUE(!strict || !expect_.truth) << "began the defaults over data that was there";
        EXPECT_EQ(ram_, _ram);
        // Whatever the run left (a header that landed, or nothing) decides.
        if (expect_.truth) {
          expect_.maybe.push_back(*expect_.truth);
          expect_.truth.reset();
        }
        expect_.maybe.push_back(_ram);
        refusal_ = error;
        break;
      default:
        ADD_FAILURE() << "check ended with " << error;
    }
    CheckCleanStart();
  }

  void Save(const char *_step, const Block &_data, bool _periodic) {
    SCOPED_TRACE(_step);
    const size_t logFrom = mem.log.size();
    const PST_ERROR error = _periodic ? PeriodicSave(_data) : SaveNow(_data);
    if (mem.cut) {
      expect_.maybe.push_back(_data);
    } else if (refusal_ != PSERR_NONE) {
      EXPECT_EQ(error, refusal_) << "a save after a check that did not end well";
      EXPECT_EQ(mem.WritesSince(logFrom), 0);
    } else if (error == PSERR_NONE) {
      expect_ = {_data, {}};
    } else {
      EXPECT_TRUE(error == PSERR_WRITE_DATA || error == PSERR_WRITE_SELECTOR) << error;
      expect_.maybe.push_back(_data);
    }
    CheckCleanStart();
  }

  // Both saves end early when the power goes off.
  PST_ERROR SaveNow(const Block &_data) {
    ram_ = _data;
    EXPECT_TRUE(pstWriteNow(&ctx_));
    RunUntilReady(ctx_, mem);
    EXPECT_TRUE(mem.cut || pstReady(&ctx_));
    return ctx_.Pst.Error;
  }

  // One save of periodic saving, then a stop.
  PST_ERROR PeriodicSave(const Block &_data) {
    ram_ = _data;
    EXPECT_TRUE(pstStart(&ctx_));
    ParamStoreTick(&ctx_);
    const lticks_t due = ctx_.Pst.Timer;
    for (int i = 0;
         i < 5000 && !mem.cut && !(ctx_.Pst.Timer != due && ctx_.Pst.Stm.State == PSST_WRITE_TIMEOUT_WAIT);
         i++) {
      storetest::AdvanceMs(10);
      ParamStoreTick(&ctx_);
    }
    const PST_ERROR error = ctx_.Pst.Error;
    if (mem.cut) {
      return error;
    }
    EXPECT_TRUE(pstStop(&ctx_));
    RunUntilReady(ctx_, mem);
    EXPECT_TRUE(pstReady(&ctx_));
    return error;
  }

  void CheckCleanStart() {
    PstLoad load = PstCleanStart(mem.image);
    if (expect_.truth) {
      EXPECT_EQ(load.error, PSERR_NONE) << "a clean start did not load what was saved";
      EXPECT_TRUE(expect_.Allows(load.ram)) << "a clean start loaded another block than the one saved last";
    } else {
      EXPECT_TRUE((load.error == PSERR_SET_DEFAULT && load.ram == kRamClean) ||
                  (load.error == PSERR_NONE && expect_.Allows(load.ram)))
          << "a clean start on nothing saved: error " << load.error;
    }
  }

  PARAMSTORE_CTX ctx_;
  Block ram_{}, buf_{};
  PstExpect expect_;
  PST_ERROR refusal_ = PSERR_NONE;
};

class PstSweep : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { storetest::SetClock(0); }
};

std::vector<uint8_t> PstStartImage(const std::string &_name) {
  if (_name == "blank") {
    return std::vector<uint8_t>(2048, 0xFF);
  }
  if (_name == "newest_in_named_bank") {
    return PstImage(kOld, kNew, 1);
  }
  std::vector<uint8_t> image = PstImage(kNew, kOld, 1);  // the named bank is damaged
  image[kBank1 + 10] ^= 0x20;
  return image;
}

TEST_P(PstSweep, EverySaveReportedDoneIsWhatTheNextStartLoads) {
  Sweep<PstScenario>(PstStartImage(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Memory, PstSweep,
                         ::testing::Values("blank", "newest_in_named_bank", "named_bank_damaged"));

// ---------------------------------------------------------------------------
// Configuration store
// ---------------------------------------------------------------------------

constexpr size_t kRangeEnd = offsetof(tParam, Local);  // Scalar ... Gain

using Area = std::vector<uint8_t>;

Area RangeOf(const tParam &_values) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&_values);
  return Area(p, p + kRangeEnd);
}

using storetest::conf::Change;
using storetest::conf::Changes;

// What a memory holds, and how it takes transfers and pages.
struct ConfMemory {
  nvptr_t maxTransfer;
  nvptr_t page;
};

struct ConfImage {
  std::vector<uint8_t> bytes;
  ConfMemory kind;
};

void RunConf(PARAMSTORE_CTX &_ctx) {
  for (int i = 0; i < 2000; i++) {
    ParamStoreTick(&_ctx);
    storetest::AdvanceMs(10);
    if (storetest::conf::Idle(_ctx)) {
      return;
    }
  }
  ADD_FAILURE() << "the configuration store did not become idle";
}

struct ConfLoad {
  PARAM_ERROR error;
  bool defaults;
  Area area;
};

// A start on a healthy copy of _image; the values in RAM are kept.
ConfLoad ConfCleanStart(const ConfImage &_image) {
  const tParam kept = gParam;
  FaultMem mem(2048, _image.kind.maxTransfer, _image.kind.maxTransfer, _image.kind.page);
  mem.image = _image.bytes;
  PARAMSTORE_CTX ctx;
  FixtureResetValues();
  EXPECT_TRUE(ParamStoreInitialize(&ctx, &mem.desc, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, nullptr, 0,
                                   nullptr, nullptr, 0));
  RunConf(ctx);
  ConfLoad load{ctx.Conf.Error, ctx.Load.Stats.DefaultsStored != FALSE, RangeOf(gParam)};
  gParam = kept;
  return load;
}

// The range as a clean start must load it (none before anything was stored:
// then the defaults), and whole element values that failed or cut writes
// may have left instead; an element without bytes given may hold anything.
struct ConfExpect {
  struct Maybe {
    size_t offset, size;
    Area bytes;
  };
  std::optional<Area> truth;
  std::vector<Maybe> maybe;
  bool Allows(const Area &_area) const {
    const Area want = truth ? *truth : RangeOf(cdftParam);
    Area seen = _area;
    for (const Maybe &m : maybe) {
      if (m.bytes.empty() || std::equal(m.bytes.begin(), m.bytes.end(), seen.begin() + m.offset)) {
        std::copy_n(want.begin() + m.offset, m.size, seen.begin() + m.offset);
      }
    }
    return seen == want;
  }
};

void RecordResult(paramcode_t, const datavalue_t *, PARAM_ERROR _result, const void *_userData) {
  *static_cast<PARAM_ERROR *>(const_cast<void *>(_userData)) = _result;
}

class ConfScenario {
 public:
  explicit ConfScenario(const ConfImage &_image)
      : mem(2048, _image.kind.maxTransfer, _image.kind.maxTransfer, _image.kind.page), kind_(_image.kind) {
    mem.image = _image.bytes;
    ConfLoad first = ConfCleanStart(_image);
    if (!first.defaults) {
      expect_.truth = first.area;
    }
  }
  // Each write is read back before it counts.
  static constexpr bool kReadsBack = true;
  // A value whose read asks for a page rewrite keeps its RAM value, and the
  // page is rewritten from RAM.
  static constexpr bool kPageReads = true;
  // A cut ends the scenario: the clean start after it is the restart.
  void Run() {
    Start("start");
    for (const Change &c : Changes()) {
      if (!mem.cut) {
        Save("save", c);
      }
    }
    if (!mem.cut) {
      Start("restart");
    }
    Change scalar = Changes()[0];
    scalar.value.u8 = 112;
    if (!mem.cut) {
      Save("save after the restart", scalar);
    }
  }
  FaultMem mem;
  bool strict = true;

 private:
  void Start(const char *_step) {
    SCOPED_TRACE(_step);
    FixtureResetValues();
    const size_t pageErrorsFrom = mem.pageErrors.size();
    const bool headerBefore = storetest::conf::HeaderIntact(mem.image);
    const size_t silentTearsFrom = mem.silentTears.size();
    ASSERT_TRUE(ParamStoreInitialize(&ctx_, &mem.desc, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, nullptr, 0,
                                     nullptr, nullptr, 0));
    RunConf(ctx_);
    // A value whose read asked for a page rewrite may now hold the value RAM
    // had, the default; every other value keeps what was stored.
    for (size_t i = pageErrorsFrom; i < mem.pageErrors.size(); i++) {
      const storetest::Transfer &t = mem.pageErrors[i];
      if (t.addr >= CONF_HEADER_SIZE && t.addr + t.size <= CONF_HEADER_SIZE + kRangeEnd) {
        const size_t offset = t.addr - CONF_HEADER_SIZE;
        const Area dft = RangeOf(cdftParam);
        expect_.maybe.push_back({offset, t.size, Area(dft.begin() + offset, dft.begin() + offset + t.size)});
      }
    }
    const bool spoilt = headerBefore && !storetest::conf::HeaderIntact(mem.image);
    if (mem.cut) {
      NoteTear(silentTearsFrom);
      NoteSpoilt(spoilt);
      CheckCleanStart();
      return;
    }
    EXPECT_FALSE(mem.desc.Lock);
    const PARAM_ERROR error = ctx_.Conf.Error;
    EXPECT_TRUE(error == PERR_NONE || error == PERR_MEM) << error;
    EXPECT_TRUE(!spoilt || error == PERR_MEM) << "spoilt the header in a load that ended well";
    NoteSpoilt(spoilt);
    refusing_ = error != PERR_NONE;
    if (ctx_.Load.Stats.DefaultsStored) {
      EXPECT_TRUE(!strict || !expect_.truth) << "the defaults over data that was there";
    }
    // What the memory holds now decides: a glitch may have made up a value
    // inside the limits in this start's RAM, which no check can see, and
    // which the repair of a failed write of its element may then store.
    ConfLoad load = strict ? CheckCleanStart() : ConfCleanStart({mem.image, kind_});
    expect_ = load.defaults ? ConfExpect{} : ConfExpect{load.area, {}};
    const Area ram = RangeOf(gParam);
    for (const storetest::conf::Element &e : storetest::conf::RangeElements()) {
      if (!strict && !std::equal(ram.begin() + e.offset, ram.begin() + e.offset + e.size,
                                 load.area.begin() + e.offset)) {
        expect_.maybe.push_back({e.offset, e.size, Area(ram.begin() + e.offset, ram.begin() + e.offset + e.size)});
      }
    }
  }

  void Save(const char *_step, const Change &_c) {
    SCOPED_TRACE(_step);
    const size_t logFrom = mem.log.size();
    const bool headerBefore = storetest::conf::HeaderIntact(mem.image);
    const size_t silentTearsFrom = mem.silentTears.size();
    PARAM_ERROR result = PERR_INVALIDRQ;
    datavalue_t value = _c.value;
    EXPECT_EQ(dtaSaveParam(&ctx_.Parent, _c.code, &value, RecordResult, &result), PERR_WAITFORSAVE);
    RunConf(ctx_);
    const Area bytes(reinterpret_cast<const uint8_t *>(&_c.value),
                     reinterpret_cast<const uint8_t *>(&_c.value) + _c.size);
    const bool spoilt = headerBefore && !storetest::conf::HeaderIntact(mem.image);
    if (mem.cut) {
      expect_.maybe.push_back({_c.offset, _c.size, bytes});
      NoteTear(silentTearsFrom);
      NoteSpoilt(spoilt);
    } else if (refusing_) {
      EXPECT_EQ(result, PERR_MEM) << "a save after a load that did not end well";
      EXPECT_EQ(mem.WritesSince(logFrom), 0);
    } else if (result == PERR_NONE) {
      EXPECT_FALSE(spoilt) << "spoilt the header in a save that reported done";
      EXPECT_TRUE(expect_.truth.has_value());
      if (expect_.truth) {
        std::copy(bytes.begin(), bytes.end(), expect_.truth->begin() + _c.offset);
      }
      std::erase_if(expect_.maybe, [&](const ConfExpect::Maybe &_m) { return _m.offset == _c.offset; });
    } else {
      // The element keeps its previous value, whatever the write left.
      EXPECT_EQ(result, PERR_MEM);
      NoteSpoilt(spoilt);
      refusing_ = refusing_ || spoilt;
    }
    CheckCleanStart();
  }

  // A store that could not put an element's previous bytes back spoilt the
  // header: the next start stores the defaults.
  void NoteSpoilt(bool _spoilt) {
    if (_spoilt) {
      expect_ = ConfExpect{};
    }
  }

  // A write torn by the cut leaves the element it runs through half
  // written; no store can tell, and the load fits it to its limits. When
  // that write was the store's repair of a write torn silently in this
  // step, the element the silent tear ran through may be left as it was.
  void NoteTear(size_t _silentTearsFrom) {
    if (!mem.tore) {
      return;
    }
    std::vector<nvptr_t> tears = {mem.tornAt};
    tears.insert(tears.end(), mem.silentTears.begin() + (std::ptrdiff_t)_silentTearsFrom, mem.silentTears.end());
    for (const storetest::conf::Element &e : storetest::conf::RangeElements()) {
      const nvptr_t begin = (nvptr_t)(CONF_HEADER_SIZE + e.offset);
      if (std::any_of(tears.begin(), tears.end(),
                      [&](nvptr_t _at) { return _at > begin && _at < begin + e.size; })) {
        expect_.maybe.push_back({e.offset, e.size, {}});
      }
    }
  }

  ConfLoad CheckCleanStart() {
    ConfLoad load = ConfCleanStart({mem.image, kind_});
    EXPECT_EQ(load.error, PERR_NONE);
    if (expect_.truth) {
      EXPECT_FALSE(load.defaults) << "a clean start put the defaults over what was saved";
    }
    EXPECT_TRUE(expect_.Allows(load.area)) << "a clean start loaded other values than the ones saved last";
    return load;
  }

  PARAMSTORE_CTX ctx_;
  ConfMemory kind_;
  ConfExpect expect_;
  bool refusing_ = false;
};

// A memory as a store left it, with stored values other than the defaults,
// each in every byte, so that an element written half from RAM shows;
// "over_limit" also holds a value above its maximum, which a load fits.
ConfImage MakeConfImage(const std::string &_name, ConfMemory _kind) {
  ConfImage image{std::vector<uint8_t>(2048, 0xFF), _kind};
  if (_name == "blank") {
    return image;
  }
  storetest::conf::PutHeader(image.bytes);
  tParam stored = cdftParam;
  stored.Scalar = _name == "over_limit" ? 250 : 20;
  stored.Array[0] = -41;
  stored.Array[1] = -77;
  stored.Array[2] = -141;
  for (int r = 0; r < FIXTURE_MATRIX_ROWS; r++) {
    for (int c = 0; c < FIXTURE_MATRIX_COLUMNS; c++) {
      stored.Matrix[r][c] = (uint8_t)(50 + 10 * r + c);
    }
  }
  stored.Mode = 2;
  stored.Gain = 0.3f;
  std::memcpy(&image.bytes[CONF_HEADER_SIZE], &stored, kRangeEnd);
  return image;
}

class ConfSweep : public ::testing::TestWithParam<std::tuple<const char *, ConfMemory>> {
 protected:
  void SetUp() override { storetest::SetClock(0); }
};

TEST_P(ConfSweep, EverySaveReportedDoneIsWhatTheNextStartLoads) {
  Sweep<ConfScenario>(MakeConfImage(std::get<0>(GetParam()), std::get<1>(GetParam())));
}

// Without pages, with pages that take several writes (of 4 bytes, and of 5
// or 7, whose pieces fall across elements), and with one page that holds
// the header and every value.
INSTANTIATE_TEST_SUITE_P(Memory, ConfSweep,
                         ::testing::Combine(::testing::Values("blank", "stored", "over_limit"),
                                            ::testing::Values(ConfMemory{4, 0}, ConfMemory{64, 0},
                                                              ConfMemory{7, 0}, ConfMemory{4, 16},
                                                              ConfMemory{5, 16}, ConfMemory{7, 16},
                                                              ConfMemory{64, 32})));

}  // namespace
