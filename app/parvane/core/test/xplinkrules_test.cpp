// The link rules on their own: scripts of what happens on the line (a request
// sent, answered, answered late, timed out, a pump step, the TCP connection
// closing), each with the actions the rules must take at that event. The
// tree is a core without a connection, whose read lists the script's
// parameters A to D have; W is a parameter that is only written.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devicelauncher.h"
#include "parvane/xpcore.h"
#include "parvane/xplinkrules.h"
#include "parvane/xplock.h"

using namespace qeltest;

namespace {

struct Link {
  const char* Name;
  uint16_t Timeout;
  bool LosesFrames;
};
constexpr Link kPipe{"pipe", 600, false};
constexpr Link kTcp{"tcp", 6000, false};
constexpr Link kSerial{"serial", 600, true};

enum class Op {
  kSent,            // "read A B", "probe A", "write W", "swinfo"
  kAnswered,        // the request in flight
  kLate,            // "#n" (the n-th request sent), "#n refused"
  kTimedOut,        // the engine gave up on the request in flight
  kStep,            // a pump step
  kConnectionLost,  // the TCP connection closed
  kState,           // the link, and the named parameters' read lists
};

struct Event {
  lticks_t At;  // from the script's start
  Op What;
  std::string Arg;
  // What the event made the rules do, in order, "; " between:
  // FailReads X, WriteDone W, WriteFailed W why, LinkLost, LinkBack; then
  // for kTimedOut "waits" when the pump must wait; for kLate "none" when
  // the reply answers nothing on record, else for a read "take X"/"skip X"
  // per parameter; for kState the state.
  std::string Expect;
};

struct Script {
  const char* Name;
  Link On;
  std::vector<Event> Events;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

// Records the actions by parameter name.
class ActionLog : public CXpLinkRules::Actions {
 public:
  explicit ActionLog(const std::map<int, std::string>& names) : Names(names) {}
  void FailReads(int index) override { Log.push_back("FailReads " + Names.at(index)); }
  void WriteDone(const XpRequestEntry& write) override {
    Log.push_back("WriteDone " + Names.at(write.ParamIndex));
  }
  void WriteFailed(const XpRequestEntry& write, XpWriteFailure why, uint16_t status) override {
    static const std::map<XpWriteFailure, std::string> kWhy = {
        {XPWF_NO_LINK, "no-link"}, {XPWF_REFUSED, "refused"}, {XPWF_NO_ANSWER, "no-answer"}};
    std::string text = "WriteFailed " + Names.at(write.ParamIndex) + " " + kWhy.at(why);
    if (why == XPWF_REFUSED) text += " " + std::to_string(status);
    Log.push_back(text);
  }
  void LinkLost() override { Log.push_back("LinkLost"); }
  void LinkBack() override { Log.push_back("LinkBack"); }

  std::vector<std::string> Log;

 private:
  const std::map<int, std::string>& Names;
};

// An unconnected core with read lists for A to D: the tree the rules work on.
class RulesTree {
 public:
  RulesTree() : Core(CXpCore::Create(TestDeviceDescription(), u"256")), Owner(Core.get()) {
    const std::pair<const char*, const char*> params[] = {{"A", "Param.Bulk.B0"},
                                                          {"B", "Param.Bulk.B1"},
                                                          {"C", "Param.Bulk.B2"},
                                                          {"D", "Param.Bulk.B3"},
                                                          {"W", "Param.Ints.U32"}};
    for (const auto& [name, path] : params) {
      const int index = Core->FindIndex(XFromUtf8(path));
      Index[name] = index;
      Names[index] = name;
      if (std::string(name) != "W") {
        EXPECT_TRUE(Core->AddReadItem(CXpRObjItem::CreateCyclic(index, XPM_CYCLIC, 100, &Owner)));
      }
    }
  }
  ~RulesTree() { Owner.Detach(); }
  CXpRComm& List(const std::string& name) { return *Core->GetReadList(Index.at(name)); }

