// Read and write items: observers (CXpObj) hand the tree read subscriptions
// (CXpRObjItem) and write requests (CXpWObjItem). The tree groups the read
// items per parameter in read lists (CXpRComm) and holds queued writes in
// CXpWComm holders; results travel back through seven notification queues.
//
// Items handed to the tree belong to it from then on, also when the call
// fails. The read lists, the write queue and the notification queues share
// the items: an item is freed once, when the last of them lets it go. The
// fields of an item the tree holds are the tree's; an owner changes the read
// mode and period of its items through CXpTree::SetReadTiming.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "parvane/xpnode.h"
#include "timetick.h"

class CXpTree;
class CXpRObjItem;
class CXpWObjItem;

// The notification queues of the tree, in the dispatcher's order.
enum XpQueue : int {
  XPQ_READ_DONE = 0,     // CXpObj::OnValue
  XPQ_READ_FAILED = 1,   // CXpObj::OnReadError
  XPQ_WRITE_DONE = 2,    // CXpObj::OnWriteDone
  XPQ_WRITE_FAILED = 3,  // CXpObj::OnWriteError
  XPQ_DESC = 4,          // CXpObj::OnDesc
  XPQ_UNIT = 5,          // CXpObj::OnUnit
  XPQ_HELP = 6,          // CXpObj::OnHelp
  XPQ_COUNT = 7,
};

// Why a write failed (CXpWObjItem::Failure).
enum XpWriteFailure : int {
  XPWF_NONE = 0,       // not failed
  XPWF_NO_LINK = 1,    // the link was lost, or was down when the write was due
  XPWF_REFUSED = 2,    // the device refused it (Status holds its reply's status)
  XPWF_NO_ANSWER = 3,  // the device did not answer it
  XPWF_NO_CODE = 4,    // the parameter has no code to write it by
};

// Read modes of CXpRObjItem::Mode.
enum XpReadMode : int {
  XPM_NEVER = 0,     // never due
  XPM_CYCLIC = 1,    // every period
  XPM_ONE_SHOT = 2,  // removed after one value
  XPM_ONCE = 3,      // once per connection
};

// Observer base. Notifications are called on the GUI thread by the
// dispatcher (CXpTree::DeliverNext) with the lock released. An observer is
// detached (explicitly or by its destructor) before its tree goes.
class CXpObj {
 public:
  explicit CXpObj(CXpTree* tree = nullptr) : Tree(tree) {}
  CXpObj(const CXpObj&) = delete;
  CXpObj& operator=(const CXpObj&) = delete;
  // Detaches when still attached to a tree.
  virtual ~CXpObj();

  virtual void Attach() {}
  // Unsubscribes every read and write item of this observer and forgets the
  // tree; a second call does nothing.
  virtual void Detach();
  virtual void OnValue(CXpRObjItem*) {}
  virtual void OnDesc(CXpRObjItem*) {}
  virtual void OnUnit(CXpRObjItem*) {}
  virtual void OnHelp(CXpRObjItem*) {}
  virtual void OnReadError(CXpRObjItem*) {}
  virtual void OnWriteDone(CXpWObjItem*) {}
  virtual void OnWriteError(CXpWObjItem*) {}

  CXpTree* GetTree() const { return Tree; }

 protected:
  CXpTree* Tree;  // null = detached
};

// A read subscription; also a match key (index -1 = any parameter, no owner
// = any owner, binding -1 = not set).
class CXpRObjItem {
 public:
  CXpRObjItem() = default;
  CXpRObjItem(const CXpRObjItem&) = delete;
  CXpRObjItem& operator=(const CXpRObjItem&) = delete;
  virtual ~CXpRObjItem() = default;

  // Resets every field to its default.
  virtual void Init();
  // Copies every field except Deliver.
  virtual void CopyFrom(const CXpRObjItem& source);
  // A new default item of the same class. Owned by the caller.
  virtual CXpRObjItem* CreateNew() const;
  // A new item of the same class copied from this one. Owned by the caller.
  virtual CXpRObjItem* Clone() const;

  // A default item with that owner: the key of all of the owner's items.
  static CXpRObjItem* CreateKey(CXpObj* owner);
  // Mode 0 for the parameter: the key of the owner's items of one parameter.
  static CXpRObjItem* Create(int index, CXpObj* owner);
  // A subscription with priority 1.
  static CXpRObjItem* CreateCyclic(int index, int mode, int period, CXpObj* owner);

