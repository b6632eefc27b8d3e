// When the read lists may next be due.
#include "parvane/xpreadschedule.h"

#include "parvane/xpitems.h"

void CXpReadSchedule::Add(CXpRComm* list) {
  list->ScheduleOrder = ++Added;
  list->Waiting = false;
  Asked.emplace(list->ScheduleOrder, list);
}

void CXpReadSchedule::Remove(CXpRComm* list) {
  if (list->ScheduleOrder == 0) {
    return;
  }
  if (list->Waiting) {
    Waiting.erase({list->Wake, list});
  } else {
    Asked.erase(list->ScheduleOrder);
  }
  list->ScheduleOrder = 0;
  list->Waiting = false;
}

void CXpReadSchedule::Recheck(CXpRComm* list) {
  if (list->ScheduleOrder == 0 || !list->Waiting) {
    return;
  }
  if (list->Wake != kNever) {
    Waiting.erase({list->Wake, list});
  }
  list->Waiting = false;
  Asked.emplace(list->ScheduleOrder, list);
}

std::vector<CXpRComm*> CXpReadSchedule::ToAsk(lticks_t now) {
  const uint64_t clock = Extend(now);
  while (!Waiting.empty() && Waiting.begin()->first <= clock) {
    CXpRComm* list = Waiting.begin()->second;
    Waiting.erase(Waiting.begin());
    list->Waiting = false;
    Asked.emplace(list->ScheduleOrder, list);
  }
  std::vector<CXpRComm*> lists;
  lists.reserve(Asked.size());
  for (const auto& [order, list] : Asked) {
    lists.push_back(list);
  }
  return lists;
}

void CXpReadSchedule::Park(CXpRComm* list, lticks_t now) {
  if (list->ScheduleOrder == 0 || list->Waiting) {
    return;
  }
  const std::optional<lticks_t> dueIn = list->DueIn(now);
  if (dueIn == lticks_t{0}) {
    return;
  }
  Asked.erase(list->ScheduleOrder);
  list->Waiting = true;
  list->Wake = dueIn ? Extend(now) + *dueIn : kNever;
  if (list->Wake != kNever) {
    Waiting.emplace(list->Wake, list);
  }
}

uint64_t CXpReadSchedule::Extend(lticks_t now) {
  if (!Started) {
    Started = true;
    Clock = uint64_t{1} << 40;
    LastTick = now;
  }
  const auto step = static_cast<int32_t>(now - LastTick);
  if (step <= 0) {
    // A time before the latest one seen (read before it, handed in after).
    return Clock - static_cast<uint64_t>(-static_cast<int64_t>(step));
  }
  Clock += static_cast<uint64_t>(step);
  LastTick = now;
  return Clock;
}
