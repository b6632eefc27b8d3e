// Read and write items on a manual clock: subscription, re-subscription,
// removal by key, invalidation, scores, the queue cap, delivery and freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "xptestutil.h"

using xptest::DispatchAll;
using xptest::gAlive;
using xptest::NewRead;
using xptest::NewWrite;
using xptest::Recorder;
using xptest::SetTicks;

namespace {

// A value arrives for a parameter as the core's response handler queues it.
void Respond(CXpTree& tree, int index, lticks_t requestTime) {
  // The ASSERT ends only this helper when the parameter has no list; the calling test carries on,
  // so a test must subscribe before it responds.
  CXpRComm* list = tree.GetReadList(index);
  ASSERT_NE(list, nullptr);
  list->LastRead = requestTime;
  for (CXpRObjItem* item : list->GetItems()) {
    // Items in mode XPM_NEVER and items whose period has not run out get nothing. With period 10,
    // a response at 100000 followed by one at 100020 queues the same item twice.
    if (item->Mode == XPM_NEVER || !item->IsDue(requestTime, tree.IsLinkUp())) {
      continue;
    }
    // Done and the read time are set before the item is queued, so delivery finds them in place;
    // delivery is what clears Done again.
    item->Done = true;
    item->LastRead = requestTime;
    tree.QueueReadItem(XPQ_READ_DONE, item);
  }
  list->Done = true;
}

// Each test starts at tick 100000 with parameters 0 to 3 and no items. Time moves only through
// SetTicks, so due times can be checked as exact numbers.
class ItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live counts are global, so they are cleared here; otherwise a leak in one test would
    // also fail the tests after it.
    gAlive = {};
    SetTicks(100000);
    ASSERT_EQ(xptest::Load(Tree, xptest::Describe("<P0 CommType=\"VT_U8\"/><P1 CommType=\"VT_U8\"/>"
                                                  "<P2 CommType=\"VT_U8\"/><P3 CommType=\"VT_U8\"/>")),
              XPL_OK);
  }
  void TearDown() override {
    // Unload has to come before the counts are compared, since tests may end with items still
    // listed or queued. A count above zero means an item was left, one below zero that it was
    // freed twice.
    Tree.Unload();
    EXPECT_EQ(gAlive.Read, 0) << "read items left or freed twice";
    EXPECT_EQ(gAlive.Write, 0) << "write items left or freed twice";
  }

  // A parameter without subscriptions has no list at all, so null counts as zero items.
  size_t ItemCount(int index) {
    CXpRComm* list = Tree.GetReadList(index);
    return list != nullptr ? list->GetItems().size() : 0;
  }

  // The tree is declared before the recorders, so it is destroyed after them; a recorder's
  // destructor detaches from the tree and needs it alive.
  CXpTree Tree;
  Recorder Observer{&Tree};
  Recorder Other{&Tree};
};

TEST_F(ItemsTest, RefusedItemsAreFreed) {
  // An add that is refused still takes the item over: the test never frees these, yet the counts
  // must come back to zero. The write below uses the node count as its index, which is one past
  // the last parameter.
  EXPECT_FALSE(Tree.AddReadItem(NewRead(99, &Observer)));
  EXPECT_FALSE(Tree.AddReadItem(NewRead(-1, &Observer)));
  EXPECT_FALSE(Tree.AddWriteItem(NewWrite(Tree.GetNodeCount(), &Observer)));
  EXPECT_FALSE(Tree.AddReadItem(nullptr));
  EXPECT_EQ(gAlive.Read, 0);
  EXPECT_EQ(gAlive.Write, 0);
}

TEST_F(ItemsTest, AKnownValueIsDeliveredAtTheNextDispatchWithoutARead) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
  Respond(Tree, 0, 100000);
  DispatchAll(Tree);
  EXPECT_EQ(Observer.Calls, std::vector<std::string>{"value:0"});

  Observer.Calls.clear();
  // There is no Respond between these adds and the dispatch, so a notification can only come from
  // the value already held by the list. Bindings 5 and 6 keep the two items apart.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Other, XPM_CYCLIC, 100, 5)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Other, XPM_ONE_SHOT, 100, 6)));
  DispatchAll(Tree);
  EXPECT_EQ(Other.Calls, std::vector<std::string>{"value:0"}) << "the one-shot item waits for a read";
  EXPECT_TRUE(Observer.Calls.empty());
}

TEST_F(ItemsTest, ResubscribingAnEqualItemKeepsItsReadTimeAndFlags) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 100, 1, 2, 3)));
  const CXpRObjItem* first = Tree.GetReadList(1)->GetItems()[0];
  // The read time is set back by one period, to 99900, so that adding the period gives the present
  // tick.
  EXPECT_EQ(first->LastRead, 100000u - 100u) << "a new period is due at once";
  Respond(Tree, 1, 100000);
  DispatchAll(Tree);
  ASSERT_TRUE(Tree.GetReadList(1)->GetItems()[0]->Delivered);

  // Half a period has passed. A plain new item would get 99950 as its read time and be due at
  // once; the equal one must keep 100000 and so is not due before 100100.
  SetTicks(100050);
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 100, 1, 2, 3)));
  ASSERT_EQ(ItemCount(1), 1u);
  // The new object has taken the old one's place and the old one is freed, so the pointer in first
  // must not be used from here on.
  const CXpRObjItem* second = Tree.GetReadList(1)->GetItems()[0];
  EXPECT_EQ(second->LastRead, 100000u);
  EXPECT_TRUE(second->Delivered);
  EXPECT_FALSE(Tree.GetReadList(1)->IsDue()) << "no extra read";
  EXPECT_EQ(gAlive.Read, 1);

  // Another binding with the same period is read in step with the first.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 100, 9)));
  // The read time comes from the item that already has period 100, so both fall due at 100100 and
  // one read serves them.
  EXPECT_EQ(Tree.GetReadList(1)->GetItems()[1]->LastRead, 100000u);
  // A period nobody else has is due at once.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 250, 8)));
  EXPECT_EQ(Tree.GetReadList(1)->GetItems()[2]->LastRead, 100050u - 250u);
  EXPECT_TRUE(Tree.GetReadList(1)->IsDue());
}

