// Modbus RTU slave: frames fed to the slave through a communication
// descriptor as a serial transport fills it, replies drained the way its
// writer would.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "board_fixture.h"
#include "mbslave.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Computes the Modbus RTU CRC bit by bit, lowest bit first. It starts from 0xFFFF and folds in
// 0xA001 whenever a 1 is shifted out.
uint16_t Crc(const Bytes &_b) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : _b) {
    crc ^= byte;
    for (int i = 0; i < 8; i++) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Takes its frame by value, so the caller's bytes stay without a CRC and can be used again.
Bytes WithCrc(Bytes _b) {
  uint16_t crc = Crc(_b);
  // Modbus RTU sends the low CRC byte first, unlike the register values in the frame, which go
  // high byte first.
  _b.push_back(static_cast<uint8_t>(crc));
  _b.push_back(static_cast<uint8_t>(crc >> 8));
  return _b;
}

// Reduces the enqueue result to the yes or no that the descriptor's Send hook returns: every
// outcome except a refusal counts as accepted.
bool_t QueueSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  return CommSendEnqueue(_cmm, _buf, _size) != COMM_SEND_REFUSED;
}

class ModbusTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    std::memset(&cmm_, 0, sizeof cmm_);
    CommInitialize(&cmm_, 5);
    // Set after CommInitialize so that the initialisation cannot overwrite it, and before the
    // slave is attached to the descriptor.
    cmm_.Send = QueueSend;
    ASSERT_TRUE(ModbusInitialize(&slave_, &cmm_));
    ASSERT_TRUE(ModbusAppInitialize(&app_, &slave_));
    Tick(2);
  }

  // Only delivers the frame. The slave does nothing with it until Tick runs, which lets a test
  // place a frame between two processing steps.
  void Feed(const Bytes &_frame) {
    for (uint8_t b : _frame) {
      cmm_.cbPutChar(&cmm_, b);
    }
    cmm_.RecvMsgEnd(&cmm_);  // the line's gap ends the frame
  }

  // Main-task passes; bytes the slave hands to the line are collected.
  void Tick(int _n) {
    for (int i = 0; i < _n; i++) {
      ModbusTick(&slave_);
      // Draining after each pass empties the send side before the slave runs again. The loop
      // relies on cbGetChar lowering DataSize.
      while (cmm_.Snd.DataSize != 0) {
        sent_.push_back(cmm_.cbGetChar(&cmm_));
      }
    }
  }

  // A whole exchange: the reply's bytes, empty for silence.
  Bytes Exchange(const Bytes &_frame) {
    sent_.clear();
    Feed(_frame);
    // Taking, checking and processing a request happen in separate passes, so a single tick would
    // not bring the reply. Eight leave room to spare.
    Tick(8);
    return sent_;
  }

  COMMDESC cmm_;
  MODBUSDESC slave_;
  MODBUSAPP app_;
  // Grows over successive Tick calls until a test or Exchange clears it.
  Bytes sent_;
};

TEST_F(ModbusTest, ReadHoldingRegistersZeroToNine) {
  gSimIODevice.DI[0] = 0x81;
  gSimIODevice.DI[1] = 0x01;
  // Brings the device inputs into the image. The outputs set below need no second cycle, because
  // the reply already shows them.
  IoCycle();
  sSetDOutp(9, TRUE);
  sSetDOutp(1, TRUE);
  gParam.Measure.Glow = TRUE;
  gParam.Measure.ResOn = TRUE;
  gParam.Measure.CoupleTemp = 123.45f;
  gParam.Measure.JunctionTemp = -1.25f;
  gParam.Measure.LambdaCurrent = 2.5f;
  gParam.Measure.LambdaVolt = 45.6f;
  gParam.Measure.Res = 7.77f;
  gParam.Measure.TransVolt = 3.3f;
  gParam.Measure.Status = 0x0D;
  // The ten registers scale by 10, except the lambda current, which scales by 100: 123.45 gives
  // 1234 (0x04D2) and 2.5 gives 250 (0x00FA). Fractions round down, so -1.25 becomes -12.5, then
  // -13, sent as 0xFFF3.
  Bytes reply = Exchange(WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x0A}));
  Bytes expected = WithCrc({0x02, 0x03, 20,   0x01, 0x81, 0x02, 0x02, 0x00, 0x03, 0x04, 0xD2, 0xFF, 0xF3,
                            0x00, 0xFA, 0x01, 0xC8, 0x00, 0x4D, 0x00, 0x21, 0x00, 0x0D});
  EXPECT_EQ(reply, expected);
}

