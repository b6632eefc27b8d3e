// What the core makes of a device that is slow, silent or gone (the rules
// are listed in the header, in this order).
#include "parvane/xplinkrules.h"

#include <algorithm>

#include "parvane/xpcore.h"

namespace {

// Wrap-safe: a is not before b.
bool NotBefore(lticks_t a, lticks_t b) { return static_cast<int32_t>(a - b) >= 0; }

lticks_t Later(lticks_t a, lticks_t b) { return NotBefore(a, b) ? a : b; }

}  // namespace

void CXpLinkRules::Open(uint16_t timeout, bool losesFrames) {
  Timeout = timeout;
  LosesFrames = losesFrames;
  Lost = true;
  Connected = true;
  LastHeard = 0;
  HeardOnce = false;
  Owed.clear();
  WaitingSince.reset();
  SilencedSinceHeard.clear();
  SpanCount = 0;
  FirstLostGroup = NextGroup;
}

// ---- rules 1, 4 and 8: what a request gets

bool CXpLinkRules::IsProbe(const CXpRComm& list) const { return list.Suspects != 0 || list.Silences > 0; }

bool CXpLinkRules::IsProbeRead(const std::vector<XpRequestEntry>& entries) const {
  // A request holds one group (the builder's rule), so its first list
  // speaks for all.
  const CXpRComm* list = entries.empty() ? nullptr : Tree.GetReadList(entries.front().ParamIndex);
  return list != nullptr && IsProbe(*list);
}

bool CXpLinkRules::ShortWait(Kind kind, const std::vector<XpRequestEntry>& entries) const {
  switch (kind) {
    case Kind::kRead:
      // While the link is lost nothing is known of the device but that it
      // answers nothing: a block is a probe too.
      return Lost || IsProbeRead(entries);
    case Kind::kWrite:
      return !LosesFrames;
    case Kind::kSwInfo:
      break;
  }
  return false;
}

CXpLinkRules::Attempts CXpLinkRules::WithWait(bool shortWait) const {
  if (shortWait) {
    return {0, static_cast<uint16_t>(ProbeWait())};
  }
  return {LosesFrames ? CXpCore::kRetries : uint8_t{0}, Timeout};
}

CXpLinkRules::Attempts CXpLinkRules::ForRequest(Kind kind, const std::vector<XpRequestEntry>& entries) const {
  return WithWait(ShortWait(kind, entries));
}

lticks_t CXpLinkRules::ProbeWait() const {
  const lticks_t t = Timeout;
  if (Lost) {
    return std::min(t, kWaitMax);
  }
  return std::min(t, std::max(kWaitMin, 2 * Takes()));
}

lticks_t CXpLinkRules::QuietTime(int silences) const {
  const lticks_t step = std::min<lticks_t>(Timeout, kWaitMax);
  return step * kQuietFirst << std::clamp(silences - 1, 0, kQuietMaxSteps);
}

// ---- what happened on the line

void CXpLinkRules::Sent(uint8_t seq, uint8_t msgId, Kind kind, const std::vector<XpRequestEntry>& entries,
                        lticks_t now, uint64_t write) {
  if (!WaitingSince) {
    WaitingSince = now;
  }
  Request request;
  request.Seq = seq;
  request.MsgId = msgId;
  request.What = kind;
  request.Entries = entries;
  request.Write = write;
  request.SentAt = now;
  // T for each attempt, however short its wait.
  request.Patience = static_cast<lticks_t>(ForRequest(kind, entries).Retries + 1) * Timeout;
  request.Probe = kind == Kind::kRead && IsProbeRead(entries);
  Owed.push_back(std::move(request));
  if (Owed.size() > kOwedMax) {
    Owed.pop_front();
  }
}

std::optional<CXpLinkRules::Reply> CXpLinkRules::Answered(bool refused, uint16_t status, lticks_t now) {
  const bool inFlight = !Owed.empty() && Owed.back().Now == State::kInFlight;
  return Hear(inFlight ? std::optional<size_t>(Owed.size() - 1) : std::nullopt, refused, status, now);
}

