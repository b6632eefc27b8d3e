// The masters on the proxy over the loopback: the test-message, software-
// information and keyboard masters, and the debug-window master's lines,
// queues, formats and watch-table reading.
#include <gtest/gtest.h>
#include <locale.h>

#include <map>

#include "dbgwmaster.h"
#include "mtmasters.h"
#include "rig.h"

using namespace montrel;
using namespace montrel_test;

namespace {

// ---- test message ----

class TstMsgTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.SetUp(); }
  void TearDown() override { m_.Stop(); }
  // One step is one tick of loopback time, one tick of the master, then the line. The line comes
  // last so that a frame sent in this tick can reach the peer within the same step.
  void Steps(int n) {
    for (int i = 0; i < n; i++) {
      LoopbackAdvance(1);
      m_.Tick();
      rig_.Line();
    }
  }
  ProxyRig rig_;
  CTstMsgMaster m_;
};

// Attaching alone does not make the master ready; its first tick does. A request before that is
// refused rather than remembered, which is why the later one has to be made anew.
TEST_F(TstMsgTest, ReadyOnlyAfterTheFirstTick) {
  EXPECT_FALSE(m_.RequestTstMsg(1));
  EXPECT_TRUE(m_.IsStopped());
  m_.Attach(rig_.Proxy.get());
  EXPECT_FALSE(m_.RequestTstMsg(1));
  Steps(1);
  EXPECT_TRUE(m_.IsReady());
  EXPECT_TRUE(m_.RequestTstMsg(7));
  Steps(1);
  EXPECT_FALSE(m_.IsReady());
  Steps(5);
  EXPECT_TRUE(m_.IsDone());
  EXPECT_TRUE(m_.IsEchoed());
  EXPECT_TRUE(m_.IsReady());
}

TEST_F(TstMsgTest, EveryWayAnExchangeFailsEndsIt) {
  // steps is the most a case may take. The time-out allows for three sends with 125 ticks each,
  // 375 in all, and 10 spare; the two answered cases end within 5.
  struct Case {
    const char *name;
    std::function<Bytes(const Bytes &)> answer;
    uint32_t result;
    int steps;
  } cases[] = {
      {"time-out", [](const Bytes &) { return Bytes{}; }, kResultTimeout, 3 * 125 + 10},
      {"error reply",
       [](const Bytes &rq) {
         // Flag 0x40 marks an error answer. It repeats the request's sequence number and id, and
         // carries status 12 with the low byte first.
         return Bytes{0x40, rq[1], 0xE6, 12, 0};
       },
       kResultError, 5},
      {"wrong byte",
       [](const Bytes &rq) {
         // A proper reply with the wrong content: 3 was asked and 4 comes back. The result is
         // therefore kResultReply, and IsEchoed is what tells the failure.
         return Bytes{0, rq[1], 0xE6, (uint8_t)(rq[3] + 1)};
       },
       kResultReply, 5},
  };
  m_.Attach(rig_.Proxy.get());
  Steps(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rig_.Answer = c.answer;
    ASSERT_TRUE(m_.RequestTstMsg(3));
    bool done = false;
    // Stops at the very step where the exchange ends. After a time-out or an error the next step
    // already clears IsDone, so stepping on to a fixed count would miss it.
    for (int i = 0; i < c.steps && !done; i++) {
      Steps(1);
      done = m_.IsDone();
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(m_.IsEchoed());
    EXPECT_EQ(m_.GetResult(), c.result);
    Steps(1);
    if (c.result != kResultReply) {
      EXPECT_FALSE(m_.IsDone());  // the next step restarts the machine
    }
    EXPECT_TRUE(m_.IsReady());
  }
}

// ---- software information ----

Bytes SwInfoAnswer(const Bytes &rq, uint8_t swRevision) {
  // A plain reply frame: flags 0, the request's sequence number, the id, then the block. Two-byte
  // fields have the low byte first, so 0x12, 0 is read as ProjectIdent 0x12. swRevision varies so
  // that a test can tell one read from another.
  return Bytes{0, rq[1], 0xE0, 0xF1, 0xCE, 2, 0x12, 0, 0x26, 0x17, 1, 2, 3, swRevision, 5, 6};
}

// Reuses the rig but steps s_ alone. m_ is neither attached nor ticked here, so the frames the
// peer counts come from the software-information master.
class SwInfoTest : public TstMsgTest {
 protected:
  void TearDown() override { s_.Stop(); }
  void StepsS(int n) {
    for (int i = 0; i < n; i++) {
      LoopbackAdvance(1);
      s_.Tick();
      rig_.Line();
    }
  }
  CSwInfoMaster s_;
};

TEST_F(SwInfoTest, TwoRequestsBeforeATickLeadToOneRead) {
  rig_.Answer = [](const Bytes &rq) { return SwInfoAnswer(rq, 4); };
  s_.Attach(rig_.Proxy.get());
  StepsS(1);
  // The first call marks a read as wanted and the second finds it so; both are accepted, yet a
  // single frame reaches the peer.
  EXPECT_TRUE(s_.RequestSwInfo());
  EXPECT_TRUE(s_.RequestSwInfo());
  StepsS(10);
  EXPECT_EQ(rig_.Peer.Frames.size(), 1u);
  ASSERT_TRUE(s_.IsSwInfoValid());
  const SwInfoBlock *b = s_.GetSwInfo();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ProjectIdent, 0x12);
  EXPECT_EQ(b->SWRevision, 4);
  EXPECT_EQ(b->_pad, 0);
}

