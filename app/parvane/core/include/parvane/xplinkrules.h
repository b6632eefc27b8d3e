// What the core makes of a device that is slow, silent or gone. Every such
// rule is here, in the order below: the core tells the rules what happens on
// the line, asks them what a request gets and what a reply settles, and
// carries out what they decide (through CXpLinkRules::Actions). Who is read
// with whom is theirs too: the request builder only follows the groups they
// give the read lists. T is the link's reply time-out.
//
// 1. Attempts. The pipe pair and TCP deliver every frame or lose the
//    connection, so a request there gets one attempt: a resend would only
//    queue a second copy behind a device busy with the first. A serial line
//    loses frames and keeps the engine's retries. A request's patience is T
//    for each of its attempts.
// 2. In time. A reply is in time when it comes within its request's
//    patience of the moment the device was free for that request: when the
//    request was sent, or when the device sent its reply before, if that
//    came later (the device answers in the order it was asked, and a request
//    queued behind another was not yet its business). That span is how long
//    the device took for it; the longest of its last kTakesKept spans is what
//    the device takes. Only a reply in time clears a suspect (3) or ends a
//    silence (8).
// 3. Suspects. Parameters under no suspicion are read together in blocks. The
//    parameters of a block that is refused, or left without a reply in time
//    (4), are suspects (one of them, or none, is at fault): each is read on
//    its own, or, when reading them one by one would take the device longer
//    than T, they are split in two groups, each read on its own and split
//    again when it fares no better, so that a device slow for every request
//    finds the culprit in a few requests. A group is due from the moment it
//    is made, so parameters still waiting for a value do not keep those that
//    have one from the line. A parameter whose place in a block reply holds
//    another code, or too few bytes, is read alone for as long as its list
//    lives: a device that garbles it does so again. A parameter that is
//    answered in time is under no suspicion.
// 4. Wait. The pump waits for a reply before the next request goes: a block
//    of parameters under no suspicion, and the software information, their
//    whole patience; a probe (a read of suspects or of a silent parameter)
//    and, where the link loses no frames, a write only twice what the device
//    takes, at least kWaitMin, at most T (kWaitMax while the link is lost,
//    when what the device takes is not known). A request whose wait is over
//    without its reply awaits its verdict, and the next request goes: the
//    device answers in order, so a reply to that one settles it (5), and its
//    own slow reply is still in time. Meanwhile a block of several is split
//    (3) as if it had no answer, without a failure shown, and a parameter
//    read alone is not read again before its verdict.
// 5. Verdict. A request awaiting its verdict is blamed when a reply to a
//    request sent after it comes first (it was dropped), when its own reply
//    comes past its patience, or when its patience, counted from the moment
//    the device was free for it, is over while the device owes nothing older
//    (behind an older request the device may still be busy with that one).
//    Blamed, a parameter read alone falls silent (8) and shows its failure,
//    and a write fails with "no answer"; a block was split already. A reply
//    in time settles it as the reply to a request in flight does: a write is
//    done, or fails as refused.
// 6. Late values. A reply's values are the device's values, only older: they
//    are taken also when the reply is late, except a silent parameter's,
//    whose silence only an answer in time ends.
// 7. Refusals. A block refused is split (3), no value failing; a single
//    parameter refused, or answered without its value, shows its failure and
//    is read again at its pace.
// 8. Silence. A silent parameter is read alone, and asked again only after a
//    quiet time of 8, 16, then 32 times min(T, kWaitMax) (so it holds the
//    line at most a ninth of the time, less the longer it stays silent); it
//    stays at the longest step while it stays silent. Only its own answer in
//    time ends it: nothing the link does.
// 9. Lost link. The link is lost until the device's first reply (a device
//    never heard is not there, as far as the tool can tell), when the device
//    has said nothing for its silence time since it was last given something
//    to answer and a request that is no probe went past its patience (a
//    silent parameter's probes are that parameter's business), and when the
//    TCP connection closes. The silence time is the longest of
//    kLinkSilenceMin, a patience, and twice a probe's wait and what the
//    device takes, the last two with kLinkSilence more (a slow device may
//    leave a block and its first half unanswered in a row while it is
//    searched for its culprit). Then every value shown fails, once; a write
//    awaiting its reply fails with "link lost"; the silences found since the
//    device's last reply, by patience alone, are undone. While it is lost
//    every read is a probe and nobody is blamed: a request whose wait is
//    over fails its values or its write ("link lost") at once, but a block
//    of several is split all the same (the device may be there and leave
//    only that block unanswered); a queued write fails at once, and without
//    a TCP connection every due read too. The device's first reply brings the link
//    back: every read that failed is due at once, the software information
//    is asked before the next write, and the suspects made while it was lost
//    are one group again (that the device answered one group tells nothing of
//    the others, and one block asks them all).
// 10. Record. A request blamed for want of a reply is kept, for its late
//    reply's values and for what the device may still be busy with (nothing
//    after it is judged meanwhile), for the silence time past its patience;
//    one that was dropped is forgotten. At most kOwedMax requests are kept:
//    a device that owes more has long been taken for gone.
#pragma once

