// What the core makes of a device that is slow, silent or gone: how many
// attempts and how long a request has, who is read alone, what a time-out,
// a late reply and a long silence count as. Every such rule is here, in the
// order below; the core asks and carries out what they decide (through
// CXpLinkRules::Actions). T is the link's reply time-out.
//
// 1. Attempts. The pipe pair and TCP deliver every frame or lose the
//    connection, so a request there gets one attempt: a resend would only
//    queue a second copy behind a device that is busy with the first. A
//    serial line loses frames and keeps the engine's retries.
// 2. Patience. A request waits T for its reply (on a serial line, T for each
//    attempt), except a probe, which waits at most kProbePatience: a read
//    alone of a parameter under suspicion (below). The device answers the
//    others at once, and a full T for each of its silent parameters (6 s over
//    TCP) would hold every other parameter that long.
// 3. Order. A device answers in the order it was asked, so any reply it
//    sends settles every request sent before the one it answers.
// 4. A time-out blames only the request that timed out, and only while the
//    device owes nothing older: a block's parameters become suspects, read
//    alone from then on, and no value fails (one of them, or none, is at
//    fault); a read alone silences its parameter (rule 7); a write fails with
//    "no answer". While the device still owes an older request, this one may
//    only wait behind it: it is in doubt, and nobody is blamed yet.
// 5. A request in doubt is judged once the device has settled what it owed
//    before: if its own reply came within its patience of the device's
//    reply before it, it only waited in line and nobody is blamed (a write
//    is done); if its reply took longer, or no reply of its own came within
//    its patience of the device's last reply, it is blamed as in rule 4.
// 6. A late reply's values are the device's values, only older: they are
//    taken, except a silent parameter's, whose silence only an answer in time
//    ends.
// 7. Silence. A silent parameter shows its failure, stays alone, and is asked
//    again only after a quiet time of 8, 16, then 32 probe patiences (so it
//    holds the line at most a ninth of the time, less the longer it stays
//    silent); it stays at the longest step while it stays silent. Only its
//    own answer in time ends it: nothing the link does.
// 8. Lost link. When the device has said nothing for kLinkSilence past T
//    (at least kLinkSilenceMin) since its last reply, and a request that is
//    no probe went past its patience (a silent parameter's probes are that
//    parameter's business), or the TCP connection closed, the link is lost:
//    every value shown fails, once, and a write in flight fails with "link
//    lost"; what it left unanswered blames nobody, and the parameters that
//    fell silent since its last reply are no longer taken for silent. While it is lost, a read that times out fails its values (not
//    silencing anyone) and a write fails at once. Its first reply brings the
//    link back: every read that failed is due at once, and the software
//    information is asked before the next write.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "parvane/xptree.h"
#include "timetick.h"

class CXpLinkRules {
 public:
  // What the rules decide and the core carries out, under the lock.
  class Actions {
   public:
    virtual ~Actions() = default;
    // The parameter's due reads fail; they are read again a period later.
    virtual void FailReads(int index) = 0;
    // The write of that parameter (the oldest queued) is done, or failed
    // (status: the device's, when it refused).
    virtual void WriteDone(const XpRequestEntry& write) = 0;
    virtual void WriteFailed(const XpRequestEntry& write, XpWriteFailure why, uint16_t status) = 0;
    // Every value shown fails (rule 8).
    virtual void LinkLost() = 0;
    // The device answers again (rule 8).
    virtual void LinkBack() = 0;
  };

  // What a request was sent for.
  enum class Kind : uint8_t { kRead, kWrite, kSwInfo };

  static constexpr lticks_t kProbePatience = 1000;
  static constexpr lticks_t kLinkSilence = 500;
  static constexpr lticks_t kLinkSilenceMin = 2500;
  // A silent parameter's quiet time is this many probe patiences at first,
  // doubling up to kQuietMaxSteps doublings.
  static constexpr int kQuietFirst = 8;
  static constexpr int kQuietMaxSteps = 2;

  CXpLinkRules(CXpTree& tree, Actions& actions) : Tree(tree), Do(actions) {}

  // A new connection: its reply time-out and whether it loses frames. The
  // link is not up until the device's first reply.
  void Open(uint16_t timeout, bool losesFrames);