TEST_F(SwInfoTest, AFailedReadDropsTheBlock) {
  rig_.Answer = [](const Bytes &rq) { return SwInfoAnswer(rq, 4); };
  s_.Attach(rig_.Proxy.get());
  StepsS(1);
  s_.RequestSwInfo();
  StepsS(10);
  ASSERT_TRUE(s_.IsSwInfoValid());
  for (auto answer : {std::function<Bytes(const Bytes &)>([](const Bytes &) { return Bytes{}; }),
                      std::function<Bytes(const Bytes &)>([](const Bytes &rq) {
                        return Bytes{0x40, rq[1], 0xE0, 4, 0};
                      })}) {
    // Each round begins with a good read. Otherwise the second failure would find the block
    // already dropped by the first and the check would hold for nothing.
    rig_.Answer = [](const Bytes &rq) { return SwInfoAnswer(rq, 4); };
    s_.RequestSwInfo();
    StepsS(10);
    ASSERT_TRUE(s_.IsSwInfoValid());
    rig_.Answer = answer;
    ASSERT_TRUE(s_.RequestSwInfo());
    // 400 steps cover the slower failure, three sends of 125 ticks each; the error answer ends far
    // sooner.
    StepsS(400);
    EXPECT_FALSE(s_.IsSwInfoValid());
    EXPECT_EQ(s_.GetSwInfo(), nullptr);
    EXPECT_TRUE(s_.IsReady());
  }
}

TEST_F(SwInfoTest, AReadAskedWhileTheClientIsBusyGoesOutOnceIdle) {
  int asked = 0;
  // The first frame gets no answer, later ones get revision 9, so the revision shows that a later
  // send was the one answered.
  rig_.Answer = [&asked](const Bytes &rq) { return ++asked == 1 ? Bytes{} : SwInfoAnswer(rq, 9); };
  s_.Attach(rig_.Proxy.get());
  StepsS(1);
  s_.RequestSwInfo();
  StepsS(2);                    // the first read is in flight and will time out
  s_.Attach(rig_.Proxy.get());  // a new open: the machine restarts
  StepsS(1);
  // The restarted machine accepts the request although the proxy may still be busy with the old
  // exchange. The request has to be kept until then; 3 * 125 + 20 steps leave room for a full
  // time-out before it.
  ASSERT_TRUE(s_.RequestSwInfo());
  StepsS(3 * 125 + 20);
  ASSERT_TRUE(s_.IsSwInfoValid());
  EXPECT_EQ(s_.GetSwInfo()->SWRevision, 9);
}

TEST_F(SwInfoTest, AttachingAgainAfterACloseWorksLikeTheFirstAttach) {
  rig_.Answer = [](const Bytes &rq) { return SwInfoAnswer(rq, 1); };
  s_.Attach(rig_.Proxy.get());
  StepsS(1);
  s_.RequestSwInfo();
  StepsS(10);
  // Detach and Stop come before the proxy is destroyed, as the master must not touch it
  // afterwards.
  s_.Detach();
  s_.Stop();
  rig_.Proxy.reset();
  ProxyRig second;
  second.SetUp();
  second.Answer = [](const Bytes &rq) { return SwInfoAnswer(rq, 2); };
  s_.Attach(second.Proxy.get());
  // Ticked directly because StepsS would drive rig_'s line, not the second rig's. This single tick
  // makes the master ready, and the block from the first connection must be gone by then.
  s_.Tick();
  EXPECT_FALSE(s_.IsSwInfoValid());
  ASSERT_TRUE(s_.RequestSwInfo());
  for (int i = 0; i < 10; i++) {
    LoopbackAdvance(1);
    s_.Tick();
    second.Line();
  }
  ASSERT_TRUE(s_.IsSwInfoValid());
  EXPECT_EQ(s_.GetSwInfo()->SWRevision, 2);
  // second is destroyed when the test body ends, before TearDown runs, so s_ has to leave its
  // proxy here.
  s_.Stop();
  // The fixture stops it again: not on the proxy that goes now.
  rig_.SetUp();
  s_.Attach(rig_.Proxy.get());
}

