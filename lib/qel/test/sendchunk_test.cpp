// The chunk send path against the byte path: the same queue of buffers,
// taken once with cbGetChar and once with cbGetChunk in pieces of any size,
// must give the same bytes, hand the buffers back at the same points and end
// in the same state. Once with link layer 1A's chunk entry, once with the
// default one under a replaced byte callback.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comm.h"
#include "qel_test_support.h"
#include "uklp1a.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxBufs = 4;
constexpr size_t kMaxPayload = 60;

struct Buf {
  BUFDESC Desc{};
  uint8_t Data[kMaxPayload]{};
};

// One sending side: a descriptor, optionally framed, with its own buffers.
struct Sender {
  explicit Sender(bool _framed) {
    qeltest::ResetTickContext(1);
    CommInitialize(&Cmm, 10);
    if (_framed) {
      Klp1AInitialize(&Klp, &Cmm);
    }
    Cmm.flRunning = TRUE;
  }
  void Queue(const std::vector<Bytes> &_payloads) {
    for (size_t i = 0; i < _payloads.size(); i++) {
      std::copy(_payloads[i].begin(), _payloads[i].end(), Bufs[i].Data);
      CommSendEnqueue(&Cmm, &Bufs[i].Desc, (pktsize_t)_payloads[i].size());
    }
  }
  // How many buffers are back with their owner.
  size_t Ready(size_t _count) const {
    size_t n = 0;
    for (size_t i = 0; i < _count; i++) {
      n += BufDescReady(&Bufs[i].Desc) ? 1u : 0u;
    }
    return n;
  }

  COMMDESC Cmm{};
  KLP1ADESC Klp{};
  Buf Bufs[kMaxBufs];
};

// Takes the whole queue byte by byte and in chunks of the given sizes
// (repeated), checking after every chunk that both sides handed back the
// same buffers. Empty string when they agree.
std::string Compare(bool _framed, const std::vector<Bytes> &_payloads, const std::vector<size_t> &_caps) {
  Sender bytes(_framed), chunks(_framed);
  bytes.Queue(_payloads);
  chunks.Queue(_payloads);
  Bytes byWire, chunkWire;
  for (size_t i = 0; chunks.Cmm.Snd.CurDesc != nullptr; i++) {
    size_t cap = _caps[i % _caps.size()];
    uint8_t piece[256];
    size_t n = chunks.Cmm.cbGetChunk(&chunks.Cmm, piece, cap);
    chunkWire.insert(chunkWire.end(), piece, piece + n);
    if (n > cap || (n < cap && chunks.Cmm.Snd.CurDesc != nullptr)) {
      return "chunk " + std::to_string(i) + " took " + std::to_string(n) + " of " + std::to_string(cap);
    }
    while (byWire.size() < chunkWire.size() && bytes.Cmm.Snd.CurDesc != nullptr) {
      byWire.push_back(bytes.Cmm.cbGetChar(&bytes.Cmm));
    }
    if (bytes.Ready(_payloads.size()) != chunks.Ready(_payloads.size()) ||
        bytes.Cmm.Snd.flMsgEnd != chunks.Cmm.Snd.flMsgEnd) {
      return "buffers handed back differ after chunk " + std::to_string(i);
    }
  }
  if (bytes.Cmm.Snd.CurDesc != nullptr) {
    return "the byte path has bytes left";
  }
  if (byWire != chunkWire) {
    return "the bytes differ";
  }
  if (bytes.Cmm.Snd.DataSize != chunks.Cmm.Snd.DataSize || bytes.Cmm.Snd.LastDesc != nullptr ||
      chunks.Cmm.Snd.LastDesc != nullptr || (_framed && bytes.Klp.Snd.State != chunks.Klp.Snd.State)) {
    return "the end states differ";
  }
  return "";
}

TEST(SendChunk, SameBytesAndHandBacksAsTheBytePathOnRandomQueues) {
  std::mt19937 rng(20261218);
  auto below = [&](size_t _n) { return std::uniform_int_distribution<size_t>(0, _n - 1)(rng); };
  for (int round = 0; round < 2000; round++) {
    bool framed = round % 4 != 0;
    std::vector<Bytes> payloads(1 + below(kMaxBufs));
    for (Bytes &p : payloads) {
      p.resize(1 + below(kMaxPayload));
      // DLE much more likely than on a real line, also back to back and last.
      for (uint8_t &b : p) {
        b = below(4) == 0 ? KLP_DLE : (uint8_t)below(256);
      }
    }
    std::vector<size_t> caps(1 + below(5));
    for (size_t &c : caps) {
      c = below(3) == 0 ? 1 + below(3) : 1 + below(256);
    }
    SCOPED_TRACE("round " + std::to_string(round) + (framed ? ", framed" : ", unframed"));
    ASSERT_EQ(Compare(framed, payloads, caps), "");
  }
}

TEST(SendChunk, FramedEdgeCases) {
  struct Case {
    const char *Name;
    std::vector<Bytes> Payloads;
    std::vector<size_t> Caps;
  } cases[] = {
      {"one byte at a time", {{1, 2, 0x10, 3}}, {1}},
      {"DLE last in a run that ends at the cap", {{1, 0x10, 2}}, {4}},
      {"DLE last in the payload", {{1, 2, 0x10}}, {3, 1}},
      {"only DLE bytes", {{0x10, 0x10, 0x10}}, {2}},
      {"two buffers in one chunk", {{1, 2}, {3, 0x10}}, {256}},
      {"chunk ends between the frame's DLE and ETX", {{1, 2}, {3}}, {5, 256}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Compare(true, c.Payloads, c.Caps), "");
  }
}

TEST(SendChunk, IdleQueueGivesNothing) {
  Sender s(true);
  uint8_t piece[8];
  EXPECT_EQ(s.Cmm.cbGetChunk(&s.Cmm, piece, sizeof piece), 0u);
  EXPECT_EQ(s.Klp.Snd.State, SS_START);
}

// A layer that replaces only cbGetChar still makes every byte through the
// default chunk entry.
TEST(SendChunk, DefaultEntryReachesAReplacedByteCallback) {
  Sender s(false);
  s.Cmm.cbGetChar = [](COMMDESC *_cmm) { return (uint8_t)(cmDefGetChar(_cmm) ^ 0xFF); };
  s.Queue({{1, 2, 3}});
  uint8_t piece[8];
  ASSERT_EQ(s.Cmm.cbGetChunk(&s.Cmm, piece, sizeof piece), 3u);
  EXPECT_EQ(Bytes(piece, piece + 3), (Bytes{0xFE, 0xFD, 0xFC}));
  EXPECT_TRUE(BufDescReady(&s.Bufs[0].Desc));
}

}  // namespace
