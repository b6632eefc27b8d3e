// The chunk receive path against the byte path: link layer 1A with the
// CRC-16 layer on top, fed the same streams once byte by byte and once in
// chunks, must hand up the same messages with the same check results and
// end in the same state. Plus the gap-framed default chunk entry, whose
// stop rule decides when a transport waits for a receive buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm.h"
#include "crc16.h"
#include "loopback.h"
#include "qel_test_support.h"
#include "recvchunk.h"

namespace recvchunk {
// Found by argument lookup where a check prints a message.
inline void PrintTo(const Message &_m, std::ostream *_os) { *_os << Describe({_m}); }
}  // namespace recvchunk

namespace {

using namespace recvchunk;

// ---- Stream generator ----

class Streams {
 public:
  explicit Streams(uint32_t _seed) : mRng(_seed) {}

  size_t Below(size_t _n) { return std::uniform_int_distribution<size_t>(0, _n - 1)(mRng); }
  bool Chance(int _percent) { return (int)Below(100) < _percent; }

  // A byte with the control values much more likely than on a real line.
  uint8_t Byte() {
    static const uint8_t kControl[] = {KLP_DLE, KLP_SOH, KLP_ETX};
    return Chance(25) ? kControl[Below(3)] : (uint8_t)Below(256);
  }

  Bytes Payload(size_t _maxLen) {
    Bytes p(Below(_maxLen + 1));
    for (auto &b : p) {
      b = Byte();
    }
    return p;
  }

  // A message as a sender frames it: payload, CRC low byte first, DLE doubled.
  static Bytes Frame(const Bytes &_payload, bool _badCrc) {
    Bytes msg = _payload;
    crc16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, msg.data(), (uint16_t)msg.size());
    if (_badCrc) {
      crc = (crc16_t)(crc ^ 0x0100u);
    }
    msg.push_back((uint8_t)crc);
    msg.push_back((uint8_t)(crc >> 8));
    Bytes wire{KLP_DLE, KLP_SOH};
    for (uint8_t b : msg) {
      wire.push_back(b);
      if (b == KLP_DLE) {
        wire.push_back(KLP_DLE);
      }
    }
    wire.push_back(KLP_DLE);
    wire.push_back(KLP_ETX);
    return wire;
  }

  // Good frames, frames with a bad CRC, frames cut short, frames restarted by
  // DLE SOH, broken DLE pairs, frames too long for the buffer and noise.
  Bytes Wire(size_t _pieces, size_t _bufSize) {
    Bytes wire;
    for (size_t i = 0; i < _pieces; i++) {
      Bytes piece;
      switch (Below(8)) {
        case 0:
        case 1:
        case 2:
          piece = Frame(Payload(_bufSize), false);
          break;
        case 3:
          piece = Frame(Payload(_bufSize), true);
          break;
        case 4:
          piece = Frame(Payload(_bufSize), false);
          piece.resize(Below(piece.size()) + 1);
          break;
        case 5: {
          piece = Frame(Payload(_bufSize), Chance(20));
          size_t at = 2 + Below(piece.size() - 3);
          if (Chance(50)) {
            piece.insert(piece.begin() + (long)at, {KLP_DLE, KLP_SOH});
          } else {
            piece.insert(piece.begin() + (long)at, {KLP_DLE, Byte()});
          }
          break;
        }
        case 6:
          piece = Frame(Payload(_bufSize + 8), false);
          break;
        default:
          piece = Payload(12);
          break;
      }
      wire.insert(wire.end(), piece.begin(), piece.end());
    }
    return wire;
  }

  Plan Chunks(size_t _len) {
    Plan plan;
    size_t pos = 0;
    size_t style = Below(4);
    while (pos < _len) {
      size_t step = style == 0 ? 1 : style == 1 ? 1 + Below(8) : style == 2 ? 1 + Below(300) : _len;
      pos = std::min(_len, pos + step);
      plan.Ends.push_back(pos);
      plan.DrainAfter.push_back(Chance(30));
    }
    return plan;
  }

 private:
  std::mt19937 mRng;
};

TEST(RecvChunk, SameMessagesAndStateAsTheBytePathOnRandomStreams) {
  Streams gen(20261217);
  for (int round = 0; round < 3000; round++) {
    size_t bufs = 1 + gen.Below(kMaxBufs);
    pktsize_t bufSize = (pktsize_t)(1 + gen.Below(kMaxBufSize));
    Bytes wire = gen.Wire(1 + gen.Below(12), bufSize);
    Plan plan = gen.Chunks(wire.size());
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(bufs) + " buffers of " +
                 std::to_string(bufSize) + ", " + std::to_string(wire.size()) + " bytes in " +
                 std::to_string(plan.Ends.size()) + " chunks");
    std::string diff = Compare(wire, plan, bufs, bufSize);
    ASSERT_EQ(diff, "");
  }
}

