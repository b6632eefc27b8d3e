// Communication descriptor: the default byte callbacks, the gap-framed
// receiver, the two queues and the tick hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm.h"
#include "loopback.h"
#include "qel_test_support.h"

namespace {

struct Buf {
  BUFDESC Desc{};
  uint8_t Data[32]{};
};

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeltest::ResetTickContext(1);
    std::memset(&mCmm, 0, sizeof(mCmm));
    CommInitialize(&mCmm, 5);
    mCmm.flRunning = TRUE;
    mCmm.cbReceived = &CommTest::OnReceived;
    sReceived.clear();
    sSelf = this;
  }

  static void OnReceived(COMMDESC *_cmm) {
    RSTSTYPE st = RSTS_ERROR;
    BUFDESC *b = _cmm->Recv(_cmm, &st);
    if (b != nullptr) {
      sReceived.emplace_back(BufDescData(b), BufDescData(b) + b->UsedSize);
    }
  }

  void Put(std::initializer_list<uint8_t> _bytes) {
    for (uint8_t b : _bytes) {
      mCmm.cbPutChar(&mCmm, b);
    }
  }

  COMMDESC mCmm;
  static inline std::vector<std::vector<uint8_t>> sReceived;
  static inline CommTest *sSelf = nullptr;
};

TEST_F(CommTest, MessageOfExactlyBufSizeEndsWithItsLastByte) {
  Buf a;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 4);
  Put({1, 2, 3, 4});
  EXPECT_TRUE(BufDescReady(&a.Desc));
  EXPECT_EQ(a.Desc.UsedSize, 4);
  mCmm.Tick(&mCmm);
  ASSERT_EQ(sReceived.size(), 1u);
  EXPECT_EQ(sReceived[0], (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(CommTest, SilenceOfTheGapSplitsMessagesEvenBeforeTheNextTick) {
  Buf a, b;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, sizeof(a.Data));
  mCmm.RecvBuffPrepare(&mCmm, &b.Desc, sizeof(b.Data));
  Put({1, 2});
  LoopbackAdvance(5);
  Put({3});
  LoopbackAdvance(1);
  Put({4});
  mCmm.Tick(&mCmm);
  ASSERT_EQ(sReceived.size(), 1u);
  EXPECT_EQ(sReceived[0], (std::vector<uint8_t>{1, 2}));
  // The second message ends by the gap time-out in the tick alone.
  LoopbackAdvance(5);
  mCmm.Tick(&mCmm);
  ASSERT_EQ(sReceived.size(), 2u);
  EXPECT_EQ(sReceived[1], (std::vector<uint8_t>{3, 4}));
}

TEST_F(CommTest, ByteWithoutAReceiveBufferIsDroppedNotStored) {
  Buf a;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, sizeof(a.Data));
  Put({7});
  LoopbackAdvance(6);
  // The gap ends the first message inside this call and leaves no buffer.
  Put({8});
  EXPECT_EQ(mCmm.Rcv.CurDesc, nullptr);
  Put({9});
  mCmm.Tick(&mCmm);
  ASSERT_EQ(sReceived.size(), 1u);
  EXPECT_EQ(sReceived[0], (std::vector<uint8_t>{7}));
}

TEST_F(CommTest, RecvWaitsForTheHeadEvenWhenALaterBufferIsComplete) {
  Buf a, b;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 2);
  mCmm.RecvBuffPrepare(&mCmm, &b.Desc, 2);
  Put({1, 2});
  // Hand the completed head back while the second is still being filled.
  RSTSTYPE st;
  EXPECT_EQ(mCmm.Recv(&mCmm, &st), &a.Desc);
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 2);
  Put({3});  // b is current and half full, a queued behind it
  EXPECT_EQ(mCmm.Recv(&mCmm, &st), nullptr);
  Put({4, 5, 6});
  EXPECT_EQ(mCmm.Recv(&mCmm, &st), &b.Desc);
  EXPECT_EQ(st, RSTS_OK);
  EXPECT_EQ(mCmm.Recv(&mCmm, &st), &a.Desc);
}

TEST_F(CommTest, PreparingAQueuedBufferAgainIsRefused) {
  qeltest::AssertRecorder asserts;
  Buf a;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 4);
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 4);
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(a.Desc.Next, nullptr);
}

