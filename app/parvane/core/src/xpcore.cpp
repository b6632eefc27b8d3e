#include "parvane/xpcore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "parvane/xplock.h"
#include "platform.h"
#include "posixport.h"
#include "ticktimer.h"
#include "timetick.h"

namespace {

std::atomic<CXpCore*> gCore{nullptr};

// The receive gap of the byte transports; link layer 1A frames by itself.
constexpr ticks_t kGapMs = 10;
constexpr size_t kPipeNameMax = 100;
// A pump step waits for the reply in flight only this long after the tick
// began, so that it ends before the next tick; the rest is the tick thread's
// wake-up.
constexpr auto kPumpBudget = std::chrono::microseconds(950);

CXpCore* Self(QDPDESC* q) { return static_cast<CXpCore*>(q->mUserData); }

// The codes of the request before, asked of every due list: a small open
// hash set, twice as many places as a request has codes at most.
class PreviousCodes {
 public:
  PreviousCodes(const uint32_t* codes, int count) {
    for (int i = 0; i < count; ++i) {
      size_t at = Place(codes[i]);
      while (Used[at] && Codes[at] != codes[i]) {
        at = (at + 1) % kPlaces;
      }
      Used[at] = true;
      Codes[at] = codes[i];
    }
  }
  bool Holds(uint32_t code) const {
    for (size_t at = Place(code); Used[at]; at = (at + 1) % kPlaces) {
      if (Codes[at] == code) {
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr size_t kPlaces = 2 * QDP_BLOCK_CODES_MAX;
  static size_t Place(uint32_t code) { return (code * 2654435761u) % kPlaces; }
  std::array<uint32_t, kPlaces> Codes{};
  std::array<bool, kPlaces> Used{};
};

void CoreTickHook(void) {
  CXpCore* core = gCore.load(std::memory_order_acquire);
  if (core == nullptr) {
    return;
  }
  core->PumpStep();
}

uint16_t ReplyTimeout(int given, int fallback) {
  if (given <= 0) {
    return static_cast<uint16_t>(fallback);
  }
  return static_cast<uint16_t>(given > 65535 ? 65535 : given);
}

// The leading decimal number of a text, 0 when there is none (as the
// description's version texts are read).
int LeadingInt(const XString& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
    ++i;
  }
  bool negative = i < text.size() && text[i] == u'-';
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    ++i;
  }
  long long v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && v < 1000000000LL; ++i) {
    v = v * 10 + (text[i] - u'0');
  }
  return static_cast<int>(negative ? -v : v);
}

void OnSwInfoCb(QDPDESC* q, const QDP_SWINFO* info) { Self(q)->CheckVersion(*info); }
void OnGetParamCb(QDPDESC* q, uint32_t code, const uint8_t* value, uint16_t size) {
  Self(q)->OnGetParamRsp(code, value, size);
}
void OnSetParamCb(QDPDESC* q, uint32_t code) { Self(q)->OnSetParamRsp(code); }
void OnBlockCb(QDPDESC* q, uint8_t count, const uint32_t* codes, const uint8_t* values, uint16_t size) {
  Self(q)->OnGetBlockParamRsp(count, codes, values, size);
}
void OnTimeoutCb(QDPDESC* q, QDPBUFDESC* msend) { Self(q)->OnTimeout(msend->Msg.Header.MsgId); }
void OnErrorCb(QDPDESC* q, uint16_t status, QDPBUFDESC* msend, QDPBUFDESC*) {
  Self(q)->OnErrorRsp(msend->Msg.Header.MsgId, status);
}
void OnLateCb(QDPDESC* q, QDPBUFDESC* rcv) { Self(q)->OnLateRsp(*rcv); }
void NothingTst(QDPDESC*, uint8_t) {}

void NothingUnknown(QDPDESC*, QDPBUFDESC*, QDPBUFDESC*) {}
// The link rules, not the engine's flag, tell when the device is heard
// again: the engine counts the link down after every unanswered request.
void NothingConnected(QDPDESC*, QDPBUFDESC*) {}

}  // namespace

CXpCore* XpCurrentCore() { return gCore.load(std::memory_order_acquire); }

std::unique_ptr<CXpCore> CXpCore::Create(const std::filesystem::path& parameterFile, XStringView commPort,
                                         int comTimeout, int pipeTimeout, int tcpTimeout) {
  auto core = std::make_unique<CXpCore>();
  core->OpenStatus = core->Open(commPort, parameterFile, comTimeout, pipeTimeout, tcpTimeout);
  return core;
}

