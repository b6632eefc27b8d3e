// What the core makes of a device that is slow, silent or gone (the rules
// are listed in the header, in this order).
#include "parvane/xplinkrules.h"

#include <algorithm>

#include "parvane/xpcore.h"

namespace {

// Wrap-safe: a is not before b.
bool NotBefore(lticks_t a, lticks_t b) { return static_cast<int32_t>(a - b) >= 0; }

lticks_t Later(lticks_t a, lticks_t b) { return NotBefore(a, b) ? a : b; }

// Requests kept on record at most: a device that owes more than this has
// long been taken for gone (rule 8).
constexpr size_t kOwedMax = 64;

}  // namespace

void CXpLinkRules::Open(uint16_t timeout, bool losesFrames) {
  Timeout = timeout;
  LosesFrames = losesFrames;
  Heard = false;
  Lost = false;
  LastHeard = 0;
  Owed.clear();
  SilencedSinceHeard.clear();
  WaitingSince.reset();
}

// ---- rules 1 and 2

bool CXpLinkRules::IsProbe(const CXpRComm& list) const { return list.ReadAlone || list.Silences > 0; }

CXpLinkRules::Attempts CXpLinkRules::ForRequest(bool probe) const {
  if (probe) {
    return {0, static_cast<uint16_t>(std::min<lticks_t>(Timeout, kProbePatience))};
  }
  return {LosesFrames ? CXpCore::kRetries : uint8_t{0}, Timeout};
}

lticks_t CXpLinkRules::QuietTime(int silences) const {
  const lticks_t probe = ForRequest(true).Timeout;
  return probe * kQuietFirst << std::clamp(silences - 1, 0, kQuietMaxSteps);
}

// ---- what happened on the line

void CXpLinkRules::Sent(uint8_t seq, uint8_t msgId, Kind kind, const std::vector<XpRequestEntry>& entries,
                        bool probe, lticks_t now) {
  // A request that timed out unanswered is still waited for: the wait
  // goes on from it, not from this one.
  if (!WaitingSince) {
    WaitingSince = now;
  }
  const Attempts attempts = ForRequest(probe);
  Request request;
  request.Seq = seq;
  request.MsgId = msgId;
  request.What = kind;
  request.Entries = entries;
  request.SentAt = now;
  request.Patience = static_cast<lticks_t>(attempts.Retries + 1) * attempts.Timeout;
  request.Probe = probe;
  Owed.push_back(std::move(request));
  if (Owed.size() > kOwedMax) {
    Owed.pop_front();
  }
}

bool CXpLinkRules::Answered(lticks_t now) {
  Heard_(now);
  bool inTime = true;
  if (!Owed.empty() && !Owed.back().TimedOut) {
    const Request request = Owed.back();
    SettleBefore(Owed.size() - 1, now);
    Owed.pop_front();
    // Rule 7 goes by the clock: a silent parameter's answer that comes past
    // its patience (the engine had not yet given up when it arrived, as on
    // a busy machine) ends nothing; it counts as another silence.
    if (now - request.SentAt > request.Patience && IsSilentRead(request)) {
      inTime = false;
      Blame(request, now);
    }
  }
  if (Idle()) {
    WaitingSince.reset();
  }
  return inTime;
}

bool CXpLinkRules::IsSilentRead(const Request& request) const {
  if (request.What != Kind::kRead || request.Entries.size() != 1) {
    return false;
  }
  const CXpRComm* list = Tree.GetReadList(request.Entries.front().ParamIndex);
  return list != nullptr && list->Silences > 0;
}

std::optional<CXpLinkRules::LateReply> CXpLinkRules::Late(uint8_t seq, uint8_t msgId, bool refused,
                                                          uint16_t status, lticks_t now) {
  const lticks_t before = LastHeard;
  const bool heardBefore = Heard;
  Heard_(now);
  // The latest request of that Seq and id: an older one of the same Seq is
  // 256 requests back.
  size_t at = Owed.size();
  for (size_t i = Owed.size(); i-- > 0;) {
    if (Owed[i].Seq == seq && Owed[i].MsgId == msgId && Owed[i].TimedOut) {
      at = i;
      break;
    }
  }
  if (at == Owed.size()) {
    return std::nullopt;
  }
  SettleBefore(at, now);
  Request request = std::move(Owed.front());
  Owed.pop_front();
  if (request.InDoubt) {
    // Rule 5: the device was free of what it owed before at its reply
    // before this one.
    const lticks_t free = heardBefore ? Later(request.SentAt, before) : request.SentAt;
    if (now - free > request.Patience) {
      Blame(request, now);
    } else {
      AnsweredInLine(request, refused, status);
    }
  }
  LateReply late;
  late.What = request.What;
  late.Entries = request.Entries;
  late.SentAt = request.SentAt;
  for (const XpRequestEntry& entry : request.Entries) {
    const CXpRComm* list = Tree.GetReadList(entry.ParamIndex);
    late.Take.push_back(list != nullptr && list->Silences == 0);
  }
  if (Idle()) {
    WaitingSince.reset();
  }
  return late;
}

bool CXpLinkRules::TimedOut(lticks_t now) {
  if (Owed.empty() || Owed.back().TimedOut) {
    return false;
  }
  ForgetStale(now);
  Request& request = Owed.back();
  request.TimedOut = true;
  if (Lost) {
    // Rule 8: no blame while the link is lost.
    FailLost(request);
    Owed.pop_back();
    return false;
  }
  if (Owed.size() > 1) {
    request.InDoubt = true;
    return request.What == Kind::kWrite;
  }
  Blame(request, now);
  return false;
}

