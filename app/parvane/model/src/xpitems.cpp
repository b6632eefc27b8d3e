// Read and write items, read lists, queued writes, and the tree's
// subscription, write, queue and dispatch operations.
#include "parvane/xpitems.h"

#include <algorithm>

#include "parvane/xplock.h"
#include "parvane/xptree.h"
#include "posixport.h"

// ---------------------------------------------------------------- CXpObj

CXpObj::~CXpObj() {
  if (Tree != nullptr) {
    // The derived parts are already destroyed at this point, so the call names this class's own
    // version outright.
    CXpObj::Detach();
  }
}

void CXpObj::Detach() {
  CXpLock lock;
  // Tree is tested again under the lock, which also makes a second Detach harmless: the first one
  // has set Tree to null.
  if (Tree == nullptr) {
    return;
  }
  // Both keys carry just the owner, so the calls pull this object's items out of the lists, the
  // write queue and the result queues before the pointer goes stale. The keys need no delete here,
  // because the remove methods free a key that the tree does not hold.
  Tree->RemoveReadItem(CXpRObjItem::CreateKey(this));
  Tree->RemoveWriteItem(CXpWObjItem::Create(this));
  Tree = nullptr;
}

// ---------------------------------------------------------------- CXpRObjItem

void CXpRObjItem::Init() {
  Deliver = true;
  Done = false;
  DeleteAfterDelivery = false;
  // In the match functions -1 stands for "not set", for the index as well as for the three
  // bindings below.
  ParamIndex = -1;
  Mode = XPM_NEVER;
  Fired = false;
  Priority = 0;
  // This is the largest signed 32-bit number, and so the longest period that the signed comparison
  // in IsDue can express.
  Period = 2147483647;
  Owner = nullptr;
  Binding1 = -1;
  Binding2 = -1;
  Binding3 = -1;
  LastRead = 0;
  Changed = true;
  Delivered = false;
  Failed = false;
}

// Deliver, Listed, Refs, HeldIndex and QueueRefs are left out on purpose of this list: they tie
// one particular item to the tree's lists and queues. A copy must earn its own references, or
// releasing it would upset the count of the source.
void CXpRObjItem::CopyFrom(const CXpRObjItem& source) {
  Done = source.Done;
  DeleteAfterDelivery = source.DeleteAfterDelivery;
  ParamIndex = source.ParamIndex;
  Mode = source.Mode;
  Fired = source.Fired;
  Priority = source.Priority;
  Period = source.Period;
  Owner = source.Owner;
  Binding1 = source.Binding1;
  Binding2 = source.Binding2;
  Binding3 = source.Binding3;
  LastRead = source.LastRead;
  Changed = source.Changed;
  Delivered = source.Delivered;
  Failed = source.Failed;
}

CXpRObjItem* CXpRObjItem::CreateNew() const {
  auto* item = new CXpRObjItem;
  item->Init();
  return item;
}

CXpRObjItem* CXpRObjItem::Clone() const {
  CXpRObjItem* item = CreateNew();
  item->CopyFrom(*this);
  return item;
}

// A key made here has Refs at zero until something holds it, and RemoveReadItem and RequestTexts
// use that to decide whether to delete it.
CXpRObjItem* CXpRObjItem::CreateKey(CXpObj* owner) {
  auto* item = new CXpRObjItem;
  item->Owner = owner;
  return item;
}

CXpRObjItem* CXpRObjItem::Create(int index, CXpObj* owner) {
  CXpRObjItem* item = CreateKey(owner);
  item->ParamIndex = index;
  item->Mode = XPM_NEVER;
  return item;
}

// The mode comes from the caller, so one-shot and once items can be built here too. Priority 1
// matters because IsDueAt ignores a priority of zero.
CXpRObjItem* CXpRObjItem::CreateCyclic(int index, int mode, int period, CXpObj* owner) {
  CXpRObjItem* item = Create(index, owner);
  item->Mode = mode;
  item->Period = period;
  item->Priority = 1;
  return item;
}

// Asking has a side effect for a once item: the first true answer sets Fired, and later calls say
// false until Rearm clears it. While the link is down the item is not used up.
bool CXpRObjItem::IsDue(lticks_t now, bool linkUp) {
  switch (Mode) {
    case XPM_NEVER:
      return false;
    case XPM_ONCE:
      if (Fired || !linkUp) {
        return false;
      }
      Fired = true;
      return true;
    default:
      // Reading the difference as signed keeps the order right when the tick counter wraps, as
      // long as the times lie less than 2^31 ticks apart. With LastRead 1000 and Period 500, tick
      // 1499 gives -1 (not due) and tick 1500 gives 0 (due).
      return static_cast<int32_t>(now - LastRead - static_cast<lticks_t>(Period)) >= 0;
  }
}

// ---------------------------------------------------------------- CXpWObjItem

