// Measurement and heater logic: channel arithmetic, glow timing and the
// mirror of the board's inputs and outputs, on a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "board_fixture.h"
#include "measure.h"

namespace {

const float kKadc = static_cast<float>(MEAS_KADC);

class MeasureTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    MeasInitialize();
    MeasClearChannels();
    MeasLoadParams();
  }

  // One slow-task pass as the device runs it: I/O exchange, then the step.
  void SlowPass() {
    IOReadTick();
    MeasSlowStep();
    IOWriteTick();
  }
};

TEST_F(MeasureTest, ThermocoupleWithColdJunctionAtZero) {
  gParam.Pst.Setup.TCouple.FilterConst = 0.0f;  // unfiltered
  MeasLoadParams();
  gSimIODevice.AI[0] = 20000;
  gSimIODevice.AI[1] = 0;
  SlowPass();
  EXPECT_EQ(gTCouple.RawCouple, 20000);
  EXPECT_FLOAT_EQ(gParam.Measure.JunctionTemp, 0.0f);
  // Default settings: offset 200 mV, gain 100.
  float vt = (20000.0f * kKadc - 0.2f) / 100.0f;
  const tParamPstSetupTCouple &c = gParam.Pst.Setup.TCouple;
  const float a[] = {c.a0, c.a1, c.a2, c.a3, c.a4, c.a5, c.a6, c.a7, c.a8, c.a9};
  float t = a[9];
  for (int i = 8; i >= 0; i--) {
    t = a[i] + vt * t;
  }
  EXPECT_FLOAT_EQ(gParam.Measure.CoupleTemp, t);
  EXPECT_FLOAT_EQ(gParam.Measure.CoupleVolt, vt * 1000.0f);
  EXPECT_GT(t, 190.0f);  // 8.07 mV of a type K probe, not a formula slip
  EXPECT_LT(t, 205.0f);
}

TEST_F(MeasureTest, JunctionTemperatureAddsItsThermocoupleVoltage) {
  gParam.Pst.Setup.TCouple.FilterConst = 0.0f;
  MeasLoadParams();
  gSimIODevice.AI[1] = 5000;
  SlowPass();
  float jv = 5000.0f * kKadc * 1000.0f;
  EXPECT_FLOAT_EQ(gParam.Measure.JunctionVolt, jv);
  EXPECT_FLOAT_EQ(gParam.Measure.JunctionTemp, jv / 10.0f);
  float vt = jv / 10.0f * 40.4e-6f + (0.0f - 0.2f) / 100.0f;
  EXPECT_NEAR(gParam.Measure.CoupleVolt, vt * 1000.0f, 1e-4);
}

TEST_F(MeasureTest, FilterConstantOneFreezesAndZeroPasses) {
  gParam.Pst.Setup.TCouple.FilterConst = 1.0f;
  gParam.Pst.Setup.Photo.FilterConst = 1.0f;
  MeasLoadParams();
  gSimIODevice.AI[0] = 30000;
  gSimIODevice.AI[5] = 30000;
  SlowPass();
  SlowPass();
  EXPECT_EQ(gTCouple.RawCouple, 0);
  EXPECT_FLOAT_EQ(gPhoto.ResVolt, 0.0f);
  gParam.Pst.Setup.TCouple.FilterConst = 0.5f;
  MeasLoadParams();
  SlowPass();
  EXPECT_EQ(gTCouple.RawCouple, 15000);
}

TEST_F(MeasureTest, NotANumberFilterConstantKeepsCountsDefined) {
  gParam.Pst.Setup.TCouple.FilterConst = std::numeric_limits<float>::quiet_NaN();
  MeasLoadParams();
  gSimIODevice.AI[0] = 30000;
  SlowPass();
  EXPECT_EQ(gTCouple.RawCouple, 0);
}