TEST(RecvChunk, FixedStreamsInOneChunk) {
  struct Case {
    const char *Name;
    Bytes Wire;
    pktsize_t BufSize;
    size_t Messages;  // handed up, whatever their check result
  } cases[] = {
      {"empty frame", {0x10, 0x01, 0x10, 0x03}, 8, 1},
      {"restart inside a frame", {0x10, 0x01, 0x41, 0x10, 0x01, 0x42, 0x10, 0x03}, 8, 1},
      {"bad DLE pair", {0x10, 0x01, 0x41, 0x10, 0x05, 0x42, 0x10, 0x03}, 8, 0},
      {"noise between frames", {0x41, 0x42, 0x10, 0x41, 0x10, 0x01, 0x10, 0x10, 0x10, 0x03}, 8, 1},
      {"exactly the capacity", {0x10, 0x01, 1, 2, 3, 4, 0x10, 0x03}, 4, 1},
      {"one byte over the capacity", {0x10, 0x01, 1, 2, 3, 4, 5, 0x10, 0x03}, 4, 0},
      {"escaped DLE over the capacity", {0x10, 0x01, 1, 2, 3, 4, 0x10, 0x10, 0x10, 0x03}, 4, 0},
      {"escaped DLE at the capacity", {0x10, 0x01, 1, 2, 3, 0x10, 0x10, 0x10, 0x03}, 4, 1},
      {"run over the capacity, then a frame",
       {0x10, 0x01, 1, 2, 3, 4, 5, 6, 0x10, 0x01, 7, 0x10, 0x03},
       4,
       1},
      {"DLE at the chunk's end", {0x10, 0x01, 1, 0x10}, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Plan whole{{c.Wire.size()}, {false}};
    EXPECT_EQ(Compare(c.Wire, whole, 2, c.BufSize), "");
    Receiver rx(2, c.BufSize);
    EXPECT_EQ(rx.Cmm.cbPutChunk(&rx.Cmm, c.Wire.data(), c.Wire.size()), c.Wire.size());
    rx.Drain();
    EXPECT_EQ(rx.Got.size(), c.Messages);
  }
}

TEST(RecvChunk, StopsBehindTheFrameThatTookTheLastBuffer) {
  Bytes wire = Streams::Frame({0x21, 0x10, 0x22}, false);
  size_t first = wire.size();
  Bytes second = Streams::Frame({0x33}, false);
  wire.insert(wire.end(), second.begin(), second.end());

  Receiver rx(1, 16);
  EXPECT_EQ(rx.Cmm.cbPutChunk(&rx.Cmm, wire.data(), wire.size()), first);
  EXPECT_EQ(rx.Cmm.cbPutChunk(&rx.Cmm, wire.data() + first, wire.size() - first), 0u);
  rx.Drain();
  EXPECT_EQ(rx.Cmm.cbPutChunk(&rx.Cmm, wire.data() + first, wire.size() - first), wire.size() - first);
  rx.Drain();
  ASSERT_EQ(rx.Got.size(), 2u);
  EXPECT_EQ(rx.Got[0], (Message{{0x21, 0x10, 0x22}, RSTS_OK}));
  EXPECT_EQ(rx.Got[1], (Message{{0x33}, RSTS_OK}));
}

// ---- The default chunk entry: gap-framed receiving ----

class GapChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    CommInitialize(&mCmm, 5);
    mCmm.flRunning = TRUE;
  }
  size_t Put(const Bytes &_bytes) { return mCmm.cbPutChunk(&mCmm, _bytes.data(), _bytes.size()); }

  COMMDESC mCmm{};
  Buf mA, mB;
};

TEST_F(GapChunkTest, ByteAfterTheGapWaitsForABufferBehindTheCurrentOne) {
  mCmm.RecvBuffPrepare(&mCmm, &mA.Desc, 8);
  EXPECT_EQ(Put({1, 2, 3}), 3u);
  LoopbackAdvance(6);
  // The gap ends the message in A and the next byte would have nowhere to go.
  EXPECT_EQ(Put({4, 5}), 0u);
  EXPECT_FALSE(BufDescReady(&mA.Desc));
  mCmm.RecvBuffPrepare(&mCmm, &mB.Desc, 8);
  EXPECT_EQ(Put({4, 5}), 2u);
  ASSERT_TRUE(BufDescReady(&mA.Desc));
  EXPECT_EQ(mA.Desc.UsedSize, 3);
  EXPECT_EQ(Bytes(mA.Data, mA.Data + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(mB.Data, mB.Data + 2), (Bytes{4, 5}));
}

TEST_F(GapChunkTest, FullBufferEndsTheMessageAndTheRestWaits) {
  mCmm.RecvBuffPrepare(&mCmm, &mA.Desc, 4);
  EXPECT_EQ(Put({1, 2, 3, 4, 5, 6}), 4u);
  EXPECT_TRUE(BufDescReady(&mA.Desc));
  EXPECT_EQ(mA.Desc.UsedSize, 4);
  EXPECT_EQ(Put({5, 6}), 0u);
}

// A layer that replaces only cbPutChar still sees every byte through the
// default chunk entry.
TEST_F(GapChunkTest, ReachesAReplacedByteCallback) {
  static Bytes seen;
  seen.clear();
  mCmm.cbPutChar = [](COMMDESC *, uint8_t _b) { seen.push_back(_b); };
  mCmm.RecvBuffPrepare(&mCmm, &mA.Desc, 8);
  EXPECT_EQ(Put({7, 8, 9}), 3u);
  EXPECT_EQ(seen, (Bytes{7, 8, 9}));
}

}  // namespace
