// Parameter tree of one device: the loaded device description, its sections,
// the index table that numbers its elements, the path lookups, and the read
// and write machinery (read lists, write queue, notification queues).
//
// Every public operation takes the program-wide lock (CXpLock).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <qelxml/xdom.h>

#include "parvane/xpitems.h"
#include "parvane/xpnode.h"
#include "parvane/xpreadschedule.h"

// Result of CXpTree::Load.
enum XpLoadStatus : int {
  XPL_OK = 0,               // loaded, the file was UTF-16LE
  XPL_8BIT = 2,             // loaded, the file was 8-bit text (tree complete)
  XPL_OPEN_ERROR = 3,       // the file cannot be opened or read
  XPL_NOT_XML = 4,          // not well-formed XML
  XPL_NO_ROOT = 10,         // no root element
  XPL_NO_CONDITIONS = 11,   // root has no "Conditions"
  XPL_NO_DEFINITIONS = 12,  // root has no "Definitions"
  XPL_NO_IMPLICIT = 13,     // "Definitions" has no "Implicit"
  XPL_NO_MANUAL = 14,       // "Definitions" has no "Manual"
  XPL_NO_ENUM = 15,         // "Definitions" has no "Enum"
  XPL_NO_AUTOMATIC = 16,    // "Definitions" has no "Automatic"
  XPL_NO_PARAMETERS = 17,   // root has no "Parameters"
  XPL_NO_PARAM = 18,        // "Parameters" has no "Param"
  XPL_NO_LANGUAGE = 19,     // no "Language" element below "Parameters"/"Param"
  XPL_NO_STRINGS = 20,      // root has no "Strings"
};

// One entry of the index table: the numbered node and its read list.
class CXpIndex {
 public:
  explicit CXpIndex(CXpNode* node) : Node(node) {}
  CXpIndex(const CXpIndex&) = delete;
  CXpIndex& operator=(const CXpIndex&) = delete;
  // Sets the node's parameter index back to -1.
  virtual ~CXpIndex();

  CXpNode* GetNode() const;
  CXpRComm* GetComm() const;
  void SetComm(CXpRComm* comm);

 private:
  CXpNode* Node;             // not owned
  CXpRComm* Comm = nullptr;  // owned by the tree's read lists; null until subscribed
};

// The parser's node factory of a tree: every element becomes a CXpNode of it.
class CXpNodeFactory : public CXNodeFactory {
 public:
  explicit CXpNodeFactory(CXpTree* tree) : Tree(tree) {}
  // A new CXpNode run through Init, with the factory's tree.
  CXNode* CreateNode() override;

 private:
  CXpTree* Tree;
};

// One entry of the core's current read request.
struct XpRequestEntry {
  int ParamIndex = -1;
  uint32_t Code = 0;
  uint32_t Size = 0;
};

class CXpTree {
 public:
  CXpTree();
  CXpTree(const CXpTree&) = delete;
  CXpTree& operator=(const CXpTree&) = delete;
  // Unloads.
  virtual ~CXpTree();

  // Clears the pending flags and the section pointers; suffix "_A", status 0.
  virtual void Reset();
  // Lets go of everything loaded and subscribed: the queues (each item freed
  // once), the read lists, the queued writes, the index table, the document,
  // the section pointers and the path cache. The tree may be loaded again.
  virtual void Unload();

  // Loads a device description and numbers it; XpLoadStatus. A file that is
  // not UTF-16LE with byte-order mark is decoded as the XML library decodes
  // 8-bit files (UTF-8 when valid, else Windows-1250) and loads with status 2.
  // A file that opens replaces everything loaded and subscribed before (as
  // Unload does); one that cannot be opened changes nothing.
  int Load(const std::filesystem::path& path);
  int GetStatus() const;

