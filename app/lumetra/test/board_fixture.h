// The simulated board brought up the way the device application does it,
// without threads or ports: I/O image, simulated I/O device, default
// parameter values and a manual clock.
#ifndef LUMETRA_TEST_BOARD_FIXTURE_H
#define LUMETRA_TEST_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "XmlConstDft.h"
#include "XmlVariables.h"
#include "board.h"
#include "iolib.h"
#include "platform.h"
#include "simio.h"
#include "timetick.h"

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(&gParam, &cdftParam, sizeof gParam);
    std::memset(dInp_, 0, sizeof dInp_);
    std::memset(dInpX_, 0, sizeof dInpX_);
    std::memset(dOutp_, 0, sizeof dOutp_);
    std::memset(dOutpX_, 0, sizeof dOutpX_);
    std::memset(aInp_, 0, sizeof aInp_);
    std::memset(aOutp_, 0, sizeof aOutp_);
    for (unsigned i = 0; i < SIMIO_DINP_COUNT; i++) {
      DFilterInitialize(&filters_[i]);
      filterTable_[i] = &filters_[i];
    }
    IOInitialize(dInp_, dInpX_, filterTable_, dOutp_, dOutpX_, aInp_, nullptr, aOutp_, SIMIO_DINP_COUNT,
                 SIMIO_DOUTP_COUNT, SIMIO_AINP_COUNT, SIMIO_AOUTP_COUNT);
    SimIODeviceInitialize(&gSimIODevice);
    ASSERT_TRUE(IORegisterDevice(&gSimIODevice.Dev, 0, 0, 0, 0));
    IOEnable();
    gBoardLeds = 0;
    gTimeTickCtx.AddTimerCnt = 10;
  }

  void TearDown() override { IOFinalize(); }

  // Advances the manual clock by _ms (in 10 ms ticks).
  static void Advance(unsigned _ms) {
    for (unsigned t = 0; t < _ms; t += 10) {
      FastLock();
      TimeTick();
      FastUnlock(1);
    }
  }

  // The fast task's I/O exchange.
  static void IoCycle() {
    IOReadTick();
    IOWriteTick();
  }

  uint8_t dInp_[2], dInpX_[2], dOutp_[2], dOutpX_[2];
  aiodata_t aInp_[SIMIO_AINP_COUNT], aOutp_[SIMIO_AOUTP_COUNT];
  DFILTER_CTX filters_[SIMIO_DINP_COUNT];
  DFILTER_CTX *filterTable_[SIMIO_DINP_COUNT];
};

#endif