  std::unique_ptr<CXpCore> Core;
  CXpObj Owner;
  std::map<std::string, int> Index;
  std::map<int, std::string> Names;
};

// Runs the script with its clock starting at base and checks each event's
// actions.
void Run(const Script& script, lticks_t base) {
  SCOPED_TRACE(std::string(script.Name) + " on " + script.On.Name + ", from " + std::to_string(base));
  RulesTree tree;
  ASSERT_EQ(tree.Core->GetOpenStatus(), XPO_COMM_FAILED);
  CXpLock lock;
  ActionLog log(tree.Names);
  CXpLinkRules rules(*tree.Core, log);
  rules.Open(script.On.Timeout, script.On.LosesFrames);
  std::vector<uint8_t> sentIds;  // the message id of each request sent, by Seq - 1
  for (const Event& event : script.Events) {
    SCOPED_TRACE("at " + std::to_string(event.At) + ": " + event.Arg);
    const lticks_t now = base + event.At;
    log.Log.clear();
    const std::vector<std::string> args = Words(event.Arg);
    switch (event.What) {
      case Op::kSent: {
        ASSERT_FALSE(args.empty());
        std::vector<XpRequestEntry> entries;
        for (size_t i = 1; i < args.size(); i++) {
          const int index = tree.Index.at(args[i]);
          entries.push_back({index, static_cast<uint32_t>(tree.Core->GetNode(index)->GetCommCode()),
                             static_cast<uint32_t>(tree.Core->GetNode(index)->GetSize())});
        }
        CXpLinkRules::Kind kind = CXpLinkRules::Kind::kRead;
        uint8_t msgId = entries.size() > 1 ? QDP_MSGID_GET_BLOCK_PARAM : QDP_MSGID_GET_PARAM;
        if (args[0] == "write") {
          kind = CXpLinkRules::Kind::kWrite;
          msgId = QDP_MSGID_SET_PARAM;
        } else if (args[0] == "swinfo") {
          kind = CXpLinkRules::Kind::kSwInfo;
          msgId = QDP_MSGID_GET_SWINFO;
        }
        sentIds.push_back(msgId);
        rules.Sent(static_cast<uint8_t>(sentIds.size()), msgId, kind, entries, args[0] == "probe", now);
        break;
      }
      case Op::kAnswered:
        rules.Answered(now);
        break;
      case Op::kLate: {
        ASSERT_FALSE(args.empty());
        const size_t seq = std::stoul(args[0].substr(1));
        ASSERT_TRUE(seq >= 1 && seq <= sentIds.size());
        const bool refused = args.size() > 1 && args[1] == "refused";
        const auto late = rules.Late(static_cast<uint8_t>(seq), sentIds[seq - 1], refused, 258, now);
        if (!late) {
          log.Log.push_back("none");
        } else if (late->What == CXpLinkRules::Kind::kRead) {
          ASSERT_EQ(late->Take.size(), late->Entries.size());
          for (size_t i = 0; i < late->Entries.size(); i++) {
            log.Log.push_back((late->Take[i] ? "take " : "skip ") +
                              tree.Names.at(late->Entries[i].ParamIndex));
          }
        }
        break;
      }
      case Op::kTimedOut:
        if (rules.TimedOut(now)) log.Log.push_back("waits");
        break;
      case Op::kStep:
        rules.Step(now);
        break;
      case Op::kConnectionLost:
        rules.ConnectionLost();
        break;
      case Op::kState:
        log.Log.push_back(rules.IsLost() ? "lost" : rules.IsUp() ? "up" : "down");
        for (const std::string& name : args) {
          const CXpRComm& list = tree.List(name);
          std::string text = name;
          if (list.ReadAlone) text += " alone";
          if (list.Silences > 0) {
            text += " silent " + std::to_string(list.Silences) + " quiet " +
                    std::to_string(static_cast<int32_t>(list.QuietUntil - now));
          }
          log.Log.push_back(text);
        }
        break;
    }
    EXPECT_EQ(Join(log.Log), event.Expect);
  }
}

// Each script runs once from an ordinary start and once across the wrap of
// the millisecond counter.
void RunAll(const std::vector<Script>& scripts) {
  for (const Script& script : scripts) {
    Run(script, 5000);
    Run(script, 0xFFFFFFFFu - 3000);
  }
}

TEST(LinkRules, AttemptsFollowTheLinkAndAProbeWaitsAtMostASecond) {
  struct Case {
    Link On;
    bool Probe;
    uint8_t Retries;
    uint16_t Timeout;
  };
  const Case cases[] = {
      {kSerial, false, CXpCore::kRetries, 600},
      {kSerial, true, 0, 600},
      {kPipe, false, 0, 600},
      {kPipe, true, 0, 600},
      {kTcp, false, 0, 6000},
      {kTcp, true, 0, 1000},
      {{"slow serial", 2000, true}, true, 0, 1000},
  };
  RulesTree tree;
  ActionLog log(tree.Names);
  CXpLinkRules rules(*tree.Core, log);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.On.Name) + (c.Probe ? " probe" : ""));
    rules.Open(c.On.Timeout, c.On.LosesFrames);
    const CXpLinkRules::Attempts attempts = rules.ForRequest(c.Probe);
    EXPECT_EQ(attempts.Retries, c.Retries);
    EXPECT_EQ(attempts.Timeout, c.Timeout);
  }
  // A parameter under suspicion, or silent, is read alone by a probe.
  CXpLock lock;
  CXpRComm& list = tree.List("A");
  EXPECT_FALSE(rules.IsProbe(list));
  list.ReadAlone = true;
  EXPECT_TRUE(rules.IsProbe(list));
  list.ReadAlone = false;
  list.Silence(0);
  EXPECT_TRUE(rules.IsProbe(list));
}