void CXpWObjItem::Init() {
  Deliver = true;
  Done = false;
  DeleteAfterDelivery = false;
  ParamIndex = -1;
  Owner = nullptr;
  Binding1 = -1;
  // Unlike in read items, an unset Binding2 is 0 here, and MatchWriteItem tests for exactly that.
  Binding2 = 0;
  Value = XpValue();
  Type = 0;
  Failure = XPWF_NONE;
  Status = 0;
}

void CXpWObjItem::CopyFrom(const CXpWObjItem& source) {
  Done = source.Done;
  DeleteAfterDelivery = source.DeleteAfterDelivery;
  ParamIndex = source.ParamIndex;
  Owner = source.Owner;
  Binding1 = source.Binding1;
  Binding2 = source.Binding2;
  Value = source.Value;
  Type = source.Type;
  Failure = source.Failure;
  Status = source.Status;
}

CXpWObjItem* CXpWObjItem::CreateNew() const {
  auto* item = new CXpWObjItem;
  item->Init();
  return item;
}

CXpWObjItem* CXpWObjItem::Clone() const {
  CXpWObjItem* item = CreateNew();
  item->CopyFrom(*this);
  return item;
}

CXpWObjItem* CXpWObjItem::Create(CXpObj* owner) {
  auto* item = new CXpWObjItem;
  item->Owner = owner;
  return item;
}

// ---------------------------------------------------------------- matching

bool MatchReadItem(const CXpRObjItem& key, const CXpRObjItem& item) {
  // A key with an index must agree in owner and all three bindings as well. A one-shot key does
  // not match an item of another mode, so adding a one-shot read cannot replace a cyclic
  // subscription, while a cyclic one may replace a one-shot.
  if (key.ParamIndex != -1) {
    return key.ParamIndex == item.ParamIndex && key.Owner == item.Owner && key.Binding1 == item.Binding1 &&
           key.Binding2 == item.Binding2 && key.Binding3 == item.Binding3 &&
           (key.Mode != XPM_ONE_SHOT || item.Mode == XPM_ONE_SHOT);
  }
  // With neither index nor owner the key is a wildcard for the whole tree.
  if (key.Owner == nullptr) {
    return true;
  }
  if (key.Owner != item.Owner) {
    return false;
  }
  // Exactly one set binding narrows the match. With none, or with two or three, each item of the
  // owner matches. A key with only Binding2 = 7 picks the owner's items whose Binding2 is 7.
  const int set = (key.Binding1 != -1) + (key.Binding2 != -1) + (key.Binding3 != -1);
  if (set != 1) {
    return true;
  }
  if (key.Binding1 != -1) {
    return key.Binding1 == item.Binding1;
  }
  if (key.Binding2 != -1) {
    return key.Binding2 == item.Binding2;
  }
  return key.Binding3 == item.Binding3;
}

bool MatchWriteItem(const CXpWObjItem& key, const CXpWObjItem& item) {
  if (key.ParamIndex != -1) {
    return key.ParamIndex == item.ParamIndex && key.Owner == item.Owner && key.Binding1 == item.Binding1 &&
           key.Binding2 == item.Binding2;
  }
  if (key.Owner == nullptr) {
    return true;
  }
  if (key.Owner != item.Owner) {
    return false;
  }
  // One set binding narrows the match here too; when both or neither are set, the owner alone
  // decides.
  if (key.Binding1 != -1 && key.Binding2 == 0) {
    return key.Binding1 == item.Binding1;
  }
  if (key.Binding1 == -1 && key.Binding2 != 0) {
    return key.Binding2 == item.Binding2;
  }
  return true;
}

// ---------------------------------------------------------------- CXpRComm

CXpRComm::CXpRComm(CXpTree* tree, int index) : Tree(tree), ParamIndex(index) {
  // Code and size are copied from the node once, so later changes to the node do not reach an
  // existing list. Without a node the fields keep their initial values.
  const CXpNode* node = tree != nullptr ? tree->GetNode(index) : nullptr;
  if (node != nullptr) {
    Coded = node->HasCommCode();
    Code = static_cast<uint32_t>(node->GetCommCode());
    WireSize = static_cast<uint32_t>(node->GetSize());
  }
}

CXpRComm::~CXpRComm() {
  CXpLock lock;
  std::vector<CXpRObjItem*> items;
  // The items are moved out first, so the list is already empty while the releases, which may
  // delete items, are running.
  items.swap(Items);
  for (CXpRObjItem* item : items) {
    item->Listed = false;
    Tree->ReleaseRead(item);
  }
}

