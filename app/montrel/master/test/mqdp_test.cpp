// Montrel's engine on the loopback: the requests it builds, the replies and
// peer messages it decodes, the answers it gives a peer, and what the
// library's engine underneath still guarantees (resends, late replies).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mtext.h"
#include "rig.h"

using namespace montrel;
using namespace montrel_test;

namespace {

// What the callbacks saw, in order, as readable lines.
std::vector<std::string> gSeen;
// The callbacks below capture nothing, so they report through a global list; SetUp clears it so
// that tests do not see one another's lines.
void Seen(const std::string &s) { gSeen.push_back(s); }
std::string U8(const char16_t *t) { return Utf16ToUtf8(t); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    // The unanswered-request test shows what these numbers lead to: a first send and two more, 125
    // ticks apart. The callbacks are set after this call because it creates the engine they belong
    // to.
    rig_.SetUp(2, 125);
    MQDPCALLBACKS &cb = rig_.E->Cb;
    cb.cbErrorRsp = [](MQDPDESC *, uint16_t s, QDPBUFDESC *, QDPBUFDESC *) {
      Seen("error " + std::to_string(s));
    };
    cb.cbTimeout = [](MQDPDESC *, QDPBUFDESC *) { Seen("timeout"); };
    cb.cbGetTstMsgRsp = [](MQDPDESC *, uint8_t b) { Seen("tst " + std::to_string(b)); };
    cb.cbGetSWInfoRsp = [](MQDPDESC *, const SwInfoBlock *i) {
      Seen("swinfo " + std::to_string(i->ProjectIdent));
    };
    cb.cbGetDbgwGroupCountRsp = [](MQDPDESC *, uint8_t n) { Seen("groups " + std::to_string(n)); };
    cb.cbGetDbgwGroupRsp = [](MQDPDESC *, uint8_t g, const char16_t *name, uint8_t n) {
      Seen("group " + std::to_string(g) + " " + U8(name) + " " + std::to_string(n));
    };
    cb.cbGetDbgwItemRsp = [](MQDPDESC *, uint8_t g, uint8_t i, const char16_t *name, uint8_t t, uint64_t v) {
      Seen("item " + std::to_string(g) + "." + std::to_string(i) + " " + U8(name) + " " + std::to_string(t) +
           " " + std::to_string(v));
    };
    cb.cbBLReadMemRsp = [](MQDPDESC *, const uint8_t *d, uint32_t n) {
      // Size and last byte together show that the data came through whole. The test of n keeps an
      // empty block from reading before its start.
      Seen("readmem " + std::to_string(n) + " last " + std::to_string(n ? d[n - 1] : 0));
    };
    cb.cbBLGetInfoRsp = [](MQDPDESC *, uint32_t a, uint16_t b, uint8_t, uint8_t, uint8_t, uint8_t f, uint16_t,
                           uint16_t, uint16_t i, uint32_t j) {
      Seen("info " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(f) + " " +
           std::to_string(i) + " " + std::to_string(j));
    };
    cb.cbUnknownRsp = [](MQDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
      Seen("unknown rsp " + std::to_string(r->Msg.Header.MsgId));
    };
    cb.cbUnknownRq = [](MQDPDESC *, QDPBUFDESC *, QDPBUFDESC *r) {
      Seen("unknown rq " + std::to_string(r->Msg.Header.MsgId));
    };
    cb.cbSetDbgScrWin = [](MQDPDESC *, uint8_t w, const char16_t *t) {
      Seen("scr " + std::to_string(w) + " " + U8(t));
    };
    cb.cbSetDbgScrWinU = [](MQDPDESC *, uint8_t w, uint32_t v, uint8_t width, uint8_t f) {
      Seen("scru " + std::to_string(w) + " " + std::to_string(v) + " " + std::to_string(width) + " " +
           std::to_string(f));
    };
    cb.cbSetDbgXYWinF = [](MQDPDESC *, uint8_t w, uint8_t x, uint8_t y, float v, uint8_t width, uint8_t p) {
      Seen("xyf " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(v) + " " + std::to_string(width) + " " + std::to_string(p));
    };
    cb.cbSetDbgMsgKeyb = [](MQDPDESC *, uint8_t k, const char16_t *t) {
      Seen("keyb " + std::to_string(k) + " " + U8(t));
    };
    cb.cbSetDbgVidWin = [](MQDPDESC *, uint8_t w, uint8_t i, const uint8_t *d, uint32_t n) {
      Seen("vid " + std::to_string(w) + " " + std::to_string(i) + " " + std::to_string(n) + " last " +
           std::to_string(n ? d[n - 1] : 0));
    };
    cb.cbSetDbgVidWinFirst = [](MQDPDESC *, uint8_t w, uint8_t a, uint16_t b, uint16_t c, uint16_t d) {
      Seen("vidfirst " + std::to_string(w) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c) + " " + std::to_string(d));
    };
    cb.cbBLWriteMemRq = [](MQDPDESC *, uint32_t a, uint32_t n, const uint8_t *d, uint8_t r) {
      Seen("writemem rq " + std::to_string(a) + " " + std::to_string(n) + " last " +
           std::to_string(n ? d[n - 1] : 0) + " region " + std::to_string(r));
    };
  }
  void TearDown() override { rig_.TearDown(); }

  // The last frame the peer received.
  Bytes Last() { return rig_.Peer.Frames.empty() ? Bytes{} : rig_.Peer.Frames.back(); }
  // Taken from the engine's send buffer, so it is the number of the latest request. It stays
  // readable after that request has ended, which the second-reply test relies on.
  uint8_t Seq() { return rig_.E->Qdp.mSend->Msg.Header.Seq; }
  // Answers the latest request with its own sequence number and lets the engine take the frame in.
  // Passing 0x40 as flags makes it an error answer.
  void Reply(uint8_t msgId, Bytes payload, uint8_t flags = QDP_FLAGS_REPLY) {
    rig_.Peer.Send(Frame(flags, Seq(), msgId, std::move(payload)));
    rig_.Run();
  }

  EngineRig rig_;
};