// A request's patience is all its attempts; a probe's is one short attempt.
// Shown by when a request in doubt is dropped for want of its reply: one
// patience after the device's reply before it.
TEST(LinkRules, ARequestWaitsItsPatience) {
  RunAll({
      {"a read on a lossless link has one attempt",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {1200, Op::kTimedOut, "", ""},
           {1300, Op::kLate, "#1", "LinkBack; take A; take B"},
           {1900, Op::kStep, "", ""},
           {1901, Op::kStep, "", "FailReads C"},
       }},
      {"a read on a serial line has four",
       kSerial,
       {
           {0, Op::kSent, "read A B", ""},
           {2400, Op::kTimedOut, "", ""},
           {2400, Op::kSent, "read C", ""},
           {4800, Op::kTimedOut, "", ""},
           {4900, Op::kLate, "#1", "LinkBack; take A; take B"},
           {7300, Op::kStep, "", ""},
           {7301, Op::kStep, "", "FailReads C"},
       }},
      {"a probe over TCP waits a second, not the link's time-out",
       kTcp,
       {
           {0, Op::kSent, "read A B", ""},
           {6000, Op::kTimedOut, "", ""},
           {6000, Op::kSent, "probe A", ""},
           {7000, Op::kTimedOut, "", ""},
           {7100, Op::kLate, "#1", "LinkBack; take A; take B"},
           {8100, Op::kStep, "", ""},
           {8101, Op::kStep, "", "FailReads A"},
           {8101, Op::kState, "A", "up; A alone silent 1 quiet 8000"},
       }},
  });
}

TEST(LinkRules, AReplySettlesEveryRequestSentBeforeIt) {
  RunAll({
      {"a reply in time drops the requests in doubt before it",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {1200, Op::kTimedOut, "", ""},
           {1200, Op::kSent, "read D", ""},
           {1300, Op::kAnswered, "", "LinkBack; FailReads C"},
           // Their late replies answer nothing on record any more.
           {1400, Op::kLate, "#1", "none"},
           {1400, Op::kLate, "#2", "none"},
           {1400, Op::kState, "A B C D", "up; A alone; B alone; C alone silent 1 quiet 4700; D"},
       }},
      {"a late reply does too, and what follows it is judged from it",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {1200, Op::kTimedOut, "", ""},
           {1200, Op::kSent, "write W", ""},
           {1800, Op::kTimedOut, "", "waits"},
           // #1 is dropped, #2 took longer than its patience.
           {1850, Op::kLate, "#2", "LinkBack; FailReads C; skip C"},
           {2450, Op::kStep, "", ""},
           {2451, Op::kStep, "", "WriteFailed W no-answer"},
           {2460, Op::kLate, "#1", "none"},
       }},
  });
}