// The list takes over the caller's item. An equal subscription is replaced in its place and hands
// down its read state, so subscribing again neither restarts the period nor forgets that a value
// was delivered.
void CXpRComm::Add(CXpRObjItem* item) {
  CXpLock lock;
  for (CXpRObjItem*& old : Items) {
    if (MatchReadItem(*item, *old)) {
      item->Done = old->Done;
      item->LastRead = old->LastRead;
      item->Changed = old->Changed;
      item->Delivered = old->Delivered;
      item->Failed = old->Failed;
      item->Listed = true;
      // The new item is held before the old one is released. The release deletes the old item
      // unless a queue entry still refers to it.
      Tree->HoldRead(item);
      CXpRObjItem* replaced = old;
      old = item;
      replaced->Listed = false;
      // A value queued for the old item is still delivered from the queue.
      replaced->DeleteAfterDelivery = replaced->Done;
      Tree->ReleaseRead(replaced);
      Reschedule();
      return;
    }
  }
  const auto same = std::find_if(Items.begin(), Items.end(),
                                 [item](const CXpRObjItem* other) { return other->Period == item->Period; });
  // Sharing the last read time of an item with the same period makes both fall due together, so
  // that one read can serve them. Otherwise the time is set one period back, which makes the item
  // due at once: at tick 10000 with Period 500 it becomes 9500.
  item->LastRead = same != Items.end() ? (*same)->LastRead : ltmTicks() - static_cast<lticks_t>(item->Period);
  item->Listed = true;
  Tree->HoldRead(item);
  Items.push_back(item);
  Reschedule();
  // The value has been read already, so a late subscriber gets it from the queue instead of
  // waiting a period. A one-shot item waits for a read of its own.
  if (Done && item->Mode != XPM_ONE_SHOT) {
    Tree->QueueReadItem(XPQ_READ_DONE, item);
  }
}

// Matches are first taken out of Items and released only afterwards, so the list never holds a
// pointer to a deleted item. Queue entries keep their own references and are not touched, and an
// emptied list stays in the tree.
int CXpRComm::Remove(const CXpRObjItem& key) {
  CXpLock lock;
  std::vector<CXpRObjItem*> gone;
  std::erase_if(Items, [&](CXpRObjItem* item) {
    if (!MatchReadItem(key, *item)) {
      return false;
    }
    gone.push_back(item);
    return true;
  });
  for (CXpRObjItem* item : gone) {
    item->Listed = false;
    if (item->Done && (item->Mode == XPM_ONE_SHOT || item->Mode == XPM_ONCE)) {
      item->DeleteAfterDelivery = true;
    }
    Tree->ReleaseRead(item);
  }
  return static_cast<int>(gone.size());
}

bool CXpRComm::IsDue() {
  CXpLock lock;
  return IsDueAt(ltmTicks(), Tree->IsLinkUp());
}

// The time and link state come from the caller, and no lock is taken here: IsDue holds it around
// the call. Priority is rebuilt on each call and is left at 0 during a silence.
bool CXpRComm::IsDueAt(lticks_t now, bool linkUp) {
  bool due = false;
  Priority = 0;
  if (Quiet(now)) {
    return false;
  }
  // The loop must not stop at the first due item, because each once item has to be marked as fired
  // by the read that is about to serve it. If several due items have a priority, the last one in
  // the list decides.
  for (CXpRObjItem* item : Items) {
    if (item->IsDue(now, linkUp)) {
      due = true;
      if (item->Priority != 0) {
        Priority = item->Priority;
      }
    }
  }
  return due;
}

lticks_t CXpRComm::UpdateNextDue() {
  CXpLock lock;
  return UpdateNextDueAt(ltmTicks());
}

// The result is the earliest due time that is not later than now, or now itself if nothing is
// overdue. With now 1000 and items due at 700 and 900 it is 700; an item due at 1200 changes
// nothing. A silence moves the result to its end.
lticks_t CXpRComm::UpdateNextDueAt(lticks_t now) {
  lticks_t candidate = now;
  for (const CXpRObjItem* item : Items) {
    if (item->Mode == XPM_CYCLIC || item->Mode == XPM_ONE_SHOT || item->Mode == XPM_ONCE) {
      const lticks_t t = item->LastRead + static_cast<lticks_t>(item->Period);
      if (static_cast<int32_t>(candidate - t) >= 0) {
        candidate = t;
      }
    }
  }
  if (Quiet(candidate)) {
    candidate = QuietUntil;
  }
  NextDue = candidate;
  return candidate;
}

int CXpRComm::ComputeScore() {
  CXpLock lock;
  return ComputeScoreAt(ltmTicks());
}

// Waiting raises the score faster the higher the priority is. After 50000 ticks, 50000 / 100 = 500
// is divided by 101 - p: priority 1 scores 1 + 5 = 6, priority 100 scores 100 + 500 = 600. NextDue
// must be up to date, since the waiting time is counted from it.
int CXpRComm::ComputeScoreAt(lticks_t now) {
  const int64_t p = std::clamp(Priority, 1, 100);
  const lticks_t waited = now - NextDue;
  int64_t score = p + static_cast<int64_t>(waited / 100) / (101 - p);
  // The bonus of 100 is granted once, and asking for the score uses it up.
  if (First) {
    First = false;
    score += 100;
  }
  Score = static_cast<int>(std::clamp<int64_t>(score, 0, 1000000));
  return Score;
}