// ---- requests ----

struct RqCase {
  // The expected frames show the wire order: 0x11223344 goes out as 44 33 22 11. The write
  // requests carry no length field, as the frame's own size gives it: writemem has the address,
  // the region and then the 3 data bytes.
  const char *name;
  std::function<bool(MQDPDESC *)> build;
  Bytes frame;  // with Seq 0
};

TEST_F(EngineTest, RequestsCarryTheirFieldsInWireOrder) {
  const uint8_t data[3] = {7, 8, 9};
  const RqCase cases[] = {
      {"swinfo", [](MQDPDESC *e) { return QdpMSendGetSWInfoRq(e); }, {0x80, 0, 0xE0, 0}},
      {"tst", [](MQDPDESC *e) { return QdpMSendGetTstMsgRq(e, 0x5A); }, {0x80, 0, 0xE6, 0x5A}},
      {"groupcount", [](MQDPDESC *e) { return QdpMSendGetDbgwGroupCountRq(e); }, {0x80, 0, 0xE7, 1, 0, 0}},
      {"group", [](MQDPDESC *e) { return QdpMSendGetDbgwGroupRq(e, 4); }, {0x80, 0, 0xE7, 2, 4, 0}},
      {"item", [](MQDPDESC *e) { return QdpMSendGetDbgwItemRq(e, 4, 9); }, {0x80, 0, 0xE7, 3, 4, 9}},
      {"readmem",
       [](MQDPDESC *e) { return QdpMSendBLReadMemRq(e, 0x11223344, 0x400, 2); },
       {0x80, 0, 0xF0, 0x44, 0x33, 0x22, 0x11, 0, 4, 0, 0, 2}},
      {"writemem",
       [&](MQDPDESC *e) { return QdpMSendBLWriteMemRq(e, 0x100, 3, data, 1); },
       {0x80, 0, 0xF1, 0, 1, 0, 0, 1, 7, 8, 9}},
      {"erase",
       [](MQDPDESC *e) { return QdpMSendBLEraseMemRq(e, 1, 2, 3); },
       {0x80, 0, 0xF2, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"command",
       [](MQDPDESC *e) { return QdpMSendBLCommandRq(e, u"Go\u010D"); },
       {0x80, 0, 0xF3, 'G', 'o', 0xE8, 0}},
      {"info", [](MQDPDESC *e) { return QdpMSendBLGetInfoRq(e); }, {0x80, 0, 0xF8}},
      {"runapp", [](MQDPDESC *e) { return QdpMSendBLRunAppRq(e); }, {0x80, 0, 0xF9}},
      {"runboot",
       [](MQDPDESC *e) { return QdpMSendBLRunBootRq(e); },
       {0x80, 0, 0xFA, 0xDE, 0xC0, 0x07, 0xB0}},
      {"desc", [](MQDPDESC *e) { return QdpMSendBLGetDescRq(e, 6); }, {0x80, 0, 0xFB, 6}},
      {"eomsg",
       [](MQDPDESC *e) { return QdpMSendBLEOMsgRq(e, 1, 2, 0x03040506); },
       {0x80, 0, 0xFC, 1, 2, 6, 5, 4, 3}},
      {"readcfg",
       [](MQDPDESC *e) { return QdpMSendBLReadCfgRq(e, 5, 6); },
       {0x80, 0, 0xD0, 5, 0, 0, 0, 6, 0, 0, 0}},
      {"writecfg",
       [&](MQDPDESC *e) { return QdpMSendBLWriteCfgRq(e, 5, data, 2); },
       {0x80, 0, 0xD1, 5, 0, 0, 0, 7, 8}},
  };
  uint8_t seq = 0;
  for (const RqCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QdpMReady(rig_.E.get()));
    ASSERT_TRUE(c.build(rig_.E.get()));
    rig_.Run();
    Bytes want = c.frame;
    // The cases run on one engine, so the sequence number rises by one from case to case, starting
    // at 0.
    want[1] = seq++;
    EXPECT_EQ(Last(), want);
    // A request has to be ended before the next can start. Twenty zero bytes are enough for the
    // longest fixed reply used here, the 20-byte boot information.
    Reply(want[2], Bytes(20, 0));
    EXPECT_TRUE(QdpMReady(rig_.E.get()));
  }
}

