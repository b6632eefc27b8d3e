// The protocol proxy on the loopback with a manual clock: one session at a
// time on the engine, outcomes to the client that asked, expiry without an
// engine, cancelling, and messages the device sends on its own delivered to
// every registered client.
#include <gtest/gtest.h>

#include "rig.h"

using namespace montrel;
using namespace montrel_test;

namespace {

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.SetUp(); }
  void TearDown() override {
    if (rig_.Proxy) {
      for (RecClient *c : {&a_, &b_, &c_, &d_}) {
        c->Stop();
      }
    }
    rig_.Proxy.reset();
  }
  void Steps(int n, std::initializer_list<CQdpMProxyClient *> clients) {
    for (int i = 0; i < n; i++) {
      rig_.Step(clients);
    }
  }
  // A scroll text from the device, as Flags 0xC0 UTF-16LE.
  void DeviceLine(uint8_t window, char c) { rig_.Peer.Send({0xC0, 0, 0xE5, 1, window, (uint8_t)c, 0, 0, 0}); }

  ProxyRig rig_;
  RecClient a_, b_, c_, d_;
};

struct PlainClient : CQdpMProxyClient {};

TEST_F(ProxyTest, AFreshClientAndTheBaseCallbacks) {
  PlainClient p;
  EXPECT_EQ(p.GetRetryCount(), 3);
  EXPECT_EQ(p.GetTimeout(), 1000);
  EXPECT_FALSE(p.IsRegistered());
  p.Attach(rig_.Proxy.get());
  EXPECT_TRUE(p.IsRegistered());
  // A reply the client does not override reaches the engine's default entry.
  static int gDefaults;
  gDefaults = 0;
  rig_.Proxy->Defaults().cbGetTstMsgRsp = [](MQDPDESC *, uint8_t b) { gDefaults += b; };
  p.RequestGetTstMsg(4);
  Steps(5, {&p});
  EXPECT_EQ(gDefaults, 4);
  EXPECT_EQ(rig_.Peer.Frames.size(), 1u);
  p.Stop();
}

TEST_F(ProxyTest, RequestsOfSeveralClientsRunOneAtATimeIntoTheirOwnCallbacks) {
  a_.Attach(rig_.Proxy.get());
  b_.Attach(rig_.Proxy.get());
  a_.RequestGetTstMsg(1);
  b_.RequestGetTstMsg(2);
  EXPECT_FALSE(a_.IsIdle());
  Steps(10, {&a_, &b_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"tst 1"}));
  EXPECT_EQ(b_.Log, (std::vector<std::string>{"tst 2"}));
  // One request in flight at a time: the second went out after the first's reply.
  ASSERT_EQ(rig_.Peer.Frames.size(), 2u);
  EXPECT_EQ(rig_.Peer.Frames[0][3], 1);
  EXPECT_EQ(rig_.Peer.Frames[1][3], 2);
  EXPECT_TRUE(a_.IsIdle());
}

TEST_F(ProxyTest, ASecondRequestBeforeTheFirstCompletesIsDropped) {
  a_.Attach(rig_.Proxy.get());
  a_.RequestGetTstMsg(1);
  a_.RequestGetTstMsg(2);
  Steps(10, {&a_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"tst 1"}));
  EXPECT_EQ(rig_.Peer.Frames.size(), 1u);
}

TEST_F(ProxyTest, ARequestFromInsideItsOwnReplyCallbackIsDropped) {
  a_.Attach(rig_.Proxy.get());
  a_.OnReply = [this] {
    a_.RequestGetTstMsg(9);
    a_.OnReply = nullptr;
  };
  a_.RequestGetTstMsg(1);
  Steps(10, {&a_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"tst 1"}));
  a_.RequestGetTstMsg(3);
  Steps(10, {&a_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"tst 1", "tst 3"}));
}

TEST_F(ProxyTest, AReplyOfAnotherSubCommandLeavesTheSessionsOwnFieldsEmpty) {
  rig_.Answer = [](const Bytes &rq) {
    return Bytes{0, rq[1], 0xE7, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // a group-count reply
  };
  a_.Attach(rig_.Proxy.get());
  a_.RequestGetDbgwGroup(3);
  Steps(5, {&a_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"group 0 '' 0"}));
}