TEST_F(MeasureTest, LambdaCurrentThroughTwoCalibrationPoints) {
  gParam.Pst.Setup.Lambda.FilterConst = 0.0f;
  MeasLoadParams();
  // 1.669 V and 3.3 V as whole counts, halves upwards.
  EXPECT_FLOAT_EQ(gLambda.X1, std::floor(1.669f / kKadc + 0.5f));
  EXPECT_FLOAT_EQ(gLambda.X2, 65535.0f);
  gSimIODevice.AI[2] = static_cast<uint16_t>(gLambda.X2);
  gSimIODevice.AI[4] = 40000;
  SlowPass();
  EXPECT_FLOAT_EQ(gParam.Measure.LambdaCurrent, 5.0f);
  EXPECT_FLOAT_EQ(gParam.Measure.LambdaVolt, (40000.0f * kKadc * 1000.0f - 200.0f) / 100.0f);
  // Equal calibration points give no current.
  gParam.Pst.Setup.Lambda.X2 = gParam.Pst.Setup.Lambda.X1;
  MeasLoadParams();
  SlowPass();
  EXPECT_FLOAT_EQ(gParam.Measure.LambdaCurrent, 0.0f);
}

TEST_F(MeasureTest, LambdaRecoversFromASettingThatGaveNoNumber) {
  // A tool writes a gain of 0: the voltage is no number while it holds,
  // and filters normally again from the first pass after a good gain.
  gSimIODevice.AI[4] = 0;
  gParam.Pst.Setup.Lambda.AmpfOffset = 0.0f;
  gParam.Pst.Setup.Lambda.AmpfGain = 0.0f;
  MeasLoadParams();
  SlowPass();
  EXPECT_FALSE(std::isfinite(gParam.Measure.LambdaVolt));
  gParam.Pst.Setup.Lambda.AmpfGain = 100.0f;
  MeasLoadParams();
  gSimIODevice.AI[4] = 40000;
  SlowPass();
  const float volt = 40000.0f * kKadc * 1000.0f / 100.0f;
  EXPECT_FLOAT_EQ(gParam.Measure.LambdaVolt, volt);
  gSimIODevice.AI[4] = 0;
  SlowPass();
  EXPECT_FLOAT_EQ(gParam.Measure.LambdaVolt, 0.8f * volt);  // the default filter constant
}

TEST_F(MeasureTest, PhotoResistanceAndStatus) {
  gParam.Pst.Setup.Photo.FilterConst = 0.0f;
  MeasLoadParams();
  gSimIODevice.AI[5] = 10000;
  gSimIODevice.DI[0] = 0x03;  // DI 0 and DI 1
  SlowPass();
  float rv = 10000.0f * kKadc;
  EXPECT_FLOAT_EQ(gParam.Measure.ResVolt, rv);
  EXPECT_FLOAT_EQ(gParam.Measure.Res, rv / 0.273f);
  EXPECT_EQ(gParam.Measure.Status, 0x01 | 0x04 | 0x08);
  // No supply current: infinite (or undefined) resistance is never below the level.
  gParam.Pst.Setup.Photo.ResPower = 0.0f;
  MeasLoadParams();
  SlowPass();
  EXPECT_TRUE(std::isinf(gParam.Measure.Res));
  EXPECT_EQ(gParam.Measure.Status & 0x01, 0);
  gSimIODevice.AI[5] = 0;
  SlowPass();
  EXPECT_TRUE(std::isnan(gParam.Measure.Res));
  EXPECT_EQ(gParam.Measure.Status & 0x01, 0);
}

TEST_F(MeasureTest, InputsOutputsAndAnalogOutputMirrored) {
  gSimIODevice.DI[0] = 0xA5;
  gSimIODevice.DI[1] = 0x01;
  gSimIODevice.AI[6] = 4321;
  gParam.Io.Dout.Do3 = TRUE;
  gParam.Io.Dout.DoNOutEn = TRUE;
  gParam.Io.Dout.DoLambdaPower = TRUE;
  gParam.Io.Aout.Ao0 = 0x1234;
  SlowPass();
  const bool_t *din = &gParam.Io.Din.Di0;
  for (unsigned i = 0; i < 8; i++) {
    EXPECT_EQ(din[i], (0xA5 >> i) & 1) << i;
  }
  EXPECT_EQ(gParam.Io.Din.DiSts, 1);
  EXPECT_EQ(gParam.Io.Ain.PhotoTrans, 4321);
  EXPECT_EQ(gSimIODevice.DO[0], 0x08);
  EXPECT_EQ(gSimIODevice.DO[1], 0x03);
  EXPECT_EQ(gSimIODevice.AO[0], 0x1234);
  SlowPass();
  EXPECT_EQ(gLambda.Power, 1);
}