TEST_F(EngineTest, AWriteTooLongForAFrameIsRefusedAndNothingGoesOut) {
  Bytes data(2048, 0xAA);
  EXPECT_TRUE(QdpMSendBLWriteMemRq(rig_.E.get(), 0, 2048, data.data(), 0));  // 3 + 5 + 2048 = 2056
  rig_.Run();
  EXPECT_EQ(Last().size(), 2056u);
  Reply(0xF1, {});
  Bytes more(2049, 0);
  // One byte more would make 2057. The refusal happens before anything is sent, so the engine is
  // ready at once and no reply is needed.
  EXPECT_FALSE(QdpMSendBLWriteMemRq(rig_.E.get(), 0, 2049, more.data(), 0));
  EXPECT_TRUE(QdpMReady(rig_.E.get()));
}

TEST_F(EngineTest, UnansweredRequestIsSentThreeTimesThenTimesOutOnce) {
  ASSERT_TRUE(QdpMSendGetTstMsgRq(rig_.E.get(), 1));
  rig_.Run();
  std::vector<int> sentAt{0};
  // Ends as soon as a callback has reported; 400 ticks are enough for the time-out after the third
  // send at 250.
  for (int t = 1; t <= 400 && gSeen.empty(); t++) {
    size_t before = rig_.Peer.Frames.size();
    rig_.Advance(1);
    if (rig_.Peer.Frames.size() != before) {
      sentAt.push_back(t);
    }
  }
  EXPECT_EQ(sentAt, (std::vector<int>{0, 125, 250}));
  EXPECT_EQ(gSeen, (std::vector<std::string>{"timeout"}));
  EXPECT_TRUE(QdpMReady(rig_.E.get()));
}