TEST_F(ProxyTest, OutcomesOtherThanAReply) {
  struct Case {
    const char *name;
    std::function<Bytes(const Bytes &)> answer;
    std::string outcome;
  } cases[] = {
      {"error reply",
       [](const Bytes &rq) {
         return Bytes{0x40, rq[1], rq[2], 33, 0};
       },
       "error 33 msg 240"},
      {"no reply", [](const Bytes &) { return Bytes{}; }, "timeout sent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Answer = c.answer;
    a_.Log.clear();
    a_.Attach(rig_.Proxy.get());
    a_.SetTimeout(1, 50);
    a_.RequestBLReadMem(0, 16, 0);
    Steps(120, {&a_});
    EXPECT_EQ(a_.Log, (std::vector<std::string>{c.outcome}));
    EXPECT_TRUE(a_.IsIdle());
  }
}

TEST_F(ProxyTest, DestroyingTheProxyCallsNoClient) {
  rig_.Answer = [](const Bytes &) { return Bytes{}; };
  a_.Attach(rig_.Proxy.get());
  b_.Attach(rig_.Proxy.get());
  a_.RequestBLReadMem(0, 4, 0);
  b_.RequestGetTstMsg(1);
  Steps(5, {&a_, &b_});
  rig_.Proxy.reset();
  EXPECT_TRUE(a_.Log.empty());
  EXPECT_TRUE(b_.Log.empty());
}

TEST_F(ProxyTest, CancellingAQueuedSessionReportsATimeOutAtOnce) {
  a_.Attach(rig_.Proxy.get());
  b_.Attach(rig_.Proxy.get());
  rig_.Answer = [](const Bytes &) { return Bytes{}; };
  a_.RequestGetTstMsg(1);
  Steps(1, {&a_});  // a's request is current
  b_.RequestGetTstMsg(2);
  b_.Stop();
  EXPECT_EQ(b_.Log, (std::vector<std::string>{"timeout null"}));
  EXPECT_TRUE(b_.IsIdle());
  b_.Attach(rig_.Proxy.get());
  b_.RequestGetTstMsg(3);
  EXPECT_FALSE(b_.IsIdle());
}

// Without an engine every request fails as a time-out after its client's
// retry count times its time-out, one after the other.
struct OfflineCase {
  uint8_t retries;
  uint16_t timeout;
  int ticks;  // from the step that takes it from the queue
};

class OfflineTest : public ::testing::TestWithParam<OfflineCase> {};

TEST_P(OfflineTest, RequestsExpireAfterRetriesTimesTimeOut) {
  const OfflineCase &c = GetParam();
  ProxyRig rig;
  rig.SetUp(false);  // no link layers: the engine cannot start
  ASSERT_FALSE(rig.Proxy->IsEngineRunning());
  RecClient a, b;
  a.Attach(rig.Proxy.get());
  b.Attach(rig.Proxy.get());
  a.SetTimeout(c.retries, c.timeout);
  b.SetTimeout(c.retries, c.timeout);
  a.RequestGetTstMsg(1);
  b.RequestGetTstMsg(2);
  a.Tick();  // taken from the queue now
  int doneA = -1, doneB = -1;
  for (int t = 1; t <= 2 * c.ticks + 5 && doneB < 0; t++) {
    LoopbackAdvance(1);
    a.Tick();
    b.Tick();
    if (doneA < 0 && !a.Log.empty()) doneA = t;
    if (doneB < 0 && !b.Log.empty()) doneB = t;
  }
  EXPECT_EQ(a.Log, (std::vector<std::string>{"timeout null"}));
  EXPECT_EQ(b.Log, (std::vector<std::string>{"timeout null"}));
  EXPECT_EQ(doneA, std::max(c.ticks, 1));
  // b's wait starts at the step that completes a's.
  EXPECT_EQ(doneB, doneA + c.ticks);
  a.Stop();
  b.Stop();
}

INSTANTIATE_TEST_SUITE_P(Proxy, OfflineTest,
                         ::testing::Values(OfflineCase{2, 125, 250}, OfflineCase{0, 125, 0},
                                           OfflineCase{1, 40000, 40000}, OfflineCase{2, 45000, 90000}));

// ---- inbound messages ----

TEST_F(ProxyTest, AMessageReachesEachRegisteredClientOnceDuringItsOwnTick) {
  std::vector<std::string> forwarded;
  static std::vector<std::string> *gForwarded;
  gForwarded = &forwarded;
  rig_.Proxy->Defaults().cbSetDbgScrWin = [](MQDPDESC *, uint8_t w, const char16_t *t) {
    gForwarded->push_back("default " + std::to_string(w) + " " + Utf16ToUtf8(t));
  };
  for (RecClient *c : {&a_, &b_, &c_}) {
    c->Default = true;
    c->Attach(rig_.Proxy.get());
  }
  a_.RequestGetTstMsg(1);  // keeps the engine busy so it reads the line
  DeviceLine(4, 'x');
  rig_.Step({&a_});
  EXPECT_EQ(a_.Log.size(), 1u);
  EXPECT_TRUE(b_.Log.empty());
  rig_.Step({&b_});
  EXPECT_EQ(b_.Log, (std::vector<std::string>{"scr 4 x"}));
  EXPECT_TRUE(forwarded.empty());
  rig_.Step({&c_});
  EXPECT_EQ(c_.Log, (std::vector<std::string>{"scr 4 x"}));
  EXPECT_EQ(forwarded, (std::vector<std::string>{"default 4 x"}));
  Steps(3, {&a_, &b_, &c_});
  EXPECT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"scr 4 x", "tst 1"}));
}

