// Link layers: 1A framing, the CRC-16 and XOR check layers and the address
// layer, each on a loopback pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc16.h"
#include "loopback.h"
#include "qel_test_support.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uklpaddr.h"
#include "xor8.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The library is handed Desc alone and finds the bytes behind it, so Data must stay the next
// member. Its 64 bytes are the most that a prepared size may claim.
struct Buf {
  BUFDESC Desc{};
  uint8_t Data[64]{};
};

// Collects what reaches cbReceived (with its check status) and gives each
// buffer back, as an engine does.
struct Sink {
  // Static because the callback gets nothing but the COMMDESC. All tests share it, so each clears
  // it before use.
  static inline std::vector<std::pair<Bytes, RSTSTYPE>> sGot;
  static void Received(COMMDESC *_cmm) {
    // Starts as an error, so a Recv that left it unset could not pass for a good message.
    RSTSTYPE st = RSTS_ERROR;
    BUFDESC *b = _cmm->Recv(_cmm, &st);
    if (b == nullptr) {
      return;
    }
    // Copies the bytes before the buffer goes back, since the next frame may overwrite them.
    sGot.emplace_back(Bytes(BufDescData(b), BufDescData(b) + b->UsedSize), st);
    _cmm->RecvBuffPrepare(_cmm, b, b->BufSize);
  }
};

class Klp1ATest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    LoopbackInitialize(&mTx, &mRx, 10);
    Klp1AInitialize(&mTxL1, &mTx.Cmm);
    Klp1AInitialize(&mRxL1, &mRx.Cmm);
    mRx.Cmm.cbReceived = Sink::Received;
    // A capacity of 4 keeps the overflow cases short, and the 64 bytes behind it leave room if the
    // limit should fail.
    mRx.Cmm.RecvBuffPrepare(&mRx.Cmm, &mRxBuf.Desc, 4);
    Sink::sGot.clear();
  }

  // Sends one message from mTx, carries it over to mRx, lets the receiver's Tick deliver it and
  // returns the bytes tapped on the wire. The tap is cleared first, so only this frame is
  // returned.
  Bytes SendFrame(const Bytes &_msg) {
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // size 0.
    if (!_msg.empty()) {
      std::memcpy(mTxBuf.Data, _msg.data(), _msg.size());
    }
    LoopbackTapClear(&mTx);
    EXPECT_TRUE(mTx.Cmm.Send(&mTx.Cmm, &mTxBuf.Desc, (pktsize_t)_msg.size()));
    LoopbackPump(&mTx, &mRx);
    mRx.Cmm.Tick(&mRx.Cmm);
    return Bytes(mTx.Tap, mTx.Tap + mTx.TapLen);
  }

  // Gives raw bytes to the receiver without using the sender, so malformed streams can be tried.
  // Returns the messages delivered since the last clearing and empties the sink; the check status
  // is dropped.
  std::vector<Bytes> Feed(const Bytes &_wire) {
    LoopbackFeed(&mRx, _wire.data(), _wire.size());
    mRx.Cmm.Tick(&mRx.Cmm);
    std::vector<Bytes> msgs;
    for (auto &m : Sink::sGot) {
      msgs.push_back(m.first);
    }
    Sink::sGot.clear();
    return msgs;
  }

  LOOPBACK_PORT mTx, mRx;
  KLP1ADESC mTxL1, mRxL1;
  Buf mTxBuf, mRxBuf;
};

TEST_F(Klp1ATest, FramesOnTheWire) {
  // The pairs 10 01 and 10 03 enclose the frame, and the 0x10 in the payload is doubled so that it
  // cannot look like the start of such a pair.
  EXPECT_EQ(SendFrame({0x10, 0x20}), (Bytes{0x10, 0x01, 0x10, 0x10, 0x20, 0x10, 0x03}));
  EXPECT_EQ(SendFrame({}), Bytes{});  // Send with size 0: nothing goes out
  EXPECT_EQ(Sink::sGot.size(), 1u);
}