TEST_F(EngineTest, ALateOrSecondReplyIsDropped) {
  ASSERT_TRUE(QdpMSendGetTstMsgRq(rig_.E.get(), 1));
  rig_.Run();
  Reply(0xE6, {1});
  // Sequence number and id still fit, but the request has already ended, so the second reply finds
  // nothing waiting and leaves no second line.
  Reply(0xE6, {1});
  EXPECT_EQ(gSeen, (std::vector<std::string>{"tst 1"}));
}

TEST_F(EngineTest, ErrorFlaggedFrameEndsOnlyTheAwaitedRequest) {
  ASSERT_TRUE(QdpMSendGetTstMsgRq(rig_.E.get(), 1));
  rig_.Run();
  // Same Seq, another id: neither the reply nor a request.
  rig_.Peer.Send(Frame(0x40, Seq(), 0xE0, {5, 0}));
  rig_.Run();
  EXPECT_TRUE(gSeen.empty());
  // With the awaited id the error ends the request. Its payload is the status, low byte first, so
  // 12, 0 is read as 12.
  Reply(0xE6, {12, 0}, 0x40);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"error 12"}));
}

TEST_F(EngineTest, ShortSoftwareInformationReplyIsAnInvalidLength) {
  ASSERT_TRUE(QdpMSendGetSWInfoRq(rig_.E.get()));
  rig_.Run();
  Reply(0xE0, {0xF1, 0xCE, 2});
  // 65533 is 0xFFFD, a status the engine sets itself; the peer sent an ordinary reply with too few
  // bytes.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"error 65533"}));
}

TEST_F(EngineTest, SequenceCounterWraps) {
  // The 257th request, i = 256, must carry 0 again. The reply in each round frees the engine for
  // the next.
  for (int i = 0; i < 257; i++) {
    ASSERT_TRUE(QdpMSendGetTstMsgRq(rig_.E.get(), 0));
    rig_.Run();
    ASSERT_EQ(Last()[1], (uint8_t)i);
    Reply(0xE6, {0});
  }
}

// ---- replies ----

TEST_F(EngineTest, WatchTableRepliesAreDecodedWithCp1250Names) {
  ASSERT_TRUE(QdpMSendGetDbgwGroupCountRq(rig_.E.get()));
  rig_.Run();
  // The reply repeats subtype, group and item, so the count 7 is the fourth payload byte.
  Reply(0xE7, {1, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(QdpMSendGetDbgwGroupRq(rig_.E.get(), 2));
  rig_.Run();
  Reply(0xE7, {2, 2, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 0xE9, 0xF8, 'i', 0xE8, 0});
  ASSERT_TRUE(QdpMSendGetDbgwItemRq(rig_.E.get(), 2, 3));
  rig_.Run();
  // Type 0x17 is 23. The eight bytes after it, low byte first, make 0x1122334455667788, which is
  // the long decimal number expected below.
  Reply(0xE7, {3, 2, 3, 0, 0x17, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 'v', 0});
  EXPECT_EQ(gSeen, (std::vector<std::string>{"groups 7", "group 2 M\u00e9\u0159i\u010d 9",
                                             "item 2.3 v 23 1234605616436508552"}));
}

TEST_F(EngineTest, FieldsPastAShortFrameReadAsZeroNotAsStaleBytes) {
  // A long reply fills the receive buffers first.
  ASSERT_TRUE(QdpMSendGetDbgwItemRq(rig_.E.get(), 1, 1));
  rig_.Run();
  // The nines are the bait: if the short third reply were read past its end, they would turn up in
  // its type and value.
  Reply(0xE7, {3, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 'x', 0});
  ASSERT_TRUE(QdpMSendGetDbgwItemRq(rig_.E.get(), 1, 1));
  rig_.Run();
  Reply(0xE7, {3, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 'x', 0});
  ASSERT_TRUE(QdpMSendGetDbgwItemRq(rig_.E.get(), 1, 1));
  rig_.Run();
  Reply(0xE7, {3});
  ASSERT_EQ(gSeen.size(), 3u);
  // Group, item, type and value are 0 and the name is empty, which leaves two spaces in a row.
  EXPECT_EQ(gSeen[2], "item 0.0  0 0");
}

TEST_F(EngineTest, ReadDataReachesItsCallbackWhole) {
  ASSERT_TRUE(QdpMSendBLReadMemRq(rig_.E.get(), 0, 2053, 0));
  rig_.Run();
  // 2053 bytes plus the 3-byte head make a frame of 2056, the same size as the longest accepted
  // write. The distinct last byte, 0x77 or 119, shows that the end was not cut off.
  Bytes data(2053, 1);
  data.back() = 0x77;
  Reply(0xF0, data);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"readmem 2053 last 119"}));
}