TEST_F(ItemsTest, RemovalByOwnerAndOneBindingInEveryReadList) {
  for (int index = 0; index < 3; ++index) {
    // The loop leaves nine items in three lists, and the one on parameter 3 makes ten. The key
    // below takes one from each of the four lists, which leaves six.
    ASSERT_TRUE(Tree.AddReadItem(NewRead(index, &Observer, XPM_CYCLIC, 100, 1, 7, 3)));
    ASSERT_TRUE(Tree.AddReadItem(NewRead(index, &Observer, XPM_CYCLIC, 100, 1, 8, 3)));
    ASSERT_TRUE(Tree.AddReadItem(NewRead(index, &Other, XPM_CYCLIC, 100, 1, 7, 3)));
  }
  ASSERT_TRUE(Tree.AddReadItem(NewRead(3, &Observer, XPM_CYCLIC, 100, -1, 7, -1)));
  auto* key = CXpRObjItem::CreateKey(&Observer);
  // The key names no parameter, so it searches the whole tree, and its bindings left at -1 are not
  // compared.
  key->Binding2 = 7;
  // RemoveReadItem takes the key over, whether or not it matches anything, so the caller must not
  // use or free it afterwards.
  EXPECT_TRUE(Tree.RemoveReadItem(key));
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(ItemCount(index), 2u);
    for (const CXpRObjItem* item : Tree.GetReadList(index)->GetItems()) {
      EXPECT_FALSE(item->Owner == &Observer && item->Binding2 == 7);
    }
  }
  EXPECT_EQ(Tree.GetReadList(3), nullptr) << "an emptied list goes and its entry loses the link";
  EXPECT_EQ(Tree.GetReadLists().size(), 3u);
  EXPECT_EQ(gAlive.Read, 6);

  // Keys by parameter index: owner and all three bindings must be equal.
  EXPECT_TRUE(Tree.RemoveReadItem(CXpRObjItem::Create(0, &Observer)));
  // List 0 still holds bindings 1, 8, 3 for Observer and 1, 7, 3 for Other. The key left its
  // bindings unset and equals neither, yet the call returned true, so true does not mean that
  // something was removed.
  EXPECT_EQ(ItemCount(0), 2u);
  auto* exact = CXpRObjItem::Create(0, &Observer);
  exact->Binding1 = 1;
  exact->Binding2 = 8;
  exact->Binding3 = 3;
  EXPECT_TRUE(Tree.RemoveReadItem(exact));
  EXPECT_EQ(ItemCount(0), 1u);
  // A key that matches nothing changes nothing.
  auto* none = CXpRObjItem::CreateKey(&Observer);
  none->Binding1 = 42;
  EXPECT_TRUE(Tree.RemoveReadItem(none));
  EXPECT_EQ(gAlive.Read, 5);
  // The key of everything.
  EXPECT_TRUE(Tree.RemoveReadItem(CXpRObjItem::CreateKey(nullptr)));
  EXPECT_TRUE(Tree.GetReadLists().empty());
  EXPECT_EQ(gAlive.Read, 0);
}