  // Due now: mode 0 never; mode 3 when not yet fired and the link is up
  // (the test then marks it fired); others once Period ms have passed since
  // LastRead (wrap-safe).
  bool IsDue(lticks_t now, bool linkUp);

  bool Deliver = true;               // notifications reach the owner
  bool Done = false;                 // queued in the read-done queue by a response
  bool DeleteAfterDelivery = false;  // a queue holds it for the last time
  int ParamIndex = -1;               // the parameter; -1 in a key = any
  int Mode = XPM_NEVER;              // XpReadMode
  bool Fired = false;                // mode 3: read since the last link-up
  int Priority = 0;                  // 1..100, higher = more urgent; 0 = none
  int Period = 2147483647;           // cyclic period, ms
  CXpObj* Owner = nullptr;           // the observer; null in a key = any
  int Binding1 = -1;                 // what the owner shows the value in; -1 = none
  int Binding2 = -1;
  int Binding3 = -1;
  lticks_t LastRead = 0;   // request time of the last response queued for it
  bool Changed = true;     // the value changed since the last delivery
  bool Delivered = false;  // a value was delivered since the last invalidation
  // Its owner was last handed a failure, not a value: it is not failed again
  // until it has had a value.
  bool Failed = false;

 private:
  friend class CXpTree;
  friend class CXpRComm;
  struct QueueRef {
    int Queue;
    uint64_t Seq;
  };
  int Refs = 0;                     // read list membership + queue entries
  bool Listed = false;              // held by its parameter's read list
  int HeldIndex = -1;               // ParamIndex when the tree took it (its place in the index)
  std::vector<QueueRef> QueueRefs;  // the queue entries that hold it
};

// A write request; also a match key.
class CXpWObjItem {
 public:
  CXpWObjItem() = default;
  CXpWObjItem(const CXpWObjItem&) = delete;
  CXpWObjItem& operator=(const CXpWObjItem&) = delete;
  virtual ~CXpWObjItem() = default;

  virtual void Init();
  // Copies every field except Deliver.
  virtual void CopyFrom(const CXpWObjItem& source);
  virtual CXpWObjItem* CreateNew() const;
  virtual CXpWObjItem* Clone() const;

  // A default item with that owner: the key of all of the owner's writes.
  static CXpWObjItem* Create(CXpObj* owner);

  bool Deliver = true;
  bool Done = false;
  bool DeleteAfterDelivery = false;
  int ParamIndex = -1;      // -1 in a key = any
  CXpObj* Owner = nullptr;  // null in a key = any
  int Binding1 = -1;        // the written control; -1 = none
  int Binding2 = 0;
  XpValue Value;  // in the form of the node's value type
  int Type = 0;   // XpValueType of Value
  // Once it has failed: why, and the status of the device's refusal.
  int Failure = XPWF_NONE;  // XpWriteFailure
  uint16_t Status = 0;

 private:
  friend class CXpTree;
  friend class CXpWComm;
  struct QueueRef {
    int Queue;
    uint64_t Seq;
  };
  int Refs = 0;         // write-queue holder + queue entries
  bool Queued = false;  // held by a CXpWComm of the write queue
  std::vector<QueueRef> QueueRefs;
};

// True when the item matches the key (rules of the read items).
bool MatchReadItem(const CXpRObjItem& key, const CXpRObjItem& item);
bool MatchWriteItem(const CXpWObjItem& key, const CXpWObjItem& item);

// The read list of one parameter: its subscriptions and its scheduling state.
class CXpRComm {
 public:
  // Takes the parameter's wire code and size from its node.
  CXpRComm(CXpTree* tree, int index);
  CXpRComm(const CXpRComm&) = delete;
  CXpRComm& operator=(const CXpRComm&) = delete;
  // Lets go of its items.
  virtual ~CXpRComm();