std::optional<CXpLinkRules::Reply> CXpLinkRules::Late(uint8_t seq, uint8_t msgId, bool refused,
                                                      uint16_t status, lticks_t now) {
  // The latest request of that Seq and id whose wait is over: an older one
  // of the same Seq is 256 requests back.
  std::optional<size_t> at;
  for (size_t i = Owed.size(); i-- > 0;) {
    if (Owed[i].Seq == seq && Owed[i].MsgId == msgId && Owed[i].Now != State::kInFlight) {
      at = i;
      break;
    }
  }
  return Hear(at, refused, status, now);
}

std::optional<CXpLinkRules::Reply> CXpLinkRules::Hear(std::optional<size_t> at, bool refused, uint16_t status,
                                                      lticks_t now) {
  const std::optional<lticks_t> before = HeardOnce ? std::optional<lticks_t>(LastHeard) : std::nullopt;
  Heard_(now);
  std::optional<Reply> reply;
  if (at) {
    SettleBefore(*at, now);
    reply = Settle(before, refused, status, now);
  }
  // Its verdicts are the device's word, not the link's silence (rule 9).
  SilencedSinceHeard.clear();
  if (Idle()) {
    WaitingSince.reset();
  }
  return reply;
}

CXpLinkRules::Reply CXpLinkRules::Settle(std::optional<lticks_t> before, bool refused, uint16_t status,
                                         lticks_t now) {
  const Request request = std::move(Owed.front());
  Owed.pop_front();
  const lticks_t free = before ? Later(request.SentAt, *before) : request.SentAt;
  const lticks_t span = now - free;
  Took(span);
  Reply reply;
  reply.What = request.What;
  reply.Entries = request.Entries;
  reply.SentAt = request.SentAt;
  reply.InTime = span <= request.Patience && request.Now != State::kBlamed;
  if (request.Now != State::kBlamed) {
    if (reply.InTime) {
      Answer(request, refused, status, now);
    } else {
      // Past its patience: as if it had never come (a busy machine may
      // deliver it before the engine gives up).
      if (request.Now == State::kInFlight) {
        Presume(request, now);
      }
      Blame(request, now);
    }
  }
  for (const XpRequestEntry& entry : request.Entries) {
    const CXpRComm* list = Tree.GetReadList(entry.ParamIndex);
    reply.Take.push_back(!refused && list != nullptr && (reply.InTime || list->Silences == 0));
  }
  return reply;
}

void CXpLinkRules::Values(const Reply& reply, size_t placed) {
  if (reply.What != Kind::kRead || !reply.InTime) {
    return;
  }
  for (size_t i = 0; i < placed && i < reply.Entries.size(); ++i) {
    Clear(reply.Entries[i].ParamIndex);
  }
  if (placed >= reply.Entries.size()) {
    return;
  }
  const int index = reply.Entries[placed].ParamIndex;
  if (reply.Entries.size() == 1) {
    // Rule 7: answered without its value.
    Do.FailReads(index);
  } else if (CXpRComm* list = Tree.GetReadList(index)) {
    // Rule 3: the offsets from there on are in doubt; the others are read
    // again as they were.
    list->AlwaysAlone = true;
    Isolate(*list);
  }
}

void CXpLinkRules::TimedOut(lticks_t now) {
  if (Owed.empty() || Owed.back().Now != State::kInFlight) {
    return;
  }
  ForgetStale(now);
  Request& request = Owed.back();
  if (Lost) {
    FailLost(request, now);
    Owed.pop_back();
    return;
  }
  request.Now = State::kAwaiting;
  Presume(request, now);
  // Its wait may have been its whole patience.
  JudgeExpired(now);
}

void CXpLinkRules::ConnectionLost() {
  // The engine has ended the request in flight: nothing answers it, nor one
  // awaiting its verdict, now.
  for (const Request& request : Owed) {
    if (request.What == Kind::kWrite && request.Now != State::kBlamed) {
      Do.WriteFailed(request.Write, XPWF_NO_LINK, 0);
    }
  }
  Owed.clear();
  Connected = false;
  LoseLink();
}