  // The element at a dotted path below "Parameters" ("" = "Parameters"), or
  // null; a failed lookup leaves the unresolved rest in GetLastError.
  CXpNode* FindNode(XStringView path);
  // The parameter index at the path, or -1. A component missing below
  // "Parameters" is looked for again from "Strings" with the rest of the path
  // (so "Strings.Name" finds a string element); the last error then holds the
  // missing component and the rest.
  int FindIndex(XStringView path);
  // The node of an index-table entry, or null outside the table.
  CXpNode* GetNode(int index) const;
  int GetNodeCount() const;
  XString GetLanguageSuffix() const;
  XString GetLastError() const;
  // "DValue" of the first element of that name below "Conditions" (depth
  // first), empty when there is none.
  XString GetConstantValueText(XStringView name) const;
  // For every child node of the element, in document order: first the same
  // walk below the child, then the callback with it (children before parent).
  static void ForEachNode(CXNode* element, const std::function<void(CXpNode*)>& callback);

  // Section elements of the loaded description (null when not found).
  CXpNode* GetRoot() const;
  CXpNode* GetConditions() const;
  CXpNode* GetDefinitions() const;
  CXpNode* GetImplicit() const;
  CXpNode* GetManual() const;
  CXpNode* GetEnumSection() const;
  CXpNode* GetAutomatic() const;
  CXpNode* GetParameters() const;
  CXpNode* GetFirstParam() const;
  CXpNode* GetLanguage() const;
  CXpNode* GetStrings() const;
  CXDocument* GetDocument() const;

  // ---- subscriptions and writes (items pass into the tree's ownership)
  // Subscribes; false (item freed) when its index is not in the table.
  bool AddReadItem(CXpRObjItem* item);
  // Unsubscribes every item that matches the key and withdraws their queued
  // notifications (a done one-shot or once-per-connection value stays queued
  // without delivery). The key is freed (unless it is an item the tree
  // holds: pass a copy); true.
  bool RemoveReadItem(CXpRObjItem* key);
  // Queues a write and invalidates the parameter's reads; false (item freed)
  // when its index is not in the table.
  bool AddWriteItem(CXpWObjItem* item);
  // Removes every queued write and queued write result that matches the key.
  // The key is freed; true when a queued write was removed.
  bool RemoveWriteItem(CXpWObjItem* key);
  // The parameter's read list is no longer done; its items' delivered flags
  // are cleared, so the next value is delivered as a first value.
  void InvalidateReads(int index);
  void InvalidateAllReads();
  // Every subscribed item that matches the key gets its description, unit and
  // help notifications again. The key is freed.
  void RequestTexts(CXpRObjItem* key);
  // The parameter index of the owner's first subscribed item (read lists in
  // order, items in order) whose binding 2 is the given one; -1 when none.
  int FindBoundIndex(const CXpObj* owner, int binding2);
  // Changes the read mode and the period of every subscribed item of the
  // owner in place; a negative mode or period keeps that field. Returns the
  // number of items.
  int SetReadTiming(const CXpObj* owner, int mode, int period);

  // ---- for the core: scheduling, responses and dispatch (under the lock)
  // The mode-3 due test asks it; the core answers its engine's link state.
  virtual bool IsLinkUp() const { return false; }
  const std::vector<CXpRComm*>& GetReadLists() const { return ReadLists; }
  // The read list of a parameter, or null.
  CXpRComm* GetReadList(int index) const;
  // Appends an item the tree holds to a notification queue; a queue that
  // holds more than XpQueueCap entries first drops its oldest one.
  void QueueReadItem(XpQueue queue, CXpRObjItem* item);
  void QueueWriteItem(XpQueue queue, CXpWObjItem* item);
  // Entries of the queue, emptied ones included.
  size_t GetQueueSize(XpQueue queue) const;
  // Takes the oldest entry of the queue and delivers it: when its item is
  // still marked for delivery and has an owner, the owner's operation for the
  // queue runs with the lock released (every level the caller holds) and then
  // retaken. False when the queue was empty.
  bool DeliverNext(XpQueue queue);
  // Queued writes, oldest first.
  size_t GetWriteCount() const;
  CXpWComm* GetFirstWrite() const;
  // The oldest queued write's item goes to the queue (write done or failed),
  // marked delete after delivery, and leaves the write queue. False when no
  // write is queued.
  bool FinishFirstWrite(XpQueue queue);

  static constexpr size_t XpQueueCap = 10000;