// A peer that writes faster than the engine takes its messages: each message
// handed on makes room for the next, which is complete before the engine has
// returned. One tick takes the two that had come when it began and returns,
// rather than take every message the peer goes on writing.
TEST_F(CommTest, ATickHandsOnOnlyTheMessagesCompleteWhenItBegan) {
  static int sTaken;
  sTaken = 0;
  mCmm.cbReceived = [](COMMDESC *_cmm) {
    RSTSTYPE st;
    BUFDESC *b = _cmm->Recv(_cmm, &st);
    if (b == nullptr) {
      return;
    }
    sTaken++;
    _cmm->RecvBuffPrepare(_cmm, b, b->BufSize);
    if (sTaken < 1000) {  // the peer keeps writing; 1000 ends a tick that takes them all
      _cmm->cbPutChar(_cmm, 1);
      _cmm->cbPutChar(_cmm, 2);
    }
  };
  Buf a, b;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 2);
  mCmm.RecvBuffPrepare(&mCmm, &b.Desc, 2);
  Put({1, 2, 3, 4});
  mCmm.Tick(&mCmm);
  EXPECT_EQ(sTaken, 2);
  // What came meanwhile is the next tick's.
  mCmm.Tick(&mCmm);
  EXPECT_EQ(sTaken, 4);
}