#include <array>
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
    // The write the core sent as `write` is done, or failed (status: the
    // device's, when it refused).
    virtual void WriteDone(uint64_t write) = 0;
    virtual void WriteFailed(uint64_t write, XpWriteFailure why, uint16_t status) = 0;
    // Every value shown fails (rule 9).
    virtual void LinkLost() = 0;
    // The device answers again (rule 9).
    virtual void LinkBack() = 0;
  };

  // What a request was sent for.
  enum class Kind : uint8_t { kRead, kWrite, kSwInfo };

  static constexpr lticks_t kWaitMin = 200;
  static constexpr lticks_t kWaitMax = 1000;
  static constexpr size_t kTakesKept = 16;
  static constexpr lticks_t kLinkSilence = 500;
  static constexpr lticks_t kLinkSilenceMin = 2500;
  // A silent parameter's quiet time is this many min(T, kWaitMax) at first,
  // doubling up to kQuietMaxSteps doublings.
  static constexpr int kQuietFirst = 8;
  static constexpr int kQuietMaxSteps = 2;
  static constexpr size_t kOwedMax = 64;

  CXpLinkRules(CXpTree& tree, Actions& actions) : Tree(tree), Do(actions) {}

  // A new connection: its reply time-out and whether it loses frames. The
  // link is lost until the device's first reply.
  void Open(uint16_t timeout, bool losesFrames);

  // ---- rules 1, 4 and 8: what a request gets
  struct Attempts {
    uint8_t Retries;   // resends after the first attempt
    uint16_t Timeout;  // the engine's wait for each attempt
  };
  // A read of a suspect or of a silent parameter is a probe.
  bool IsProbe(const CXpRComm& list) const;
  // What a request of that kind, for those parameters, gets.
  Attempts ForRequest(Kind kind, const std::vector<XpRequestEntry>& entries) const;
  // A probe's wait (rule 4).
  lticks_t ProbeWait() const;
  // A silent parameter's quiet time after its silences-th silence.
  lticks_t QuietTime(int silences) const;
  // The parameter's read alone awaits its verdict: it is not read again
  // before (rule 4).
  bool AwaitsAlone(int index) const;

  // ---- what happened on the line
  // The engine sent a request (Seq and MsgId as on the wire); a write's
  // entry names its parameter, `write` is the core's name for it.
  void Sent(uint8_t seq, uint8_t msgId, Kind kind, const std::vector<XpRequestEntry>& entries, lticks_t now,
            uint64_t write = 0);
  // What a reply answers: the request, whether it came in time, and which
  // of a read's values may be taken (none when it was refused).
  struct Reply {
    Kind What = Kind::kRead;
    std::vector<XpRequestEntry> Entries;
    lticks_t SentAt = 0;
    bool InTime = false;
    std::vector<bool> Take;  // by entry
  };
  // The reply to the request in flight (refused: an error reply with that
  // status). None when the rules keep no record of it.
  std::optional<Reply> Answered(bool refused, uint16_t status, lticks_t now);
  // A reply that answers nothing in flight: the request it answers, while
  // it is on record.
  std::optional<Reply> Late(uint8_t seq, uint8_t msgId, bool refused, uint16_t status, lticks_t now);
  // The values of a read's reply: the first `placed` entries had theirs,
  // the one after them (when there is one) had another code or too few bytes.
  void Values(const Reply& reply, size_t placed);
  // The engine's wait for the request in flight is over (rule 4).
  void TimedOut(lticks_t now);
  // The TCP connection closed or was reset; it is there again.
  void ConnectionLost();
  void ConnectionBack() { Connected = true; }
  // Each pump step: verdicts whose time has come, and the lost link.
  void Step(lticks_t now);

  // The device has been heard since the connection opened or came back.
  bool IsUp() const { return !Lost; }
  bool IsLost() const { return Lost; }
  // A queued write fails at once instead of going out (rule 9).
  bool WritesFailAtOnce() const { return Lost || !Connected; }
  // Due reads fail at once instead of going out (rule 9).
  bool ReadsFailAtOnce() const { return !Connected; }
  uint16_t ReplyTimeout() const { return Timeout; }

 private:
  enum class State : uint8_t {
    kInFlight,  // the engine waits for its reply
    kAwaiting,  // its wait is over: presumed unanswered, no verdict yet
    kBlamed,    // kept for its late reply (rule 10)
  };
  struct Request {
    uint8_t Seq = 0;
    uint8_t MsgId = 0;
    Kind What = Kind::kRead;
    std::vector<XpRequestEntry> Entries;
    uint64_t Write = 0;
    lticks_t SentAt = 0;
    lticks_t Patience = 0;  // all of its attempts
    bool Probe = false;
    State Now = State::kInFlight;
  };

  // The request waits less than its patience (rule 4).
  bool ShortWait(Kind kind, const std::vector<XpRequestEntry>& entries) const;
  Attempts WithWait(bool shortWait) const;
  // The parameters of the request are suspects or silent.
  bool IsProbeRead(const std::vector<XpRequestEntry>& entries) const;
  // When the device was free for the request.
  lticks_t FreeAt(const Request& request) const;
  // A reply to the request at `at` on record (none: to nothing on record):
  // the device spoke, and what it answers is settled.
  std::optional<Reply> Hear(std::optional<size_t> at, bool refused, uint16_t status, lticks_t now);
  // Takes the oldest request on record off for its reply (before: the
  // device's reply before this one, if any).
  Reply Settle(std::optional<lticks_t> before, bool refused, uint16_t status, lticks_t now);
  // Rule 4: what a request is presumed to be when its wait is over.
  void Presume(const Request& request, lticks_t now);
  // Rule 5: the verdict on a request that got no reply in time.
  void Blame(const Request& request, lticks_t now);
  // A reply in time (rules 5 and 7).
  void Answer(const Request& request, bool refused, uint16_t status, lticks_t now);
  // Rule 9: what a request whose wait is over costs while the link is lost.
  void FailLost(const Request& request, lticks_t now);
  // Rule 3: the parameters become suspects, due now.
  void Split(const std::vector<XpRequestEntry>& entries, lticks_t now);
  // The parameter is read in a group of its own.
  void Isolate(CXpRComm& list);
  // Rule 8.
  void Silence(int index, lticks_t now);
  // A reply in time: the parameter is under no suspicion.
  void Clear(int index);
  // How long the device may say nothing while it is asked (rule 9).
  lticks_t LinkSilence() const;
  // Rule 9: the device has said nothing for LinkSilence and let a request
  // that is no probe pass its patience.
  bool GoneQuiet(lticks_t now) const;
  // Rule 6's order: every request before the one at `end` is settled; those
  // awaiting their verdict were dropped.
  void SettleBefore(size_t end, lticks_t now);
  // The device spoke: the wait for it restarts; a lost link comes back.
  void Heard_(lticks_t now);
  void LoseLink();
  // Nothing is awaited: no request in flight or awaiting its verdict.
  bool Idle() const;
  // Rule 10: blamed requests kept past their time are forgotten.
  void ForgetStale(lticks_t now);
  // Rule 5: the oldest request owed, awaiting its verdict, when its patience
  // is over.
  void JudgeExpired(lticks_t now);
  // What the device takes (rule 2).
  lticks_t Takes() const;
  void Took(lticks_t span);

  CXpTree& Tree;
  Actions& Do;
  uint16_t Timeout = 0;  // T
  bool LosesFrames = false;
  bool Lost = true;
  bool Connected = true;   // the TCP connection, where there is one
  lticks_t LastHeard = 0;  // the device's last reply, once there was one
  bool HeardOnce = false;  // a reply came since the connection opened
  // Requests not yet settled, oldest first; the one in flight is the last.
  std::deque<Request> Owed;
  // Since when the device has had something to answer and said nothing.
  std::optional<lticks_t> WaitingSince;
  // The parameters silenced since the device's last reply (rule 9).
  std::vector<int> SilencedSinceHeard;
  // What the device took for its last replies (rule 2), a ring.
  std::array<lticks_t, kTakesKept> Spans{};
  size_t SpanCount = 0;
  // Suspect groups are numbered from 1; those from FirstLostGroup on were
  // made while the link was lost.
  int NextGroup = 1;
  int FirstLostGroup = 1;
};