void CXpLinkRules::Step(lticks_t now) {
  // The link first: a request judged below may be what shows it gone.
  if (GoneQuiet(now)) {
    // What is in flight is left to the engine: its reply would bring the
    // link back, its time-out finds the link lost.
    std::deque<Request> kept;
    for (Request& request : Owed) {
      if (request.Now == State::kInFlight) {
        kept.push_back(std::move(request));
      } else if (request.Now == State::kAwaiting && request.What == Kind::kWrite) {
        Do.WriteFailed(request.Write, XPWF_NO_LINK, 0);
      }
    }
    Owed.swap(kept);
    LoseLink();
  }
  JudgeExpired(now);
}

bool CXpLinkRules::GoneQuiet(lticks_t now) const {
  if (Lost || !WaitingSince) {
    return false;
  }
  // A probe's silence is its parameter's; a request of the others that the
  // device let pass its patience is the link's.
  const bool overdue = std::any_of(Owed.begin(), Owed.end(), [now](const Request& request) {
    return !request.Probe && now - request.SentAt >= request.Patience;
  });
  // Counted from when the device was last given something to answer, not
  // from its last reply: a device left alone for a while (a section shown
  // later) owes nothing for that time.
  return overdue && now - *WaitingSince >= LinkSilence();
}

lticks_t CXpLinkRules::LinkSilence() const {
  const Attempts attempts = WithWait(false);
  const lticks_t patience = static_cast<lticks_t>(attempts.Retries + 1) * attempts.Timeout;
  // A device slow for every request finding its culprit may leave a block
  // and its first half unanswered in a row, each waited out, before it
  // answers the other half in its own time.
  const lticks_t culprit = 2 * (ProbeWait() + Takes());
  return std::max({kLinkSilenceMin, patience + kLinkSilence, culprit + kLinkSilence});
}

lticks_t CXpLinkRules::FreeAt(const Request& request) const {
  return HeardOnce ? Later(request.SentAt, LastHeard) : request.SentAt;
}

// ---- the verdicts

void CXpLinkRules::Presume(const Request& request, lticks_t now) {
  // A read alone just waits for its verdict (AwaitsAlone).
  if (request.What == Kind::kRead && request.Entries.size() > 1) {
    Split(request.Entries, now);
  }
}