TEST_F(ProxyTest, AnUnregisteredClientTickingMarksTheMessageHandled) {
  static int gForwards;
  gForwards = 0;
  rig_.Proxy->Defaults().cbSetDbgScrWin = [](MQDPDESC *, uint8_t, const char16_t *) { gForwards++; };
  for (RecClient *c : {&a_, &b_, &c_}) {
    c->Default = true;
    c->Attach(rig_.Proxy.get());
  }
  d_.Attach(rig_.Proxy.get());
  d_.Unregister();
  DeviceLine(1, 'y');
  Steps(1, {&a_});
  Steps(1, {&d_});
  Steps(1, {&b_, &c_});
  for (RecClient *c : {&a_, &b_, &c_}) {
    EXPECT_EQ(c->Log, (std::vector<std::string>{"scr 1 y"}));
  }
  EXPECT_TRUE(d_.Log.empty());
  EXPECT_EQ(gForwards, 0);
}

TEST_F(ProxyTest, AClientUnregisteredWhileAMessageWaitsIsNotWaitedFor) {
  static int gForwards;
  gForwards = 0;
  rig_.Proxy->Defaults().cbSetDbgScrWin = [](MQDPDESC *, uint8_t, const char16_t *) { gForwards++; };
  a_.Attach(rig_.Proxy.get());
  b_.Attach(rig_.Proxy.get());
  DeviceLine(2, 'z');
  Steps(1, {&a_});
  b_.Unregister();
  Steps(1, {&a_});
  EXPECT_EQ(a_.Log, (std::vector<std::string>{"scr 2 z"}));
  EXPECT_TRUE(b_.Log.empty());
  // Handled by a's override: deleted without forwarding.
  EXPECT_EQ(gForwards, 0);
}

TEST_F(ProxyTest, UnregisterTwiceAndAttachToASecondProxy) {
  a_.Attach(rig_.Proxy.get());
  a_.Unregister();
  a_.Unregister();
  EXPECT_FALSE(a_.IsRegistered());
  a_.Register();
  rig_.Answer = [](const Bytes &) { return Bytes{}; };
  a_.RequestGetTstMsg(1);
  b_.Attach(rig_.Proxy.get());
  b_.RequestGetTstMsg(2);  // queued behind a's
  ProxyRig second;
  second.SetUp();
  b_.Attach(second.Proxy.get());
  EXPECT_EQ(b_.Log, (std::vector<std::string>{"timeout null"}));
  EXPECT_EQ(b_.GetProxy(), second.Proxy.get());
  b_.Stop();
  b_.Attach(rig_.Proxy.get());  // before the second proxy goes
}

TEST_F(ProxyTest, KeyboardMessageBufferLivesUntilTheTransportReleasesIt) {
  a_.Attach(rig_.Proxy.get());
  QDPWIDEBUF buf{};
  buf.Buf.Desc.BufSize = QDP_WIDE_CAPACITY;
  rig_.A.Hold = TRUE;  // the line keeps the message in the send queue
  a_.SendDbgMsgKeyb(&buf.Buf, 3, u"abc");
  EXPECT_FALSE(a_.IsIdle());
  EXPECT_TRUE(BufDescReady(&buf.Buf.Desc));  // the client's buffer is free at once
  Steps(2, {&a_});
  EXPECT_TRUE(a_.IsIdle());  // session completed without a callback
  EXPECT_TRUE(a_.Log.empty());
  EXPECT_TRUE(rig_.Peer.Frames.empty());
  rig_.A.Hold = FALSE;
  Steps(2, {&a_});
  ASSERT_EQ(rig_.Peer.Frames.size(), 1u);
  EXPECT_EQ(rig_.Peer.Frames[0], (Bytes{0xC0, 0, 0xE5, 0x0A, 3, 'a', 'b', 'c', 0}));
}

}  // namespace