TEST_F(MeasureTest, LedZeroTogglesEvery500ms) {
  SlowPass();
  EXPECT_EQ(gBoardLeds & 1, 1);
  Advance(200);
  SlowPass();
  EXPECT_EQ(gBoardLeds & 1, 1);
  Advance(300);
  SlowPass();
  EXPECT_EQ(gBoardLeds & 1, 0);
}

// Glow timing: pre-start, active (DO 0 while DI 2), after-run, idle.
TEST_F(MeasureTest, GlowCycle) {
  gParam.Pst.Setup.Glow.TimeBefore = 1000;
  gParam.Pst.Setup.Glow.TimeAfter = 600;
  gSimIODevice.DI[0] = 0x04;  // DI 2 lets DO 0 follow the glow
  gParam.Measure.Glow = TRUE;
  SlowPass();
  EXPECT_TRUE(gGlow.PreStart);
  EXPECT_EQ(gSimIODevice.DO[0], 0x02);  // glow on, not yet active
  Advance(990);
  SlowPass();
  EXPECT_FALSE(gGlow.GlowActive);
  Advance(10);
  SlowPass();
  EXPECT_TRUE(gGlow.GlowActive);
  EXPECT_EQ(gSimIODevice.DO[0], 0x03);
  EXPECT_EQ(gParam.Measure.Status & 0x02, 0x02);
  gParam.Measure.Glow = FALSE;
  SlowPass();
  EXPECT_TRUE(gGlow.AfterRun);
  EXPECT_EQ(gSimIODevice.DO[0], 0x02);  // glow stays on for the after-run
  Advance(600);
  SlowPass();
  EXPECT_EQ(gSimIODevice.DO[0], 0x00);
  // Idle: the glow output follows DO_1 or RES.
  gParam.Measure.ResOn = TRUE;
  SlowPass();
  EXPECT_EQ(gSimIODevice.DO[0], 0x02);
}

TEST_F(MeasureTest, GlowWithoutPreStartTimeIsActiveAtOnce) {
  gParam.Pst.Setup.Glow.TimeBefore = 0;
  gParam.Io.Dout.Do0 = TRUE;
  SlowPass();
  EXPECT_TRUE(gGlow.GlowActive);
}

TEST_F(MeasureTest, RequestEndingInPreStartKeepsItsDeadline) {
  gParam.Pst.Setup.Glow.TimeBefore = 1000;
  gParam.Measure.Glow = TRUE;
  SlowPass();
  gParam.Measure.Glow = FALSE;
  Advance(500);
  SlowPass();
  EXPECT_TRUE(gGlow.PreStart);
  EXPECT_EQ(gGlow.GlowOut, 0);  // follows DO_1/RES at once
  gParam.Measure.Glow = TRUE;
  Advance(500);
  SlowPass();
  EXPECT_TRUE(gGlow.GlowActive);
}

// Waits of 2^31 ms and more must not read as already over.
TEST(GlowTest, LongWaitsHoldTheirLength) {
  GLOW_CTX g{};
  gTimeTickCtx.TimerCnt = 0xFFFFF000u;  // close to the counter's wrap
  const lticks_t kLong = 0xF0000000u;
  GlowStep(&g, TRUE, FALSE, kLong, 0);
  EXPECT_TRUE(g.PreStart);
  gTimeTickCtx.TimerCnt = gTimeTickCtx.TimerCnt + 0x80000000u;
  GlowStep(&g, TRUE, FALSE, kLong, 0);
  EXPECT_FALSE(g.GlowActive);
  gTimeTickCtx.TimerCnt = gTimeTickCtx.TimerCnt + (kLong - 0x80000000u);
  GlowStep(&g, TRUE, FALSE, kLong, 0);
  EXPECT_TRUE(g.GlowActive);
}

}  // namespace