TEST(LinkRules, ATimeOutBlamesOnlyWhileNothingOlderIsOwed) {
  RunAll({
      {"a block's parameters become suspects and none fails",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kState, "A B", "down; A alone; B alone"},
       }},
      {"a read alone silences its parameter",
       kPipe,
       {
           {0, Op::kSent, "read A", ""},
           {600, Op::kTimedOut, "", "FailReads A"},
           {600, Op::kState, "A", "down; A alone silent 1 quiet 4800"},
       }},
      {"so does a probe",
       kTcp,
       {
           {0, Op::kSent, "probe A", ""},
           {1000, Op::kTimedOut, "", "FailReads A"},
           {1000, Op::kState, "A", "down; A alone silent 1 quiet 8000"},
       }},
      {"a write fails with no answer",
       kPipe,
       {
           {0, Op::kSent, "write W", ""},
           {600, Op::kTimedOut, "", "WriteFailed W no-answer"},
       }},
      {"the software information blames nobody",
       kPipe,
       {
           {0, Op::kSent, "swinfo", ""},
           {600, Op::kTimedOut, "", ""},
       }},
      {"behind an older request each is only in doubt",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {1200, Op::kTimedOut, "", ""},
           {1200, Op::kSent, "read D B", ""},
           {1800, Op::kTimedOut, "", ""},
           {1800, Op::kSent, "write W", ""},
           {2400, Op::kTimedOut, "", "waits"},
           {2400, Op::kState, "C D", "down; C; D"},
       }},
      {"after a reply nothing older is owed",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {700, Op::kAnswered, "", "LinkBack"},
           {800, Op::kSent, "read D", ""},
           {1400, Op::kTimedOut, "", "FailReads D"},
       }},
  });
}

// The prefix of the scripts below: a block goes unanswered, then request #2
// times out behind it; the block's late reply comes at 1300.
std::vector<Event> InDoubt(const std::string& second, std::vector<Event> then) {
  std::vector<Event> events = {
      {0, Op::kSent, "read A B", ""},
      {600, Op::kTimedOut, "", ""},
      {600, Op::kSent, second, ""},
      {1200, Op::kTimedOut, "", second.starts_with("write") ? "waits" : ""},
      {1300, Op::kLate, "#1", "LinkBack; take A; take B"},
  };
  events.insert(events.end(), then.begin(), then.end());
  return events;
}

TEST(LinkRules, ARequestInDoubtIsJudgedByHowLongTheDeviceTookForIt) {
  RunAll({
      {"a read answered within its patience only waited in line", kPipe,
       InDoubt("read C", {{1900, Op::kLate, "#2", "take C"}, {1900, Op::kState, "C", "up; C"}})},
      {"a read answered later is blamed", kPipe,
       InDoubt("read C", {{1901, Op::kLate, "#2", "FailReads C; skip C"}})},
      {"a read never answered is blamed once its patience is over", kPipe,
       InDoubt("read C", {{1900, Op::kStep, "", ""},
                          {1901, Op::kStep, "", "FailReads C"},
                          {1950, Op::kLate, "#2", "none"}})},
      {"a block in doubt makes suspects", kPipe,
       InDoubt("read C D", {{1901, Op::kStep, "", ""}, {1901, Op::kState, "C D", "up; C alone; D alone"}})},
      {"a write answered within its patience is done", kPipe,
       InDoubt("write W", {{1500, Op::kLate, "#2", "WriteDone W"}, {1600, Op::kStep, "", ""}})},
      {"a write refused within its patience fails as refused", kPipe,
       InDoubt("write W", {{1500, Op::kLate, "#2 refused", "WriteFailed W refused 258"}})},
      {"a write answered later fails with no answer", kPipe,
       InDoubt("write W", {{1901, Op::kLate, "#2", "WriteFailed W no-answer"}})},
      {"a write never answered fails with no answer", kPipe,
       InDoubt("write W", {{1901, Op::kStep, "", "WriteFailed W no-answer"}, {1902, Op::kStep, "", ""}})},
      {"a silent parameter's probe answered in line ends its silence",
       kPipe,
       {
           {0, Op::kSent, "read C", ""},
           {600, Op::kTimedOut, "", "FailReads C"},
           {700, Op::kLate, "#1", "LinkBack; skip C"},
           {5300, Op::kSent, "read A B", ""},
           {5900, Op::kTimedOut, "", ""},
           {5900, Op::kSent, "probe C", ""},
           {6500, Op::kTimedOut, "", ""},
           {6600, Op::kLate, "#2", "take A; take B"},
           {6700, Op::kLate, "#3", "take C"},
           {6700, Op::kState, "C", "up; C"},
       }},
      {"one answered too late silences it further",
       kPipe,
       {
           {0, Op::kSent, "read C", ""},
           {600, Op::kTimedOut, "", "FailReads C"},
           {700, Op::kLate, "#1", "LinkBack; skip C"},
           {5300, Op::kSent, "read A B", ""},
           {5900, Op::kTimedOut, "", ""},
           {5900, Op::kSent, "probe C", ""},
           {6500, Op::kTimedOut, "", ""},
           {6600, Op::kLate, "#2", "take A; take B"},
           {7201, Op::kLate, "#3", "FailReads C; skip C"},
           {7201, Op::kState, "C", "up; C alone silent 2 quiet 9600"},
       }},
  });
}

