// The read schedule's clock: a list parked until its wake time is asked again
// once that time has come, however long after the request before the next
// one is built, also across the wrap of the 32-bit tick counter; and a silent
// list's quiet time, which keeps it from being due and asked until it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xptestutil.h"

namespace {

// The tree's schedule, as the core's request builder reaches it.
class ScheduledTree : public CXpTree {
 public:
  CXpReadSchedule& Schedule() { return ReadSchedule; }
};

bool Asks(ScheduledTree& tree, lticks_t now, const CXpRComm* list) {
  const std::vector<CXpRComm*> asked = tree.Schedule().ToAsk(now);
  return std::find(asked.begin(), asked.end(), list) != asked.end();
}

TEST(ReadSchedule, AParkedListIsAskedOnceItsWakeTimeHasComeHoweverLongTheGap) {
  constexpr lticks_t kPeriod = 100;
  struct Case {
    lticks_t Start;  // the request that parks the list, right after its read
    lticks_t Gap;    // to the next request
    bool Asked;
  };
  const Case cases[] = {
      {100000, kPeriod - 1, false},
      {100000, kPeriod, true},
      {100000, 0x7FFFFFFFu, true},
      {100000, 0x80000000u, true},
      {100000, 0x80000000u + kPeriod, true},
      {100000, 0xFFFFFFFFu, true},
      {0xFFFFFFC0u, kPeriod, true},  // the counter wraps in between
      {0xFFFFFFC0u, 0x80000000u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.Start) + ", gap " + std::to_string(c.Gap));
    ScheduledTree tree;
    xptest::SetTicks(c.Start);
    ASSERT_EQ(xptest::Load(tree, xptest::Describe("<P0 CommType=\"VT_U8\"/>")), XPL_OK);
    xptest::Recorder owner(&tree);
    const int index = tree.FindIndex(u"Param.P0");
    ASSERT_TRUE(tree.AddReadItem(xptest::NewRead(index, &owner, XPM_CYCLIC, kPeriod)));
    CXpRComm* list = tree.GetReadList(index);
    ASSERT_NE(list, nullptr);
    list->GetItems()[0]->LastRead = c.Start;
    ASSERT_TRUE(Asks(tree, c.Start, list));
    tree.Schedule().Park(list, c.Start);

    const lticks_t now = c.Start + c.Gap;
    EXPECT_EQ(Asks(tree, now, list), c.Asked);
    if (!c.Asked) {
      continue;
    }
    // Read again then: the schedule goes on from that time.
    list->GetItems()[0]->LastRead = now;
    tree.Schedule().Park(list, now);
    EXPECT_FALSE(Asks(tree, now + kPeriod - 1, list));
    EXPECT_TRUE(Asks(tree, now + kPeriod, list));
  }
}

// A silent list is neither due nor asked before its quiet time ends, though
// its items are due, and its waiting counts from then; its first answer
// makes it due at once again.
TEST(ReadSchedule, ASilentListWaitsOutItsQuietTimeUnlessItIsAnswered) {
  constexpr lticks_t kPeriod = 100;
  constexpr lticks_t kQuiet = 4800;
  for (lticks_t start : {lticks_t{100000}, lticks_t{0xFFFFF000u}}) {  // also across the counter's wrap
    SCOPED_TRACE("start " + std::to_string(start));
    ScheduledTree tree;
    xptest::SetTicks(start);
    ASSERT_EQ(xptest::Load(tree, xptest::Describe("<P0 CommType=\"VT_U8\"/>")), XPL_OK);
    xptest::Recorder owner(&tree);
    const int index = tree.FindIndex(u"Param.P0");
    ASSERT_TRUE(tree.AddReadItem(xptest::NewRead(index, &owner, XPM_CYCLIC, kPeriod)));
    CXpRComm* list = tree.GetReadList(index);
    ASSERT_NE(list, nullptr);
    list->GetItems()[0]->LastRead = start;  // failed then: due a period later
    ASSERT_TRUE(Asks(tree, start, list));
    list->Silence(start + kQuiet);
    EXPECT_EQ(list->Silences, 1);

    for (lticks_t at : {kPeriod, kQuiet - 1}) {
      SCOPED_TRACE(at);
      EXPECT_FALSE(list->IsDueAt(start + at, true));
      EXPECT_EQ(list->DueIn(start + at), kQuiet - at);
    }
    EXPECT_EQ(list->UpdateNextDueAt(start + 2 * kPeriod), start + kQuiet);
    tree.Schedule().Park(list, start + kPeriod);
    EXPECT_FALSE(Asks(tree, start + kQuiet - 1, list));
    EXPECT_TRUE(Asks(tree, start + kQuiet, list));
    EXPECT_TRUE(list->IsDueAt(start + kQuiet, true));
    EXPECT_EQ(list->UpdateNextDueAt(start + kQuiet + 50), start + kQuiet);

    // Parked again, then answered: due and asked at once.
    list->Silence(start + 3 * kQuiet);
    tree.Schedule().Park(list, start + kQuiet);
    EXPECT_FALSE(Asks(tree, start + kQuiet + kPeriod, list));
    list->EndSilence();
    EXPECT_EQ(list->Silences, 0);
    EXPECT_TRUE(Asks(tree, start + kQuiet + kPeriod, list));
    EXPECT_TRUE(list->IsDueAt(start + kQuiet + kPeriod, true));
  }
}

}  // namespace