// Answers without marking anything as fired, unlike IsDueAt. Empty means that no item is going to
// fall due, 0 means due now. With now 1000, an item due in 200 and a silence until 1500, the
// answer is 500.
std::optional<lticks_t> CXpRComm::DueIn(lticks_t now) const {
  std::optional<lticks_t> soonest = DueInIgnoringQuiet(now);
  if (soonest && Quiet(now + *soonest)) {
    soonest = QuietUntil - now;
  }
  return soonest;
}

// The count is needed next to the time, because 0 is an ordinary tick value and could not mean "no
// silence" by itself. The end tick itself is no longer quiet.
bool CXpRComm::Quiet(lticks_t at) const { return Silences > 0 && static_cast<int32_t>(at - QuietUntil) < 0; }

std::optional<lticks_t> CXpRComm::DueInIgnoringQuiet(lticks_t now) const {
  std::optional<lticks_t> soonest;
  for (const CXpRObjItem* item : Items) {
    if (item->Mode == XPM_NEVER || (item->Mode == XPM_ONCE && item->Fired)) {
      continue;
    }
    // The link is not considered here, so a waiting once item reports 0 even while IsDue would
    // still refuse it.
    if (item->Mode == XPM_ONCE) {
      return 0;
    }
    // As the due test: due once now - (last read + period) is not negative.
    const lticks_t at = item->LastRead + static_cast<lticks_t>(item->Period);
    if (static_cast<int32_t>(now - at) >= 0) {
      return 0;
    }
    const lticks_t in = at - now;
    if (!soonest || in < *soonest) {
      soonest = in;
    }
  }
  return soonest;
}

// Makes once items eligible again; cyclic and one-shot items follow LastRead and are not affected.
void CXpRComm::Rearm() {
  CXpLock lock;
  for (CXpRObjItem* item : Items) {
    item->Fired = false;
  }
  Reschedule();
}

void CXpRComm::Reschedule() {
  if (Tree != nullptr) {
    Tree->ReadSchedule.Recheck(this);
  }
}

// Moving LastRead back by a full period makes the timed items due at this tick. Once items are
// left alone, because Fired and not the time controls them.
void CXpRComm::MakeDue(lticks_t now) {
  CXpLock lock;
  for (CXpRObjItem* item : Items) {
    if (item->Mode == XPM_CYCLIC || item->Mode == XPM_ONE_SHOT) {
      item->LastRead = now - static_cast<lticks_t>(item->Period);
    }
  }
  Reschedule();
}

// A further silence replaces the end time, even with an earlier one, and EndSilence ends them all
// together however many were counted.
void CXpRComm::Silence(lticks_t until) {
  CXpLock lock;
  ++Silences;
  QuietUntil = until;
}

void CXpRComm::EndSilence() {
  CXpLock lock;
  if (Silences == 0) {
    return;
  }
  Silences = 0;
  QuietUntil = 0;
  Reschedule();
}

void CXpRComm::ClearDelivered() {
  CXpLock lock;
  for (CXpRObjItem* item : Items) {
    item->Delivered = false;
  }
}

// ---------------------------------------------------------------- CXpWComm

CXpWComm::CXpWComm(CXpTree* tree, int index, CXpWObjItem* item)
    : Tree(tree), ParamIndex(index), Item(item), Id(++tree->WritesQueued) {
  CXpLock lock;
  // Queued tells RemoveWriteItem that the item has a holder in the write queue which must be
  // looked up. The holder's own reference keeps the item alive until the destructor or SetItem
  // gives it back.
  Item->Queued = true;
  Tree->HoldWrite(Item);
}

CXpWComm::~CXpWComm() {
  CXpLock lock;
  if (Item != nullptr) {
    Item->Queued = false;
    Tree->ReleaseWrite(Item);
  }
}

void CXpWComm::SetItem(CXpWObjItem* item) {
  CXpLock lock;
  if (item == Item) {
    return;
  }
  // The new item is held before the old one is released, and Item is switched in between, so the
  // holder never points to a deleted item.
  if (item != nullptr) {
    item->Queued = true;
    Tree->HoldWrite(item);
  }
  CXpWObjItem* old = Item;
  Item = item;
  if (old != nullptr) {
    old->Queued = false;
    Tree->ReleaseWrite(old);
  }
}

// ---------------------------------------------------------------- references

void CXpTree::HoldRead(CXpRObjItem* item) {
  // The first reference files the item under its owner and under owner and index, which is how the
  // remove methods find it, listed or merely queued. HeldIndex records the index used for filing,
  // so the entry is found again even if ParamIndex changes. Owner must stay the same while the
  // item is held.
  if (item->Refs++ == 0) {
    ReadOwners[item->Owner].insert(item);
    item->HeldIndex = item->ParamIndex;
    ReadOwnerParams[{item->Owner, item->HeldIndex}].insert(item);
  }
}