  // ---- rules 1 and 2: what a request gets
  struct Attempts {
    uint8_t Retries;   // resends after the first attempt
    uint16_t Timeout;  // the engine's time-out of each attempt
  };
  // A read alone of the parameter is a probe when it is under suspicion.
  bool IsProbe(const CXpRComm& list) const;
  Attempts ForRequest(bool probe) const;
  // A silent parameter's quiet time after its silences-th silence.
  lticks_t QuietTime(int silences) const;

  // ---- what happened on the line
  // The engine sent a request (Seq and MsgId as on the wire).
  void Sent(uint8_t seq, uint8_t msgId, Kind kind, const std::vector<XpRequestEntry>& entries, bool probe,
            lticks_t now);
  // The device answered the request in flight (a reply or an error reply).
  // False when that came too late to count (rule 7): its values are not
  // taken.
  bool Answered(lticks_t now);
  // A reply that answers nothing awaited (refused: an error reply with that
  // status): the request it answers, while it is still on record, and which
  // of its parameters' values may be taken.
  struct LateReply {
    Kind What = Kind::kRead;
    std::vector<XpRequestEntry> Entries;  // a read's parameters
    lticks_t SentAt = 0;
    std::vector<bool> Take;  // by entry
  };
  std::optional<LateReply> Late(uint8_t seq, uint8_t msgId, bool refused, uint16_t status, lticks_t now);
  // The engine gave up on the request in flight. True when the write in
  // flight waits for a verdict (rule 4: in doubt): the pump must not go on.
  bool TimedOut(lticks_t now);
  // The TCP connection closed or was reset.
  void ConnectionLost();
  // Each pump step: requests in doubt whose time ran out, and the lost link.
  void Step(lticks_t now);

  // The device has been heard since the connection opened or came back.
  bool IsUp() const { return Heard && !Lost; }
  bool IsLost() const { return Lost; }
  uint16_t ReplyTimeout() const { return Timeout; }

 private:
  struct Request {
    uint8_t Seq = 0;
    uint8_t MsgId = 0;
    Kind What = Kind::kRead;
    std::vector<XpRequestEntry> Entries;
    lticks_t SentAt = 0;
    lticks_t Patience = 0;  // all of its attempts
    bool Probe = false;
    bool TimedOut = false;  // the engine gave up on it
    bool InDoubt = false;   // timed out behind an older one; not judged yet
  };

  // A read alone of a silent parameter.
  bool IsSilentRead(const Request& request) const;
  // Rule 4's blame of a request.
  void Blame(const Request& request, lticks_t now);
  // Rule 5: a request in doubt only waited in line.
  void AnsweredInLine(const Request& request, bool refused, uint16_t status);
  // Rule 8: what a request left unanswered while the link is lost.
  void FailLost(const Request& request);
  // How long the device may say nothing while it is asked (rule 8).
  lticks_t LinkSilence() const;
  // Rule 8: the device has said nothing for LinkSilence and let a request
  // that is no probe pass its patience.
  bool GoneQuiet(lticks_t now) const;
  // Rule 3: every request up to (not including) the one at `end` is
  // settled; those in doubt without a reply of their own were dropped.
  void SettleBefore(size_t end, lticks_t now);
  // The device spoke: the wait for it restarts; a lost link comes back.
  void Heard_(lticks_t now);
  void LoseLink();
  // Nothing is awaited: no request in flight or in doubt.
  bool Idle() const;
  // Blamed requests older than the link's silence time are no longer
  // awaited.
  void ForgetStale(lticks_t now);
  // The in-doubt requests with nothing older owed are judged at now.
  void JudgeExpired(lticks_t now);

  CXpTree& Tree;
  Actions& Do;
  uint16_t Timeout = 0;  // T
  bool LosesFrames = false;
  bool Heard = false;  // a reply came since the link opened or was lost
  bool Lost = false;
  lticks_t LastHeard = 0;  // the device's last reply
  // Requests not yet settled, oldest first; the one in flight is the last.
  std::deque<Request> Owed;
  // Since when the device has had something to answer and said nothing.
  std::optional<lticks_t> WaitingSince;
  // The parameters silenced since the device's last reply (rule 8).
  std::vector<int> SilencedSinceHeard;
};