// ---- keyboard ----

TEST_F(TstMsgTest, KeyboardTextReachesTheLineInCp1250WithItsIndex) {
  // Local to the test, so the fixture's TearDown does not stop it; the Stop at the end does, while
  // the proxy is still there.
  CKeyMaster k;
  EXPECT_FALSE(k.SendText(0, u"x"));  // not attached
  k.Attach(rig_.Proxy.get());
  EXPECT_TRUE(k.SendText(5, u"P\u0159\u00edkaz"));
  // One text may wait at a time. A second is refused, neither replacing the first nor queuing
  // behind it, and is accepted again once the first has gone out.
  EXPECT_FALSE(k.SendText(5, u"again"));  // still queued
  for (int i = 0; i < 3; i++) {
    LoopbackAdvance(1);
    k.Tick();
    rig_.Line();
  }
  ASSERT_EQ(rig_.Peer.Frames.size(), 1u);
  // The head is flags 0xC0, sequence number 0, id 0xE5, subtype 0x0A and the index 5. In the text
  // 0xF8 and 0xED are the CP1250 bytes of the accented r and i.
  EXPECT_EQ(rig_.Peer.Frames[0], (Bytes{0xC0, 0, 0xE5, 0x0A, 5, 'P', 0xF8, 0xED, 'k', 'a', 'z', 0}));
  EXPECT_TRUE(k.SendText(6, u"again"));
  k.Stop();
}

// ---- debug-window master: lines ----

struct FormatCase {
  uint32_t value;
  uint8_t width, format;
  std::u16string text;
};

TEST(DbgwFormat, UnsignedValuesByFormatByte) {
  // In these cases the low three bits n cap the characters at 2 to the n before spacing: 0x01 cuts
  // 123456 to "12", and 0x03 cuts "-2147483648" to eight characters, sign included. The next two
  // bits set the spacing: with 0x0B decimals go in threes, with 0x2A hex digits in pairs, with
  // 0x4B binary in fours. The top three bits choose the kind. Width pads on the left.
  const FormatCase cases[] = {
      {1234567, 0, 0x0B, u"1 234 567"},
      {0xBEEF, 6, 0x2A, u" BE EF"},
      {2147483648u, 0, 0x03, u"-2147483"},
      {5, 0, 0x63, u"true"},
      {0, 0, 0x63, u"false"},
      {0x41, 0, 0x80, u"A"},
      {1234567, 0, 0x13, u"1 234567"},
      {0xA5, 0, 0x4B, u"1010 0101"},
      {0xA5, 0, 0x53, u"10100101"},
      {0xA5A5, 0, 0x5C, u"1010010110100101"},
      {0, 3, 0x40, u"  0"},
      {42, 5, 0xA3, u"   42"},
      {123456, 0, 0x01, u"12"},
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    EXPECT_EQ(CDbgwMaster::FormatUnsigned(c.value, c.width, c.format), c.text);
  }
}

class DbgwTest : public TstMsgTest {
 protected:
  void TearDown() override {
    d_.Stop();
    m_.Stop();
  }
  // One millisecond of the core: the refresh machine, the client ticks.
  void Run(int n) {
    // The line runs twice per millisecond: first for what the debug-window master sent, then again
    // after m_'s tick. m_ takes part once it is attached; the tests attach it without asking it
    // for messages.
    for (int i = 0; i < n; i++) {
      LoopbackAdvance(1);
      d_.Refresh();
      d_.ClientTick();
      rig_.Line();
      m_.Tick();  // keeps the engine reading the line, as the core's test messages do
      rig_.Line();
    }
  }
  // Empties the queue under the fast lock as it copies, so a later call returns just the lines
  // that came since.
  std::vector<std::u16string> Take(std::deque<DbgwTextLine> &q) {
    std::vector<std::u16string> out;
    flock_t lock = FastLock();
    for (auto &l : q) out.push_back(l.Text);
    q.clear();
    FastUnlock(lock);
    return out;
  }
  // Sends one frame and runs a millisecond, so frames are handled one by one and their lines keep
  // the order of the calls.
  void Device(const Bytes &f) {
    rig_.Peer.Send(f);
    Run(1);
  }
  CDbgwMaster d_;
};