// The last release takes the item out of both lookup tables and deletes it. Callers must not touch
// the item afterwards unless they hold another reference.
void CXpTree::ReleaseRead(CXpRObjItem* item) {
  if (--item->Refs > 0) {
    return;
  }
  const auto owner = ReadOwners.find(item->Owner);
  if (owner != ReadOwners.end()) {
    owner->second.erase(item);
    if (owner->second.empty()) {
      ReadOwners.erase(owner);
    }
  }
  const auto param = ReadOwnerParams.find({item->Owner, item->HeldIndex});
  if (param != ReadOwnerParams.end()) {
    param->second.erase(item);
    if (param->second.empty()) {
      ReadOwnerParams.erase(param);
    }
  }
  delete item;
}

void CXpTree::HoldWrite(CXpWObjItem* item) {
  if (item->Refs++ == 0) {
    WriteOwners[item->Owner].insert(item);
  }
}

void CXpTree::ReleaseWrite(CXpWObjItem* item) {
  if (--item->Refs > 0) {
    return;
  }
  const auto owner = WriteOwners.find(item->Owner);
  if (owner != WriteOwners.end()) {
    owner->second.erase(item);
    if (owner->second.empty()) {
      WriteOwners.erase(owner);
    }
  }
  delete item;
}

template <class Item>
void CXpTree::DropQueueRef(Item* item, int queue, uint64_t seq) {
  auto& refs = item->QueueRefs;
  const auto it = std::find_if(refs.begin(), refs.end(),
                               [&](const auto& ref) { return ref.Queue == queue && ref.Seq == seq; });
  if (it != refs.end()) {
    refs.erase(it);
  }
}

// ---------------------------------------------------------------- queues

void CXpTree::QueueReadItem(XpQueue queue, CXpRObjItem* item) {
  CXpLock lock;
  if (item == nullptr || queue < 0 || queue >= XPQ_COUNT || queue == XPQ_WRITE_DONE ||
      queue == XPQ_WRITE_FAILED) {
    return;
  }
  Queue<CXpRObjItem>& q = ReadQueues[queue];
  // The hold comes before the oldest entry is dropped, because that entry may belong to the same
  // item and carry its last reference.
  HoldRead(item);
  if (q.Entries.size() > XpQueueCap) {
    // The oldest result nobody took is dropped; its item goes unless a read
    // list or another entry still holds it.
    CXpRObjItem* dropped = q.Entries.front();
    q.Entries.pop_front();
    if (dropped != nullptr) {
      DropQueueRef(dropped, queue, q.Base);
      ReleaseRead(dropped);
    }
    ++q.Base;
  }
  // Base is the running number of the front entry, so an entry sits at its number minus Base. With
  // Base 40 and three entries the new one gets 43; after two deliveries Base is 42 and it is found
  // at position 1. Each removal at the front must therefore raise Base, withdrawn entries
  // included.
  item->QueueRefs.push_back({queue, q.Base + q.Entries.size()});
  q.Entries.push_back(item);
}

void CXpTree::QueueWriteItem(XpQueue queue, CXpWObjItem* item) {
  CXpLock lock;
  if (item == nullptr || (queue != XPQ_WRITE_DONE && queue != XPQ_WRITE_FAILED)) {
    return;
  }
  Queue<CXpWObjItem>& q = WriteQueues[queue];
  HoldWrite(item);
  if (q.Entries.size() > XpQueueCap) {
    CXpWObjItem* dropped = q.Entries.front();
    q.Entries.pop_front();
    if (dropped != nullptr) {
      DropQueueRef(dropped, queue, q.Base);
      ReleaseWrite(dropped);
    }
    ++q.Base;
  }
  item->QueueRefs.push_back({queue, q.Base + q.Entries.size()});
  q.Entries.push_back(item);
}

size_t CXpTree::GetQueueSize(XpQueue queue) const {
  CXpLock lock;
  if (queue < 0 || queue >= XPQ_COUNT) {
    return 0;
  }
  return queue == XPQ_WRITE_DONE || queue == XPQ_WRITE_FAILED ? WriteQueues[queue].Entries.size()
                                                              : ReadQueues[queue].Entries.size();
}

// The caller must hold a reference of its own, since the releases here may give back all those of
// the queues.
void CXpTree::WithdrawQueued(CXpRObjItem* item) {
  // A copy is walked because DropQueueRef shortens the item's own list during the loop.
  std::vector<CXpRObjItem::QueueRef> refs = item->QueueRefs;
  int released = 0;
  for (const CXpRObjItem::QueueRef& ref : refs) {
    if (ref.Queue == XPQ_READ_DONE && item->Done && (item->Mode == XPM_ONE_SHOT || item->Mode == XPM_ONCE)) {
      // A one-shot or once value already read stays queued, undelivered.
      item->Deliver = false;
      continue;
    }
    Queue<CXpRObjItem>& q = ReadQueues[ref.Queue];
    // The slot is emptied rather than erased: erasing would shift the entries behind it and make
    // their numbers point to the wrong places.
    q.Entries[static_cast<size_t>(ref.Seq - q.Base)] = nullptr;
    DropQueueRef(item, ref.Queue, ref.Seq);
    ++released;
  }
  while (released-- > 0) {
    ReleaseRead(item);
  }
}