TEST_F(Klp1ATest, ReceivedStreams) {
  // After a bad pair such as 10 05 all bytes are ignored until the next 10 01, including the 10 03
  // in between. A doubled 0x10 counts as one byte, so 1 2 3 4 10 10 is five bytes and exceeds the
  // capacity of 4.
  struct Case {
    const char *Name;
    Bytes Wire;
    std::vector<Bytes> Messages;
  } cases[] = {
      {"empty frame", {0x10, 0x01, 0x10, 0x03}, {Bytes{}}},
      {"restart inside a frame", {0x10, 0x01, 0x41, 0x10, 0x01, 0x42, 0x10, 0x03}, {Bytes{0x42}}},
      {"bad DLE pair drops the frame",
       {0x10, 0x01, 0x41, 0x10, 0x05, 0x42, 0x10, 0x03, 0x10, 0x01, 0x43, 0x10, 0x03},
       {Bytes{0x43}}},
      {"noise between frames", {0x41, 0x42, 0x10, 0x41, 0x10, 0x01, 0x10, 0x10, 0x10, 0x03}, {Bytes{0x10}}},
      {"exactly the capacity", {0x10, 0x01, 1, 2, 3, 4, 0x10, 0x03}, {Bytes{1, 2, 3, 4}}},
      {"one byte over the capacity", {0x10, 0x01, 1, 2, 3, 4, 5, 0x10, 0x03}, {}},
      {"escaped DLE over the capacity", {0x10, 0x01, 1, 2, 3, 4, 0x10, 0x10, 0x10, 0x03}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Feed(c.Wire), c.Messages);
    // Whatever came before, the next frame is received normally.
    EXPECT_EQ(Feed({0x10, 0x01, 0x55, 0x10, 0x03}), std::vector<Bytes>{Bytes{0x55}});
  }
}

TEST_F(Klp1ATest, FrameStartingWithoutAReceiveBufferIsIgnoredWhole) {
  // Complete a frame and keep its buffer: the queue is then empty.
  mRx.Cmm.cbReceived = [](COMMDESC *) {};
  Feed({0x10, 0x01, 0x01, 0x10, 0x03});
  ASSERT_EQ(mRx.Cmm.Rcv.CurDesc, nullptr);
  // No buffer is free when this frame starts, so its 0x77 must not land in the completed buffer
  // that still waits in the queue.
  Feed({0x10, 0x01, 0x77, 0x10, 0x03});
  cbKlpRecvError(&mRx.Cmm, 0);  // no buffer either: must not touch memory
  RSTSTYPE st;
  ASSERT_EQ(mRx.Cmm.Recv(&mRx.Cmm, &st), &mRxBuf.Desc);
  EXPECT_EQ(mRxBuf.Data[0], 0x01);
  // A second message here would mean that the ignored frame had been queued after all.
  EXPECT_EQ(mRx.Cmm.Recv(&mRx.Cmm, &st), nullptr);
  mRx.Cmm.cbReceived = Sink::Received;
  mRx.Cmm.RecvBuffPrepare(&mRx.Cmm, &mRxBuf.Desc, 4);
  EXPECT_EQ(Feed({0x10, 0x01, 0x66, 0x10, 0x03}), std::vector<Bytes>{Bytes{0x66}});
}

TEST_F(Klp1ATest, LineErrorAbandonsTheFrame) {
  LoopbackFeed(&mRx, Bytes{0x10, 0x01, 0x11}.data(), 3);
  cbKlpRecvError(&mRx.Cmm, 0);
  // The bytes 22 10 03 are the tail of the abandoned frame. They must not be delivered, and
  // reception resumes with the next 10 01.
  EXPECT_EQ(Feed({0x22, 0x10, 0x03, 0x10, 0x01, 0x33, 0x10, 0x03}), std::vector<Bytes>{Bytes{0x33}});
}

// ---- CRC-16 and XOR ----

TEST(Crc16, PublishedCheckValues) {
  const char *check = "123456789";
  EXPECT_EQ(CalcBuffCrc16(0x1021, FALSE, 0xFFFF, check, 9), 0x29B1);
  // TRUE selects the bit-reversed form of the same polynomial.
  EXPECT_EQ(CalcBuffCrc16(0x1021, TRUE, 0xFFFF, check, 9), 0x6F91);
  // A polynomial other than 0x1021 runs the bitwise path: CRC-16/BUYPASS.
  EXPECT_EQ(CalcBuffCrc16(0x8005, FALSE, 0x0000, check, 9), 0xFEE8);
  EXPECT_EQ(CalcBuffCrc16(0x1021, FALSE, 0x1D0F, check, 0), 0x1D0F);
  // The reversed form mirrors the start value as well: 0x0001 becomes 0x8000 with no data at all.
  // The 0xFFFF used above is its own mirror and could not show this.
  EXPECT_EQ(CalcBuffCrc16(0x1021, TRUE, 0x0001, check, 0), 0x8000);
  crc16_t crc = 0xFFFF;
  for (int i = 0; i < 9; i++) {
    crc = CalcCrc16Msb(0x1021, crc, (uint8_t)check[i]);
  }
  EXPECT_EQ(crc, 0x29B1);
  // The nine digits share 0x30, which survives an odd number of XORs, and 1 to 9 leave 1, giving
  // 0x31.
  EXPECT_EQ(CalcBuffXor8(0, check, 9), 0x31);
}