  // Takes the item (see CXpTree::AddReadItem): an equal item is replaced and
  // hands over its read time and flags; a new one is read in step with an
  // item of the same period, else at once, and gets the current value at the
  // next dispatch when the list is done.
  void Add(CXpRObjItem* item);
  // Every item that matches the key leaves the list. Returns how many.
  int Remove(const CXpRObjItem& key);
  // At least one item is due (every item is tested; mode-3 items fire) and
  // the quiet time of a silent list is over. The priority becomes that of
  // the last due item with one, else 0.
  bool IsDue();
  // The earliest due time of the items of modes 1 to 3 (now when none), not
  // before the end of a silent list's quiet time.
  lticks_t UpdateNextDue();
  // Priority plus waiting time scaled by priority; +100 the first time;
  // 0..1000000.
  int ComputeScore();
  // IsDue, UpdateNextDue and ComputeScore at a given time and link state,
  // for a caller that holds the lock across a walk of many lists (the lock
  // and the clock are then taken once, not three times per list).
  bool IsDueAt(lticks_t now, bool linkUp);
  lticks_t UpdateNextDueAt(lticks_t now);
  int ComputeScoreAt(lticks_t now);
  // How long from now until an item can be due: 0 when one may be due now
  // (a once-per-connection item not yet read waits only for the link);
  // none when no item can become due as time passes.
  std::optional<lticks_t> DueIn(lticks_t now) const;
  // Mode-3 items become due again (link-up).
  void Rearm();
  // Every item of modes 1 and 2 is due at once.
  void MakeDue(lticks_t now);
  // Every item's delivered flag is cleared.
  void ClearDelivered();
  // Not due before until (wrap-safe), with one more silence counted.
  void Silence(lticks_t until);
  // Read at its own pace again: no silence, no quiet time.
  void EndSilence();

  const std::vector<CXpRObjItem*>& GetItems() const { return Items; }
  // The parameter's wire code and value size as its node had them when the
  // list was made. A list goes with the description it was made for (every
  // load and unload removes the lists), so they never change.
  bool HasCommCode() const { return Coded; }
  uint32_t GetCommCode() const { return Code; }
  uint32_t GetWireSize() const { return WireSize; }

  CXpTree* Tree;      // the tree (not owned)
  int ParamIndex;     // the parameter
  bool Done = false;  // a value was received since the last invalidation
  bool First = true;  // until the first score
  int Priority = 0;
  lticks_t NextDue = 0;
  int Score = 0;
  lticks_t LastRead = 0;     // request time of the last served request
  lticks_t RequestTime = 0;  // set by the core when the parameter goes into a request
  // The group of suspects the parameter is read with (0: none, read in
  // blocks with every parameter under no suspicion). The link rules make
  // and clear the groups: a block that is refused or goes unanswered does
  // not tell which of its parameters is at fault.
  int Suspects = 0;
  // A block reply had no value for the parameter in its place (another code
  // there, too few bytes, or no code at all): it goes in requests of its own
  // for as long as the list lives, as a device that garbles it in a block
  // does so again.
  bool AlwaysAlone = false;
  // Its reads alone went unanswered this many times in a row. Such a
  // parameter is not due before QuietUntil, which the link rules set further
  // ahead with each silence, so that one the device never answers holds the
  // line for a small share of the time; its first answer ends both (see
  // EndSilence).
  int Silences = 0;
  lticks_t QuietUntil = 0;

 private:
  friend class CXpTree;
  friend class CXpReadSchedule;
  // The list may be due earlier than the schedule expects.
  void Reschedule();
  // A silent list's quiet time is not over at that time.
  bool Quiet(lticks_t at) const;
  std::optional<lticks_t> DueInIgnoringQuiet(lticks_t now) const;

  std::vector<CXpRObjItem*> Items;  // in subscription order; the list holds a reference
  bool Coded = false;               // the node has a wire code
  uint32_t Code = 0;
  uint32_t WireSize = 0;
  // Its place in the tree's read schedule (0: not in one), whether it is
  // parked there until its wake time, and whether it is still among the
  // lists the schedule asks (a list parked stays there until the next
  // request).
  uint64_t ScheduleOrder = 0;
  bool Parked = false;
  bool InAsked = false;
  uint64_t Wake = 0;
};

// One queued write; holds a reference to its item.
class CXpWComm {
 public:
  CXpWComm(CXpTree* tree, int index, CXpWObjItem* item);
  CXpWComm(const CXpWComm&) = delete;
  CXpWComm& operator=(const CXpWComm&) = delete;
  virtual ~CXpWComm();

  // Holds the new item and lets go of the one held before when it differs.
  void SetItem(CXpWObjItem* item);
  CXpWObjItem* GetItem() const { return Item; }
  int GetParamIndex() const { return ParamIndex; }
  // Unique among the tree's writes: the core names the write it sent by it.
  uint64_t GetId() const { return Id; }

 private:
  CXpTree* Tree;
  int ParamIndex;
  CXpWObjItem* Item;
  uint64_t Id;
};