TEST_F(ModbusTest, ReadInputRegistersAndRegisterWrap) {
  gSimIODevice.DI[0] = 0x10;
  for (unsigned i = 0; i < SIMIO_AINP_COUNT; i++) {
    // Each channel gets its own high byte, 0x11, 0x22 and so on, so a swapped or shifted register
    // shows up in the reply.
    gSimIODevice.AI[i] = static_cast<uint16_t>(0x1100 * (i + 1));
  }
  IoCycle();
  Bytes reply = Exchange(WithCrc({0x02, 0x04, 0x00, 0x00, 0x00, 0x09}));
  ASSERT_EQ(reply.size(), 3u + 18u + 2u);
  EXPECT_EQ(reply[3], 0x00);
  EXPECT_EQ(reply[4], 0x10);
  for (unsigned i = 0; i < 7; i++) {
    // Data starts at byte 3 with the digital inputs in register 0, so byte 5 + 2 * i is the high
    // byte of register i + 1, which holds analog input i.
    EXPECT_EQ(reply[5 + 2 * i], 0x11 * (i + 1)) << i;
  }
  EXPECT_EQ(reply[19], 0);  // register 8: nothing mapped
  // Register 256 reads as register 0.
  reply = Exchange(WithCrc({0x02, 0x04, 0x01, 0x00, 0x00, 0x01}));
  EXPECT_EQ(reply, WithCrc({0x02, 0x04, 0x02, 0x00, 0x10}));
}

struct ExceptionCase {
  const char *name;
  Bytes request;  // without CRC
  Bytes reply;    // without CRC
};

TEST_F(ModbusTest, ExceptionReplies) {
  // 124 registers do not fit a frame: the count alone is refused.
  Bytes writeMany = {0x02, 0x10, 0x00, 0x00, 0x00, 124, 248, 0x00, 0x01};
  // A write of 124 registers would take 7 + 248 + 2 = 257 bytes, one more than the 256 of an RTU
  // frame. Exception replies set bit 7 of the function code (0x05 becomes 0x85), and a code that
  // already has the bit keeps it.
  const ExceptionCase cases[] = {
      {"unknown function", {0x02, 0x05, 0x00, 0x01, 0xFF, 0x00}, {0x02, 0x85, 0x01}},
      {"code with the exception bit", {0x02, 0x83, 0x00, 0x00, 0x00, 0x01}, {0x02, 0x83, 0x01}},
      {"read of 126", {0x02, 0x03, 0x00, 0x00, 0x00, 126}, {0x02, 0x83, 0x03}},
      {"read of 0", {0x02, 0x04, 0x00, 0x00, 0x00, 0x00}, {0x02, 0x84, 0x03}},
      {"write of 124", writeMany, {0x02, 0x90, 0x03}},
      {"byte count wrong", {0x02, 0x10, 0x00, 0x01, 0x00, 0x01, 0x04, 0, 1, 0, 2}, {0x02, 0x90, 0x03}},
      {"write register 10", {0x02, 0x06, 0x00, 0x0A, 0x00, 0x01}, {0x02, 0x86, 0x04}},
      {"short read", {0x02, 0x03, 0x00}, {0x02, 0x83, 0x03}},
      {"short write", {0x02, 0x06, 0x00, 0x01}, {0x02, 0x86, 0x03}},
      {"values missing", {0x02, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00}, {0x02, 0x90, 0x03}},
  };
  for (const ExceptionCase &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run against the same slave, so each one also shows that it recovered from the
    // refusal before it.
    EXPECT_EQ(Exchange(WithCrc(c.request)), WithCrc(c.reply));
  }
}

TEST_F(ModbusTest, ShortFrameDoesNotReuseThePreviousRequest) {
  // A full write, then a frame that carries only its function code.
  EXPECT_EQ(Exchange(WithCrc({0x02, 0x06, 0x00, 0x01, 0x00, 0x01})).size(), 8u);
  // The first write set Do0. Clearing it here makes a replay of the old register and value visible
  // as Do0 turning on again.
  gParam.Io.Dout.Do0 = FALSE;
  EXPECT_EQ(Exchange(WithCrc({0x02, 0x06})), WithCrc({0x02, 0x86, 0x03}));
  EXPECT_FALSE(gParam.Io.Dout.Do0);
}

TEST_F(ModbusTest, WriteSingleRegisterOneSetsOutputRequests) {
  // The value 0x0201 has bits 0 and 9 set, which should switch on the first and the tenth output
  // request and clear the rest.
  Bytes request = WithCrc({0x02, 0x06, 0x00, 0x01, 0x02, 0x01});
  EXPECT_EQ(Exchange(request), request);
  // Walks the output requests as ten consecutive bool_t members, so bit numbers match only while
  // the members of Dout keep their order and type.
  const bool_t *dout = &gParam.Io.Dout.Do0;
  for (unsigned i = 0; i < 10; i++) {
    EXPECT_EQ(dout[i], (i == 0 || i == 9) ? 1 : 0) << i;
  }
}

TEST_F(ModbusTest, WriteMultipleSetsGlowRequestsAndStopsAtARefusedRegister) {
  // Register 1 gets 0x0004, which is bit 2 and so Do2. Register 2 gets 0x0007, whose three bits
  // are Glow, ResOn and LamPower.
  Bytes reply = Exchange(WithCrc({0x02, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x04, 0x00, 0x07}));
  EXPECT_EQ(reply, WithCrc({0x02, 0x10, 0x00, 0x01, 0x00, 0x02}));
  EXPECT_TRUE(gParam.Io.Dout.Do2);
  EXPECT_TRUE(gParam.Measure.Glow);
  EXPECT_TRUE(gParam.Measure.ResOn);
  EXPECT_TRUE(gParam.Measure.LamPower);
  // Registers 1 and 2 written, then 10 refused.
  reply = Exchange(WithCrc({0x02, 0x10, 0x00, 0x01, 0x00, 0x0A, 0x14, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0}));
  EXPECT_EQ(reply, WithCrc({0x02, 0x90, 0x04}));
  // A refusal does not roll back what was written before it: register 1 has set Do0 and register 2
  // has cleared Glow although the master sees an exception.
  EXPECT_TRUE(gParam.Io.Dout.Do0);
  EXPECT_FALSE(gParam.Measure.Glow);
}