// The rows that should survive are worked out with MatchReadItem, so this test ties the tree's
// removal to that rule. The rule itself is pinned down by ReadMatchRules.
TEST_F(ItemsTest, RemovalByKeyTakesExactlyTheMatchingItemsOfEveryOwner) {
  Recorder third{&Tree};
  Recorder* owners[] = {&Observer, &Other, &third};
  struct Bindings {
    int B1, B2, B3;
  };
  const Bindings bindings[] = {{-1, -1, -1}, {1, 7, -1}, {2, 7, -1}, {2, 8, 3}};
  auto key = [](int index, CXpObj* owner, int mode, Bindings b) {
    auto* k = CXpRObjItem::CreateKey(owner);
    k->ParamIndex = index;
    k->Mode = mode;
    k->Binding1 = b.B1;
    k->Binding2 = b.B2;
    k->Binding3 = b.B3;
    return k;
  };
  struct Case {
    const char* Name;
    int Index;
    int Owner;  // into owners; -1 = none
    int Mode;
    Bindings B;
  };
  const Case cases[] = {
      {"one owner's row", 1, 0, XPM_NEVER, {-1, -1, -1}},
      {"a row by its bindings", 2, 1, XPM_NEVER, {1, 7, -1}},
      {"a row by all three bindings", 0, 2, XPM_NEVER, {2, 8, 3}},
      {"bindings nobody has", 2, 1, XPM_NEVER, {1, 8, -1}},
      {"one-shot rows only", 0, 0, XPM_ONE_SHOT, {-1, -1, -1}},
      {"the ownerless row", 3, -1, XPM_NEVER, {-1, -1, -1}},
      {"a parameter without rows", 3, 2, XPM_NEVER, {-1, -1, -1}},
      {"an owner's binding 2 everywhere", -1, 1, XPM_NEVER, {-1, 7, -1}},
      {"an owner's binding 3 everywhere", -1, 0, XPM_NEVER, {-1, -1, 3}},
      {"everything of an owner", -1, 2, XPM_NEVER, {-1, -1, -1}},
      {"everything", -1, -1, XPM_NEVER, {-1, -1, -1}},
  };
  using Row = std::tuple<int, const CXpObj*, int, int, int, int>;
  // Sorting makes the comparison independent of the order of lists and of items within them.
  auto rows = [&] {
    std::vector<Row> out;
    for (const CXpRComm* list : Tree.GetReadLists()) {
      for (const CXpRObjItem* item : list->GetItems()) {
        out.emplace_back(item->ParamIndex, item->Owner, item->Binding1, item->Binding2, item->Binding3, item->Mode);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty tree. The dispatch also frees removed items that only a queue
    // still holds, which the count below would otherwise include.
    ASSERT_TRUE(Tree.RemoveReadItem(CXpRObjItem::CreateKey(nullptr)));
    DispatchAll(Tree);
    ASSERT_EQ(gAlive.Read, 0);
    for (Recorder* owner : owners) owner->Calls.clear();
    // Every owner has rows on parameters 0 to 2 under every set of bindings,
    // the first owner a one-shot row beside its plain row on 0, and one row
    // on 3 has no owner.
    for (Recorder* owner : owners) {
      for (int index = 0; index < 3; ++index) {
        for (const Bindings& b : bindings) {
          ASSERT_TRUE(Tree.AddReadItem(NewRead(index, owner, XPM_CYCLIC, 100, b.B1, b.B2, b.B3)));
        }
      }
    }
    // This row has the same parameter, owner and bindings as a cyclic row added above and differs
    // only in mode, so it must stand beside that row and not replace it. In total there are 3 * 3
    // * 4 + 2 = 38 rows.
    ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_ONE_SHOT, 100)));
    ASSERT_TRUE(Tree.AddReadItem(NewRead(3, nullptr, XPM_CYCLIC, 100)));
    // Values and texts wait in the queues for every row.
    for (int index = 0; index < 4; ++index) Respond(Tree, index, 100000);
    Tree.RequestTexts(CXpRObjItem::CreateKey(nullptr));

    CXpRObjItem* k = key(c.Index, c.Owner < 0 ? nullptr : owners[c.Owner], c.Mode, c.B);
    // The survivors must be computed before the removal, because the key is read here and handed
    // over to the tree below.
    std::vector<Row> expected;
    for (const Row& row : rows()) {
      CXpRObjItem item;
      item.ParamIndex = std::get<0>(row);
      item.Owner = const_cast<CXpObj*>(std::get<1>(row));
      item.Binding1 = std::get<2>(row);
      item.Binding2 = std::get<3>(row);
      item.Binding3 = std::get<4>(row);
      item.Mode = std::get<5>(row);
      if (!MatchReadItem(*k, item)) expected.push_back(row);
    }
    ASSERT_TRUE(Tree.RemoveReadItem(k));
    EXPECT_EQ(rows(), expected);
    const Row oneShot{0, &Observer, -1, -1, -1, XPM_ONE_SHOT};
    // For the case with one-shot rows only, 37 rows remain but 38 items are alive, because the
    // removed row sits in the value queue until the dispatch brings the count to 37.
    const bool oneShotGone = std::find(expected.begin(), expected.end(), oneShot) == expected.end();
    EXPECT_EQ(gAlive.Read, static_cast<int>(expected.size()) + (oneShotGone ? 1 : 0))
        << "a removed row is freed at once unless its value was read (one-shot): that waits undelivered";
    // Only the rows left are told anything; a removed row gets nothing.
    DispatchAll(Tree);
    EXPECT_EQ(gAlive.Read, static_cast<int>(expected.size()));
    for (Recorder* owner : owners) {
      std::vector<std::string> want;
      for (const Row& row : expected) {
        if (std::get<1>(row) != owner) continue;
        // A surviving row is due one value and three texts. The strings carry only the parameter
        // index, so the sorted lists also check how many times each occurs: Other, left untouched,
        // has 12 rows and expects 48 calls.
        for (const char* kind : {"value:", "desc:", "unit:", "help:"}) {
          want.push_back(kind + std::to_string(std::get<0>(row)));
        }
      }
      std::vector<std::string> got = owner->Calls;
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(ItemsTest, RemovalWithdrawsQueuedNotifications) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 100, 1)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_ONE_SHOT, 0, 2)));
  Respond(Tree, 0, 100000);
  Respond(Tree, 1, 100000);
  Tree.RequestTexts(CXpRObjItem::CreateKey(&Observer));
  // One description is queued for each of the two items; the units and help texts wait in queues
  // of their own.
  EXPECT_EQ(Tree.GetQueueSize(XPQ_DESC), 2u);
  EXPECT_TRUE(Tree.RemoveReadItem(CXpRObjItem::CreateKey(&Observer)));
  // The read one-shot value stays queued without delivery; the rest is emptied.
  EXPECT_EQ(gAlive.Read, 1);
  // The dispatch frees the withdrawn one-shot item without calling its owner.
  DispatchAll(Tree);
  EXPECT_TRUE(Observer.Calls.empty());
  EXPECT_EQ(gAlive.Read, 0);
}

