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

using Kind = CXpLinkRules::Kind;

struct Link {
  const char* Name;
  uint16_t Timeout;
  bool LosesFrames;
};
constexpr Link kPipe{"pipe", 600, false};
constexpr Link kTcp{"tcp", 6000, false};
constexpr Link kSerial{"serial", 600, true};

enum class Op {
  kSent,            // "read A B", "write W", "swinfo"
  kAnswered,        // the request in flight: "", "refused", "placed N"
  kLate,            // "#n" (the n-th request sent), "#n refused", "#n placed N"
  kTimedOut,        // the engine's wait for the request in flight is over
  kStep,            // a pump step
  kConnectionLost,  // the TCP connection closed
  kWaits,           // what a request would get: "read A", "write W", "swinfo"
  kState,           // the link, and the named parameters' read lists
};

struct Event {
  lticks_t At;  // from the script's start
  Op What;
  std::string Arg;
  // What the event made the rules do, in order, "; " between:
  // FailReads X, WriteDone W, WriteFailed W why, LinkLost, LinkBack; then
  // for a reply "late" when it did not come in time, and for a late reply
  // "none" when it answers nothing on record, else for a read "take X" or
  // "skip X" per parameter; for kWaits "retries timeout"; for kState the
  // state: each parameter with its group (numbered by first appearance in
  // the line), "always alone", and "silent n quiet q".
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

// Records the actions by parameter name; a write is named by its parameter.
class ActionLog : public CXpLinkRules::Actions {
 public:
  explicit ActionLog(const std::map<int, std::string>& names) : Names(names) {}
  void FailReads(int index) override { Log.push_back("FailReads " + Names.at(index)); }
  void WriteDone(uint64_t) override { Log.push_back("WriteDone W"); }
  void WriteFailed(uint64_t, XpWriteFailure why, uint16_t status) override {
    static const std::map<XpWriteFailure, std::string> kWhy = {
        {XPWF_NO_LINK, "no-link"}, {XPWF_REFUSED, "refused"}, {XPWF_NO_ANSWER, "no-answer"}};
    std::string text = "WriteFailed W " + kWhy.at(why);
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
  // The request entries of the parameters named after the first word.
  std::vector<XpRequestEntry> Entries(const std::vector<std::string>& args) {
    std::vector<XpRequestEntry> entries;
    for (size_t i = 1; i < args.size(); i++) {
      const int index = Index.at(args[i]);
      entries.push_back({index, static_cast<uint32_t>(Core->GetNode(index)->GetCommCode()),
                         static_cast<uint32_t>(Core->GetNode(index)->GetSize())});
    }
    return entries;
  }

  std::unique_ptr<CXpCore> Core;
  CXpObj Owner;
  std::map<std::string, int> Index;
  std::map<int, std::string> Names;
};

Kind KindOf(const std::string& word) {
  return word == "write" ? Kind::kWrite : word == "swinfo" ? Kind::kSwInfo : Kind::kRead;
}

uint8_t MsgIdOf(Kind kind, size_t entries) {
  switch (kind) {
    case Kind::kWrite:
      return QDP_MSGID_SET_PARAM;
    case Kind::kSwInfo:
      return QDP_MSGID_GET_SWINFO;
    case Kind::kRead:
      break;
  }
  return entries > 1 ? QDP_MSGID_GET_BLOCK_PARAM : QDP_MSGID_GET_PARAM;
}

// "placed N" after the other words, else every entry.
size_t Placed(const std::vector<std::string>& args, size_t from, size_t entries) {
  for (size_t i = from; i + 1 < args.size(); i++) {
    if (args[i] == "placed") return std::stoul(args[i + 1]);
  }
  return entries;
}

bool Refused(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "refused") != args.end();
}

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
    auto reply = [&](const std::optional<CXpLinkRules::Reply>& got, const std::vector<std::string>& words,
                     size_t from, bool late) {
      if (!got) {
        if (late) log.Log.push_back("none");
        return;
      }
      if (!got->InTime) log.Log.push_back("late");
      if (got->What != Kind::kRead) return;
      if (late) {
        for (size_t i = 0; i < got->Entries.size(); i++) {
          log.Log.push_back((got->Take[i] ? "take " : "skip ") + tree.Names.at(got->Entries[i].ParamIndex));
        }
      }
      if (!Refused(words)) rules.Values(*got, Placed(words, from, got->Entries.size()));
    };
    switch (event.What) {
      case Op::kSent: {
        ASSERT_FALSE(args.empty());
        const Kind kind = KindOf(args[0]);
        const std::vector<XpRequestEntry> entries = tree.Entries(args);
        sentIds.push_back(MsgIdOf(kind, entries.size()));
        rules.Sent(static_cast<uint8_t>(sentIds.size()), sentIds.back(), kind, entries, now,
                   kind == Kind::kWrite ? sentIds.size() : 0);
        break;
      }
      case Op::kAnswered:
        reply(rules.Answered(Refused(args), 258, now), args, 0, false);
        break;
      case Op::kLate: {
        ASSERT_FALSE(args.empty());
        const size_t seq = std::stoul(args[0].substr(1));
        ASSERT_TRUE(seq >= 1 && seq <= sentIds.size());
        reply(rules.Late(static_cast<uint8_t>(seq), sentIds[seq - 1], Refused(args), 258, now), args, 1,
              true);
        break;
      }
      case Op::kTimedOut:
        rules.TimedOut(now);
        break;
      case Op::kStep:
        rules.Step(now);
        break;
      case Op::kConnectionLost:
        rules.ConnectionLost();
        break;
      case Op::kWaits: {
        ASSERT_FALSE(args.empty());
        const CXpLinkRules::Attempts attempts = rules.ForRequest(KindOf(args[0]), tree.Entries(args));
        log.Log.push_back(std::to_string(attempts.Retries) + " " + std::to_string(attempts.Timeout));
        break;
      }
      case Op::kState: {
        log.Log.push_back(rules.IsLost() ? "lost" : "up");
        std::map<int, int> groups;
        for (const std::string& name : args) {
          const CXpRComm& list = tree.List(name);
          std::string text = name;
          if (list.Suspects != 0) {
            groups.emplace(list.Suspects, static_cast<int>(groups.size()) + 1);
            text += " " + std::to_string(groups.at(list.Suspects));
          }
          if (list.AlwaysAlone) text += " always alone";
          if (list.Silences > 0) {
            text += " silent " + std::to_string(list.Silences) + " quiet " +
                    std::to_string(static_cast<int32_t>(list.QuietUntil - now));
          }
          log.Log.push_back(text);
        }
        break;
      }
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

// The device is heard at 10 (its first reply takes 10 ms); the link is up.
std::vector<Event> Up(std::vector<Event> then) {
  std::vector<Event> events = {{0, Op::kSent, "swinfo", ""}, {10, Op::kAnswered, "", "LinkBack"}};
  events.insert(events.end(), then.begin(), then.end());
  return events;
}

// Rule 1, and rule 4's waits: what each request gets on each link, and how a
// probe's wait follows what the device takes.
TEST(LinkRules, AttemptsAndWaitsFollowTheLinkAndTheDevice) {
  RunAll({
      {"a serial line resends what waits its whole patience", kSerial,
       Up({{20, Op::kWaits, "read A B", "3 600"},
           {20, Op::kWaits, "write W", "3 600"},
           {20, Op::kWaits, "swinfo", "3 600"}})},
      {"the lossless links do not", kTcp,
       Up({{20, Op::kWaits, "read A B", "0 6000"}, {20, Op::kWaits, "swinfo", "0 6000"}})},
      {"a write on a lossless link waits what the device takes, a probe everywhere", kPipe,
       Up({{20, Op::kWaits, "write W", "0 200"},
           {20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kWaits, "read A", "0 200"}})},
      {"twice what the device takes, within T", kTcp,
       Up({{20, Op::kSent, "read A B", ""},
           {1520, Op::kAnswered, "refused", ""},
           {1520, Op::kWaits, "read A", "0 3000"},
           {1520, Op::kWaits, "write W", "0 3000"},
           {1530, Op::kSent, "read C", ""},
           {6530, Op::kAnswered, "", ""},
           {6530, Op::kWaits, "read A", "0 6000"}})},
      {"on a serial line too", kSerial,
       Up({{20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kWaits, "read A", "0 200"}})},
      {"while the link is lost every read is a probe, of a second or T",
       kTcp,
       {{0, Op::kWaits, "read A B", "0 1000"}, {0, Op::kWaits, "swinfo", "0 6000"}}},
      {"", kPipe, {{0, Op::kWaits, "read A B", "0 600"}}},
  });
  RulesTree tree;
  ActionLog log(tree.Names);
  CXpLinkRules rules(*tree.Core, log);
  CXpLock lock;
  CXpRComm& list = tree.List("A");
  EXPECT_FALSE(rules.IsProbe(list));
  list.Suspects = 1;
  EXPECT_TRUE(rules.IsProbe(list));
  list.Suspects = 0;
  list.Silence(0);
  EXPECT_TRUE(rules.IsProbe(list));
}

// Rules 2 and 4: a reply is in time within its patience of the moment the
// device was free for the request, however short the request's wait.
TEST(LinkRules, AReplyWithinItsPatienceOfTheDevicesFreeTimeIsInTime) {
  // A and B are suspects, each a group of its own; A's read waits 200 ms,
  // and the device is busy with it for 1.5 s.
  auto slowA = [] {
    return Up({
        {20, Op::kSent, "read A B", ""},
        {30, Op::kAnswered, "refused", ""},
        {30, Op::kSent, "read A", ""},
        {230, Op::kTimedOut, "", ""},
        {230, Op::kSent, "read B", ""},
    });
  };
  auto with = [](std::vector<Event> events, std::vector<Event> then) {
    events.insert(events.end(), then.begin(), then.end());
    return events;
  };
  RunAll({
      {"awaiting its verdict at the end of its wait, without a failure; its answer within T clears it", kTcp,
       with(slowA(), {{230, Op::kState, "A B", "up; A 1; B 2"},
                      {1530, Op::kLate, "#3", "take A"},
                      {1530, Op::kState, "A", "up; A"},
                      // B waited behind A: its time is counted from A's reply.
                      {1540, Op::kAnswered, "", ""},
                      {1540, Op::kState, "B", "up; B"}})},
      {"past T it is late: the parameter fails and its value is not taken", kPipe,
       with(slowA(), {{1530, Op::kLate, "#3", "FailReads A; late; skip A"},
                      {1530, Op::kState, "A", "up; A 1 silent 1 quiet 4800"},
                      {1540, Op::kAnswered, "", ""},
                      {1540, Op::kState, "B", "up; B"}})},
      {"a reply to the request in flight past its patience (a busy machine) is late too", kPipe,
       Up({{20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kSent, "read A", ""},
           {631, Op::kAnswered, "", "FailReads A; late"},
           {631, Op::kState, "A", "up; A 1 silent 1 quiet 4800"}})},
  });
}

// Rule 3: the parameters of a block that gets no answer, or is refused, are
// read one by one, or in halves when that would cost the device more than T;
// one answered in time is under no suspicion; one garbled in a block is read
// alone from then on.
TEST(LinkRules, SuspectsAreReadOneByOneOrInHalvesUntilTheCulpritIsAlone) {
  // The device takes 200 ms: four of them one by one would take it longer
  // than T, two would not.
  std::vector<Event> slow = {{0, Op::kSent, "swinfo", ""}, {200, Op::kAnswered, "", "LinkBack"}};
  auto with = [](std::vector<Event> events, std::vector<Event> then) {
    events.insert(events.end(), then.begin(), then.end());
    return events;
  };
  RunAll({
      {"a block left unanswered: one by one, nobody failing", kPipe,
       Up({{20, Op::kSent, "read A B C D", ""},
           {620, Op::kTimedOut, "", ""},
           {620, Op::kState, "A B C D", "up; A 1; B 2; C 3; D 4"},
           {620, Op::kSent, "read A", ""},
           {820, Op::kTimedOut, "", ""},
           // The answer to B settles A before it: dropped.
           {820, Op::kSent, "read B", ""},
           {830, Op::kAnswered, "", "FailReads A"},
           {830, Op::kState, "A B C D", "up; A 1 silent 1 quiet 4800; B; C 2; D 3"}})},
      {"from a slow device, in halves", kPipe,
       with(slow, {{210, Op::kSent, "read A B C D", ""},
                   {810, Op::kTimedOut, "", ""},
                   {810, Op::kState, "A B C D", "up; A 1; B 1; C 2; D 2"},
                   {810, Op::kSent, "read A B", ""},
                   {1210, Op::kTimedOut, "", ""},
                   {1210, Op::kState, "A B C D", "up; A 1; B 2; C 3; D 3"},
                   {1210, Op::kSent, "read C D", ""},
                   {1250, Op::kAnswered, "", ""},
                   {1250, Op::kState, "A B C D", "up; A 1; B 2; C; D"},
                   {1250, Op::kSent, "read A", ""},
                   {1650, Op::kTimedOut, "", ""},
                   {1650, Op::kSent, "read B", ""},
                   {1660, Op::kAnswered, "", "FailReads A"},
                   {1660, Op::kState, "A B", "up; A 1 silent 1 quiet 4800; B"}})},
      {"a block refused: the same, at once", kPipe,
       Up({{20, Op::kSent, "read A B C", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kState, "A B C", "up; A 1; B 2; C 3"},
           {30, Op::kSent, "read C", ""},
           {40, Op::kAnswered, "refused", "FailReads C"},
           {40, Op::kState, "C", "up; C 1"}})},
      {"a place in a block reply without its value: read alone for good; those after it as they were", kPipe,
       Up({{20, Op::kSent, "read A B C", ""},
           {30, Op::kAnswered, "placed 1", ""},
           {30, Op::kState, "A B C", "up; A; B 1 always alone; C"},
           {30, Op::kSent, "read B", ""},
           {40, Op::kAnswered, "", ""},
           {40, Op::kState, "B", "up; B always alone"},
           // Alone, without its value: it fails.
           {50, Op::kSent, "read B", ""},
           {60, Op::kAnswered, "placed 0", "FailReads B"}})},
  });
}

// Rule 5: a request awaiting its verdict is blamed when a later one is
// answered first, when its own reply is past its patience, or when its
// patience is over with nothing older owed; behind an older request it
// waits for that one.
TEST(LinkRules, AVerdictComesWithTheNextReplyOrAtTheEndOfThePatience) {
  RunAll({
      {"a read alone is blamed when its patience runs out with nothing older owed, and kept", kPipe,
       Up({{20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kSent, "read A", ""},
           {230, Op::kTimedOut, "", ""},
           {629, Op::kStep, "", ""},
           {630, Op::kStep, "", "FailReads A"},
           {700, Op::kLate, "#3", "late; skip A"}})},
      {"a block whose wait was its patience is judged at once, and kept", kPipe,
       Up({{20, Op::kSent, "read A B", ""},
           {620, Op::kTimedOut, "", ""},
           {700, Op::kLate, "#2", "late; take A; take B"}})},
      {"behind it the device may be busy: the next ones wait for its late reply", kPipe,
       Up({{20, Op::kSent, "read A B C D", ""},
           {620, Op::kTimedOut, "", ""},
           {620, Op::kSent, "read A", ""},
           {820, Op::kTimedOut, "", ""},
           {820, Op::kSent, "read B", ""},
           {1020, Op::kTimedOut, "", ""},
           {2000, Op::kStep, "", ""},
           {2010, Op::kLate, "#2", "late; take A; take B; take C; take D"},
           {2020, Op::kLate, "#3", "take A"},
           {2030, Op::kLate, "#4", "take B"},
           {2030, Op::kState, "A B C D", "up; A; B; C 1; D 2"}})},
      {"a write is done by its reply in time, however short its wait", kPipe,
       Up({{20, Op::kSent, "write W", ""},
           {220, Op::kTimedOut, "", ""},
           {220, Op::kSent, "read A B", ""},
           {400, Op::kLate, "#2", "WriteDone W"},
           {410, Op::kAnswered, "", ""}})},
      {"refused by it", kPipe,
       Up({{20, Op::kSent, "write W", ""},
           {220, Op::kTimedOut, "", ""},
           {400, Op::kLate, "#2 refused", "WriteFailed W refused 258"}})},
      {"and fails with no answer when the read after it is answered first", kTcp,
       Up({{20, Op::kSent, "write W", ""},
           {220, Op::kTimedOut, "", ""},
           {220, Op::kSent, "read A B", ""},
           {230, Op::kAnswered, "", "WriteFailed W no-answer"},
           {300, Op::kLate, "#2", "none"}})},
      {"when its reply is past its patience", kPipe,
       Up({{20, Op::kSent, "write W", ""},
           {220, Op::kTimedOut, "", ""},
           {621, Op::kLate, "#2", "WriteFailed W no-answer; late"}})},
      {"or when nothing answers within its patience", kTcp,
       Up({{20, Op::kSent, "write W", ""},
           {220, Op::kTimedOut, "", ""},
           {6019, Op::kStep, "", ""},
           {6020, Op::kStep, "", "WriteFailed W no-answer"}})},
      {"a serial line's write waits its whole patience", kSerial,
       Up({{20, Op::kSent, "write W", ""}, {2420, Op::kTimedOut, "", "WriteFailed W no-answer"}})},
  });
}

// Rule 8: a silent parameter's quiet time grows to its longest step, and
// only its own answer in time ends it.
TEST(LinkRules, ASilentParametersQuietTimeGrowsToItsLongestStepUntilItsOwnAnswer) {
  // A is silent since 240, and B is read beside it.
  auto silentA = [](std::vector<Event> then) {
    std::vector<Event> events = Up({
        {20, Op::kSent, "read A B", ""},
        {30, Op::kAnswered, "refused", ""},
        {30, Op::kSent, "read A", ""},
        {230, Op::kTimedOut, "", ""},
        {230, Op::kSent, "read B", ""},
        {240, Op::kAnswered, "", "FailReads A"},
        {240, Op::kState, "A", "up; A 1 silent 1 quiet 4800"},
    });
    events.insert(events.end(), then.begin(), then.end());
    return events;
  };
  // Each step is 600 ms: 8, 16, then 32 of them, and 32 again.
  RunAll({
      {"the device answers the others and never the silent one", kPipe,
       silentA({{5040, Op::kSent, "read A", ""},
                {5240, Op::kTimedOut, "", ""},
                {5240, Op::kSent, "read B", ""},
                {5250, Op::kAnswered, "", "FailReads A"},
                {5250, Op::kState, "A", "up; A 1 silent 2 quiet 9600"},
                {14850, Op::kSent, "read A", ""},
                {15050, Op::kTimedOut, "", ""},
                {15050, Op::kSent, "read B", ""},
                {15060, Op::kAnswered, "", "FailReads A"},
                {15060, Op::kState, "A", "up; A 1 silent 3 quiet 19200"},
                {34260, Op::kSent, "read A", ""},
                {34460, Op::kTimedOut, "", ""},
                {34460, Op::kSent, "read B", ""},
                {34470, Op::kAnswered, "", "FailReads A"},
                {34470, Op::kState, "A", "up; A 1 silent 4 quiet 19200"}})},
      {"its answer in time ends it", kPipe,
       silentA({{5040, Op::kSent, "read A", ""},
                {5050, Op::kAnswered, "", ""},
                {5050, Op::kState, "A", "up; A"}})},
      {"a late one does not, nor its value", kPipe,
       silentA({{5040, Op::kSent, "read A", ""},
                {5240, Op::kTimedOut, "", ""},
                {5639, Op::kStep, "", ""},
                {5640, Op::kStep, "", "FailReads A"},
                {5700, Op::kLate, "#5", "late; skip A"},
                {5700, Op::kState, "A", "up; A 1 silent 2 quiet 9540"}})},
      {"nor the link's loss and return", kPipe,
       silentA({{300, Op::kSent, "read B C", ""},
                {900, Op::kTimedOut, "", ""},
                {2799, Op::kStep, "", ""},
                {2800, Op::kStep, "", "LinkLost"},
                {2800, Op::kSent, "read B", ""},
                {2810, Op::kAnswered, "", "LinkBack"},
                {2810, Op::kState, "A", "up; A 1 silent 1 quiet 2230"}})},
  });
  RulesTree tree;
  ActionLog log(tree.Names);
  CXpLinkRules rules(*tree.Core, log);
  for (const Link& link : {kPipe, kTcp, kSerial}) {
    SCOPED_TRACE(link.Name);
    rules.Open(link.Timeout, link.LosesFrames);
    const lticks_t step = std::min<lticks_t>(link.Timeout, CXpLinkRules::kWaitMax);
    const std::pair<int, lticks_t> steps[] = {{1, 8}, {2, 16}, {3, 32}, {4, 32}, {100, 32}};
    for (const auto& [silences, count] : steps) EXPECT_EQ(rules.QuietTime(silences), count * step);
  }
}

// Rule 9: the link is lost until the device's first reply, and when the
// device says nothing for its silence time since it was last given
// something to answer.
TEST(LinkRules, TheLinkIsLostUntilTheFirstReplyAndWhenTheDeviceFallsSilent) {
  RunAll({
      {"lost from the start: a time-out fails its values, blames nobody, and a block is split all the same",
       kPipe,
       {
           {0, Op::kState, "", "lost"},
           {0, Op::kSent, "read A B C D", ""},
           {600, Op::kTimedOut, "", "FailReads A; FailReads B; FailReads C; FailReads D"},
           {600, Op::kState, "A B C D", "lost; A 1; B 2; C 3; D 4"},
           {600, Op::kSent, "read A", ""},
           {1200, Op::kTimedOut, "", "FailReads A"},
           {1200, Op::kState, "A", "lost; A 1"},
           {1200, Op::kSent, "write W", ""},
           {1800, Op::kTimedOut, "", "WriteFailed W no-link"},
           // The first reply: those still suspects from the time it was lost
           // are one group again.
           {1800, Op::kSent, "read C", ""},
           {1810, Op::kAnswered, "", "LinkBack"},
           {1810, Op::kState, "A B C D", "up; A 1; B 1; C; D 1"},
       }},
      {"the silence time counts from when the device was given something to answer", kPipe,
       Up({{5000, Op::kSent, "read A B", ""},
           {5600, Op::kTimedOut, "", ""},
           {5600, Op::kStep, "", ""},
           {7499, Op::kStep, "", ""},
           {7500, Op::kStep, "", "LinkLost"},
           {7500, Op::kState, "", "lost"}})},
      {"on a serial line it covers the attempts", kSerial,
       Up({{20, Op::kSent, "read A B", ""},
           {2420, Op::kTimedOut, "", ""},
           {2919, Op::kStep, "", ""},
           {2920, Op::kStep, "", "LinkLost"}})},
      {"over TCP T and a half second", kTcp,
       Up({{20, Op::kSent, "read A B", ""},
           {6020, Op::kTimedOut, "", ""},
           {6519, Op::kStep, "", ""},
           {6520, Op::kStep, "", "LinkLost"}})},
      {"a silent parameter's probes are not the link's", kPipe,
       Up({{20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kSent, "read A", ""},
           {230, Op::kTimedOut, "", ""},
           {631, Op::kStep, "", "FailReads A"},
           {20000, Op::kStep, "", ""},
           {20000, Op::kState, "", "up"}})},
      {"a loss fails a write awaiting its verdict", kTcp,
       Up({{20, Op::kSent, "read A B C D", ""},
           {6020, Op::kTimedOut, "", ""},
           {6020, Op::kSent, "write W", ""},
           {6220, Op::kTimedOut, "", ""},
           {6519, Op::kStep, "", ""},
           {6520, Op::kStep, "", "WriteFailed W no-link; LinkLost"},
           // A late reply brings it back; the loss forgot what it answers.
           {6600, Op::kLate, "#2", "LinkBack; none"}})},
      {"and undoes the silences found since the last reply; the write in flight fails when its wait is over",
       kPipe,
       Up({{20, Op::kSent, "read A B", ""},
           {30, Op::kAnswered, "refused", ""},
           {30, Op::kSent, "read A", ""},
           {230, Op::kTimedOut, "", ""},
           {630, Op::kStep, "", "FailReads A"},
           {630, Op::kState, "A", "up; A 1 silent 1 quiet 4800"},
           {640, Op::kSent, "read C D", ""},
           {1240, Op::kTimedOut, "", ""},
           {2400, Op::kSent, "write W", ""},
           {2529, Op::kStep, "", ""},
           {2530, Op::kStep, "", "LinkLost"},
           {2530, Op::kState, "A", "lost; A 1"},
           {2600, Op::kTimedOut, "", "WriteFailed W no-link"}})},
      {"the TCP connection closing fails the write in flight, once", kTcp,
       Up({{20, Op::kSent, "write W", ""},
           {100, Op::kConnectionLost, "", "WriteFailed W no-link; LinkLost"},
           {200, Op::kConnectionLost, "", ""},
           {200, Op::kState, "", "lost"}})},
  });
}

// Rule 10: a request blamed with nothing older owed is kept for the silence
// time past its patience, then the ones behind it are judged.
TEST(LinkRules, ABlamedRequestIsKeptForTheSilenceTimePastItsPatience) {
  RunAll({
      {"a probe that waited its whole patience",
       kTcp,
       {
           {0, Op::kSent, "swinfo", ""},
           {3000, Op::kAnswered, "", "LinkBack"},
           {3010, Op::kSent, "read A B", ""},
           {3020, Op::kAnswered, "refused", ""},
           // A waits T: the device takes 3 s.
           {3020, Op::kSent, "read A", ""},
           {9020, Op::kTimedOut, "", "FailReads A"},
           {9020, Op::kSent, "read B", ""},
           {15020, Op::kTimedOut, "", ""},
           // A is forgotten past 3020 + 6000 + the silence time of a device
           // that takes 3 s, 2 x (6000 + 3000) + 500; B, behind it, is
           // judged then.
           {27520, Op::kStep, "", ""},
           {27521, Op::kStep, "", "FailReads B"},
       }},
  });
}

}  // namespace
