// When the read lists may next be due. A request asks only the lists that
// may be due now, in the order of the tree's read lists, instead of every
// subscribed parameter: a list found not due is parked, ordered by the time
// from which one of its items can be due, and is asked again from then on.
//
// A parked list is never due before its wake time, as long as whatever can
// bring an item's due time forward (a new or replaced item, a new mode or
// period, a rearm, a read made due at once) hands the list back with
// Recheck. Changes that only move a due time later (a read served or failed)
// need nothing: the list is asked once more and parked again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "timetick.h"

class CXpRComm;

class CXpReadSchedule {
 public:
  // A new list, asked at the next request. Lists come in the order of the
  // tree's read lists.
  void Add(CXpRComm* list);
  // The list goes (it is being deleted).
  void Remove(CXpRComm* list);
  // The list may be due before its wake time: asked at the next request. A
  // list the schedule does not hold is passed over.
  void Recheck(CXpRComm* list);
  // The lists that may be due at now, in the order they were added: those
  // asked before and not parked, and those whose wake time has come.
  // Between calls of ToAsk and Park now never goes back; it may jump
  // forward by any time short of 2^32 ms.
  std::vector<CXpRComm*> ToAsk(lticks_t now);
  // The list was found not due at now: it is parked until one of its items
  // can be due, or until a Recheck when none can by time alone. A list with
  // a once-per-connection item still to read is asked at every request, as
  // the link state decides it.
  void Park(CXpRComm* list, lticks_t now);

  // The wake time of a list that waits for a Recheck.
  static constexpr uint64_t kNever = UINT64_MAX;

 private:
  // The 32-bit tick clock without its wrap: the time since the first call.
  uint64_t Extend(lticks_t now);

  // Puts a list back among those asked (it is not there).
  void Ask(CXpRComm* list);

  uint64_t Added = 0;  // lists added so far
  // The lists asked, by order of addition: a request reads them in a row.
  // A list parked stays here, marked parked, until the next ToAsk drops
  // it; lists put back are appended and merged in there. When every list is
  // due, as with a device slower than the reads asked of it, a request
  // costs no more than a walk of the lists.
  std::vector<CXpRComm*> Asked;
  std::set<std::pair<uint64_t, CXpRComm*>> Waiting;  // the parked lists with a wake time, by it
  bool Started = false;   // LastTick holds a time handed in
  uint64_t Clock = 0;     // ms from the first time handed in to LastTick
  lticks_t LastTick = 0;  // the latest time handed in
};