TEST_F(ItemsTest, OneShotValueIsTakenBackByTheUnsubscriptionAfterTheResponse) {
  // The response handler queues a one-shot item and then removes it from its
  // list with a copy of it.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Observer, XPM_ONE_SHOT, 0, 4)));
  Respond(Tree, 2, 100000);
  // This pointer stays valid after the removal below only because the value queue still holds the
  // item.
  CXpRObjItem* queued = Tree.GetReadList(2)->GetItems()[0];
  queued->DeleteAfterDelivery = true;
  // A copy serves as the key, so the tree can dispose of it without touching the queued item.
  EXPECT_TRUE(Tree.RemoveReadItem(queued->Clone()));
  EXPECT_EQ(Tree.GetReadList(2), nullptr);
  EXPECT_EQ(gAlive.Read, 1) << "the queue still holds it";
  DispatchAll(Tree);
  EXPECT_TRUE(Observer.Calls.empty());
  EXPECT_EQ(gAlive.Read, 0);
}

// Keys are normally disposed of by the call that receives them. Here the key is an item the tree
// itself holds, so it must be recognised as such and freed once at most.
TEST_F(ItemsTest, AHeldItemGivenAsKeyIsNotFreedTwice) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Observer, XPM_CYCLIC, 100, 4)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Observer, XPM_CYCLIC, 100, 5)));
  Respond(Tree, 2, 100000);
  EXPECT_TRUE(Tree.RemoveReadItem(Tree.GetReadList(2)->GetItems()[0]));
  ASSERT_EQ(ItemCount(2), 1u);
  // The same care applies to a text request: the key is the remaining item, which must stay listed
  // and get its own texts.
  Tree.RequestTexts(Tree.GetReadList(2)->GetItems()[0]);
  EXPECT_EQ(Tree.GetQueueSize(XPQ_DESC), 1u);
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(2, &Observer, 3)));
  EXPECT_TRUE(Tree.RemoveWriteItem(Tree.GetFirstWrite()->GetItem()));
  DispatchAll(Tree);
  // The value and texts belong to the item with binding 5 alone; the value queued for binding 4
  // went with its removal.
  EXPECT_EQ(Observer.Calls, (std::vector<std::string>{"value:2", "desc:2", "unit:2", "help:2"}));
  EXPECT_EQ(gAlive.Read, 1);
  EXPECT_EQ(gAlive.Write, 0);
}

TEST_F(ItemsTest, AnItemQueuedTwiceAndReplacedIsFreedOnce) {
  // A slow window: two responses before a dispatch, then the subscription is
  // replaced and removed while both entries wait.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 10, 1)));
  Respond(Tree, 0, 100000);
  SetTicks(100020);
  // 20 ticks have passed against a period of 10, so the item is due again and enters the queue a
  // second time before its first entry was delivered.
  Respond(Tree, 0, 100020);
  EXPECT_EQ(Tree.GetQueueSize(XPQ_READ_DONE), 2u);
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 10, 1)));
  // The replaced item has left its list but two queue entries still point to it, so it has to live
  // on beside its successor.
  EXPECT_EQ(gAlive.Read, 2);
  EXPECT_TRUE(Tree.RemoveReadItem(CXpRObjItem::CreateKey(&Observer)));
  DispatchAll(Tree);
  EXPECT_TRUE(Observer.Calls.empty());
  EXPECT_EQ(gAlive.Read, 0);
}

TEST_F(ItemsTest, DeliveryClearsChangedAndDoneAndSetsDelivered) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
  Respond(Tree, 0, 100000);
  CXpRObjItem* item = Tree.GetReadList(0)->GetItems()[0];
  EXPECT_TRUE(item->Done);
  EXPECT_TRUE(item->Changed);
  EXPECT_FALSE(item->Delivered);
  // DeliverNext handles a single entry and returns false once the queue is empty, which is what
  // lets callers use it as a loop condition.
  EXPECT_TRUE(Tree.DeliverNext(XPQ_READ_DONE));
  EXPECT_FALSE(item->Done);
  EXPECT_FALSE(item->Changed);
  EXPECT_TRUE(item->Delivered);
  EXPECT_FALSE(Tree.DeliverNext(XPQ_READ_DONE));
}

// The first callback removes both of the observer's items, including the one being delivered. That
// item must outlive the callback, and the second, already queued, must not be delivered any more,
// which is why one call is expected.
TEST_F(ItemsTest, AnObserverMayUnsubscribeFromItsOwnNotification) {
  class SelfRemoving : public Recorder {
   public:
    using Recorder::Recorder;
    void OnValue(CXpRObjItem* item) override {
      Recorder::OnValue(item);
      Tree->RemoveReadItem(CXpRObjItem::CreateKey(this));
    }
  } observer(&Tree);
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &observer, XPM_CYCLIC, 100, 1)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &observer, XPM_CYCLIC, 100, 2)));
  Respond(Tree, 0, 100000);
  DispatchAll(Tree);
  EXPECT_EQ(observer.Calls, std::vector<std::string>{"value:0"});
  EXPECT_EQ(gAlive.Read, 0);
}