TEST(LinkRules, ALateReplysValuesAreTakenExceptASilentParameters) {
  RunAll({
      {"a block's",
       kPipe,
       {{0, Op::kSent, "read A B", ""},
        {600, Op::kTimedOut, "", ""},
        {700, Op::kLate, "#1", "LinkBack; take A; take B"}}},
      {"a silent parameter's is not, and it stays silent",
       kPipe,
       {
           {0, Op::kSent, "read C", ""},
           {600, Op::kTimedOut, "", "FailReads C"},
           {700, Op::kLate, "#1", "LinkBack; skip C"},
           {700, Op::kState, "C", "up; C alone silent 1 quiet 4700"},
       }},
      {"a reply to nothing on record still shows the device is there",
       kPipe,
       {
           {0, Op::kSent, "read A", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kLate, "#1", "none"},
       }},
  });
}

// The prefix of the scripts below: A and B are read, then A is probed and
// its probe goes unanswered at 800.
std::vector<Event> ProbeUnanswered(std::vector<Event> then) {
  std::vector<Event> events = {
      {0, Op::kSent, "read A B", ""},
      {100, Op::kAnswered, "", "LinkBack"},
      {200, Op::kSent, "probe A", ""},
      {800, Op::kTimedOut, "", "FailReads A"},
      {800, Op::kState, "A", "up; A alone silent 1 quiet 4800"},
  };
  events.insert(events.end(), then.begin(), then.end());
  return events;
}