void CXpLinkRules::ConnectionLost() {
  // The engine has ended the request in flight: nothing answers it, nor
  // one in doubt, now.
  for (const Request& request : Owed) {
    if (request.What == Kind::kWrite && (!request.TimedOut || request.InDoubt)) {
      Do.WriteFailed(request.Entries.front(), XPWF_NO_LINK, 0);
    }
  }
  Owed.clear();
  LoseLink();
}

void CXpLinkRules::Step(lticks_t now) {
  // The link first: a request judged below may be what shows it gone.
  if (GoneQuiet(now)) {
    // What is still in flight is left to the engine: its reply would
    // bring the link back, its time-out finds the link lost.
    std::deque<Request> kept;
    for (Request& request : Owed) {
      if (!request.TimedOut) {
        kept.push_back(std::move(request));
      } else if (request.InDoubt && request.What == Kind::kWrite) {
        Do.WriteFailed(request.Entries.front(), XPWF_NO_LINK, 0);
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
  // Counted from the device's last word, not from the request: a device
  // gone between two reads is found as soon as one that was there would be.
  const lticks_t since = Heard ? LastHeard : *WaitingSince;
  return overdue && now - since >= LinkSilence();
}

lticks_t CXpLinkRules::LinkSilence() const {
  const Attempts attempts = ForRequest(false);
  return std::max(kLinkSilenceMin, static_cast<lticks_t>(attempts.Retries + 1) * attempts.Timeout + kLinkSilence);
}

// ---- the verdicts

void CXpLinkRules::Blame(const Request& request, lticks_t now) {
  switch (request.What) {
    case Kind::kRead:
      if (request.Entries.size() > 1) {
        // Rule 4: one of them, or none, is at fault.
        for (const XpRequestEntry& entry : request.Entries) {
          if (CXpRComm* list = Tree.GetReadList(entry.ParamIndex)) {
            list->ReadAlone = true;
          }
        }
      } else if (!request.Entries.empty()) {
        const int index = request.Entries.front().ParamIndex;
        if (CXpRComm* list = Tree.GetReadList(index)) {
          // Rule 7.
          list->ReadAlone = true;
          list->Silence(now + QuietTime(list->Silences + 1));
          SilencedSinceHeard.push_back(index);
          Do.FailReads(index);
        }
      }
      break;
    case Kind::kWrite:
      Do.WriteFailed(request.Entries.front(), XPWF_NO_ANSWER, 0);
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::AnsweredInLine(const Request& request, bool refused, uint16_t status) {
  switch (request.What) {
    case Kind::kRead:
      for (const XpRequestEntry& entry : request.Entries) {
        if (CXpRComm* list = Tree.GetReadList(entry.ParamIndex); list != nullptr && !refused) {
          list->ReadAlone = false;
          list->EndSilence();
        }
      }
      break;
    case Kind::kWrite:
      if (refused) {
        Do.WriteFailed(request.Entries.front(), XPWF_REFUSED, status);
      } else {
        Do.WriteDone(request.Entries.front());
      }
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::FailLost(const Request& request) {
  switch (request.What) {
    case Kind::kRead:
      for (const XpRequestEntry& entry : request.Entries) {
        Do.FailReads(entry.ParamIndex);
      }
      break;
    case Kind::kWrite:
      Do.WriteFailed(request.Entries.front(), XPWF_NO_LINK, 0);
      break;
    case Kind::kSwInfo:
      break;
  }
}

void CXpLinkRules::SettleBefore(size_t end, lticks_t now) {
  for (size_t i = 0; i < end && !Owed.empty(); ++i) {
    Request request = std::move(Owed.front());
    Owed.pop_front();
    if (request.InDoubt) {
      // Rule 5: dropped, for the device went on to later requests.
      Blame(request, now);
    }
  }
}

void CXpLinkRules::ForgetStale(lticks_t now) {
  // A probe already blamed is kept for its late reply, and the device may
  // still be busy with it, but not for the time the link may be silent
  // past its patience:
  // a device that answers nothing but silent parameters would otherwise
  // leave every later probe in doubt behind it, never judged.
  const lticks_t silence = LinkSilence();
  while (Owed.size() > 1 && Owed.front().Probe && Owed.front().TimedOut && !Owed.front().InDoubt &&
         now - Owed.front().SentAt > Owed.front().Patience + silence) {
    Owed.pop_front();
  }
}

void CXpLinkRules::JudgeExpired(lticks_t now) {
  ForgetStale(now);
  // Only the oldest request owed can be judged: behind it the device may
  // still be busy with it.
  while (!Owed.empty() && Owed.front().InDoubt) {
    const Request& request = Owed.front();
    const lticks_t free = Heard ? Later(request.SentAt, LastHeard) : request.SentAt;
    if (now - free <= request.Patience) {
      return;
    }
    Request dropped = std::move(Owed.front());
    Owed.pop_front();
    Blame(dropped, now);
  }
}

void CXpLinkRules::Heard_(lticks_t now) {
  LastHeard = now;
  WaitingSince = now;
  SilencedSinceHeard.clear();
  // The first reply since the connection opened, or since the link was
  // lost (which forgets the device was heard), brings the link up.
  const bool back = !Heard;
  Heard = true;
  Lost = false;
  if (back) {
    Do.LinkBack();
  }
}

void CXpLinkRules::LoseLink() {
  if (Lost) {
    return;
  }
  Lost = true;
  Heard = false;
  WaitingSince.reset();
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
                      [](const Request& request) { return !request.TimedOut || request.InDoubt; });
}