CXpCore::CXpCore() {
  (void)SyncInitialize();
  FastLockAll();
  (void)TimeTickInitialize();
  TimeTickSetFastSpeed(1);  // the pump runs every tick
  TimeTickSetFastTick(CoreTickHook);
  TimeTickSetSlowSpeed(100);
  (void)TimeTicksHWInitialize(1);
  FastUnlockAll();
  // Only now may the tick hook see this core.
  gCore.store(this, std::memory_order_release);
}

CXpCore::~CXpCore() {
  Close();
  gCore.store(nullptr, std::memory_order_release);
  (void)TimeTickResetFastTick();
  // After this no tick runs, so no hook can still hold the old pointer.
  TimeTicksHWFinalize();
  TimeTickFinalize();
  ConfDocument.reset();
}

int CXpCore::Open(XStringView commPort, const std::filesystem::path& parameterFile, int comTimeout,
                  int pipeTimeout, int tcpTimeout) {
  if (IsConnected()) {
    return XPO_ALREADY_OPEN;
  }
  XString text(commPort);
  if (text.empty()) {
    std::u16string name = parameterFile.u16string();
    for (size_t at = name.find(u".xml"); at != std::u16string::npos; at = name.find(u".xml", at + 8)) {
      name.replace(at, 4, u"Conf.xml");
    }
    int status = 0;
    ConfDocument = XLoadFile(std::filesystem::path(name), status);
    if (ConfDocument) {
      CXNode* root = ConfDocument->GetRoot();
      CXNode* element = root != nullptr ? root->FindDescendant(u"CommPort") : nullptr;
      text = element != nullptr ? element->GetAttribute(u"Value") : XString();
      if (text.empty()) {
        text = u"1";
      }
    }
  }
  int status = Load(parameterFile);
  if (status != 0) {
    return status;
  }
  status = OpenComm(text, comTimeout, pipeTimeout, tcpTimeout);
  if (status != 0) {
    return status;
  }
  CXpLock lock;
  Connected = true;
  SendSwInfo();
  return XPO_OK;
}

int CXpCore::OpenComm(XStringView commPort, int comTimeout, int pipeTimeout, int tcpTimeout) {
  Target = XpParseCommText(XToUtf8(commPort));
  COMMDESC* cmm = nullptr;
  uint16_t timeout = 0;
  bool ok = false;
  switch (Target.Kind) {
    case XpCommKind::kSerial:
      timeout = ReplyTimeout(comTimeout, kComTimeout);
      cmm = &ComTransport.Cmm;
      ok = UartInitialize(&ComTransport, static_cast<uint8_t>(Target.Port), 115200, UART_DATA_8, UART_PARITY_NONE,
                          UART_STOP_1, 0, kGapMs);
      break;
    case XpCommKind::kTcp:
      timeout = ReplyTimeout(tcpTimeout, kTcpTimeout);
      cmm = &TcpTransport.Cmm;
      ok = TcpInitialize(&TcpTransport, Target.Host.c_str(), static_cast<uint16_t>(Target.Port), kGapMs);
      break;
    case XpCommKind::kPipe:
      timeout = ReplyTimeout(pipeTimeout, kPipeTimeout);
      cmm = &PipeTransport.Cmm;
      // The device writes Name + "A" and reads Name + "B".
      ok = Target.Name.size() + 1 <= kPipeNameMax &&
           VPipeInitialize(&PipeTransport, (Target.Name + "B").c_str(), (Target.Name + "A").c_str(), kGapMs);
      break;
    case XpCommKind::kNone:
      break;
  }
  ok = ok && Klp1AInitialize(&Link1A, cmm) &&
       Klp2AInitialize(&Link2A, cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) &&
       QdpInitialize(&Engine, cmm, kRetries, timeout, this, nullptr);
  EngineOpen = Engine.flRunning;
  if (!ok) {
    CloseComm();
    return XPO_COMM_FAILED;
  }
  CXpLock lock;
  // Not up until the device's first reply.
  Rules.Open(timeout, Target.Kind == XpCommKind::kSerial);
  TcpSeenUp = Target.Kind == XpCommKind::kTcp && TcpConnected(&TcpTransport);
  TcpSeenConnects = TcpTransport.Connects;
  Engine.cbGetSWInfoRsp = OnSwInfoCb;
  Engine.cbGetParamRsp = OnGetParamCb;
  Engine.cbSetParamRsp = OnSetParamCb;
  Engine.cbGetBlockParamRsp = OnBlockCb;
  Engine.cbTimeout = OnTimeoutCb;
  Engine.cbErrorRsp = OnErrorCb;
  Engine.cbLateRsp = OnLateCb;
  Engine.cbConnected = NothingConnected;
  Engine.cbGetTstMsgRsp = NothingTst;
  Engine.cbUnknownRsp = NothingUnknown;
  Engine.cbDisconnected = NothingConnected;
  Engine.cbErrorMsg = nullptr;
  return XPO_OK;
}