 protected:
  // The core's current read request and pending flags.
  int RequestCount = 0;
  std::vector<XpRequestEntry> RequestEntries;
  uint32_t RequestCodes[64] = {};
  bool ReadPending = false;
  bool WritePending = false;
  // Which read lists a request asks whether they are due.
  CXpReadSchedule ReadSchedule;

 private:
  friend class CXpRComm;
  friend class CXpWComm;
  friend class CXpObj;

  template <class T>
  struct Queue {
    std::deque<T*> Entries;  // null = emptied
    uint64_t Base = 0;       // sequence number of Entries.front()
  };

  // The work of Unload.
  void ReleaseAll();
  void ClearSections();
  void ClearPathCache();
  bool FindSections();
  CXpNode* WalkPath(CXpNode* from, XStringView& path, XStringView& missing) const;

  // Reference counting of the shared items.
  void HoldRead(CXpRObjItem* item);
  void ReleaseRead(CXpRObjItem* item);
  void HoldWrite(CXpWObjItem* item);
  void ReleaseWrite(CXpWObjItem* item);
  // Forgets one queue entry of the item.
  template <class Item>
  static void DropQueueRef(Item* item, int queue, uint64_t seq);
  // Empties the item's entries in the queues (the read-done entry of a done
  // one-shot or once item only loses its delivery).
  void WithdrawQueued(CXpRObjItem* item);
  void WithdrawQueued(CXpWObjItem* item);
  // Takes the item out of its read list; an emptied list goes.
  void Unlist(CXpRObjItem* item);
  void DeleteReadList(CXpRComm* list);
  std::vector<CXpRObjItem*> ReadCandidates(const CXpRObjItem& key) const;
  std::vector<CXpWObjItem*> WriteCandidates(const CXpWObjItem& key) const;

  XString LanguageSuffix;  // appended to "Desc", "Unit", "Help"
  XString LastError;       // unresolved rest of the last failed lookup
  std::vector<std::unique_ptr<CXpIndex>> IndexTable;

  std::vector<CXpRComm*> ReadLists;  // owned, one per subscribed parameter
  std::deque<CXpWComm*> WriteQueue;  // owned, oldest first
  uint64_t WritesQueued = 0;         // every write queued so far
  // The notification queues by XpQueue: read items in the read-done,
  // read-failed and text queues, write items in the write-result queues.
  Queue<CXpRObjItem> ReadQueues[XPQ_COUNT];
  Queue<CXpWObjItem> WriteQueues[XPQ_COUNT];
  // Every live item (held by a list, the write queue or a notification
  // queue) by owner, so that unsubscribing by owner walks only the owner's.
  std::unordered_map<const CXpObj*, std::unordered_set<CXpRObjItem*>> ReadOwners;
  // The same read items by owner and parameter: a key with a parameter index
  // matches only items of that owner and parameter, and a pane that drops
  // its rows one by one must not walk all of its items for each.
  struct OwnerParam {
    const CXpObj* Owner;
    int Index;
    bool operator==(const OwnerParam&) const = default;
  };
  struct OwnerParamHash {
    size_t operator()(const OwnerParam& key) const noexcept {
      return std::hash<const CXpObj*>()(key.Owner) ^ (std::hash<int>()(key.Index) * size_t{0x9E3779B97F4A7C15u});
    }
  };
  std::unordered_map<OwnerParam, std::unordered_set<CXpRObjItem*>, OwnerParamHash> ReadOwnerParams;
  std::unordered_map<const CXpObj*, std::unordered_set<CXpWObjItem*>> WriteOwners;
  // Path lookups that succeeded: the result and the last-error text.
  std::unordered_map<XString, CXpNode*> NodeCache;
  std::unordered_map<XString, std::pair<int, XString>> IndexCache;

  CXpNode* Root = nullptr;
  CXpNode* Conditions = nullptr;
  CXpNode* Definitions = nullptr;
  CXpNode* Implicit = nullptr;
  CXpNode* Manual = nullptr;
  CXpNode* Enumerations = nullptr;
  CXpNode* Automatic = nullptr;
  CXpNode* Parameters = nullptr;
  CXpNode* FirstParam = nullptr;
  CXpNode* Language = nullptr;
  CXpNode* Strings = nullptr;
  int Status = 0;
  std::unique_ptr<CXDocument> Document;
};