void CXpLinkRules::Blame(const Request& request, lticks_t now) {
  switch (request.What) {
    case Kind::kRead:
      // A block was split when it was presumed unanswered.
      if (request.Entries.size() == 1) {
        Silence(request.Entries.front().ParamIndex, now);
        Do.FailReads(request.Entries.front().ParamIndex);
      }
      break;
    case Kind::kWrite:
      Do.WriteFailed(request.Write, XPWF_NO_ANSWER, 0);
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::Answer(const Request& request, bool refused, uint16_t status, lticks_t now) {
  switch (request.What) {
    case Kind::kRead:
      // Rule 7; values in time clear their parameters (Values).
      if (refused) {
        if (request.Entries.size() > 1) {
          Split(request.Entries, now);
        } else if (!request.Entries.empty()) {
          Do.FailReads(request.Entries.front().ParamIndex);
        }
      }
      break;
    case Kind::kWrite:
      if (refused) {
        Do.WriteFailed(request.Write, XPWF_REFUSED, status);
      } else {
        Do.WriteDone(request.Write);
      }
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::FailLost(const Request& request, lticks_t now) {
  switch (request.What) {
    case Kind::kRead:
      for (const XpRequestEntry& entry : request.Entries) {
        Do.FailReads(entry.ParamIndex);
      }
      if (request.Entries.size() > 1) {
        Split(request.Entries, now);
      }
      break;
    case Kind::kWrite:
      Do.WriteFailed(request.Write, XPWF_NO_LINK, 0);
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::Split(const std::vector<XpRequestEntry>& entries, lticks_t now) {
  // One by one when that costs the device no more than T; in halves
  // otherwise, so that a device slow for every request finds the culprit in
  // a few requests.
  const bool oneByOne = entries.size() * Takes() <= Timeout;
  const size_t half = (entries.size() + 1) / 2;
  const int first = NextGroup;
  NextGroup += oneByOne ? static_cast<int>(entries.size()) : 2;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (CXpRComm* list = Tree.GetReadList(entries[i].ParamIndex)) {
      list->Suspects = first + static_cast<int>(oneByOne ? i : i < half ? 0 : 1);
      list->MakeDue(now);
    }
  }
}

void CXpLinkRules::Isolate(CXpRComm& list) { list.Suspects = NextGroup++; }

void CXpLinkRules::Silence(int index, lticks_t now) {
  CXpRComm* list = Tree.GetReadList(index);
  if (list == nullptr) {
    return;
  }
  Isolate(*list);
  list->Silence(now + QuietTime(list->Silences + 1));
  SilencedSinceHeard.push_back(index);
}

void CXpLinkRules::Clear(int index) {
  if (CXpRComm* list = Tree.GetReadList(index)) {
    list->Suspects = 0;
    list->EndSilence();
  }
}

void CXpLinkRules::SettleBefore(size_t end, lticks_t now) {
  for (size_t i = 0; i < end && !Owed.empty(); ++i) {
    const Request request = std::move(Owed.front());
    Owed.pop_front();
    if (request.Now == State::kAwaiting) {
      // Rule 5: dropped, for the device went on to later requests.
      Blame(request, now);
    }
  }
}

void CXpLinkRules::ForgetStale(lticks_t now) {
  const lticks_t silence = LinkSilence();
  while (!Owed.empty() && Owed.front().Now == State::kBlamed &&
         now - Owed.front().SentAt > Owed.front().Patience + silence) {
    Owed.pop_front();
  }
}

void CXpLinkRules::JudgeExpired(lticks_t now) {
  ForgetStale(now);
  // Only the oldest request owed can be judged: behind it the device may
  // still be busy with it. Blamed, it stays on record for the same reason.
  if (!Owed.empty() && Owed.front().Now == State::kAwaiting &&
      now - FreeAt(Owed.front()) >= Owed.front().Patience) {
    Owed.front().Now = State::kBlamed;
    Blame(Owed.front(), now);
  }
}

bool CXpLinkRules::AwaitsAlone(int index) const {
  return std::any_of(Owed.begin(), Owed.end(), [index](const Request& request) {
    return request.Now == State::kAwaiting && request.What == Kind::kRead && request.Entries.size() == 1 &&
           request.Entries.front().ParamIndex == index;
  });
}

void CXpLinkRules::Heard_(lticks_t now) {
  LastHeard = now;
  HeardOnce = true;
  WaitingSince = now;
  if (!Lost) {
    return;
  }
  Lost = false;
  // The suspects of the lost time are one group again.
  const int merged = NextGroup++;
  for (CXpRComm* list : Tree.GetReadLists()) {
    if (list->Suspects >= FirstLostGroup && list->Silences == 0) {
      list->Suspects = merged;
    }
  }
  Do.LinkBack();
}

void CXpLinkRules::LoseLink() {
  if (Lost) {
    return;
  }
  Lost = true;
  WaitingSince.reset();
  FirstLostGroup = NextGroup;
  // What the device takes is not known once it has gone.
  SpanCount = 0;
  // Whoever fell silent since the device's last word fell silent with it:
  // once it is back they are asked at once, not after a quiet time.
  for (int index : SilencedSinceHeard) {
    if (CXpRComm* list = Tree.GetReadList(index)) {
      list->EndSilence();
    }
  }
  SilencedSinceHeard.clear();
  Do.LinkLost();
}

bool CXpLinkRules::Idle() const {
  return std::none_of(Owed.begin(), Owed.end(),
                      [](const Request& request) { return request.Now != State::kBlamed; });
}

lticks_t CXpLinkRules::Takes() const {
  const size_t count = std::min(SpanCount, kTakesKept);
  return count == 0 ? 0 : *std::max_element(Spans.begin(), Spans.begin() + static_cast<ptrdiff_t>(count));
}

void CXpLinkRules::Took(lticks_t span) {
  Spans[SpanCount % kTakesKept] = span;
  ++SpanCount;
}