TEST_F(EngineTest, BootInformationFieldsInWireOrder) {
  ASSERT_TRUE(QdpMSendBLGetInfoRq(rig_.E.get()));
  rig_.Run();
  // In order: four bytes, two bytes, four single bytes, three two-byte fields and four bytes
  // again, 20 in all. The values differ, so a shifted field would show; the callback prints five
  // of them.
  Reply(0xF8, {1, 0, 0, 0, 2, 0, 3, 4, 5, 6, 7, 0, 8, 0, 9, 0, 10, 0, 0, 0});
  EXPECT_EQ(gSeen, (std::vector<std::string>{"info 1 2 6 9 10"}));
}

TEST_F(EngineTest, AReplyOfAnotherKindGoesToTheUnknownReplyEntry) {
  // Sent through the underlying call with its length given, because the payload contains zero
  // bytes that would end it as a string.
  ASSERT_TRUE(QdpMSendRq(&rig_.E->Qdp, 0xE2, "\x01\0\0\0", 4));
  rig_.Run();
  Reply(0xE2, {1, 0, 0, 0, 5});
  EXPECT_EQ(gSeen, (std::vector<std::string>{"unknown rsp 226"}));
}

// ---- from a peer ----

TEST_F(EngineTest, UnpairedFlagsAreDropped) {
  ASSERT_TRUE(QdpMSendGetTstMsgRq(rig_.E.get(), 1));
  rig_.Run();
  for (uint8_t flags : {0x20, 0x2F, 0x30, 0x3F}) {
    rig_.Peer.Send(Frame(flags, Seq(), 0xE6, {1}));
    rig_.Run();
  }
  EXPECT_TRUE(gSeen.empty());
  // Still not ready: the frames had the right sequence number and id, yet none of them ended the
  // request.
  EXPECT_FALSE(QdpMReady(rig_.E.get()));
}

TEST_F(EngineTest, DebugMessagesFromAPeer) {
  Bytes video{0xC0, 0, 0xE5, 9, 1, 3};
  // A head of 6 bytes and 100 bytes of data. Block 3 arrives as data, while block 0 in the list
  // below goes to the other callback with its sizes.
  video.resize(6 + 100, 0x42);
  const Bytes frames[] = {
      // Scroll text as a device writes it: UTF-16LE with its NUL.
      {0xC0, 0, 0xE5, 1, 3, 'a', 0, 0x61, 0x01, 0x3D, 0xD8, 0x00, 0xDE, 0, 0},
      // Keyboard text in CP1250, video blocks, ignored subtypes.
      {0xC0, 0, 0xE5, 0x0A, 2, 'k', 0x9E, 0},
      {0xC0, 0, 0xE5, 9, 1, 0, 4, 5, 0, 6, 0, 7, 0},
      video,
      {0xC0, 0, 0xE5, 0, 1, 'x', 0},
      {0xC0, 0, 0xE5, 0x0B, 1, 'x', 0},
      // Too short for their fields: the missing ones read as 0.
      {0xC0, 0, 0xE5, 2, 5, 0x34, 0x12},
      {0xC0, 0, 0xE5, 8, 6, 1},
      {0xC0, 0, 0xE5, 1},
  };
  for (const Bytes &f : frames) {
    rig_.Peer.Send(f);
    rig_.Run();
  }
  // Nine frames give seven lines, as subtypes 0 and 0x0B leave none. The pair D83D DE00 becomes
  // one character, U+1F600. In the short frame 0x34, 0x12 is read as 4660, and the width and
  // format it lacks as 0.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"scr 3 a\u0161\U0001F600", "keyb 2 k\u017e",
                                             "vidfirst 1 4 5 6 7", "vid 1 3 100 last 66", "scru 5 4660 0 0",
                                             "xyf 6 1 0 0.000000 0 0", "scr 0 "}));
}