// Send side, through the discipline every transport applies.
TEST_F(CommTest, SendQueueDiscipline) {
  Buf a, b;
  std::memcpy(a.Data, "\x01\x02", 2);
  std::memcpy(b.Data, "\x03", 1);
  std::vector<BUFDESC *> sended;
  static std::vector<BUFDESC *> *sSended;
  sSended = &sended;
  mCmm.cbSended = [](COMMDESC *, BUFDESC *_b) { sSended->push_back(_b); };

  EXPECT_EQ(CommSendEnqueue(&mCmm, &a.Desc, 0), COMM_SEND_DONE);
  EXPECT_TRUE(BufDescReady(&a.Desc));
  EXPECT_EQ(mCmm.Snd.CurDesc, nullptr);

  EXPECT_EQ(CommSendEnqueue(&mCmm, &a.Desc, 2), COMM_SEND_STARTED);
  EXPECT_TRUE(mCmm.Snd.flCtrl);
  EXPECT_EQ(CommSendEnqueue(&mCmm, &a.Desc, 2), COMM_SEND_REFUSED);
  EXPECT_EQ(CommSendEnqueue(&mCmm, &b.Desc, 1), COMM_SEND_QUEUED);
  // The second buffer's byte follows the first's with no call in between.
  std::vector<uint8_t> wire;
  while (mCmm.Snd.CurDesc != nullptr) {
    wire.push_back(mCmm.cbGetChar(&mCmm));
  }
  EXPECT_EQ(wire, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(BufDescReady(&a.Desc));
  EXPECT_TRUE(BufDescReady(&b.Desc));
  mCmm.Tick(&mCmm);
  // Each message is reported once; the buffers were given back with their
  // last bytes, so none is handed back again through the report.
  EXPECT_EQ(sended, (std::vector<BUFDESC *>{nullptr, nullptr}));
}

// What a sender may do with a buffer once it is ready: fill it and send it
// again at once, or free it. Either is safe only when the queue no longer
// links the buffer by then, whether the writer takes one byte per call (an
// interrupt) or many under one hold of the fast lock (a host writer).
TEST_F(CommTest, AReadyBufferIsNoLongerLinkedByTheSendQueue) {
  enum Op { kSend, kTake, kFree };
  struct Step {
    Op What;
    int Arg;  // buffer index for kSend and kFree, byte count for kTake
  };
  struct Case {
    const char *Name;
    std::vector<Step> Steps;
    std::vector<uint8_t> Wire;
  };
  const std::vector<uint8_t> content[2] = {{1, 2}, {3}};
  const std::vector<Case> cases = {
      {"sent alone, then freed", {{kSend, 0}, {kTake, 2}, {kFree, 0}}, {1, 2}},
      {"head of two, freed while the second goes",
       {{kSend, 0}, {kSend, 1}, {kTake, 2}, {kFree, 0}, {kTake, 1}, {kFree, 1}},
       {1, 2, 3}},
      {"freed, then another sent on the idle line",
       {{kSend, 0}, {kTake, 2}, {kFree, 0}, {kSend, 1}, {kTake, 1}},
       {1, 2, 3}},
      {"sent again at once", {{kSend, 0}, {kTake, 2}, {kSend, 0}, {kTake, 2}}, {1, 2, 1, 2}},
      {"sent again behind the one still going",
       {{kSend, 0}, {kSend, 1}, {kTake, 2}, {kSend, 0}, {kTake, 3}},
       {1, 2, 3, 1, 2}},
  };
  static int sSended;
  for (bool chunks : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (chunks ? ", taken in chunks" : ", taken byte by byte"));
      std::memset(&mCmm, 0, sizeof(mCmm));
      CommInitialize(&mCmm, 5);
      mCmm.flRunning = TRUE;
      sSended = 0;
      mCmm.cbSended = [](COMMDESC *, BUFDESC *) { sSended++; };
      std::unique_ptr<Buf> bufs[2] = {std::make_unique<Buf>(), std::make_unique<Buf>()};
      // Checked after every step, so a ready buffer still linked is seen
      // before its owner frees it and the walk could reach freed memory.
      auto linksAReadyBuffer = [&] {
        const CMDESC &snd = mCmm.Snd;
        for (auto &b : bufs) {
          if (b && BufDescReady(&b->Desc) &&
              (snd.CurDesc == &b->Desc || snd.LastDesc == &b->Desc || snd.FirstDesc == &b->Desc)) {
            return true;
          }
        }
        int hops = 0;
        for (const BUFDESC *q = snd.FirstDesc; q != nullptr && hops < 8; q = q->Next, hops++) {
          for (auto &b : bufs) {
            if (b && q->Next == &b->Desc && BufDescReady(&b->Desc)) {
              return true;
            }
          }
        }
        return hops == 8;
      };
      std::vector<uint8_t> wire;
      bool linked = false;
      for (const Step &s : c.Steps) {
        switch (s.What) {
          case kSend:
            std::memcpy(bufs[s.Arg]->Data, content[s.Arg].data(), content[s.Arg].size());
            EXPECT_NE(CommSendEnqueue(&mCmm, &bufs[s.Arg]->Desc, (pktsize_t)content[s.Arg].size()),
                      COMM_SEND_REFUSED);
            break;
          case kTake: {
            flock_t lock = chunks ? FastLock() : flock_t{};
            for (int i = 0; i < s.Arg && !linked; i++) {
              wire.push_back(mCmm.cbGetChar(&mCmm));
              linked = !chunks && linksAReadyBuffer();
            }
            if (chunks) {
              FastUnlock(lock);
            }
            break;
          }
          case kFree:
            EXPECT_TRUE(BufDescReady(&bufs[s.Arg]->Desc));
            bufs[s.Arg].reset();
            break;
        }
        linked = linked || linksAReadyBuffer();
        if (linked) {
          break;
        }
      }
      EXPECT_FALSE(linked);
      if (linked) {
        continue;  // ticking would touch what the owner has freed
      }
      EXPECT_EQ(mCmm.Snd.CurDesc, nullptr);
      EXPECT_EQ(wire, c.Wire);
      mCmm.Tick(&mCmm);
      // Every message that went out is reported once.
      int messages = 0;
      for (const Step &s : c.Steps) {
        messages += s.What == kSend ? 1 : 0;
      }
      EXPECT_EQ(sSended, messages);
      EXPECT_EQ(mCmm.Snd.FirstDesc, nullptr);
    }
  }
}

TEST_F(CommTest, NothingIsHandedOverOnceStopped) {
  Buf a;
  mCmm.RecvBuffPrepare(&mCmm, &a.Desc, 1);
  Put({1});
  mCmm.flRunning = FALSE;
  mCmm.Tick(&mCmm);
  EXPECT_TRUE(sReceived.empty());
  qeltest::DebugCapture debug;
  CommFinalize(&mCmm);
  EXPECT_EQ(debug.Text(), "");
}

}  // namespace
