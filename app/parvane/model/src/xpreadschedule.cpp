// When the read lists may next be due.
#include "parvane/xpreadschedule.h"

#include <algorithm>

#include "parvane/xpitems.h"

void CXpReadSchedule::Add(CXpRComm* list) {
  list->ScheduleOrder = ++Added;
  list->Parked = false;
  list->InAsked = false;
  Ask(list);
}

void CXpReadSchedule::Remove(CXpRComm* list) {
  if (list->ScheduleOrder == 0) {
    return;
  }
  if (list->Parked && list->Wake != kNever) {
    Waiting.erase({list->Wake, list});
  }
  if (list->InAsked) {
    const auto it = std::find(Asked.begin(), Asked.end(), list);
    if (it != Asked.end()) {
      Asked.erase(it);
    }
  }
  list->ScheduleOrder = 0;
  list->Parked = false;
  list->InAsked = false;
}

void CXpReadSchedule::Recheck(CXpRComm* list) {
  if (list->ScheduleOrder == 0 || !list->Parked) {
    return;
  }
  if (list->Wake != kNever) {
    Waiting.erase({list->Wake, list});
  }
  list->Parked = false;
  if (!list->InAsked) {
    Ask(list);
  }
}

void CXpReadSchedule::Ask(CXpRComm* list) {
  list->InAsked = true;
  Asked.push_back(list);
}

std::vector<CXpRComm*> CXpReadSchedule::ToAsk(lticks_t now) {
  // The lists parked since the last request go.
  size_t kept = 0;
  for (CXpRComm* list : Asked) {
    if (list->Parked) {
      list->InAsked = false;
      continue;
    }
    Asked[kept++] = list;
  }
  Asked.resize(kept);
  // Those whose wake time has come join them.
  const uint64_t clock = Extend(now);
  while (!Waiting.empty() && Waiting.begin()->first <= clock) {
    CXpRComm* list = Waiting.begin()->second;
    Waiting.erase(Waiting.begin());
    list->Parked = false;
    if (!list->InAsked) {
      Ask(list);
    }
  }
  // The lists put back since (appended) are merged into the order of the
  // rest.
  const auto byOrder = [](const CXpRComm* a, const CXpRComm* b) {
    return a->ScheduleOrder < b->ScheduleOrder;
  };
  const auto appended = std::is_sorted_until(Asked.begin(), Asked.end(), byOrder);
  if (appended != Asked.end()) {
    std::sort(appended, Asked.end(), byOrder);
    std::inplace_merge(Asked.begin(), appended, Asked.end(), byOrder);
  }
  return Asked;
}

void CXpReadSchedule::Park(CXpRComm* list, lticks_t now) {
  if (list->ScheduleOrder == 0 || list->Parked) {
    return;
  }
  const std::optional<lticks_t> dueIn = list->DueIn(now);
  if (dueIn == lticks_t{0}) {
    return;
  }
  // It stays among the asked lists, marked, until the next ToAsk.
  list->Parked = true;
  list->Wake = dueIn ? Extend(now) + *dueIn : kNever;
  if (list->Wake != kNever) {
    Waiting.emplace(list->Wake, list);
  }
}

uint64_t CXpReadSchedule::Extend(lticks_t now) {
  if (!Started) {
    Started = true;
    LastTick = now;
  }
  // The clock never goes back between two calls, so any difference is time
  // gone by, also one of 2^31 ms or more (a difference taken as signed would
  // read that as a clock running backwards).
  Clock += static_cast<lticks_t>(now - LastTick);
  LastTick = now;
  return Clock;
}
