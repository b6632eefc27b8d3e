// Debug-window output: the bytes of every subtype, busy buffers, the waiting
// forms and the notepad, over a real descriptor whose transport is the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm.h"
#include "dbgmon.h"
#include "platform.h"
#include "uqdpdbg.h"

namespace {

using Bytes = std::vector<uint8_t>;

COMMDESC gCmm;
QDPDESC gQdp;
std::vector<Bytes> gSent;         // every message Send accepted, in order
bool gInstant;                    // the transport takes each message at once
std::function<void()> gSendHook;  // runs inside Send, before the buffer is queued

// Takes the bytes of the message being sent, as a transport's writer does.
Bytes DrainLocked() {
  Bytes out;
  while (gCmm.Snd.DataSize != 0) {
    out.push_back(gCmm.cbGetChar(&gCmm));
  }
  return out;
}

bool_t TestSend(COMMDESC *_cmm, BUFDESC *_buf, pktsize_t _size) {
  if (gSendHook) {
    gSendHook();
  }
  Bytes msg((uint8_t *)(_buf + 1), (uint8_t *)(_buf + 1) + _size);
  if (CommSendEnqueue(_cmm, _buf, _size) == COMM_SEND_REFUSED) {
    return FALSE;
  }
  gSent.push_back(msg);
  if (gInstant) {
    EXPECT_EQ(DrainLocked(), msg);
  }
  return TRUE;
}

class DbgMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&gCmm, 0, sizeof gCmm);
    std::memset(&gQdp, 0, sizeof gQdp);
    ASSERT_TRUE(CommInitialize(&gCmm, 10));
    gCmm.Send = TestSend;
    gCmm.flRunning = TRUE;
    gQdp.Cmm = &gCmm;
    gQdp.flRunning = TRUE;
    gSent.clear();
    gInstant = true;
    gSendHook = nullptr;
    ASSERT_TRUE(DbgInitialize(&gDbg, &gQdp));
  }
  void TearDown() override { DbgFinalize(&gDbg); }

  static Bytes Drain() {
    flock_t lock = FastLock();
    Bytes out = DrainLocked();
    FastUnlock(lock);
    return out;
  }
};

// The text of a text message (UTF-16LE from _offset up to the NUL), and
// whether the NUL ends the message.
std::string WireText(const Bytes &_msg, size_t _offset) {
  std::string s;
  size_t i = _offset;
  for (; i + 1 < _msg.size(); i += 2) {
    uint16_t c = (uint16_t)(_msg[i] | _msg[i + 1] << 8);
    if (c == 0) {
      EXPECT_EQ(i + 2, _msg.size()) << "the NUL ends the message";
      return s;
    }
    s.push_back(c < 0x80 ? (char)c : '?');
  }
  ADD_FAILURE() << "no NUL";
  return s;
}

struct ByteCase {
  const char *name;
  void (*call)();
  Bytes want;
};

TEST_F(DbgMonTest, EverySubtypeByteForByte) {
  const ByteCase cases[] = {
      {"scroll signed",
       [] { DbgScrWinI(&gDbg.Buff, 3, -5, 4); },
       {0xC0, 0x00, 0xE5, 0x03, 0x03, 0xFB, 0xFF, 0xFF, 0xFF, 0x04}},
      {"scroll unsigned",
       [] { DbgScrWinU(&gDbg.Buff, 2, 0x12345678, 8, 16); },
       {0xC0, 0x00, 0xE5, 0x02, 0x02, 0x78, 0x56, 0x34, 0x12, 0x08, 0x10}},
      {"scroll float",
       [] { DbgScrWinF(&gDbg.Buff, 1, 1.0f, 6, 2); },
       {0xC0, 0x00, 0xE5, 0x04, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x06, 0x02}},
      {"scroll text",
       [] { DbgScrWin(&gDbg.Buff, 0, "%d-%s", 7, "x"); },
       {0xC0, 0x00, 0xE5, 0x01, 0x00, '7', 0, '-', 0, 'x', 0, 0, 0}},
      {"xy text",
       [] { DbgXYWin(&gDbg.Buff, 1, 2, 7, "%s", "ab"); },
       {0xC0, 0x00, 0xE5, 0x05, 0x01, 0x02, 0x07, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00}},
      {"xy unsigned",
       [] { DbgXYWinU(&gDbg.Buff, 4, 10, 20, 0xA0B0C0D0, 2, 1); },
       {0xC0, 0x00, 0xE5, 0x06, 0x04, 0x0A, 0x14, 0xD0, 0xC0, 0xB0, 0xA0, 0x02, 0x01}},
      {"xy signed",
       [] { DbgXYWinI(&gDbg.Buff, 5, 0, 255, INT32_MIN, 11); },
       {0xC0, 0x00, 0xE5, 0x07, 0x05, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x0B}},
      {"xy float",
       [] { DbgXYWinF(&gDbg.Buff, 6, 1, 2, -2.0f, 8, 3); },
       {0xC0, 0x00, 0xE5, 0x08, 0x06, 0x01, 0x02, 0x00, 0x00, 0x00, 0xC0, 0x08, 0x03}},
  };
  for (const ByteCase &c : cases) {
    SCOPED_TRACE(c.name);
    gSent.clear();
    c.call();
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0], c.want);
  }
}

