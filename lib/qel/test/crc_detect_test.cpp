// What the CRC-16 layer catches: every 1-, 2- and 3-bit error in a message of
// the longest length the engine receives, and bit errors on the wire that
// also cut or restart a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crc16.h"
#include "loopback.h"
#include "qel_test_support.h"
#include "uklp2a.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A full-length message: the receive capacity holds the message and its CRC.
constexpr size_t kCodewordBytes = sizeof(QDPMESS);
constexpr size_t kMessageBytes = kCodewordBytes - 2;
constexpr size_t kBits = kCodewordBytes * 8;

// Syndrome of a single flipped bit: the difference it makes between the CRC
// computed over the received message and the CRC received with it. The CRC
// is linear in the error (the start value cancels), so an error pattern goes
// unnoticed exactly when the XOR of its bits' syndromes is 0.
std::vector<uint16_t> SingleBitSyndromes() {
  std::vector<uint16_t> syn(kBits);
  Bytes e(kMessageBytes, 0);
  for (size_t byte = 0; byte < kMessageBytes; byte++) {
    for (int bit = 0; bit < 8; bit++) {
      e[byte] = (uint8_t)(1u << bit);
      syn[byte * 8 + bit] = CalcBuffCrc16(0x1021, FALSE, 0, e.data(), (uint16_t)e.size());
    }
    e[byte] = 0;
  }
  // The CRC travels low byte first: its bits flip the received value directly.
  for (int bit = 0; bit < 16; bit++) {
    syn[kMessageBytes * 8 + bit] = (uint16_t)(1u << bit);
  }
  return syn;
}

TEST(CrcDetection, EverySingleDoubleAndTripleBitErrorOfAFullMessage) {
  std::vector<uint16_t> syn = SingleBitSyndromes();
  std::vector<int32_t> position(65536, -1);
  for (size_t i = 0; i < kBits; i++) {
    ASSERT_NE(syn[i], 0) << "1-bit error at bit " << i;
    ASSERT_EQ(position[syn[i]], -1) << "2-bit error at bits " << position[syn[i]] << ", " << i;
    position[syn[i]] = (int32_t)i;
  }
  // Three bits cancel only when the XOR of two syndromes is a third one.
  size_t undetected = 0;
  for (size_t i = 0; i < kBits; i++) {
    for (size_t j = i + 1; j < kBits; j++) {
      int32_t k = position[syn[i] ^ syn[j]];
      if (k >= 0 && (size_t)k != i && (size_t)k != j) {
        undetected++;
      }
    }
  }
  EXPECT_EQ(undetected, 0u);
}

// The syndrome model above, checked against the layer itself on samples.
TEST(CrcDetection, TheLayerRejectsSampledErrorPatterns) {
  qeltest::ResetTickContext(1);
  LOOPBACK_PORT tx, rx;
  KLP2ADESC rx2;
  LoopbackInitialize(&tx, &rx, 10);
  rx.Cmm.CmmL1 = &rx;  // no framing: whole buffers are completed by hand
  Klp2AInitialize(&rx2, &rx.Cmm, 0x1021, FALSE, 0xFFFF);
  static struct {
    BUFDESC Desc;
    uint8_t Data[kCodewordBytes];
  } buf;
  std::mt19937 rng(12345);
  Bytes good(kMessageBytes);
  for (auto &b : good) {
    b = (uint8_t)rng();
  }
  uint16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, good.data(), (uint16_t)good.size());
  good.push_back((uint8_t)crc);
  good.push_back((uint8_t)(crc >> 8));

  for (int trial = 0; trial < 3000; trial++) {
    int flips = 1 + trial % 3;
    Bytes word = good;
    std::vector<size_t> bits;
    while ((int)bits.size() < flips) {
      size_t b = rng() % kBits;
      if (std::find(bits.begin(), bits.end(), b) == bits.end()) {
        bits.push_back(b);
        word[b / 8] ^= (uint8_t)(1u << (b % 8));
      }
    }
    std::memcpy(buf.Data, word.data(), word.size());
    rx.Cmm.RecvBuffPrepare(&rx.Cmm, &buf.Desc, (pktsize_t)kCodewordBytes);
    rx.Cmm.Rcv.DataSize = 0;
    rx.Cmm.RecvMsgEnd(&rx.Cmm);
    RSTSTYPE st = RSTS_OK;
    ASSERT_EQ(rx.Cmm.Recv(&rx.Cmm, &st), &buf.Desc);
    ASSERT_EQ(st, RSTS_ERROR) << flips << " bits flipped";
    ASSERT_EQ(buf.Desc.UsedSize, kCodewordBytes);
  }
  // And the unchanged word passes.
  std::memcpy(buf.Data, good.data(), good.size());
  rx.Cmm.RecvBuffPrepare(&rx.Cmm, &buf.Desc, (pktsize_t)kCodewordBytes);
  rx.Cmm.Rcv.DataSize = 0;
  rx.Cmm.RecvMsgEnd(&rx.Cmm);
  RSTSTYPE st = RSTS_ERROR;
  rx.Cmm.Recv(&rx.Cmm, &st);
  EXPECT_EQ(st, RSTS_OK);
  EXPECT_EQ(buf.Desc.UsedSize, kMessageBytes);
}