void CXpTree::WithdrawQueued(CXpWObjItem* item) {
  std::vector<CXpWObjItem::QueueRef> refs = item->QueueRefs;
  for (const CXpWObjItem::QueueRef& ref : refs) {
    Queue<CXpWObjItem>& q = WriteQueues[ref.Queue];
    q.Entries[static_cast<size_t>(ref.Seq - q.Base)] = nullptr;
    DropQueueRef(item, ref.Queue, ref.Seq);
    ReleaseWrite(item);
  }
}

// True means that an entry was taken off the queue, even a withdrawn one or one whose owner was
// not called. A caller emptying the queue can go on until it gets false.
bool CXpTree::DeliverNext(XpQueue queue) {
  CXpLock lock;
  if (queue < 0 || queue >= XPQ_COUNT) {
    return false;
  }
  // The owner runs without the lock: it may take its time, call the tree or
  // wait for a thread that needs the lock. The entry's reference keeps the
  // item alive meanwhile.
  auto callOwner = [](auto&& call) {
    const flock_t levels = FastLockSuspend();
    call();
    FastLockResume(levels);
  };
  if (queue == XPQ_WRITE_DONE || queue == XPQ_WRITE_FAILED) {
    Queue<CXpWObjItem>& q = WriteQueues[queue];
    if (q.Entries.empty()) {
      return false;
    }
    CXpWObjItem* item = q.Entries.front();
    q.Entries.pop_front();
    // The entry is off the queue and Base is raised before the owner is called, so tree calls made
    // by the owner find the queue in order.
    const uint64_t seq = q.Base++;
    if (item == nullptr) {
      return true;
    }
    DropQueueRef(item, queue, seq);
    const bool deliver = item->Deliver;
    if (deliver && item->Owner != nullptr) {
      CXpObj* owner = item->Owner;
      callOwner([&] { queue == XPQ_WRITE_DONE ? owner->OnWriteDone(item) : owner->OnWriteError(item); });
    }
    if (deliver) {
      item->Done = false;
    }
    ReleaseWrite(item);
    return true;
  }
  Queue<CXpRObjItem>& q = ReadQueues[queue];
  if (q.Entries.empty()) {
    return false;
  }
  CXpRObjItem* item = q.Entries.front();
  q.Entries.pop_front();
  const uint64_t seq = q.Base++;
  if (item == nullptr) {
    return true;
  }
  DropQueueRef(item, queue, seq);
  const bool deliver = item->Deliver;
  if (deliver && item->Owner != nullptr) {
    CXpObj* owner = item->Owner;
    callOwner([&] {
      switch (queue) {
        case XPQ_READ_DONE:
          owner->OnValue(item);
          break;
        case XPQ_READ_FAILED:
          owner->OnReadError(item);
          break;
        case XPQ_DESC:
          owner->OnDesc(item);
          break;
        case XPQ_UNIT:
          owner->OnUnit(item);
          break;
        default:
          owner->OnHelp(item);
          break;
      }
    });
    // Changed is cleared only if an owner has actually seen the value.
    if (queue == XPQ_READ_DONE) {
      item->Changed = false;
    }
  }
  if (deliver) {
    item->Done = false;
    if (queue == XPQ_READ_DONE) {
      item->Delivered = true;
    } else if (queue == XPQ_READ_FAILED) {
      // The failure replaced what the owner showed (also a value delivered
      // just before it, as the read-done queue goes first): the next value
      // is a first value again.
      item->Delivered = false;
    }
  }
  ReleaseRead(item);
  return true;
}

// ---------------------------------------------------------------- subscriptions

CXpRComm* CXpTree::GetReadList(int index) const {
  CXpLock lock;
  if (index < 0 || static_cast<size_t>(index) >= IndexTable.size()) {
    return nullptr;
  }
  return IndexTable[static_cast<size_t>(index)]->GetComm();
}

// Ownership passes to the tree in any case: an item with a bad index is deleted before false is
// returned. The list for a parameter is made on its first subscription and entered in the index
// table, the read lists and the schedule, all of which DeleteReadList undoes.
bool CXpTree::AddReadItem(CXpRObjItem* item) {
  CXpLock lock;
  if (item == nullptr) {
    return false;
  }
  if (item->ParamIndex < 0 || static_cast<size_t>(item->ParamIndex) >= IndexTable.size()) {
    delete item;
    return false;
  }
  CXpIndex& entry = *IndexTable[static_cast<size_t>(item->ParamIndex)];
  CXpRComm* list = entry.GetComm();
  if (list == nullptr) {
    list = new CXpRComm(this, item->ParamIndex);
    entry.SetComm(list);
    ReadLists.push_back(list);
    ReadSchedule.Add(list);
  }
  list->Add(item);
  return true;
}