TEST_F(EngineTest, PeerWriteDataReachesItsHandlerWhole) {
  Bytes rq{0x80, 9, 0xF1, 0x10, 0, 0, 0, 5};
  // 3 bytes of head, 4 of address and 1 of region leave 2048 bytes of data, the most that one
  // frame carries.
  rq.resize(2056, 0x33);
  rig_.Peer.Send(rq);
  rig_.Run();
  EXPECT_EQ(gSeen, (std::vector<std::string>{"writemem rq 16 2048 last 51 region 5"}));
}

// A peer's request and the answer the engine gives (empty: none).
struct AnswerCase {
  // The request's sequence number comes back as the second byte of the answer. Groups and items
  // outside the engine's own table are still answered, under the name "?", while a runboot request
  // with a wrong guard gets nothing.
  const char *name;
  Bytes request;
  Bytes answer;
};

TEST_F(EngineTest, AnswersAPeerAsADeviceWould) {
  const AnswerCase cases[] = {
      {"swinfo",
       {0x80, 0x21, 0xE0, 0},
       {0, 0x21, 0xE0, 0xF1, 0xCE, 2, 0x01, 0x80, 0x26, 0x17, 1, 1, 3, 2, 1, 1}},
      {"tst", {0x80, 0x22, 0xE6, 0x99}, {0, 0x22, 0xE6, 0x99}},
      {"groupcount", {0x80, 0x23, 0xE7, 1, 0, 0}, {0, 0x23, 0xE7, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"group 0", {0x80, 0x24, 0xE7, 2, 0, 0}, {0, 0x24, 0xE7, 2, 0, 0,   1,   0,   0,   0, 0,
                                                0, 0,    0,    0, 0, 'D', 'B', 'G', 'W', 0}},
      {"group 5",
       {0x80, 0x25, 0xE7, 2, 5, 0},
       {0, 0x25, 0xE7, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '?', 0}},
      {"item 0.0", {0x80, 0x26, 0xE7, 3, 0, 0}, {0,   0x26, 0xE7, 3,   0,   0,   0,   0x90, 1,
                                                 0,   0,    0,    0,   0,   0,   0,   'G',  'r',
                                                 'o', 'u',  'p',  'C', 'o', 'u', 'n', 't',  0}},
      {"item 0.1",
       {0x80, 0x27, 0xE7, 3, 0, 1},
       {0, 0x27, 0xE7, 3, 0, 1, 0, 0x37, 0, 0, 0, 0, 0, 0, 0, 0, '?', 0}},
      {"runboot", {0x80, 0x28, 0xFA, 0xDE, 0xC0, 0x07, 0xB0}, {0, 0x28, 0xFA}},
      {"runboot wrong guard", {0x80, 0x29, 0xFA, 0xDF, 0xC0, 0x07, 0xB0}, {}},
      {"readmem", {0x80, 0x2A, 0xF0, 0, 0, 0, 0, 4, 0, 0, 0, 0}, {}},
      {"get param", {0x80, 0x2B, 0xE2, 1, 0, 0, 0}, {}},
      {"short get param", {0x80, 0x2C, 0xE2}, {}},
      {"set param", {0x80, 0x2D, 0xE3, 1, 0, 0, 0, 5}, {}},
      {"block param", {0x80, 0x2E, 0xEB, 1, 1, 0, 0, 0}, {}},
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Frames from earlier cases remain in the list, so each case is judged by how much it grows.
    size_t before = rig_.Peer.Frames.size();
    rig_.Peer.Send(c.request);
    rig_.Run();
    if (c.answer.empty()) {
      EXPECT_EQ(rig_.Peer.Frames.size(), before);
    } else {
      ASSERT_EQ(rig_.Peer.Frames.size(), before + 1);
      EXPECT_EQ(Last(), c.answer);
    }
  }
  // The parameter requests went to the unknown-request entry.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"unknown rq 226", "unknown rq 226", "unknown rq 227",
                                             "unknown rq 235"}));
}