TEST_F(DbgwTest, EachMessageGivesAWindowLineAndAnAllCommunicationLine) {
  d_.Attach(rig_.Proxy.get());
  m_.Attach(rig_.Proxy.get());
  Device({0xC0, 0, 0xE5, 1, 3, 'L', 0, 0x7E, 0x01, 0, 0});            // scroll text "Lž"
  Device({0xC0, 0, 0xE5, 2, 3, 0xEF, 0xBE, 0, 0, 6, 0x2A});           // unsigned
  Device({0xC0, 0, 0xE5, 3, 3, 0xFB, 0xFF, 0xFF, 0xFF, 4});           // signed -5, width 4
  // 0x3FC00000, low byte first, is 1.5; width 6 and precision 2 give two spaces and "1.50".
  Device({0xC0, 0, 0xE5, 4, 3, 0x00, 0x00, 0xC0, 0x3F, 6, 2});        // float 1.5
  Device({0xC0, 0, 0xE5, 5, 2, 7, 8, 'x', 0, 0, 0});                  // XY text
  Device({0xC0, 0, 0xE5, 6, 2, 7, 8, 5, 0, 0, 0, 0, 0x63});           // XY unsigned
  Device({0xC0, 0, 0xE5, 7, 2, 7, 8, 0xFB, 0xFF, 0xFF, 0xFF, 0});     // XY signed
  Device({0xC0, 0, 0xE5, 8, 2, 7, 8, 0x00, 0x00, 0x20, 0xC0, 0, 1});  // XY float -2.5
  Device({0xC0, 0, 0xE5, 1, 16, 'h', 0, 0, 0});                       // window 16
  EXPECT_EQ(
      Take(d_.AllCommQueue()),
      (std::vector<std::u16string>{u"DbgScr[3]: L\u017e", u"DbgScrU[3]:  BE EF", u"DbgScrI[3]:   -5",
                                   u"DbgScrF[3]:   1.50", u"DbgXY[2]: [7:8]x", u"DbgXYU[2]: [7:8] true",
                                   u"DbgXYI[2]: [7:8] -5", u"DbgXYF[2]: [7:8] -2.5", u"DbgScr[16]: h"}));
  // The four scroll messages for window 3 arrive in order. The common queue has the same texts
  // behind a prefix, with one more space before each number.
  EXPECT_EQ(Take(d_.ScrollQueue(3)),
            (std::vector<std::u16string>{u"L\u017e", u" BE EF", u"  -5", u"  1.50"}));
  flock_t lock = FastLock();
  ASSERT_EQ(d_.XYQueue(2).size(), 4u);
  EXPECT_EQ(d_.XYQueue(2)[3].X, 7);
  EXPECT_EQ(d_.XYQueue(2)[3].Y, 8);
  EXPECT_EQ(d_.XYQueue(2)[3].Text, u"-2.5");
  FastUnlock(lock);
}

TEST_F(DbgwTest, LinesFormatAlikeUnderADecimalCommaLocale) {
  d_.Attach(rig_.Proxy.get());
  m_.Attach(rig_.Proxy.get());
  const char *old = setlocale(LC_ALL, nullptr);
  std::string saved = old != nullptr ? old : "C";
  ASSERT_NE(setlocale(LC_ALL, "cs_CZ.UTF-8"), nullptr) << "install-deps.sh provides cs_CZ.UTF-8";
  Device({0xC0, 0, 0xE5, 4, 0, 0x00, 0x00, 0xC0, 0x3F, 0, 3});
  // Width and precision up to 255: the line is as long as the result.
  Device({0xC0, 0, 0xE5, 4, 0, 0x00, 0x00, 0xC0, 0x3F, 255, 255});
  setlocale(LC_ALL, saved.c_str());
  std::vector<std::u16string> lines = Take(d_.ScrollQueue(0));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"1.500");
  // 1 digit, the point and 255 decimals make 257 characters. That is already more than the width
  // of 255, so no padding is added.
  EXPECT_EQ(lines[1].size(), 257u);  // "1." and 255 decimals
  EXPECT_EQ(lines[1].substr(0, 5), u"1.500");
}