int CXpCore::CloseComm() {
  {
    CXpLock lock;
    Engine.flRunning = FALSE;
  }
  // The pump may still be inside the engine's tick, out of the lock; wait
  // for it without holding the lock it needs to finish.
  for (int i = 0; i < 1000; ++i) {
    {
      CXpLock lock;
      if (!PumpBusy) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  VPipeFinalize(&PipeTransport);
  UartFinalize(&ComTransport);
  TcpClose(&TcpTransport);
  if (EngineOpen) {
    Klp1AFinalize(&Link1A);
    Klp2AFinalize(&Link2A);
    QdpFinalize(&Engine);
    EngineOpen = false;
  }
  return 0;
}

void CXpCore::Close() {
  bool wasConnected;
  {
    CXpLock lock;
    wasConnected = Connected;
    Connected = false;
    ReadPending = false;
    WritePending = false;
  }
  if (wasConnected) {
    CloseComm();
    ConfDocument.reset();
  }
  CXpTree::Unload();
}

void CXpCore::Unload() { Close(); }

bool CXpCore::IsConnected() const {
  CXpLock lock;
  return Connected;
}

bool CXpCore::IsLinkUp() const {
  CXpLock lock;
  return Connected && Rules.IsUp();
}

uint16_t CXpCore::GetReplyTimeout() const {
  CXpLock lock;
  // The engine's own changes with each request (a probe waits less).
  return Rules.ReplyTimeout();
}

std::vector<int> CXpCore::GetRequestIndexes() const {
  CXpLock lock;
  std::vector<int> out;
  for (int i = 0; i < RequestCount; ++i) {
    out.push_back(RequestEntries[static_cast<size_t>(i)].ParamIndex);
  }
  return out;
}

void CXpCore::SetWarningSink(std::function<void(const XpWarning&)> sink) {
  CXpLock lock;
  WarningSink = std::move(sink);
}

std::vector<XpWarning> CXpCore::TakeWarnings() {
  CXpLock lock;
  std::vector<XpWarning> out;
  out.swap(Warnings);
  return out;
}

// ---- the pump

void CXpCore::Tick() {
  // One hold for the whole engine tick: its steps nest in it instead of each
  // taking the lock again, and a reply is taken in one piece.
  CXpLock lock;
  if (!Connected || PumpBusy) {
    return;
  }
  PumpBusy = true;
  Engine.Tick(&Engine);
  PumpBusy = false;
}

void CXpCore::PumpStep() {
  const auto start = std::chrono::steady_clock::now();
  Tick();
  ProcessRequests();
  Tick();
  // A reply comes back well within a tick; waiting for the next tick to take
  // it would leave the line idle for most of every tick. The transports raise
  // the arrival signal as they hand bytes over, so the reply is taken the
  // moment it is whole, and the next request leaves at once.
  for (;;) {
    const auto left = kPumpBudget - (std::chrono::steady_clock::now() - start);
    if (left <= decltype(left)::zero() || !RequestInFlight()) {
      break;
    }
    (void)XportWaitArrival(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    Tick();
    if (!RequestInFlight()) {
      ProcessRequests();
      Tick();
    }
  }
}

bool CXpCore::RequestInFlight() {
  CXpLock lock;
  return Connected && EngineOpen && (ReadPending || WritePending || !Engine.MReady(&Engine));
}

void CXpCore::ProcessRequests() {
  CXpLock lock;
  if (!Connected || PumpBusy) {
    return;
  }
  PumpBusy = true;
  Rules.Step(ltmTicks());
  FollowTcpLink();
  if (Rules.ReadsFailAtOnce()) {
    FailWithoutLink();
  } else if (!WritePending && !ReadPending && Engine.MReady(&Engine)) {
    FailUncoded();
    // A write that waits for its verdict lets reads go on; the one queued
    // behind it waits.
    const CXpWComm* write = GetFirstWrite();
    if (write == nullptr || write->GetId() == SentWrite) {
      BuildReadRequest();
      SendReadRequest();
    } else if (Rules.WritesFailAtOnce()) {
      // Sent to a device that answers nothing it would wait out its
      // patience and fail all the same.
      FailFirstWrite(XPWF_NO_LINK, 0);
    } else if (SwInfoDue) {
      SwInfoDue = false;
      SendSwInfo();
    } else {
      SendWrite();
    }
  }
  PumpBusy = false;
}

void CXpCore::SendReadRequest() {
  if (RequestCount == 0) {
    return;
  }
  ReadPending = true;
  SetAttempts(CXpLinkRules::Kind::kRead, RequestEntries);
  if (RequestCount > 1) {
    QdpMSendGetBlockParamArrayRq(&Engine, static_cast<uint8_t>(RequestCount), RequestCodes);
  } else {
    QdpMSendGetParamRq(&Engine, RequestCodes[0]);
  }
  Sent(CXpLinkRules::Kind::kRead, RequestEntries);
}

void CXpCore::SendWrite() {
  const CXpWComm* write = GetFirstWrite();
  const CXpNode* node = GetNode(write->GetParamIndex());
  uint8_t bytes[XpRawSize] = {};
  node->EncodeValue(write->GetItem()->Value, bytes);
  const auto code = static_cast<uint32_t>(node->GetCommCode());
  const std::vector<XpRequestEntry> entries = {{write->GetParamIndex(), code, static_cast<uint32_t>(node->GetSize())}};
  WritePending = true;
  SentWrite = write->GetId();
  SetAttempts(CXpLinkRules::Kind::kWrite, entries);
  QdpMSendSetParamRq(&Engine, code, static_cast<uint16_t>(node->GetSize()), bytes);
  Sent(CXpLinkRules::Kind::kWrite, entries, SentWrite);
}

void CXpCore::SendSwInfo() {
  SetAttempts(CXpLinkRules::Kind::kSwInfo, {});
  QdpMSendGetSWInfoRq(&Engine);
  Sent(CXpLinkRules::Kind::kSwInfo, {});
}

void CXpCore::SetAttempts(CXpLinkRules::Kind kind, const std::vector<XpRequestEntry>& entries) {
  const CXpLinkRules::Attempts attempts = Rules.ForRequest(kind, entries);
  QdpSetTimeout(&Engine, attempts.Retries, attempts.Timeout);
}

void CXpCore::Sent(CXpLinkRules::Kind kind, const std::vector<XpRequestEntry>& entries, uint64_t write) {
  const QDPHDR& header = Engine.mSend->Msg.Header;
  Rules.Sent(header.Seq, header.MsgId, kind, entries, ltmTicks(), write);
}

void CXpCore::FollowTcpLink() {
  if (Target.Kind != XpCommKind::kTcp) {
    return;
  }
  // The socket thread changes both under the lock this step holds.
  const bool up = TcpTransport.flConnected;
  const uint32_t connects = TcpTransport.Connects;
  const bool lost = TcpSeenUp && (!up || connects != TcpSeenConnects);
  TcpSeenUp = up;
  TcpSeenConnects = connects;
  // A request that left without a connection (the software information at
  // opening) would wait out its patience for nothing.
  if (lost || (!up && !Engine.MReady(&Engine))) {
    QdpMLinkLost(&Engine);
    ReadPending = false;
    WritePending = false;
  }
  if (lost || !up) {
    Rules.ConnectionLost();
  } else {
    Rules.ConnectionBack();
  }
}

void CXpCore::FailWithoutLink() {
  // Each due read fails at its own pace, as one the device does not answer
  // would, but at once: no value may look live while there is no link.
  FailUncoded();
  if (GetWriteCount() != 0) {
    FailFirstWrite(XPWF_NO_LINK, 0);
    return;
  }
  BuildReadRequest();
  for (const XpRequestEntry& entry : std::vector<XpRequestEntry>(RequestEntries)) {
    FailReads(entry.ParamIndex);
  }
}

void CXpCore::FailUncoded() {
  // A write whose parameter has no code cannot go on the wire.
  while (GetWriteCount() != 0) {
    CXpNode* node = GetNode(GetFirstWrite()->GetParamIndex());
    if (node != nullptr && node->HasCommCode()) {
      break;
    }
    FailFirstWrite(XPWF_NO_CODE, 0);
  }
}

void CXpCore::FailItem(CXpRObjItem* item, lticks_t now, bool quiet) {
  item->Delivered = false;
  item->Changed = false;
  // Tried again a period later, as after a value, and on the same grid: a
  // parameter the device refuses, or one that has no code, would otherwise
  // fail every tick, and one failed alone would fall out of step with the
  // parameters it is read with. A silent one's quiet time keeps it from the
  // line instead, and it stays due: once it answers, every item of it (a
  // chart's, read once in minutes) has its value.
  if (!quiet) {
    item->LastRead = OnItsGrid(*item, now);
  }
  if (!item->Failed) {
    item->Failed = true;
    QueueReadItem(XPQ_READ_FAILED, item);
  }
}

void CXpCore::FailReads(int index) {
  CXpRComm* list = GetReadList(index);
  if (list == nullptr) {
    return;
  }
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  for (CXpRObjItem* item : list->GetItems()) {
    if (item->Mode != XPM_NEVER && item->IsDue(now, up)) {
      FailItem(item, now, list->Silences > 0);
    }
  }
  list->Done = false;
  InvalidateReads(index);
}

void CXpCore::FailFirstWrite(XpWriteFailure why, uint16_t status) {
  if (CXpWComm* write = GetFirstWrite()) {
    write->GetItem()->Failure = why;
    write->GetItem()->Status = status;
    FinishFirstWrite(XPQ_WRITE_FAILED);
  }
}

bool CXpCore::IsSentWrite(uint64_t write) {
  // The write the rules judge is still the oldest queued one, unless its
  // owner took it back meanwhile.
  const CXpWComm* first = GetFirstWrite();
  if (write != SentWrite || first == nullptr || first->GetId() != write) {
    return false;
  }
  SentWrite = 0;
  return true;
}

void CXpCore::WriteDone(uint64_t write) {
  if (IsSentWrite(write)) {
    FinishFirstWrite(XPQ_WRITE_DONE);
  }
}

void CXpCore::WriteFailed(uint64_t write, XpWriteFailure why, uint16_t status) {
  if (IsSentWrite(write)) {
    FailFirstWrite(why, status);
  }
}

void CXpCore::LinkLost() {
  // Every value shown fails at once, also those not due yet: none may look
  // live while the device answers nothing.
  for (CXpRComm* list : GetReadLists()) {
    for (CXpRObjItem* item : list->GetItems()) {
      if (item->Mode != XPM_NEVER && !item->Failed) {
        item->Delivered = false;
        item->Changed = false;
        item->Failed = true;
        QueueReadItem(XPQ_READ_FAILED, item);
      }
    }
    list->Done = false;
  }
  InvalidateAllReads();
}

void CXpCore::BuildReadRequest() {
  CXpLock lock;
  struct Candidate {
    CXpRComm* List;
    uint32_t Code;
    uint32_t Size;
    // Who it is read with: 0 with every list under no suspicion, a suspect
    // group with its own, below 0 alone (too long for a block reply, or
    // garbled in one).
    long long Group;
  };
  std::vector<Candidate> due;
  // The clock and the link state cannot change while the lock is held: take
  // them once for the whole walk.
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  // Only the lists that may be due are asked, in the order of the read
  // lists (a copy: failing an uncoded one may change them); one found not
  // due waits until it can be.
  const std::vector<CXpRComm*> lists = ReadSchedule.ToAsk(now);
  due.reserve(lists.size());
  for (CXpRComm* list : lists) {
    if (!list->IsDueAt(now, up)) {
      ReadSchedule.Park(list, now);
      continue;
    }
    // Read alone and not yet judged: asked again at the next request.
    if (Rules.IsProbe(*list) && Rules.AwaitsAlone(list->ParamIndex)) {
      continue;
    }
    list->UpdateNextDueAt(now);
    list->ComputeScoreAt(now);
    if (!list->HasCommCode()) {
      FailReads(list->ParamIndex);
      continue;
    }
    const uint32_t size = list->GetWireSize();
    const bool alone = list->AlwaysAlone || size + 4 > QDP_BLOCK_DATA_MAX;
    due.push_back({list, list->GetCommCode(), size,
                   alone ? -1 - static_cast<long long>(due.size()) : static_cast<long long>(list->Suspects)});
  }
  // A parameter of the previous request waits while others are due.
  const PreviousCodes previous(RequestCodes, RequestCount);
  // Highest score first; among equal scores the one waiting longest, then
  // the one collected first; a score of -1 is never taken. Scores grow
  // slowly with waiting (a point per 10 s at priority 1), so without the
  // second rule two parameters read alone, each due again by the time the
  // other is answered, would take every request from those collected after
  // them. A request takes few of many due lists: they come off a heap one
  // by one instead of sorting them all. Each is one integer there: its
  // score at the top, how long it waited in the middle, and its place in
  // the walk (counted down) at the bottom.
  constexpr uint64_t kPlaceBits = 20, kWaitBits = 24;
  constexpr uint64_t kPlaces = (uint64_t{1} << kPlaceBits) - 1;
  constexpr uint64_t kWaitMax = (uint64_t{1} << kWaitBits) - 1;
  std::vector<uint64_t> order;
  order.reserve(due.size());
  for (size_t place = 0; place < due.size() && place < kPlaces; ++place) {
    CXpRComm* list = due[place].List;
    if (previous.Holds(due[place].Code)) {
      list->Score = -1;
    }
    if (list->Score >= 0) {
      const uint64_t waited = std::min<uint64_t>(static_cast<lticks_t>(now - list->NextDue), kWaitMax);
      order.push_back(static_cast<uint64_t>(list->Score) << (kWaitBits + kPlaceBits) | waited << kPlaceBits |
                      (kPlaces - place));
    }
  }
  RequestEntries.clear();
  RequestCount = 0;
  std::make_heap(order.begin(), order.end());
  uint32_t total = 0;
  long long group = 0;
  for (auto end = order.end(); end != order.begin(); --end) {
    if (RequestCount == static_cast<int>(QDP_BLOCK_CODES_MAX)) {
      break;
    }
    std::pop_heap(order.begin(), end);
    const Candidate& c = due[kPlaces - (*(end - 1) & kPlaces)];
    c.List->Score = -1;
    // The most urgent decides the group of the request; the others of
    // other groups are left for later.
    if (RequestCount == 0) {
      group = c.Group;
    } else if (c.Group != group) {
      continue;
    }
    total += c.Size + 4;
    if (RequestCount != 0 && total > QDP_BLOCK_DATA_MAX) {
      break;
    }
    c.List->RequestTime = now;
    RequestEntries.push_back({c.List->ParamIndex, c.Code, c.Size});
    RequestCodes[RequestCount++] = c.Code;
    if (group < 0 || total >= QDP_BLOCK_DATA_MAX) {
      break;
    }
  }
}

// ---- engine callbacks (tick thread)

lticks_t CXpCore::OnItsGrid(const CXpRObjItem& item, lticks_t requestTime) {
  const lticks_t period = static_cast<lticks_t>(item.Period);
  const lticks_t dueAt = item.LastRead + period;
  const lticks_t late = requestTime - dueAt;
  if (item.Period <= 0 || static_cast<int32_t>(late) < 0) {
    return requestTime;
  }
  return dueAt + (late - late % period);
}

lticks_t CXpCore::ReadTimeOf(const std::vector<XpRequestEntry>& entries, lticks_t requestTime, lticks_t now,
                             bool up) {
  // Due again whole periods after they were due, not a period after their
  // request went out, so a line slow to answer does not slow their pace;
  // and all at one time, the latest of their own, so parameters that came
  // apart (read one by one after a failure, or some after the others) come
  // together again in one request.
  lticks_t readAt = 0;
  bool any = false;
  for (const XpRequestEntry& entry : entries) {
    CXpRComm* list = GetReadList(entry.ParamIndex);
    if (list == nullptr) {
      continue;
    }
    for (CXpRObjItem* item : list->GetItems()) {
      if (item->Mode == XPM_NEVER || !item->IsDue(now, up)) {
        continue;
      }
      const lticks_t own = OnItsGrid(*item, requestTime);
      if (!any || static_cast<int32_t>(own - readAt) > 0) {
        readAt = own;
        any = true;
      }
    }
  }
  return any ? readAt : now;
}

void CXpCore::CompleteRead(const XpRequestEntry& entry, const uint8_t* data, lticks_t readAt, lticks_t now,
                           bool up) {
  CXpNode* node = GetNode(entry.ParamIndex);
  if (node == nullptr) {
    return;
  }
  node->SetRawData(data, entry.Size);
  const bool changed = node->DecodeRaw();
  CXpRComm* list = GetReadList(entry.ParamIndex);
  if (list == nullptr) {
    return;
  }
  list->LastRead = readAt;
  std::vector<CXpRObjItem*> oneShots;
  for (CXpRObjItem* item : list->GetItems()) {
    item->Changed = item->Changed || changed;
    if (item->Mode == XPM_NEVER || !item->IsDue(now, up)) {
      continue;
    }
    item->Done = true;
    item->Failed = false;
    item->LastRead = readAt;
    if (item->Mode == XPM_ONE_SHOT) {
      item->DeleteAfterDelivery = true;
      oneShots.push_back(item);
    }
    QueueReadItem(XPQ_READ_DONE, item);
  }
  // Removing the last one-shot item takes the list with it.
  list->Done = true;
  for (CXpRObjItem* item : oneShots) {
    RemoveReadItem(item->Clone());
  }
}

void CXpCore::TakeValues(const CXpLinkRules::Reply& reply, uint8_t count, const uint32_t* codes,
                         const uint8_t* data, size_t size) {
  // The clock and the link state cannot change while the lock is held.
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  const std::vector<XpRequestEntry>& entries = reply.Entries;
  const lticks_t readAt = ReadTimeOf(entries, reply.SentAt, now, up);
  // Values are packed without their sizes: from the first place whose value
  // cannot be placed (another code there, too few bytes left, or no code at
  // all) the offsets are in doubt.
  size_t offset = 0;
  size_t placed = 0;
  for (; placed < count && placed < entries.size(); ++placed) {
    const XpRequestEntry& entry = entries[placed];
    if (codes[placed] != entry.Code || offset + entry.Size > size) {
      break;
    }
    if (reply.Take[placed]) {
      CompleteRead(entry, data + offset, readAt, now, up);
    }
    offset += entry.Size;
  }
  Rules.Values(reply, placed);
}

void CXpCore::OnGetParamRsp(uint32_t code, const uint8_t* data, uint16_t size) {
  CXpLock lock;
  if (!Connected || !ReadPending) {
    return;
  }
  // The engine hands over only the reply to the request in flight: whatever
  // it holds, that request is over, or the pump would wait for ever.
  ReadPending = false;
  if (const auto reply = Rules.Answered(false, 0, ltmTicks()); reply && reply->What == CXpLinkRules::Kind::kRead) {
    TakeValues(*reply, 1, &code, data, size);
  }
}

void CXpCore::OnGetBlockParamRsp(uint8_t count, const uint32_t* codes, const uint8_t* data, uint16_t size) {
  CXpLock lock;
  if (!Connected || !ReadPending) {
    return;
  }
  ReadPending = false;
  if (const auto reply = Rules.Answered(false, 0, ltmTicks()); reply && reply->What == CXpLinkRules::Kind::kRead) {
    // The engine's codes are not aligned in the reply.
    std::array<uint32_t, QDP_BLOCK_CODES_MAX> aligned{};
    std::memcpy(aligned.data(), codes, sizeof(uint32_t) * std::min<size_t>(count, aligned.size()));
    TakeValues(*reply, count, aligned.data(), data, size);
  }
}

void CXpCore::OnSetParamRsp(uint32_t) {
  CXpLock lock;
  if (!Connected || !WritePending) {
    return;
  }
  // The engine takes a reply naming another code for no answer.
  WritePending = false;
  (void)Rules.Answered(false, 0, ltmTicks());
}

void CXpCore::OnTimeout(uint8_t msgId) {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  Rules.TimedOut(ltmTicks());
  if (msgId == QDP_MSGID_GET_PARAM || msgId == QDP_MSGID_GET_BLOCK_PARAM) {
    ReadPending = false;
  } else if (msgId == QDP_MSGID_SET_PARAM) {
    WritePending = false;
  }
}

void CXpCore::OnErrorRsp(uint8_t msgId, uint16_t status) {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  if (msgId == QDP_MSGID_GET_PARAM || msgId == QDP_MSGID_GET_BLOCK_PARAM) {
    ReadPending = false;
  } else if (msgId == QDP_MSGID_SET_PARAM) {
    WritePending = false;
  }
  (void)Rules.Answered(true, status, ltmTicks());
}

void CXpCore::OnLateRsp(const QDPBUFDESC& reply) {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  const QDPHDR& header = reply.Msg.Header;
  const bool refused = (header.Flags & 0xF0u) == QDP_FLAGS_ERROR;
  const uint8_t* p = reply.Msg.Msg.Data;
  const size_t length = reply.Desc.UsedSize >= QDP_HDR_SIZE ? reply.Desc.UsedSize - QDP_HDR_SIZE : 0;
  const uint16_t status = refused && length >= 2 ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
  const std::optional<CXpLinkRules::Reply> late = Rules.Late(header.Seq, header.MsgId, refused, status, ltmTicks());
  if (!late || late->What != CXpLinkRules::Kind::kRead || refused) {
    return;
  }
  // Its values are taken as those of a reply to the request in flight are.
  if (header.MsgId == QDP_MSGID_GET_PARAM && length >= 4) {
    const uint32_t code = QdpGetU32(p);
    TakeValues(*late, 1, &code, p + 4, length - 4);
  } else if (header.MsgId == QDP_MSGID_GET_BLOCK_PARAM && length >= 1) {
    const unsigned count = std::min<unsigned>(p[0], QDP_BLOCK_CODES_MAX);
    if (1u + 4u * count <= length) {
      uint32_t codes[QDP_BLOCK_CODES_MAX];
      for (unsigned i = 0; i < count; ++i) {
        codes[i] = QdpGetU32(p + 1 + 4 * i);
      }
      TakeValues(*late, static_cast<uint8_t>(count), codes, p + 1 + 4 * count, length - 1 - 4 * count);
    }
  }
}

void CXpCore::OnConnected() {
  if (!Connected) {
    return;
  }
  // Reads that failed while the link was down are not due again before their
  // period, and their owners show the failure: each is due now, and its
  // next value is delivered as a first value. A silent parameter stays
  // quiet: only its own answer ends that.
  const lticks_t now = ltmTicks();
  for (CXpRComm* list : GetReadLists()) {
    list->Rearm();
    const auto& items = list->GetItems();
    if (std::any_of(items.begin(), items.end(), [](const CXpRObjItem* item) { return item->Failed; })) {
      list->MakeDue(now);
    }
  }
  InvalidateAllReads();
  SwInfoDue = true;
}

void CXpCore::CheckVersion(const QDP_SWINFO& info) {
  XString dataText, nvText;
  {
    CXpLock lock;
    if (!Connected) {
      return;
    }
    (void)Rules.Answered(false, 0, ltmTicks());
    dataText = GetConstantValueText(u"VERINFO_DATA_VERSION");
    nvText = GetConstantValueText(u"VERINFO_NVDATA_VERSION");
  }
  const int data = LeadingInt(dataText);
  const int nvData = LeadingInt(nvText);
  if (nvData == info.NvDataVersion && data == info.DataVersion) {
    return;
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "XML version not matching version on unit\r\n\r\ndata version:     xml: %i unit: %i\r\nnvdata "
                "version: xml: %i unit: %i\r\n",
                data, info.DataVersion, nvData, info.NvDataVersion);
  CXpLock lock;
  Warnings.push_back({text, "Tesk Maintenance"});
}

// ---- the GUI thread

void CXpCore::DispatchNotifications() {
  std::function<void(const XpWarning&)> sink;
  {
    CXpLock lock;
    if (DispatchBusy) {
      return;
    }
    DispatchBusy = true;
    sink = WarningSink;
  }
  if (sink) {
    for (const XpWarning& warning : TakeWarnings()) {
      sink(warning);
    }
  }
  // Held between deliveries: each owner's call lets it go and takes it back,
  // so a delivery costs one take of the lock instead of three.
  CXpLock lock;
  for (int queue = XPQ_READ_DONE; queue < XPQ_COUNT; ++queue) {
    while (IsConnected() && DeliverNext(static_cast<XpQueue>(queue))) {
    }
  }
  DispatchBusy = false;
}