// Returns a separate vector, so that the caller may release items, which changes the lookup sets,
// while walking the result. The key decides how much is searched: one owner and index, one owner,
// or everything.
std::vector<CXpRObjItem*> CXpTree::ReadCandidates(const CXpRObjItem& key) const {
  std::vector<CXpRObjItem*> found;
  auto collect = [&](const std::unordered_set<CXpRObjItem*>& items) {
    for (CXpRObjItem* item : items) {
      if (MatchReadItem(key, *item)) {
        found.push_back(item);
      }
    }
  };
  if (key.ParamIndex == -1 && key.Owner == nullptr) {
    for (const auto& [owner, items] : ReadOwners) {
      collect(items);
    }
  } else if (key.ParamIndex != -1) {
    // Only the key's owner and parameter can match.
    if (const auto param = ReadOwnerParams.find({key.Owner, key.ParamIndex}); param != ReadOwnerParams.end()) {
      collect(param->second);
    }
  } else if (const auto owner = ReadOwners.find(key.Owner); owner != ReadOwners.end()) {
    collect(owner->second);
  }
  return found;
}

std::vector<CXpWObjItem*> CXpTree::WriteCandidates(const CXpWObjItem& key) const {
  std::vector<CXpWObjItem*> found;
  auto collect = [&](const std::unordered_set<CXpWObjItem*>& items) {
    for (CXpWObjItem* item : items) {
      if (MatchWriteItem(key, *item)) {
        found.push_back(item);
      }
    }
  };
  if (key.ParamIndex == -1 && key.Owner == nullptr) {
    for (const auto& [owner, items] : WriteOwners) {
      collect(items);
    }
  } else if (const auto owner = WriteOwners.find(key.Owner); owner != WriteOwners.end()) {
    collect(owner->second);
  }
  return found;
}

// Takes the list out of the schedule, the index table and the read lists before deleting it, so
// none of them keeps a dangling pointer. The list's destructor then releases its remaining items.
void CXpTree::DeleteReadList(CXpRComm* list) {
  ReadSchedule.Remove(list);
  if (list->ParamIndex >= 0 && static_cast<size_t>(list->ParamIndex) < IndexTable.size()) {
    IndexTable[static_cast<size_t>(list->ParamIndex)]->SetComm(nullptr);
  }
  // A list is in the tree's read lists once: stop at it.
  if (const auto it = std::find(ReadLists.begin(), ReadLists.end(), list); it != ReadLists.end()) {
    ReadLists.erase(it);
  }
  delete list;
}

void CXpTree::Unlist(CXpRObjItem* item) {
  CXpRComm* list = GetReadList(item->ParamIndex);
  if (list == nullptr) {
    return;
  }
  auto& items = list->Items;
  const auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) {
    return;
  }
  items.erase(it);
  item->Listed = false;
  if (item->Done && (item->Mode == XPM_ONE_SHOT || item->Mode == XPM_ONCE)) {
    item->DeleteAfterDelivery = true;
  }
  ReleaseRead(item);
  // An empty list is deleted at once, so the pointer must not be used after this.
  if (items.empty()) {
    DeleteReadList(list);
  }
}

// Matching items lose their queue entries and their list place. The extra hold keeps each one
// alive through both steps, and the final release deletes it if nothing else refers to it.
bool CXpTree::RemoveReadItem(CXpRObjItem* key) {
  CXpLock lock;
  if (key == nullptr) {
    return true;
  }
  // A key the tree itself holds (an item passed instead of its copy) stays
  // the tree's: the removal may free it, so match against a copy.
  const bool held = key->Refs > 0;
  CXpRObjItem match;
  match.CopyFrom(*key);
  for (CXpRObjItem* item : ReadCandidates(match)) {
    HoldRead(item);
    WithdrawQueued(item);
    if (item->Listed) {
      Unlist(item);
    }
    ReleaseRead(item);
  }
  if (!held) {
    delete key;
  }
  return true;
}

bool CXpTree::AddWriteItem(CXpWObjItem* item) {
  CXpLock lock;
  if (item == nullptr) {
    return false;
  }
  if (item->ParamIndex < 0 || static_cast<size_t>(item->ParamIndex) >= IndexTable.size()) {
    delete item;
    return false;
  }
  // A value read before this write is out of date. With Done cleared, a new subscriber is not
  // served the old value from the list but waits for the next read.
  InvalidateReads(item->ParamIndex);
  WriteQueue.push_back(new CXpWComm(this, item->ParamIndex, item));
  return true;
}

// True is returned only if a write still waiting in the write queue was removed. Withdrawing a
// finished result from a queue does not count.
bool CXpTree::RemoveWriteItem(CXpWObjItem* key) {
  CXpLock lock;
  if (key == nullptr) {
    return false;
  }
  const bool held = key->Refs > 0;
  CXpWObjItem match;
  match.CopyFrom(*key);
  bool removed = false;
  for (CXpWObjItem* item : WriteCandidates(match)) {
    HoldWrite(item);
    WithdrawQueued(item);
    if (item->Queued) {
      const auto it = std::find_if(WriteQueue.begin(), WriteQueue.end(),
                                   [item](const CXpWComm* holder) { return holder->GetItem() == item; });
      if (it != WriteQueue.end()) {
        CXpWComm* holder = *it;
        WriteQueue.erase(it);
        delete holder;
        removed = true;
      }
    }
    ReleaseWrite(item);
  }
  if (!held) {
    delete key;
  }
  return removed;
}