TEST_F(ItemsTest, QueuingAWriteInvalidatesTheParametersReads) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer)));
  Respond(Tree, 0, 100000);
  Respond(Tree, 1, 100000);
  DispatchAll(Tree);
  // A queued write makes the known value of that parameter stale, so its list and items lose their
  // marks. Parameter 1 keeps its own until the call that covers the whole tree.
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(0, &Observer, 11)));
  EXPECT_FALSE(Tree.GetReadList(0)->Done);
  EXPECT_FALSE(Tree.GetReadList(0)->GetItems()[0]->Delivered);
  EXPECT_TRUE(Tree.GetReadList(1)->Done);
  EXPECT_TRUE(Tree.GetReadList(1)->GetItems()[0]->Delivered);
  Tree.InvalidateAllReads();
  EXPECT_FALSE(Tree.GetReadList(1)->Done);
  EXPECT_FALSE(Tree.GetReadList(1)->GetItems()[0]->Delivered);
}

TEST_F(ItemsTest, WritesQueueCompleteAndAreRemovedByKey) {
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(0, &Observer, 11)));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(1, &Observer, 12)));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(2, &Other, 13)));
  ASSERT_EQ(Tree.GetWriteCount(), 3u);
  EXPECT_EQ(Tree.GetFirstWrite()->GetParamIndex(), 0);

  // Finishing moves the oldest write from the pending list to a result queue. The item stays alive
  // there until its owner is told, hence one pending write but three live items.
  EXPECT_TRUE(Tree.FinishFirstWrite(XPQ_WRITE_DONE));
  EXPECT_TRUE(Tree.FinishFirstWrite(XPQ_WRITE_FAILED));
  EXPECT_EQ(Tree.GetWriteCount(), 1u);
  EXPECT_EQ(gAlive.Write, 3);
  DispatchAll(Tree);
  EXPECT_EQ(Observer.Calls, (std::vector<std::string>{"written:0", "writeerror:1"}));
  EXPECT_EQ(gAlive.Write, 1);

  auto* key = CXpWObjItem::Create(&Observer);
  EXPECT_FALSE(Tree.RemoveWriteItem(key)) << "nothing of this owner is queued";
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(3, &Other, 14)));
  // The key names no parameter; owner and first binding pick the write to parameter 3 and leave
  // the one with binding 13.
  key = CXpWObjItem::Create(&Other);
  key->Binding1 = 14;
  EXPECT_TRUE(Tree.RemoveWriteItem(key));
  ASSERT_EQ(Tree.GetWriteCount(), 1u);
  EXPECT_EQ(Tree.GetFirstWrite()->GetItem()->Binding1, 13);
  EXPECT_TRUE(Tree.FinishFirstWrite(XPQ_WRITE_DONE));
  EXPECT_FALSE(Tree.FinishFirstWrite(XPQ_WRITE_DONE));
  // A write result waiting for delivery goes with its owner's removal.
  EXPECT_FALSE(Tree.RemoveWriteItem(CXpWObjItem::Create(&Other)));
  // The removal above returned false because no write was pending, yet it withdrew the waiting
  // result, so the dispatch must free the item without calling Other.
  DispatchAll(Tree);
  EXPECT_TRUE(Other.Calls.empty());
  EXPECT_EQ(gAlive.Write, 0);
}

// With an index, owner and bindings must be equal and a null owner is no wildcard. Without one, a
// null owner matches everything. Otherwise the first binding counts as unset at -1 and the second
// at 0: 5, 0 matches by the first and -1, 6 by the second. With both set, 4 and 7, the key still
// matches.
TEST_F(ItemsTest, WriteMatchRules) {
  struct Case {
    int Index;
    bool Owner;
    int B1;
    int B2;
    bool Matches;
  };
  CXpWObjItem item;
  item.ParamIndex = 2;
  item.Owner = &Observer;
  item.Binding1 = 5;
  item.Binding2 = 6;
  const Case cases[] = {
      {2, true, 5, 6, true},  {2, true, 5, 0, false},  {2, false, 5, 6, false}, {-1, false, 9, 9, true},
      {-1, true, 5, 0, true}, {-1, true, 4, 0, false}, {-1, true, -1, 6, true}, {-1, true, -1, 7, false},
      {-1, true, 4, 7, true}, {-1, true, -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + std::to_string(c.B1) + " " + std::to_string(c.B2));
    CXpWObjItem key;
    key.ParamIndex = c.Index;
    key.Owner = c.Owner ? &Observer : nullptr;
    key.Binding1 = c.B1;
    key.Binding2 = c.B2;
    EXPECT_EQ(MatchWriteItem(key, item), c.Matches);
  }
}

