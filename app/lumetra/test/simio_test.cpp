// The simulated board and I/O device: the record the window shares with the
// firmware, exchanged with the I/O image in the fast task.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "imageio.h"

namespace {

using SimIoTest = BoardFixture;

TEST_F(SimIoTest, InputsReachTheImageAndOutputsTheRecord) {
  // 0x05 sets bits 0 and 2, so inputs 0 and 2 read true and input 1 false. Bit 0 of the second
  // byte is input 8.
  gSimIODevice.DI[0] = 0x05;
  gSimIODevice.DI[1] = 0x01;  // DI_STS
  for (unsigned i = 0; i < SIMIO_AINP_COUNT; i++) {
    gSimIODevice.AI[i] = static_cast<uint16_t>(1000 * (i + 1));
  }
  sSetDOutp(1, TRUE);
  sSetDOutp(9, TRUE);
  sSetAOutp(0, 0xBEEF);
  IoCycle();
  EXPECT_TRUE(sGetDInp(0));
  EXPECT_FALSE(sGetDInp(1));
  EXPECT_TRUE(sGetDInp(2));
  EXPECT_TRUE(sGetDInp(8));
  for (unsigned i = 0; i < SIMIO_AINP_COUNT; i++) {
    EXPECT_EQ(sGetAInp(static_cast<ioaddr_t>(i)), 1000 * (i + 1));
  }
  // Outputs 1 and 9 are both bit 1 of their byte, hence 0x02 twice.
  EXPECT_EQ(gSimIODevice.DO[0], 0x02);
  EXPECT_EQ(gSimIODevice.DO[1], 0x02);
  EXPECT_EQ(gSimIODevice.AO[0], 0xBEEF);
}

TEST_F(SimIoTest, InversionMasksAreAppliedByTheDevice) {
  dInpX_[0] = 0x0F;
  dOutpX_[1] = 0x01;
  gSimIODevice.DI[0] = 0x03;
  IoCycle();
  // The mask flips the raw inputs: 0x03 ^ 0x0F = 0x0C. On the output side an image of 0 with mask
  // 0x01 leaves as 0x01.
  EXPECT_EQ(dInp_[0], 0x0C);
  EXPECT_EQ(gSimIODevice.DO[1], 0x01);
}

TEST_F(SimIoTest, DisabledDeviceLeavesImageAndRecordAlone) {
  IODisable();
  gSimIODevice.DI[0] = 0xFF;
  gSimIODevice.AI[3] = 77;
  sSetDOutp(0, TRUE);
  IoCycle();
  EXPECT_EQ(dInp_[0], 0);
  EXPECT_EQ(aInp_[3], 0);
  EXPECT_EQ(gSimIODevice.DO[0], 0);
  IODEVICE *dev = &gSimIODevice.Dev;
  // Direct calls to the update methods must also report failure while I/O is disabled.
  EXPECT_FALSE(SimDInpUpdate(dev, SIMIO_ALL));
  EXPECT_FALSE(SimDOutpUpdate(dev, SIMIO_ALL));
  EXPECT_FALSE(SimAInpUpdate(dev, SIMIO_ALL));
  EXPECT_FALSE(SimAOutpUpdate(dev, SIMIO_ALL));
  IOEnable();
  IoCycle();
  // The record kept its values meanwhile, so the first cycle after enabling picks them up.
  EXPECT_EQ(dInp_[0], 0xFF);
  EXPECT_EQ(aInp_[3], 77);
}

TEST_F(SimIoTest, SinglePositionUpdatesOnlyThatPosition) {
  IODEVICE *dev = &gSimIODevice.Dev;
  gSimIODevice.AI[2] = 5;
  gSimIODevice.AI[3] = 6;
  EXPECT_TRUE(SimAInpUpdate(dev, 3));
  EXPECT_EQ(aInp_[2], 0);
  EXPECT_EQ(aInp_[3], 6);
  EXPECT_FALSE(SimAInpUpdate(dev, SIMIO_AINP_COUNT));  // outside the range
  // hGetAInp refreshes through the device's update method.
  gSimIODevice.AI[2] = 9;
  // No IoCycle has run, so 9 can only come from a refresh made by the call itself.
  EXPECT_EQ(hGetAInp(2), 9);
}

// What the window and the Modbus registers show follows the test mode.
TEST_F(SimIoTest, ImageReadsShowForcedSignals) {
  // Test mode works on these local arrays, so it has to be disabled before the test returns.
  uint8_t dVal[2] = {0}, dMask[2] = {0};
  IODIGTEST dOut = {dVal, dMask};
  aiodata_t aVal[1] = {0};
  bool_t aOn[1] = {0};
  IOANLTEST aOut = {aVal, aOn};
  IOEnableTestMode(nullptr, &dOut, nullptr, &aOut);
  sSetDOutp(3, TRUE);
  sSetAOutp(0, 100);
  IOTestDOutpStart(3, FALSE);
  IOTestDOutpStart(4, TRUE);
  IOTestAOutpStart(0, 555);
  IoCycle();
  EXPECT_FALSE(ImgGetDOutp(3));
  EXPECT_TRUE(ImgGetDOutp(4));
  // Output 3 was requested but is forced off, and output 4 is forced on, which leaves only bit 4:
  // 0x10.
  EXPECT_EQ(ImgGetDOutpByte(0), 0x10);
  EXPECT_EQ(ImgGetAOutp(0), 555);
  EXPECT_EQ(gSimIODevice.DO[0], 0x10);
  EXPECT_EQ(gSimIODevice.AO[0], 555);
  IODisableTestMode();
  // Forcing only covers the program's own values; they show again at once, without another cycle.
  EXPECT_TRUE(ImgGetDOutp(3));
  EXPECT_EQ(ImgGetAOutp(0), 100);
}

TEST(BoardTest, LedsAndJumpers) {
  // The LEDs are global and this test has no fixture, so it sets its own starting point.
  gBoardLeds = 0;
  LedSet(1, TRUE);
  EXPECT_EQ(gBoardLeds, 0x02);
  LedSet(2, TRUE);  // no such LED
  EXPECT_EQ(gBoardLeds, 0x02);
  LedToggle(0);
  LedToggle(1);
  // From 0x02, toggling LED 0 gives 0x03 and toggling LED 1 then gives 0x01.
  EXPECT_EQ(gBoardLeds, 0x01);
  EXPECT_FALSE(JumperGet(0));
}

}  // namespace
