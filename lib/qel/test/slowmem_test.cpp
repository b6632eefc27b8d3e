// Both stores on one memory whose transfers finish over several ticks: every
// state that starts a transfer must wait for the memory instead of reading a
// result that is not there yet, and no transfer may start while another is
// still running. The memory ends exactly as with a memory that finishes at
// once.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "faultmem.h"
#include "fixture_tables.h"
#include "paramstore.h"
#include "storetest.h"

namespace {

using storetest::FaultMem;

constexpr size_t kBlockSize = 100;
using Block = std::array<uint8_t, kBlockSize>;

// One power-on period of a device with both stores on one memory. The
// memory's driver progresses between the stores' ticks, as its interrupt
// would.
struct Device {
  Device(const std::vector<uint8_t> &_image, int _latency) : mem(2048, 48, 32) {
    mem.image = _image;
    mem.latency = _latency;
    FixtureResetValues();
    EXPECT_TRUE(ParamStoreInitialize(&ctx, &mem.desc, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, &mem.desc, 1000,
                                     buf.data(), block.data(), kBlockSize));
  }
  bool Idle() {
    return pstReady(&ctx) && stmFinished(&ctx.Conf.Stm) && ctx.Conf.QFront == ctx.Conf.QTail &&
           ctx.Conf.Cmd == PCMD_NONE && !mem.Busy();
  }
  void Run() {
    for (int i = 0; i < 20000 && !Idle(); i++) {
      ParamStoreTick(&ctx);
      mem.Progress();
      storetest::AdvanceMs(10);
    }
    EXPECT_TRUE(Idle()) << "the stores never became idle";
  }
  FaultMem mem;
  PARAMSTORE_CTX ctx;
  Block block{}, buf{};
};

struct Outcome {
  std::vector<uint8_t> image;
  PARAM_ERROR confError;
  PST_ERROR pstErrorAtStart, pstErrorAfterSave;
  Block loadedBlock;
  uint8_t loadedScalar;
  float loadedGain;
};

// Fresh memory: defaults; then a saved value and a saved block; then a
// restart that loads both.
Outcome Scenario(int _latency) {
  storetest::SetClock(0);
  Outcome out{};
  std::vector<uint8_t> image(2048, 0xFF);
  {
    Device dev(image, _latency);
    dev.Run();
    out.pstErrorAtStart = dev.ctx.Pst.Error;
    datavalue_t v{};
    v.u8 = 123;
    EXPECT_EQ(dtaSaveParam(&dev.ctx.Parent, FIXTURE_PARAM_SCALAR, &v, nullptr, nullptr), PERR_WAITFORSAVE);
    v.flt32 = -0.25f;
    EXPECT_EQ(dtaSaveParam(&dev.ctx.Parent, FIXTURE_PARAM_GAIN, &v, nullptr, nullptr), PERR_WAITFORSAVE);
    for (size_t i = 0; i < kBlockSize; i++) {
      dev.block[i] = (uint8_t)(i * 7 + 1);
    }
    EXPECT_TRUE(pstWriteNow(&dev.ctx));
    dev.Run();
    out.pstErrorAfterSave = dev.ctx.Pst.Error;
    EXPECT_EQ(dev.mem.overlapped, 0) << "a transfer started while another was running";
    EXPECT_EQ(dev.mem.oversize, 0);
    image = dev.mem.image;
  }
  Device dev(image, _latency);
  dev.Run();
  EXPECT_FALSE(dev.ctx.Load.Stats.DefaultsStored);
  EXPECT_EQ(dev.mem.overlapped, 0);
  out.image = dev.mem.image;
  out.confError = dev.ctx.Conf.Error;
  out.loadedBlock = dev.block;
  out.loadedScalar = gParam.Scalar;
  out.loadedGain = gParam.Gain;
  return out;
}

TEST(SlowMemory, BothStoresWaitForEachTransferAndStoreTheSameBytes) {
  const Outcome direct = Scenario(0);
  for (int latency : {1, 3}) {
    SCOPED_TRACE(latency);
    const Outcome slow = Scenario(latency);
    EXPECT_EQ(slow.pstErrorAtStart, PSERR_SET_DEFAULT);
    EXPECT_EQ(slow.pstErrorAfterSave, PSERR_NONE);
    EXPECT_EQ(slow.confError, PERR_NONE);
    EXPECT_EQ(slow.loadedScalar, 123);
    EXPECT_EQ(slow.loadedGain, -0.25f);
    EXPECT_EQ(slow.loadedBlock[99], (uint8_t)(99 * 7 + 1));
    EXPECT_EQ(slow.loadedBlock, direct.loadedBlock);
    EXPECT_EQ(slow.image, direct.image);
  }
}

}  // namespace