// With an index, owner and bindings must be equal, so -1 does not match 7, and XPM_NEVER stands
// for any mode. Without one, a null owner matches everything, and for a given owner one equal
// binding is enough: 4, 6, -1 matches 5, 6, 7 by the second. Bindings all at -1 match on the owner
// alone.
TEST_F(ItemsTest, ReadMatchRules) {
  struct Case {
    int Index;
    bool Owner;
    int B1;
    int B2;
    int B3;
    int Mode;
    bool Matches;
  };
  CXpRObjItem item;
  item.ParamIndex = 2;
  item.Owner = &Observer;
  item.Binding1 = 5;
  item.Binding2 = 6;
  item.Binding3 = 7;
  item.Mode = XPM_CYCLIC;
  const Case cases[] = {
      {2, true, 5, 6, 7, XPM_NEVER, true},     {2, true, 5, 6, 7, XPM_ONE_SHOT, false},
      {2, true, 5, 6, -1, XPM_NEVER, false},   {-1, false, 1, 1, 1, XPM_NEVER, true},
      {-1, true, -1, -1, -1, XPM_NEVER, true}, {-1, true, -1, -1, 7, XPM_NEVER, true},
      {-1, true, -1, -1, 8, XPM_NEVER, false}, {-1, true, 5, -1, -1, XPM_NEVER, true},
      {-1, true, 4, 6, -1, XPM_NEVER, true},   {-1, true, -1, 9, -1, XPM_NEVER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + std::to_string(c.B1) + " " + std::to_string(c.B2) + " " +
                 std::to_string(c.B3));
    CXpRObjItem key;
    key.ParamIndex = c.Index;
    key.Owner = c.Owner ? &Observer : nullptr;
    key.Binding1 = c.B1;
    key.Binding2 = c.B2;
    key.Binding3 = c.B3;
    key.Mode = c.Mode;
    EXPECT_EQ(MatchReadItem(key, item), c.Matches);
  }
}

TEST_F(ItemsTest, ScoresAndDueTimes) {
  struct Case {
    int Priority;
    bool First;
    lticks_t Waited;
    int Score;
  };
  // The expected scores follow priority + waited / ((101 - priority) * 100), with priority held
  // within 1 to 100, 100 more for a first read and a ceiling of 1000000. For priority 50 and a
  // wait of 5100 that is 50 + 5100 / 5100 = 51; for 100 and 1000 it is 100 + 10 = 110.
  const Case cases[] = {
      {100, false, 1000, 110}, {1, false, 1000, 1},  {1, true, 1000, 101},  {100, true, 1000, 210},
      {0, false, 10000, 2},    {500, false, 0, 100}, {50, false, 5100, 51}, {100, false, 0xFFFFFFFF, 1000000},
  };
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
  CXpRComm* list = Tree.GetReadList(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Priority) + " " + std::to_string(c.Waited));
    list->Priority = c.Priority;
    list->First = c.First;
    // The subtraction may wrap: a wait of 0xFFFFFFFF gives a due time of 100001, and the unsigned
    // difference from the clock yields the full wait again.
    list->NextDue = 100000 - c.Waited;
    EXPECT_EQ(list->ComputeScore(), c.Score);
    // Computing a score uses up the first-read bonus, so calling it twice can give two different
    // results.
    EXPECT_FALSE(list->First);
  }

  // A mode-0 item never counts; the due time is the cyclic item's.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_NEVER, 10, 1)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 500, 2)));
  list = Tree.GetReadList(1);
  // With read time 0 and period 10 this item would be long overdue if its mode were ignored, and
  // the due time would be 10 instead of 99000 + 500 = 99500.
  list->GetItems()[0]->LastRead = 0;
  list->GetItems()[1]->LastRead = 99000;
  EXPECT_EQ(list->UpdateNextDue(), 99500u);
  EXPECT_EQ(list->NextDue, 99500u);
  EXPECT_TRUE(list->IsDue());
  // Nothing overdue: the next due time is now.
  list->GetItems()[1]->LastRead = 99800;
  // The item is due at 99800 + 500 = 100300, which is still ahead, so the present tick is stored
  // and no waiting time builds up.
  EXPECT_EQ(list->UpdateNextDue(), 100000u);
  EXPECT_FALSE(list->IsDue());
  SetTicks(100300);
  EXPECT_TRUE(list->IsDue());
  EXPECT_EQ(list->Priority, 1);
  // Due across the wrap of the 32-bit counter.
  list->GetItems()[1]->LastRead = 0xFFFFFF00u;
  SetTicks(0x100);
  EXPECT_TRUE(list->IsDue());
  SetTicks(0xF0);
  EXPECT_FALSE(list->IsDue());
}

TEST_F(ItemsTest, AReadListCarriesItsCodeAndSizeAndAnswersForAGivenTime) {
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(Tree.AddReadItem(NewRead(index, &Observer, XPM_CYCLIC, 100 * (index + 1), index)));
    const CXpRComm* list = Tree.GetReadList(index);
    const CXpNode* node = Tree.GetNode(index);
    // The list repeats these properties of its node, so the copies must agree with the node for
    // every parameter.
    EXPECT_EQ(list->HasCommCode(), node->HasCommCode());
    EXPECT_EQ(list->GetCommCode(), node->GetCommCode());
    EXPECT_EQ(list->GetWireSize(), node->GetSize());
  }
  // A walk that takes the clock once gets what the clock would have given.
  const lticks_t times[] = {100000, 100099, 100100, 100250, 100400, 0xFFFFFFF0u};
  for (lticks_t t : times) {
    for (int index = 0; index < 4; ++index) {
      SCOPED_TRACE(std::to_string(t) + " " + std::to_string(index));
      CXpRComm* list = Tree.GetReadList(index);
      SetTicks(t);
      list->First = index % 2 == 0;
      const bool due = list->IsDue();
      // The due time has to be updated before the score, because the score is computed from it.
      const lticks_t next = list->UpdateNextDue();
      const int score = list->ComputeScore();
      SetTicks(t + 7);  // the clock moved on; the walk's time did not
      // The score call above cleared this flag, so it is set again to give both runs the same
      // starting state.
      list->First = index % 2 == 0;
      EXPECT_EQ(list->IsDueAt(t, false), due);
      EXPECT_EQ(list->UpdateNextDueAt(t), next);
      EXPECT_EQ(list->ComputeScoreAt(t), score);
    }
  }
}