TEST_F(DbgMonTest, LongTextIsCutTo599Characters) {
  std::string text(700, 'z');
  DbgScrWinWait(&gDbg.Buff, 1, "%s", text.c_str());
  ASSERT_EQ(gSent.size(), 1u);
  // The formatting buffer holds 599 characters and the NUL.
  EXPECT_EQ(gSent[0].size(), 5u + 2 * 599 + 2);
  EXPECT_EQ(WireText(gSent[0], 5), std::string(599, 'z'));
}

TEST_F(DbgMonTest, BusyBufferDropsThePlainForm) {
  gInstant = false;
  DbgScrWinI(&gDbg.Buff, 1, 1, 1);
  DbgScrWinI(&gDbg.Buff, 1, 2, 1);
  DbgXYWin(&gDbg.Buff, 1, 0, 0, "dropped");
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(Drain(), gSent[0]) << "the queued message was not written over";
  DbgScrWinI(&gDbg.Buff, 1, 3, 1);
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(gSent[1][5], 3);
  Drain();
}

// The senders themselves, called on a buffer still queued: none may write
// a byte into it, or the message on its way out changes under the writer.
TEST_F(DbgMonTest, SenderRefusesAQueuedBufferWithoutTouchingIt) {
  gInstant = false;
  QDPBUFDESC *buf = &gDbg.Buff;
  ASSERT_TRUE(QdpSendDbgScrWinI(&gQdp, buf, 1, 42, 3));
  ASSERT_EQ(gSent.size(), 1u);
  const Bytes queued = gSent[0];
  const std::vector<uint8_t> before((uint8_t *)buf, (uint8_t *)(buf + 1));
  const std::pair<const char *, std::function<bool_t()>> senders[] = {
      {"scroll text", [&] { return QdpSendDbgScrWin(&gQdp, buf, 9, "x"); }},
      {"scroll unsigned", [&] { return QdpSendDbgScrWinU(&gQdp, buf, 9, 7, 1, 1); }},
      {"scroll signed", [&] { return QdpSendDbgScrWinI(&gQdp, buf, 9, 7, 1); }},
      {"scroll float", [&] { return QdpSendDbgScrWinF(&gQdp, buf, 9, 7.0f, 1, 1); }},
      {"xy text", [&] { return QdpSendDbgXYWin(&gQdp, buf, 9, 1, 1, "x"); }},
      {"xy unsigned", [&] { return QdpSendDbgXYWinU(&gQdp, buf, 9, 1, 1, 7, 1, 1); }},
      {"xy signed", [&] { return QdpSendDbgXYWinI(&gQdp, buf, 9, 1, 1, 7, 1); }},
      {"xy float", [&] { return QdpSendDbgXYWinF(&gQdp, buf, 9, 1, 1, 7.0f, 1, 1); }},
  };
  for (const auto &sender : senders) {
    SCOPED_TRACE(sender.first);
    EXPECT_FALSE(sender.second());
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *)buf, (uint8_t *)(buf + 1)), before);
  }
  EXPECT_EQ(gSent.size(), 1u);
  EXPECT_EQ(Drain(), queued);
}