TEST(LinkRules, ASilentParametersQuietTimeGrowsToItsLongestStepUntilItsOwnAnswer) {
  // Each probe patience is 600 ms: 8, 16, then 32 of them, and 32 again.
  RunAll({
      {"the device answers the others and never the silent one", kPipe,
       ProbeUnanswered({
           {900, Op::kSent, "read B", ""},
           {1000, Op::kAnswered, "", ""},
           {5600, Op::kSent, "probe A", ""},
           {6200, Op::kTimedOut, "", "FailReads A"},
           {6200, Op::kState, "A", "up; A alone silent 2 quiet 9600"},
           {6300, Op::kSent, "read B", ""},
           {6400, Op::kAnswered, "", ""},
           {15800, Op::kSent, "probe A", ""},
           {16400, Op::kTimedOut, "", "FailReads A"},
           {16400, Op::kState, "A", "up; A alone silent 3 quiet 19200"},
           {16500, Op::kSent, "read B", ""},
           {16600, Op::kAnswered, "", ""},
           {35600, Op::kSent, "probe A", ""},
           {36200, Op::kTimedOut, "", "FailReads A"},
           {36200, Op::kState, "A", "up; A alone silent 4 quiet 19200"},
           {36300, Op::kSent, "read B", ""},
           {36400, Op::kAnswered, "", ""},
           {55400, Op::kSent, "probe A", ""},
           {56000, Op::kTimedOut, "", "FailReads A"},
           {56000, Op::kState, "A", "up; A alone silent 5 quiet 19200"},
       })},
      {"only the silent one is read: each probe left unanswered is blamed", kPipe,
       ProbeUnanswered({
           {5600, Op::kSent, "probe A", ""},
           {6200, Op::kTimedOut, "", "FailReads A"},
           {6200, Op::kState, "A", "up; A alone silent 2 quiet 9600"},
           {15800, Op::kSent, "probe A", ""},
           {16400, Op::kTimedOut, "", "FailReads A"},
           {16400, Op::kState, "A", "up; A alone silent 3 quiet 19200"},
       })},
      {"a silent one's answer past its patience, before the engine gave up, is another silence", kPipe,
       ProbeUnanswered({
           {900, Op::kSent, "read B", ""},
           {1000, Op::kAnswered, "", ""},
           {5600, Op::kSent, "probe A", ""},
           {6300, Op::kAnswered, "", "FailReads A"},
           {6300, Op::kState, "A", "up; A alone silent 2 quiet 9600"},
       })},
      {"nothing the link does ends a silence: not the device's return", kPipe,
       ProbeUnanswered({
           {900, Op::kSent, "read B", ""},
           {1000, Op::kAnswered, "", ""},
           {1100, Op::kSent, "read B C", ""},
           {1700, Op::kTimedOut, "", ""},
           {3500, Op::kStep, "", "LinkLost"},
           {3600, Op::kSent, "read B C", ""},
           {3700, Op::kAnswered, "", "LinkBack"},
           {3700, Op::kState, "A", "up; A alone silent 1 quiet 1900"},
       })},
  });
  RulesTree tree;
  ActionLog log(tree.Names);
  CXpLinkRules rules(*tree.Core, log);
  for (const Link& link : {kPipe, kTcp, kSerial}) {
    SCOPED_TRACE(link.Name);
    rules.Open(link.Timeout, link.LosesFrames);
    const lticks_t probe = rules.ForRequest(true).Timeout;
    const std::pair<int, lticks_t> steps[] = {{1, 8}, {2, 16}, {3, 32}, {4, 32}, {100, 32}};
    for (const auto& [silences, patiences] : steps) EXPECT_EQ(rules.QuietTime(silences), patiences * probe);
  }
}