TEST_F(ItemsTest, OncePerConnectionItemsFireOnceAfterLinkUp) {
  class LinkTree : public CXpTree {
   public:
    // The override lets the test switch the link on by hand, as items in mode XPM_ONCE depend on
    // it.
    bool IsLinkUp() const override { return Up; }
    bool Up = false;
  } tree;
  ASSERT_EQ(xptest::Load(tree, xptest::Describe("<P CommType=\"VT_U8\"/>")), XPL_OK);
  Recorder observer(&tree);
  ASSERT_TRUE(tree.AddReadItem(NewRead(0, &observer, XPM_ONCE, 0)));
  CXpRComm* list = tree.GetReadList(0);
  EXPECT_FALSE(list->IsDue());
  tree.Up = true;
  EXPECT_TRUE(list->IsDue());
  // IsDue is not a plain query for such an item: the true answer uses up its single read for this
  // connection, and only Rearm allows another.
  EXPECT_FALSE(list->IsDue());
  list->Rearm();
  EXPECT_TRUE(list->IsDue());
  // The fixture's TearDown unloads only its own tree, so this local one is emptied here before the
  // live items are counted.
  observer.Detach();
  tree.Unload();
}

TEST_F(ItemsTest, TheQueueCapDropsTheOldestAndFreesItOnce) {
  // Items queued only (their read list let them go) must be freed when the
  // cap drops them; listed items must stay.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 100, 1)));
  CXpRObjItem* listed = Tree.GetReadList(0)->GetItems()[0];
  for (size_t i = 0; i < CXpTree::XpQueueCap; ++i) {
    Tree.QueueReadItem(XPQ_READ_DONE, listed);
  }
  Tree.QueueReadItem(XPQ_READ_DONE, listed);
  // The queue settles at one entry more than XpQueueCap; from then on a new entry pushes out the
  // oldest.
  EXPECT_EQ(Tree.GetQueueSize(XPQ_READ_DONE), CXpTree::XpQueueCap + 1);
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 100, 2)));
  CXpRObjItem* other = Tree.GetReadList(1)->GetItems()[0];
  Tree.QueueReadItem(XPQ_READ_DONE, other);
  EXPECT_EQ(Tree.GetQueueSize(XPQ_READ_DONE), CXpTree::XpQueueCap + 1) << "the oldest was dropped";
  // An equal subscription replaces it in its list; the queue still holds it.
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_CYCLIC, 100, 2)));
  // Only the addresses are compared. The replaced item is still alive through its queue entry,
  // which makes three live items: the listed one, the replaced one and its successor.
  EXPECT_NE(Tree.GetReadList(1)->GetItems()[0], other);
  EXPECT_EQ(gAlive.Read, 3);
  // Push the replaced item's entry out through the cap.
  for (size_t i = 0; i < CXpTree::XpQueueCap + 1; ++i) {
    Tree.QueueReadItem(XPQ_READ_DONE, listed);
  }
  EXPECT_EQ(gAlive.Read, 2);
  EXPECT_EQ(Tree.GetQueueSize(XPQ_READ_DONE), CXpTree::XpQueueCap + 1);
  size_t delivered = 0;
  while (Tree.DeliverNext(XPQ_READ_DONE)) {
    ++delivered;
  }
  EXPECT_EQ(delivered, CXpTree::XpQueueCap + 1);
  // The same item fills the whole queue, and each entry still produces a call of its own.
  EXPECT_EQ(Observer.Calls.size(), CXpTree::XpQueueCap + 1);
  EXPECT_EQ(gAlive.Read, 2);
}

TEST_F(ItemsTest, WriteResultQueuesAreCappedToo) {
  // Two writes more than the cap are finished while nothing is dispatched, so the oldest result is
  // dropped and its item freed. The rest are left for Unload in TearDown.
  for (size_t i = 0; i < CXpTree::XpQueueCap + 2; ++i) {
    ASSERT_TRUE(Tree.AddWriteItem(NewWrite(0, &Observer)));
    ASSERT_TRUE(Tree.FinishFirstWrite(XPQ_WRITE_DONE));
  }
  EXPECT_EQ(Tree.GetQueueSize(XPQ_WRITE_DONE), CXpTree::XpQueueCap + 1);
  EXPECT_EQ(gAlive.Write, static_cast<int>(CXpTree::XpQueueCap + 1));
}