TEST(Crc16, TableMatchesTheBytewiseRuleAtEveryLengthAndOffset) {
  // Four bytes go in one step, the rest one by one: every length around the
  // step, from every start and offset, must give what the bytewise rule does.
  uint8_t data[40];
  for (unsigned i = 0; i < sizeof data; i++) {
    // The factor is odd, so the 40 bytes all differ and a swapped or skipped byte changes the
    // input.
    data[i] = (uint8_t)(i * 157u + 91u);
  }
  for (crc16_t start : {0x0000, 0xFFFF, 0x1D0F}) {
    for (uint16_t offset = 0; offset < 4; offset++) {
      // The bound keeps each run inside data. At offset 3 the longest run is 37 bytes, nine steps
      // of four and one single byte; length 0 must return the start value.
      for (uint16_t length = 0; length + offset <= sizeof data; length++) {
        crc16_t want = start;
        for (uint16_t i = 0; i < length; i++) {
          want = CalcCrc16Msb(0x1021, want, data[offset + i]);
        }
        ASSERT_EQ(CalcBuffCrc16(0x1021, FALSE, start, data + offset, length), want)
            << "start " << start << " offset " << offset << " length " << length;
      }
    }
  }
}

// ---- Check layers, the same cases on 2A and XOR ----

enum class Layer { Crc16, Xor8 };

const char *LayerName(Layer _layer) { return _layer == Layer::Crc16 ? "Crc16" : "Xor8"; }

// GoogleTest finds this through the namespace of Layer, so it must stay here for failure messages
// to show the layer by name.
void PrintTo(Layer _layer, std::ostream *_os) { *_os << LayerName(_layer); }

class CheckLayerTest : public ::testing::TestWithParam<Layer> {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    LoopbackInitialize(&mTx, &mRx, 10);
    for (LOOPBACK_PORT *p : {&mTx, &mRx}) {
      // 1A comes first, then the check layer is set up on the same COMMDESC. Only the pair of
      // descriptors that matches the parameter is used.
      Klp1AInitialize(p == &mTx ? &mTxL1 : &mRxL1, &p->Cmm);
      if (GetParam() == Layer::Crc16) {
        Klp2AInitialize(p == &mTx ? &mTx2 : &mRx2, &p->Cmm, 0x1021, FALSE, 0xFFFF);
      } else {
        KlpXorInitialize(p == &mTx ? &mTxX : &mRxX, &p->Cmm);
      }
    }
    mRx.Cmm.cbReceived = Sink::Received;
    mRx.Cmm.RecvBuffPrepare(&mRx.Cmm, &mRxBuf.Desc, sizeof(mRxBuf.Data));
    Sink::sGot.clear();
  }
  size_t TrailerSize() const { return GetParam() == Layer::Crc16 ? 2 : 1; }

  LOOPBACK_PORT mTx, mRx;
  KLP1ADESC mTxL1, mRxL1;
  KLP2ADESC mTx2, mRx2;
  KLPXORDESC mTxX, mRxX;
  Buf mTxBuf, mRxBuf;
};

TEST_P(CheckLayerTest, MessagePassesAndLeavesWithoutItsTrailer) {
  Bytes msg{0x80, 0x01, 0xE0, 0x00};
  std::memcpy(mTxBuf.Data, msg.data(), msg.size());
  ASSERT_TRUE(mTx.Cmm.Send(&mTx.Cmm, &mTxBuf.Desc, 4));
  LoopbackPump(&mTx, &mRx);
  mRx.Cmm.Tick(&mRx.Cmm);
  ASSERT_EQ(Sink::sGot.size(), 1u);
  EXPECT_EQ(Sink::sGot[0].first, msg);
  EXPECT_EQ(Sink::sGot[0].second, RSTS_OK);
  // The sender writes the trailer into the caller's own buffer behind the message. The CRC is
  // 0x7E7A and goes out low byte first.
  if (GetParam() == Layer::Crc16) {
    EXPECT_EQ(mTxBuf.Data[4], 0x7A);
    EXPECT_EQ(mTxBuf.Data[5], 0x7E);
  } else {
    EXPECT_EQ(mTxBuf.Data[4], 0x80 ^ 0x01 ^ 0xE0);
  }
}