TEST_F(DbgMonTest, WaitFormSendsOnceTheBufferIsFree) {
  gInstant = false;
  DbgScrWinI(&gDbg.Buff, 1, 1, 1);
  ASSERT_EQ(gSent.size(), 1u);
  const Bytes first = gSent[0];
  Bytes drained;
  std::thread transport([&] {
    // Late enough that the waiting form has checked the busy buffer; the
    // result does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    drained = Drain();
  });
  DbgXYWinIWait(&gDbg.Buff, 2, 3, 4, -1, 5);
  transport.join();
  EXPECT_EQ(drained, first);
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(gSent[1], (Bytes{0xC0, 0x00, 0xE5, 0x07, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}));
  Drain();
}

TEST_F(DbgMonTest, WaitFormGivesUpWhenTheEngineStops) {
  gInstant = false;
  DbgScrWinI(&gDbg.Buff, 1, 1, 1);
  gQdp.flRunning = FALSE;
  DbgScrWinIWait(&gDbg.Buff, 1, 2, 1);  // returns at once
  EXPECT_EQ(gSent.size(), 1u);
  gQdp.flRunning = TRUE;

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    DbgScrWinWait(&gDbg.Buff, 1, "never sent");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done) << "still waiting for the busy buffer";
  flock_t lock = FastLock();
  gCmm.flRunning = FALSE;  // the descriptor stops, as a finalise stops it
  FastUnlock(lock);
  for (int i = 0; i < 500 && !done; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done);
  waiter.join();
  EXPECT_EQ(gSent.size(), 1u);
}

// A second task that writes while the first one's message is being handed to
// Send must find the buffer taken: the first message leaves, the second is
// dropped. (If the check and the fill were separate steps, the second task
// would see the buffer still free and write over the first message.)
TEST_F(DbgMonTest, CheckAndFillAreOneStep) {
  gInstant = false;
  std::thread second;
  gSendHook = [&] {
    gSendHook = nullptr;
    auto done = std::async(std::launch::async, [] { DbgScrWinI(&gDbg.Buff, 2, 2, 2); });
    // The second task blocks on the lock the first holds; give it time to
    // get as far as it can.
    (void)done.wait_for(std::chrono::milliseconds(200));
    second = std::thread([d = std::move(done)]() mutable { d.wait(); });
  };
  DbgScrWinI(&gDbg.Buff, 1, 1, 1);
  second.join();
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0], (Bytes{0xC0, 0x00, 0xE5, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Drain(), gSent[0]);
}

TEST_F(DbgMonTest, NotepadPrintsHeldValues) {
  struct Case {
    int adds;
    const char *end;
  } cases[] = {{31, "Notepad was full!"}, {2, "Notepad - end"}, {0, "Notepad - end"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.adds);
    gSent.clear();
    for (int i = 0; i < c.adds; i++) {
      DbgNotepadAdd(1000u + (uint32_t)i);
    }
    DbgNotepadPrint(9);
    size_t values = c.adds > 30 ? 30 : (size_t)c.adds;
    ASSERT_EQ(gSent.size(), values + 2);
    EXPECT_EQ(gSent.front()[4], 9);
    EXPECT_EQ(WireText(gSent.front(), 5), "Notepad");
    for (size_t i = 0; i < values; i++) {
      const Bytes &m = gSent[1 + i];
      uint32_t v = 1000u + (uint32_t)i;
      EXPECT_EQ(m, (Bytes{0xC0, 0x00, 0xE5, 0x02, 0x09, (uint8_t)v, (uint8_t)(v >> 8), 0, 0, 4, 7}));
    }
    EXPECT_EQ(WireText(gSent.back(), 5), c.end);
  }
  gSent.clear();
  DbgNotepadPrint(1);
  EXPECT_EQ(gSent.size(), 2u) << "printing empties the notepad";
}

TEST_F(DbgMonTest, NothingIsSentWithoutAnEngine) {
  EXPECT_FALSE(DbgInitialize(&gDbg, nullptr));
  EXPECT_FALSE(DbgInitialize(nullptr, &gQdp));
  gDbg.Qdp = nullptr;
  DbgScrWinIWait(&gDbg.Buff, 1, 1, 1);
  DbgScrWin(nullptr, 1, "x");
  EXPECT_TRUE(gSent.empty());
}

}  // namespace