TEST_F(ItemsTest, DetachRemovesEverythingAndTwiceDoesNothing) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 100, 1)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Observer, XPM_CYCLIC, 100, 2)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Other, XPM_CYCLIC, 100, 2)));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(1, &Observer)));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(1, &Other)));
  Respond(Tree, 2, 100000);
  // Detaching takes the observer's reads, its pending write and the value already queued for it,
  // while the items of Other on the same parameters stay.
  Observer.Detach();
  EXPECT_EQ(Observer.GetTree(), nullptr);
  EXPECT_EQ(Tree.GetReadList(0), nullptr);
  EXPECT_EQ(ItemCount(2), 1u);
  EXPECT_EQ(Tree.GetWriteCount(), 1u);
  Observer.Detach();
  EXPECT_EQ(ItemCount(2), 1u);
  DispatchAll(Tree);
  EXPECT_TRUE(Observer.Calls.empty());
  EXPECT_EQ(Other.Calls, std::vector<std::string>{"value:2"});
  {
    // The inner scope ends the recorder's life while its item is still subscribed, so its
    // destructor has to remove the item before the tree can call a dead owner.
    Recorder scoped(&Tree);
    ASSERT_TRUE(Tree.AddReadItem(NewRead(3, &scoped)));
  }
  EXPECT_EQ(Tree.GetReadList(3), nullptr) << "the destructor detached";
}

TEST_F(ItemsTest, BoundIndexTextsAndReadTimingByOwner) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(2, &Observer, XPM_CYCLIC, 100, 1, 20)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer, XPM_CYCLIC, 100, 1, 21)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Other, XPM_CYCLIC, 100, 1, 22)));
  EXPECT_EQ(Tree.FindBoundIndex(&Observer, 20), 2);
  EXPECT_EQ(Tree.FindBoundIndex(&Observer, 21), 0);
  // Binding 22 exists but belongs to Other; the lookup goes by owner as well and returns -1 when
  // that owner has no such item.
  EXPECT_EQ(Tree.FindBoundIndex(&Observer, 22), -1);
  EXPECT_EQ(Tree.FindBoundIndex(&Other, 22), 1);

  // The result is the number of items changed, and -1 for mode or period leaves that field as it
  // was. Here both items of Observer stop being read but keep period 100.
  EXPECT_EQ(Tree.SetReadTiming(&Observer, XPM_NEVER, -1), 2);
  EXPECT_EQ(Tree.GetReadList(2)->GetItems()[0]->Mode, XPM_NEVER);
  EXPECT_EQ(Tree.GetReadList(2)->GetItems()[0]->Period, 100);
  EXPECT_EQ(Tree.GetReadList(1)->GetItems()[0]->Mode, XPM_CYCLIC);
  EXPECT_FALSE(Tree.GetReadList(0)->IsDue());
  EXPECT_EQ(Tree.SetReadTiming(&Observer, XPM_CYCLIC, 2000), 2);
  EXPECT_EQ(Tree.GetReadList(0)->GetItems()[0]->Period, 2000);
  EXPECT_EQ(Tree.SetReadTiming(&Observer, -1, 500), 2);
  EXPECT_EQ(Tree.GetReadList(0)->GetItems()[0]->Mode, XPM_CYCLIC);
  EXPECT_EQ(Tree.GetReadList(0)->GetItems()[0]->Period, 500);
  // A null owner is no wildcard here, unlike in a removal key without an index, so nothing
  // changes.
  EXPECT_EQ(Tree.SetReadTiming(nullptr, XPM_NEVER, 1), 0);

  Tree.RequestTexts(CXpRObjItem::CreateKey(&Observer));
  DispatchAll(Tree);
  // The texts come grouped by kind, and within a kind parameter 2 precedes 0 because it was
  // subscribed first.
  EXPECT_EQ(Observer.Calls,
            (std::vector<std::string>{"desc:2", "desc:0", "unit:2", "unit:0", "help:2", "help:0"}));
  EXPECT_TRUE(Other.Calls.empty());
}

TEST_F(ItemsTest, UnloadFreesEveryItemOnceAndTheTreeLoadsAgain) {
  ASSERT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
  ASSERT_TRUE(Tree.AddReadItem(NewRead(1, &Observer, XPM_ONE_SHOT, 0)));
  Respond(Tree, 0, 100000);
  Respond(Tree, 1, 100000);
  // The items are now held by their lists and by several queues at once, and one write is finished
  // while another is pending, so Unload must free each item once however many places refer to it.
  Tree.RequestTexts(CXpRObjItem::CreateKey(nullptr));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(0, &Observer)));
  ASSERT_TRUE(Tree.AddWriteItem(NewWrite(1, &Observer)));
  ASSERT_TRUE(Tree.FinishFirstWrite(XPQ_WRITE_DONE));
  Tree.Unload();
  EXPECT_EQ(gAlive.Read, 0);
  EXPECT_EQ(gAlive.Write, 0);
  for (int q = 0; q < XPQ_COUNT; ++q) {
    EXPECT_EQ(Tree.GetQueueSize(static_cast<XpQueue>(q)), 0u);
  }
  EXPECT_TRUE(Tree.GetReadLists().empty());
  EXPECT_EQ(Tree.GetWriteCount(), 0u);
  EXPECT_EQ(Tree.GetNode(0), nullptr);
  // An unloaded tree has no parameters, so even index 0 is refused and the item freed.
  EXPECT_FALSE(Tree.AddReadItem(NewRead(0, &Observer)));

  ASSERT_EQ(xptest::Load(Tree, xptest::Describe("<Q CommType=\"VT_U8\"/>")), XPL_OK);
  // The recorder was never detached, and it can subscribe again once the same tree object has
  // loaded a new description.
  EXPECT_TRUE(Tree.AddReadItem(NewRead(0, &Observer)));
}

}  // namespace