TEST_F(ModbusTest, BroadcastsApplySilently) {
  EXPECT_TRUE(Exchange(WithCrc({0x00, 0x06, 0x00, 0x02, 0x00, 0x01})).empty());
  EXPECT_TRUE(gParam.Measure.Glow);
  // An unsupported function and the zero-count read below would earn exceptions at the slave's own
  // address; sent to address 0 they must stay silent too.
  EXPECT_TRUE(Exchange(WithCrc({0x00, 0x05, 0x00, 0x01, 0xFF, 0x00})).empty());
  EXPECT_TRUE(Exchange(WithCrc({0x00, 0x03, 0x00, 0x00, 0x00, 0x01})).empty());
  EXPECT_TRUE(Exchange(WithCrc({0x00, 0x03, 0x00, 0x00, 0x00, 0x00})).empty());
}

TEST_F(ModbusTest, BadCrcOrOtherAddressGetsSilence) {
  Bytes bad = WithCrc({0x02, 0x06, 0x00, 0x02, 0x00, 0x01});
  // Damages only the CRC, so the request is otherwise a valid write.
  bad.back() ^= 0x55;
  EXPECT_TRUE(Exchange(bad).empty());
  EXPECT_TRUE(Exchange(WithCrc({0x03, 0x06, 0x00, 0x02, 0x00, 0x01})).empty());
  EXPECT_TRUE(Exchange({0x02, 0x03, 0x00}).empty());  // shorter than a frame
  // Both refused writes carried register 2 = 1, which would have turned Glow on.
  EXPECT_FALSE(gParam.Measure.Glow);
  EXPECT_EQ(gBoardLeds & 0x02, 0);
  // Rejected frames are counted as well: bad CRC, foreign address and short frame make three.
  EXPECT_EQ(slave_.RxCount, 3);
  // The slave still answers afterwards.
  EXPECT_EQ(Exchange(WithCrc({0x02, 0x03, 0x00, 0x09, 0x00, 0x01})).size(), 7u);
}

// A frame that arrives while a request is between its check and its
// processing must neither replace it nor be processed unchecked.
TEST_F(ModbusTest, FrameArrivingDuringProcessingWaitsForItsCheck) {
  // Steps the slave by hand, since Exchange would run the request to its end before the second
  // frame could arrive.
  sent_.clear();
  Feed(WithCrc({0x02, 0x03, 0x00, 0x09, 0x00, 0x01}));
  Tick(1);  // taken
  EXPECT_EQ(slave_.Stm.State, ST_MODBUS_CHECKING_REQUEST);
  Tick(1);  // checked
  EXPECT_EQ(slave_.Stm.State, ST_MODBUS_PROCESSING_REQUIED_ACTION);
  Bytes bad = WithCrc({0x02, 0x06, 0x00, 0x01, 0x00, 0x01});
  bad.back() ^= 0x01;
  Feed(bad);
  Tick(8);
  // The answer belongs to the first request, a read of the status in register 9, which is 0. The
  // damaged write is checked in its turn and dropped, so Do0 stays off.
  EXPECT_EQ(sent_, WithCrc({0x02, 0x03, 0x02, 0x00, 0x00}));
  EXPECT_FALSE(gParam.Io.Dout.Do0);
}

TEST_F(ModbusTest, LedOneShowsARequestInHand) {
  Feed(WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}));
  // A single pass takes the request but does not finish it, so the LED is caught while lit.
  ModbusTick(&slave_);
  EXPECT_EQ(gBoardLeds & 0x02, 0x02);
  Tick(8);
  EXPECT_EQ(gBoardLeds & 0x02, 0);
}

TEST(ModbusRegisterTest, ScaledValuesSaturateBeforeTheLow16Bits) {
  const float inf = std::numeric_limits<float>::infinity();
  struct {
    float value;
    float scale;
    uint16_t reg;
  } const cases[] = {
      {12.34f, 10.0f, 123},   {-1.25f, 10.0f, 0xFFF3},  {-0.01f, 10.0f, 0xFFFF},
      {6553.6f, 10.0f, 0},    {1e10f, 10.0f, 0xFFFF},   {-1e10f, 10.0f, 0x0000},
      {inf, 10.0f, 0xFFFF},   {-inf, 10.0f, 0x0000},    {std::nanf(""), 10.0f, 0x0000},
      {2.5f, 100.0f, 250},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ModbusScaledRegister(c.value, c.scale), c.reg);
  }
}

}  // namespace