TEST(LinkRules, TheLinkIsLostWhenTheDeviceSaysNothingForItsSilenceTime) {
  RunAll({
      {"a request past its patience, counted from the last reply",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {800, Op::kTimedOut, "", ""},
           {2599, Op::kStep, "", ""},
           {2600, Op::kStep, "", "LinkLost"},
           {2600, Op::kState, "", "lost"},
           {2700, Op::kStep, "", ""},
       }},
      {"found as soon as a request passes its patience",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {3000, Op::kSent, "read A B", ""},
           {3599, Op::kStep, "", ""},
           {3600, Op::kStep, "", "LinkLost"},
           // While it is lost a time-out fails the values and blames
           // nobody.
           {3600, Op::kTimedOut, "", "FailReads A; FailReads B"},
           {3600, Op::kState, "A B", "lost; A; B"},
       }},
      {"without a reply since opening, from the first request",
       kPipe,
       {
           {0, Op::kSent, "swinfo", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read A B", ""},
           {1200, Op::kTimedOut, "", ""},
           {2499, Op::kStep, "", ""},
           {2500, Op::kStep, "", "LinkLost"},
       }},
      {"a serial line's silence time covers its attempts",
       kSerial,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {2600, Op::kTimedOut, "", ""},
           {2999, Op::kStep, "", ""},
           {3000, Op::kStep, "", "LinkLost"},
       }},
      {"so does TCP's",
       kTcp,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {6200, Op::kTimedOut, "", ""},
           {6599, Op::kStep, "", ""},
           {6600, Op::kStep, "", "LinkLost"},
       }},
      {"a block left unanswered shows the link gone, however late the pump's step", kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {800, Op::kTimedOut, "", ""},
           {800, Op::kSent, "probe A", ""},
           {1400, Op::kTimedOut, "", ""},
           {4000, Op::kStep, "", "LinkLost"},
           {4000, Op::kState, "A B", "lost; A alone; B alone"},
       }},
      {"a silent parameter's probes are not the link's", kPipe,
       ProbeUnanswered({
           {2600, Op::kStep, "", ""},
           {5600, Op::kSent, "probe A", ""},
           {6200, Op::kTimedOut, "", "FailReads A"},
           {20000, Op::kStep, "", ""},
           {20000, Op::kState, "", "up"},
       })},
      {"the TCP connection closing fails the write in flight, once",
       kTcp,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "write W", ""},
           {300, Op::kConnectionLost, "", "WriteFailed W no-link; LinkLost"},
           {400, Op::kConnectionLost, "", ""},
           {400, Op::kState, "", "lost"},
       }},
      {"and a write in doubt, but not one failed already",
       kTcp,
       {
           {0, Op::kSent, "write W", ""},
           {6000, Op::kTimedOut, "", "WriteFailed W no-answer"},
           {6000, Op::kSent, "write W", ""},
           {12000, Op::kTimedOut, "", "waits"},
           {12100, Op::kConnectionLost, "", "WriteFailed W no-link; LinkLost"},
       }},
      {"a lost link fails a write in doubt at once",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "write W", ""},
           {1200, Op::kTimedOut, "", "waits"},
           {2500, Op::kStep, "", "WriteFailed W no-link; LinkLost"},
           {2600, Op::kStep, "", ""},
       }},
      {"and the write in flight when it times out; a read in doubt blames nobody",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {600, Op::kTimedOut, "", ""},
           {600, Op::kSent, "read C", ""},
           {1200, Op::kTimedOut, "", ""},
           {2000, Op::kSent, "write W", ""},
           {2500, Op::kStep, "", "LinkLost"},
           {2600, Op::kTimedOut, "", "WriteFailed W no-link"},
           {2700, Op::kStep, "", ""},
           {2700, Op::kState, "C", "lost; C"},
       }},
      {"while it is lost nobody is blamed",
       kPipe,
       {
           {0, Op::kSent, "read A B", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {2600, Op::kStep, "", "LinkLost"},
           {2600, Op::kTimedOut, "", "FailReads A; FailReads B"},
           {2600, Op::kSent, "read C", ""},
           {3200, Op::kTimedOut, "", "FailReads C"},
           {3200, Op::kSent, "read C D", ""},
           {3800, Op::kTimedOut, "", "FailReads C; FailReads D"},
           {3800, Op::kSent, "write W", ""},
           {4400, Op::kTimedOut, "", "WriteFailed W no-link"},
           {4400, Op::kSent, "swinfo", ""},
           {5000, Op::kTimedOut, "", ""},
           {5000, Op::kState, "A B C D", "lost; A; B; C; D"},
       }},
      {"it comes back at the first reply after opening and after its loss",
       kPipe,
       {
           {0, Op::kSent, "swinfo", ""},
           {100, Op::kAnswered, "", "LinkBack"},
           {200, Op::kSent, "read A B", ""},
           {300, Op::kAnswered, "", ""},
           {400, Op::kSent, "read A B", ""},
           {2900, Op::kStep, "", "LinkLost"},
           {2950, Op::kAnswered, "", "LinkBack"},
           {2950, Op::kState, "", "up"},
           {3000, Op::kSent, "read A B", ""},
           {3600, Op::kTimedOut, "", ""},
           {5450, Op::kStep, "", "LinkLost"},
           // A late reply is a reply too (the link's loss forgot what it
           // answers).
           {5500, Op::kLate, "#4", "LinkBack; none"},
           {5600, Op::kSent, "read A B", ""},
           {5700, Op::kAnswered, "", ""},
       }},
      {"the silences since the last reply are undone, the older ones kept", kPipe,
       ProbeUnanswered({
           {900, Op::kSent, "read B", ""},
           {1000, Op::kAnswered, "", ""},
           {1100, Op::kSent, "probe C", ""},
           {1700, Op::kTimedOut, "", "FailReads C"},
           {1800, Op::kSent, "read B D", ""},
           {2400, Op::kTimedOut, "", ""},
           {3500, Op::kStep, "", "LinkLost"},
           {3500, Op::kState, "A C", "lost; A alone silent 1 quiet 2100; C alone"},
       })},
  });
}

}  // namespace