void CXpTree::InvalidateReads(int index) {
  CXpLock lock;
  if (CXpRComm* list = GetReadList(index)) {
    list->Done = false;
    list->ClearDelivered();
  }
}

void CXpTree::InvalidateAllReads() {
  CXpLock lock;
  for (CXpRComm* list : ReadLists) {
    list->Done = false;
    list->ClearDelivered();
  }
}

// Each matching listed item is entered in the description, unit and help queues. Like the remove
// methods, this consumes a key that the tree does not hold.
void CXpTree::RequestTexts(CXpRObjItem* key) {
  CXpLock lock;
  if (key == nullptr) {
    return;
  }
  for (CXpRComm* list : ReadLists) {
    for (CXpRObjItem* item : list->Items) {
      if (MatchReadItem(*key, *item)) {
        QueueReadItem(XPQ_DESC, item);
        QueueReadItem(XPQ_UNIT, item);
        QueueReadItem(XPQ_HELP, item);
      }
    }
  }
  if (key->Refs == 0) {
    delete key;
  }
}

int CXpTree::FindBoundIndex(const CXpObj* owner, int binding2) {
  CXpLock lock;
  for (const CXpRComm* list : ReadLists) {
    for (const CXpRObjItem* item : list->Items) {
      if (item->Owner == owner && item->Binding2 == binding2) {
        return item->ParamIndex;
      }
    }
  }
  return -1;
}

// A negative mode or period leaves that setting as it is. LastRead is kept, so a shorter period
// can make an item due at once: last read at 1000 and changed from 5000 to 200, it is overdue at
// 1500. Items that are only queued are neither changed nor counted.
int CXpTree::SetReadTiming(const CXpObj* owner, int mode, int period) {
  CXpLock lock;
  const auto found = ReadOwners.find(owner);
  if (found == ReadOwners.end()) {
    return 0;
  }
  int count = 0;
  for (CXpRObjItem* item : found->second) {
    if (!item->Listed) {
      continue;
    }
    if (mode >= 0) {
      item->Mode = mode;
    }
    if (period >= 0) {
      item->Period = period;
    }
    if (CXpRComm* list = GetReadList(item->ParamIndex)) {
      list->Reschedule();
    }
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------- writes

size_t CXpTree::GetWriteCount() const {
  CXpLock lock;
  return WriteQueue.size();
}

CXpWComm* CXpTree::GetFirstWrite() const {
  CXpLock lock;
  return WriteQueue.empty() ? nullptr : WriteQueue.front();
}

bool CXpTree::FinishFirstWrite(XpQueue queue) {
  CXpLock lock;
  if (WriteQueue.empty() || (queue != XPQ_WRITE_DONE && queue != XPQ_WRITE_FAILED)) {
    return false;
  }
  CXpWComm* holder = WriteQueue.front();
  WriteQueue.pop_front();
  CXpWObjItem* item = holder->GetItem();
  item->DeleteAfterDelivery = true;
  // The result queue must take its reference before the holder is deleted, since the holder's may
  // be the only other one.
  QueueWriteItem(queue, item);
  delete holder;
  return true;
}

// ---------------------------------------------------------------- unloading

void CXpTree::Unload() {
  CXpLock lock;
  ReleaseAll();
}

// Takes no lock; Unload holds it around the call. Results still in the queues are dropped without
// calling their owners.
void CXpTree::ReleaseAll() {
  for (int queue = 0; queue < XPQ_COUNT; ++queue) {
    Queue<CXpRObjItem>& rq = ReadQueues[queue];
    while (!rq.Entries.empty()) {
      CXpRObjItem* item = rq.Entries.front();
      rq.Entries.pop_front();
      if (item != nullptr) {
        DropQueueRef(item, queue, rq.Base);
        ReleaseRead(item);
      }
      ++rq.Base;
    }
    Queue<CXpWObjItem>& wq = WriteQueues[queue];
    while (!wq.Entries.empty()) {
      CXpWObjItem* item = wq.Entries.front();
      wq.Entries.pop_front();
      if (item != nullptr) {
        DropQueueRef(item, queue, wq.Base);
        ReleaseWrite(item);
      }
      ++wq.Base;
    }
  }
  // The lists must go before IndexTable is cleared below, because DeleteReadList resets the list's
  // entry in that table.
  while (!ReadLists.empty()) {
    DeleteReadList(ReadLists.back());
  }
  while (!WriteQueue.empty()) {
    CXpWComm* holder = WriteQueue.front();
    WriteQueue.pop_front();
    delete holder;
  }
  RequestCount = 0;
  RequestEntries.clear();
  ReadPending = false;
  WritePending = false;
  IndexTable.clear();
  Document.reset();
  ClearSections();
  ClearPathCache();
}