TEST_P(CheckLayerTest, ReceivedFramesAndTheirStatus) {
  struct Case {
    Bytes Payload;
    RSTSTYPE Status;
    Bytes Delivered;
  };
  std::vector<Case> cases;
  if (GetParam() == Layer::Crc16) {
    // One byte is too short for a trailer. FF FF alone is a valid empty message, as the CRC of no
    // data is the start value. The last case has the trailer bytes swapped; a failed frame is
    // delivered with its trailer still on.
    cases = {{{0x12}, RSTS_ERROR, {0x12}},
             {{0xFF, 0xFF}, RSTS_OK, {}},
             {{0x80, 0x01, 0xE0, 0x00, 0x7A, 0x7E}, RSTS_OK, {0x80, 0x01, 0xE0, 0x00}},
             {{0x80, 0x01, 0xE0, 0x00, 0x7E, 0x7A}, RSTS_ERROR, {0x80, 0x01, 0xE0, 0x00, 0x7E, 0x7A}}};
  } else {
    // An empty frame lacks even the trailer, while a lone 0x00 is the XOR of no data. In the third
    // case 0x05 ^ 0x03 gives 0x06.
    cases = {{{}, RSTS_ERROR, {}},
             {{0x00}, RSTS_OK, {}},
             {{0x05, 0x03, 0x06}, RSTS_OK, {0x05, 0x03}},
             {{0x05, 0x03, 0x07}, RSTS_ERROR, {0x05, 0x03, 0x07}}};
  }
  for (const auto &c : cases) {
    // Framed by hand, because the sender would add a correct trailer of its own.
    Bytes wire{0x10, 0x01};
    for (uint8_t b : c.Payload) {
      wire.push_back(b);
      if (b == 0x10) {
        wire.push_back(b);
      }
    }
    wire.insert(wire.end(), {0x10, 0x03});
    Sink::sGot.clear();
    LoopbackFeed(&mRx, wire.data(), wire.size());
    mRx.Cmm.Tick(&mRx.Cmm);
    ASSERT_EQ(Sink::sGot.size(), 1u);
    EXPECT_EQ(Sink::sGot[0].second, c.Status);
    EXPECT_EQ(Sink::sGot[0].first, c.Delivered);
  }
}

TEST_P(CheckLayerTest, BufferWithoutRoomForTheTrailerIsRefused) {
  mTxBuf.Desc.BufSize = 5;
  // With the CRC, 4 + 2 = 6 bytes do not fit into 5 but 3 + 2 do; with XOR it is 5 + 1 against 4 +
  // 1.
  EXPECT_FALSE(mTx.Cmm.Send(&mTx.Cmm, &mTxBuf.Desc, (pktsize_t)(6 - TrailerSize())));
  EXPECT_TRUE(mTx.Cmm.Send(&mTx.Cmm, &mTxBuf.Desc, (pktsize_t)(5 - TrailerSize())));
}

INSTANTIATE_TEST_SUITE_P(Layers, CheckLayerTest, ::testing::Values(Layer::Crc16, Layer::Xor8),
                         [](const auto &_info) { return std::string(LayerName(_info.param)); });

// ---- Address layer ----

TEST(KlpAddr, HeaderOnSendAndForeignMessagesGoBackToTheQueue) {
  qeltest::ResetTickContext(1);
  LOOPBACK_PORT tx, rx;
  KLP1ADESC txL1, rxL1;
  KLP2ADESC tx2, rx2;
  KLPADDRDESC txN, rxN;
  LoopbackInitialize(&tx, &rx, 10);
  // The layers go on in this order at both ends: framing, check, address.
  Klp1AInitialize(&txL1, &tx.Cmm);
  Klp1AInitialize(&rxL1, &rx.Cmm);
  Klp2AInitialize(&tx2, &tx.Cmm, 0x1021, FALSE, 0xFFFF);
  Klp2AInitialize(&rx2, &rx.Cmm, 0x1021, FALSE, 0xFFFF);
  KlpAddrInitialize(&txN, &tx.Cmm, 3);
  KlpAddrInitialize(&rxN, &rx.Cmm, 5);
  rx.Cmm.cbReceived = Sink::Received;
  Buf rbuf, tbuf;
  rx.Cmm.RecvBuffPrepare(&rx.Cmm, &rbuf.Desc, sizeof(rbuf.Data));
  Sink::sGot.clear();

  // The foreign address 7 goes first. With only one receive buffer, the message for 5 can arrive
  // only if the first gave its buffer back.
  for (uint8_t dest : {7, 5}) {
    tbuf.Data[0] = dest;
    // The payload starts behind a four-byte header, and the size of 1 passed to Send counts the
    // payload alone.
    tbuf.Data[4] = 0xAB;
    ASSERT_TRUE(tx.Cmm.Send(&tx.Cmm, &tbuf.Desc, 1));
    LoopbackPump(&tx, &rx);
    rx.Cmm.Tick(&rx.Cmm);
  }
  ASSERT_EQ(Sink::sGot.size(), 1u);
  // The address layer leaves its header on: the destination comes first, then the sender's address
  // 3.
  EXPECT_EQ(Sink::sGot[0].first, (Bytes{5, 3, 1, 0, 0xAB}));
  EXPECT_EQ(Sink::sGot[0].second, RSTS_OK);
  // The buffer of the foreign message went back and took the second one.
  EXPECT_EQ(rx.Cmm.Rcv.CurDesc, &rbuf.Desc);
}

}  // namespace