TEST_F(DbgwTest, AQueueKeepsTheNewest101Lines) {
  d_.Attach(rig_.Proxy.get());
  m_.Attach(rig_.Proxy.get());
  // The values double as sequence marks: 102 lines into a queue that keeps 101 push out "1",
  // leaving "2" as the oldest.
  for (int i = 1; i <= 102; i++) {
    Device({0xC0, 0, 0xE5, 3, 1, (uint8_t)i, 0, 0, 0, 0});
  }
  std::vector<std::u16string> lines = Take(d_.ScrollQueue(1));
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), u"2");
  EXPECT_EQ(lines.back(), u"102");
}

// ---- debug-window master: the watch table ----

// The device's table: group name, then items (name, type, value).
struct DevItem {
  std::string name;
  uint8_t type;
  uint64_t value;
};
struct DevGroup {
  std::string name;
  std::vector<DevItem> items;
};

// Plays the device. Subtype 1 asks for the group count, 2 for a group, 3 for an item. The answer
// is a 16-byte head, followed for groups and items by a name with its NUL. An index outside the
// table is still answered, with the name "?" and zeros. Test messages are echoed, and other
// requests get an empty result, meaning no answer.
Bytes WatchAnswer(const std::vector<DevGroup> &table, const Bytes &rq) {
  if (rq.size() < 6 || rq[2] != 0xE7) {
    return rq.size() >= 4 && rq[2] == 0xE6 ? Bytes{0, rq[1], 0xE6, rq[3]} : Bytes{};
  }
  Bytes a{0, rq[1], 0xE7, rq[3], rq[4], rq[5], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string name = "?";
  if (rq[3] == 1) {
    a[6] = (uint8_t)table.size();
    return a;
  }
  if (rq[4] < table.size()) {
    const DevGroup &g = table[rq[4]];
    if (rq[3] == 2) {
      name = g.name;
      a[6] = (uint8_t)g.items.size();
    } else if (rq[5] < g.items.size()) {
      name = g.items[rq[5]].name;
      a[7] = g.items[rq[5]].type;
      // Low byte first into bytes 8 to 15: 1500 is 0x05DC, so DC goes to byte 8 and 05 to byte 9.
      for (int i = 0; i < 8; i++) a[8 + i] = (uint8_t)(g.items[rq[5]].value >> (8 * i));
    }
  }
  a.insert(a.end(), name.begin(), name.end());
  a.push_back(0);
  return a;
}

class DbgwTableTest : public DbgwTest {
 protected:
  void SetUp() override {
    DbgwTest::SetUp();
    // 0x41AC0000 is 21.5 as a 32-bit float, which the table shows as "21.500000".
    table_ = {{"Motor", {{"Speed", 0x11, 1500}, {"Temp", 0x23, 0x41AC0000}}}, {"Net", {{"Rx", 0x13, 7}}}};
    rig_.Answer = [this](const Bytes &rq) {
      if (rq.size() >= 6 && rq[2] == 0xE7) {
        // Noted as subtype:group.item before silent_ is looked at, so requests left unanswered are
        // recorded too.
        asked_.push_back(std::to_string(rq[3]) + ":" + std::to_string(rq[4]) + "." + std::to_string(rq[5]));
      }
      if (silent_ && rq[2] == 0xE7) return Bytes{};
      return WatchAnswer(table_, rq);
    };
    d_.Attach(rig_.Proxy.get());
    m_.Attach(rig_.Proxy.get());
  }
  std::vector<DevGroup> table_;
  std::vector<std::string> asked_;
  bool silent_ = false;
  DbgwTable copy_;
};

TEST_F(DbgwTableTest, ReadsGroupsThenItemsAndRefreshesOnlyShownGroupsWhenDue) {
  Run(30);
  EXPECT_TRUE(d_.IsGroupCountKnown());
  EXPECT_TRUE(d_.IsGroupListLoaded());
  // Names of all groups once, then the items of group 0 once.
  EXPECT_EQ(asked_, (std::vector<std::string>{"1:0.0", "2:0.0", "2:1.0", "3:0.0", "3:0.1"}));
  d_.CopyTable(copy_);
  EXPECT_EQ(copy_.GroupCount, 2);
  EXPECT_EQ(copy_.Groups[0].Name, u"Motor");
  EXPECT_EQ(copy_.Groups[1].ItemCount, 1);
  EXPECT_EQ(copy_.Groups[0].Items[0].ValueText, u"1500");
  EXPECT_EQ(copy_.Groups[0].Items[0].TypeText, u"u16");
  EXPECT_EQ(copy_.Groups[0].Items[1].ValueText, u"21.500000");
  EXPECT_EQ(copy_.Groups[0].Items[1].TypeText, u"flt32");

  // Group 1 shown with a period of 10 * 10 ticks: read now, then every 100 ticks.
  asked_.clear();
  d_.SetGroupActive(1, 1);
  // The period is the square of the setting: 10 gives 100 ticks, and the 20 used in the next test
  // gives 400.
  d_.SetGroupRefresh(1, 10);
  Run(5);
  EXPECT_EQ(asked_, (std::vector<std::string>{"3:1.0"}));
  asked_.clear();
  // With the 5 ticks before, 95 have passed, short of 100. The 15 that follow bring it to 110 and
  // the read falls due.
  Run(90);
  EXPECT_TRUE(asked_.empty());  // not due yet
  Run(15);
  EXPECT_EQ(asked_, (std::vector<std::string>{"3:1.0"}));
  // The same period again does not move the due time.
  asked_.clear();
  // Were the due time counted anew from this call, or cleared by it, the refresh would be shifted
  // or come at once. Nothing may be asked in the next 5 ticks.
  d_.SetGroupRefresh(1, 10);
  Run(5);
  EXPECT_TRUE(asked_.empty());
  table_[1].items[0].value = 8;
  Run(100);
  d_.CopyTable(copy_);
  EXPECT_EQ(copy_.Groups[1].Items[0].ValueText, u"8");
}

TEST_F(DbgwTableTest, ATimeOutWhileReadingItemsRestartsAtTheGroupCountKeepingWhatWasRead) {
  Run(30);
  d_.SetGroupActive(0, 1);
  d_.SetGroupRefresh(0, 20);  // 400 ticks
  Run(5);
  asked_.clear();
  silent_ = true;
  // Up to 400 ticks until the refresh is due, 3 * 125 until that read times out, and 30 for the
  // machine to start again.
  Run(400 + 3 * 125 + 30);
  EXPECT_EQ(asked_.front(), "3:0.0");
  EXPECT_EQ(asked_.back(), "1:0.0");  // back at the group count
  d_.CopyTable(copy_);
  EXPECT_EQ(copy_.Groups[0].Name, u"Motor");
  EXPECT_EQ(copy_.Groups[0].Items[0].ValueText, u"1500");
  silent_ = false;
  asked_.clear();
  Run(400);
  EXPECT_EQ(asked_.front(), "1:0.0") << ::testing::PrintToString(asked_);
}

TEST_F(DbgwTableTest, AnErrorReplyRepeatsTheGroupCountRequest) {
  // Attached by SetUp already, the master is taken off so that the new answers are in place before
  // its first request.
  d_.Detach();
  d_.Stop();
  int calls = 0;
  rig_.Answer = [&](const Bytes &rq) {
    // The id is tested first, so calls counts watch-table requests alone. Two errors and then a
    // real answer mean at least three requests.
    if (rq[2] == 0xE7 && ++calls <= 2) return Bytes{0x40, rq[1], 0xE7, 4, 0};
    return WatchAnswer(table_, rq);
  };
  d_.Attach(rig_.Proxy.get());
  Run(30);
  EXPECT_TRUE(d_.IsGroupListLoaded());
  EXPECT_GE(calls, 3);
}

TEST_F(DbgwTableTest, AnEmptyTableStillAsksForGroupZeroOnce) {
  d_.Detach();
  d_.Stop();
  table_.clear();
  asked_.clear();
  d_.Attach(rig_.Proxy.get());
  Run(30);
  EXPECT_TRUE(d_.IsGroupListLoaded());
  // The count of zero does not end the reading: group 0 and its item 0 are asked for and answered
  // with "?". After that the machine rests, so 30 more ticks add no request.
  EXPECT_EQ(asked_, (std::vector<std::string>{"1:0.0", "2:0.0", "3:0.0"}));
  Run(30);
  EXPECT_EQ(asked_.size(), 3u);
}

TEST_F(DbgwTableTest, ReloadEmptiesTheTableUntilItIsReadAgain) {
  Run(30);
  d_.Reload();
  // No tick has run since Reload, so the table must be emptied by the call itself and not by the
  // next step.
  d_.CopyTable(copy_);
  EXPECT_EQ(copy_.GroupCount, 0);
  EXPECT_FALSE(d_.IsGroupListLoaded());
  Run(30);
  d_.CopyTable(copy_);
  EXPECT_EQ(copy_.GroupCount, 2);
}

}  // namespace
