// Both stores on one file-backed memory, as a simulated device keeps them:
// what one run stores, the next run loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>

#include "filemem.h"
#include "fixture_tables.h"
#include "paramstore.h"
#include "storetest.h"

namespace {

constexpr size_t kBlockSize = 124;

class ParamStoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/paramstoreXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/fram.bin";
    storetest::SetClock(0);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Power on: open the file, start both stores, wait for the start-up work.
  void PowerOn() {
    // Parameters and block are wiped before the stores start, so whatever they hold afterwards was
    // put there by this start and not left over from the previous run.
    FixtureResetValues();
    block_.fill(0);
    ASSERT_TRUE(FileMemInitialize(&fm_, path_.c_str(), 2048, 0));
    ASSERT_TRUE(ParamStoreInitialize(&ctx_, &fm_.Parent, FIXTURE_PARAM_SCALAR, FIXTURE_PARAM_GAIN, &fm_.Parent, 200,
                                     buf_.data(), block_.data(), kBlockSize));
    RunUntilIdle();
  }
  void PowerOff() {
    // The stores go before the memory they were started on.
    ParamStoreFinalize(&ctx_);
    FileMemFinalize(&fm_);
  }
  void RunUntilIdle() {
    // Each pass moves the clock 10 ms, so the limit is 20 simulated seconds. Idle means the
    // persistent store is ready, the configuration state machine has finished and its queue is
    // empty (front equals tail).
    for (int i = 0; i < 2000; i++) {
      ParamStoreTick(&ctx_);
      storetest::AdvanceMs(10);
      if (pstReady(&ctx_) && stmFinished(&ctx_.Conf.Stm) && ctx_.Conf.QFront == ctx_.Conf.QTail) {
        return;
      }
    }
    FAIL() << "stores never became idle";
  }
  std::string dir_, path_;
  FILEMEMDESC fm_;
  PARAMSTORE_CTX ctx_;
  std::array<uint8_t, kBlockSize> block_{}, buf_{};
};

TEST_F(ParamStoreFileTest, SettingsAndBlockSurviveAPowerCycle) {
  PowerOn();
  EXPECT_TRUE(ctx_.Load.Stats.DefaultsStored);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_SET_DEFAULT);
  datavalue_t v{};
  v.u8 = 150;
  // The save is only queued here; the ticks in RunUntilIdle carry it out.
  EXPECT_EQ(dtaSaveParam(&ctx_.Parent, FIXTURE_PARAM_SCALAR, &v, nullptr, nullptr), PERR_WAITFORSAVE);
  for (size_t i = 0; i < kBlockSize; i++) {
    // The pattern wraps at 256: index 86 gives 258, stored as 2.
    block_[i] = (uint8_t)(i * 3);
  }
  ASSERT_TRUE(pstWriteNow(&ctx_));
  RunUntilIdle();
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  PowerOff();

  PowerOn();
  // No defaults this time: the file already holds what the first run stored.
  EXPECT_FALSE(ctx_.Load.Stats.DefaultsStored);
  EXPECT_EQ(ctx_.Conf.Error, PERR_NONE);
  EXPECT_EQ(ctx_.Pst.Error, PSERR_NONE);
  EXPECT_EQ(gParam.Scalar, 150);
  for (size_t i = 0; i < kBlockSize; i++) {
    ASSERT_EQ(block_[i], (uint8_t)(i * 3)) << i;
  }
  PowerOff();
}

}  // namespace