TEST_F(EngineTest, APeerRequestWhileTheAnswerBufferIsBusyIsDropped) {
  rig_.A.Hold = TRUE;  // the first answer stays on its way out
  rig_.Peer.Send({0x80, 1, 0xE6, 1});
  rig_.Peer.Send({0x80, 2, 0xE6, 2});
  rig_.Run();
  // Released after both requests were taken in. One frame then goes out, with sequence number 1,
  // so the second request was dropped and not kept for later.
  rig_.A.Hold = FALSE;
  rig_.Run();
  ASSERT_EQ(rig_.Peer.Frames.size(), 1u);
  EXPECT_EQ(Last(), (Bytes{0, 1, 0xE6, 1}));
}

// ---- keyboard message ----

TEST_F(EngineTest, KeyboardTextGoesOutInCp1250WithItsNulOrNotAtAll) {
  QDPBUFDESC buf{};
  // The buffer belongs to the caller and must state its capacity before it is used. It is used
  // again for each message below, after Run has sent the one before.
  buf.Desc.BufSize = QDP_MSG_CAPACITY;
  // 58 letters and one accented letter make 59 CP1250 bytes, 60 with the NUL. With the 5-byte head
  // the frame is 65 bytes long.
  std::u16string t59(58, u'a');
  t59 += u'\u017e';  // one CP1250 byte
  ASSERT_TRUE(QdpSendDbgMsgKeyb(rig_.E.get(), &buf, 4, t59.c_str()));
  rig_.Run();
  Bytes want{0xC0, 0, 0xE5, 0x0A, 4};
  want.insert(want.end(), 58, 'a');
  want.push_back(0x9E);
  want.push_back(0);
  EXPECT_EQ(Last(), want);
  EXPECT_EQ(Last().size(), 65u);
  // One character more needs 61 bytes with its NUL. The text is left out whole rather than cut,
  // and the call still succeeds: the message goes out with its head alone.
  std::u16string t60(60, u'b');
  ASSERT_TRUE(QdpSendDbgMsgKeyb(rig_.E.get(), &buf, 4, t60.c_str()));
  rig_.Run();
  EXPECT_EQ(Last(), (Bytes{0xC0, 0, 0xE5, 0x0A, 4}));
  // A character CP1250 lacks: no text either.
  ASSERT_TRUE(QdpSendDbgMsgKeyb(rig_.E.get(), &buf, 1, u"\u4e2d"));
  rig_.Run();
  EXPECT_EQ(Last(), (Bytes{0xC0, 0, 0xE5, 0x0A, 1}));
}

TEST(EngineStatus, TextsOfTheStatusCodes) {
  EXPECT_EQ(std::u16string(QdpGetErrText(0)), u"OK");
  EXPECT_EQ(std::u16string(QdpGetErrText(12)), u"System busy");
  EXPECT_EQ(std::u16string(QdpGetErrText(0xFFFF)), u"Timeout");
  // 13 has no text of its own and falls back to the general one, although 12 just before it and 65
  // further on have theirs.
  EXPECT_EQ(std::u16string(QdpGetErrText(13)), u"Unknown error");
  EXPECT_EQ(std::u16string(QdpGetErrText(65)), u"Platform specific error");
}

}  // namespace