// ---- Bit errors on the wire, through the framing ----

struct Seen {
  static inline int sSets, sBadSets, sEchoes;
  static inline uint8_t sEcho;
};

class WireErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    ASSERT_TRUE(LoopbackQdpInitialize(&mDev, nullptr, &mMst, nullptr, 0, 100));
    mDev.Qdp.cbSetParamRq = [](QDPDESC *, uint32_t _code, const uint8_t *_v, uint16_t _n) {
      bool intact = _code == 0x00321005u && _n == 4 && std::memcmp(_v, "\x10\x03\x01\x10", 4) == 0;
      (intact ? Seen::sSets : Seen::sBadSets)++;
    };
    mDev.Qdp.cbGetTstMsgRq = [](QDPDESC *, uint8_t _b) {
      Seen::sEchoes++;
      Seen::sEcho = _b;
    };
    // The set request as the master puts it on the wire: its code and value
    // hold DLE bytes, so flips also hit escapes.
    QdpMSendSetParamRq(&mMst.Qdp, 0x00321005u, 4, "\x10\x03\x01\x10");
    LoopbackPump(&mMst.Port, &mDev.Port);
    mFrame.assign(mMst.Port.Tap, mMst.Port.Tap + mMst.Port.TapLen);
    mDev.Qdp.Tick(&mDev.Qdp);
    ASSERT_EQ(Seen::sSets, 1);
    ASSERT_GT(mFrame.size(), 14u);
  }

  // Feeds a damaged frame, then a good test message; checks what got through.
  void Check(const Bytes &_wire, uint8_t _probe) {
    Seen::sSets = Seen::sBadSets = Seen::sEchoes = 0;
    LoopbackFeed(&mDev.Port, _wire.data(), _wire.size());
    // A leading 0x00 ends a frame left open after a DLE, as line noise would.
    uint8_t probe[] = {0x00, 0x10, 0x01, 0x80, 0x01, 0xE6, _probe, 0, 0, 0x10, 0x03};
    if (_probe == 0x10) {
      probe[6] = 0x11;
    }
    uint16_t crc = CalcBuffCrc16(0x1021, FALSE, 0xFFFF, probe + 3, 4);
    probe[7] = (uint8_t)crc;
    probe[8] = (uint8_t)(crc >> 8);
    if (probe[7] == 0x10 || probe[8] == 0x10) {
      return;  // keeps the probe free of escapes
    }
    mDev.Qdp.Tick(&mDev.Qdp);
    LoopbackFeed(&mDev.Port, probe, sizeof(probe));
    mDev.Qdp.Tick(&mDev.Qdp);
    EXPECT_EQ(Seen::sBadSets, 0);
    EXPECT_EQ(Seen::sSets, 0);  // a 1- or 2-bit error never leaves the request intact
    EXPECT_EQ(Seen::sEchoes, 1);
    EXPECT_EQ(Seen::sEcho, probe[6]);
    LoopbackQdpRun(&mDev, &mMst);
  }

  LOOPBACK_QDP mDev{}, mMst{};
  Bytes mFrame;
};

TEST_F(WireErrorTest, FlippedBitsThatCutOrRestartAFrameNeverReachTheDeviceSide) {
  const size_t bits = mFrame.size() * 8;
  uint8_t probe = 0;
  for (size_t i = 0; i < bits; i++) {
    Bytes wire = mFrame;
    wire[i / 8] ^= (uint8_t)(1u << (i % 8));
    SCOPED_TRACE(i);
    Check(wire, probe++);
    for (size_t j = i + 1; j < bits; j++) {
      Bytes wire2 = wire;
      wire2[j / 8] ^= (uint8_t)(1u << (j % 8));
      Check(wire2, probe++);
      if (HasFatalFailure() || HasFailure()) {
        FAIL() << "bits " << i << " and " << j;
      }
    }
  }
}

}  // namespace
