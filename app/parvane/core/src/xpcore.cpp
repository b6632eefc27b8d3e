#include "parvane/xpcore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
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

uint32_t SetCodeOf(const QDPBUFDESC* msend) {
  return msend->Msg.Header.MsgId == QDP_MSGID_SET_PARAM ? QdpGetU32(msend->Msg.Msg.Data) : 0;
}

void OnSwInfoCb(QDPDESC* q, const QDP_SWINFO* info) { Self(q)->CheckVersion(*info); }
void OnGetParamCb(QDPDESC* q, uint32_t code, const uint8_t* value, uint16_t size) {
  Self(q)->OnGetParamRsp(code, value, size);
}
void OnSetParamCb(QDPDESC* q, uint32_t code) { Self(q)->OnSetParamRsp(code); }
void OnBlockCb(QDPDESC* q, uint8_t count, const uint32_t* codes, const uint8_t* values, uint16_t size) {
  Self(q)->OnGetBlockParamRsp(count, codes, values, size);
}
void OnTimeoutCb(QDPDESC* q, QDPBUFDESC* msend) { Self(q)->OnTimeout(msend->Msg.Header.MsgId, SetCodeOf(msend)); }
void OnErrorCb(QDPDESC* q, uint16_t, QDPBUFDESC* msend, QDPBUFDESC*) {
  Self(q)->OnErrorRsp(msend->Msg.Header.MsgId, SetCodeOf(msend));
}
void OnConnectedCb(QDPDESC* q, QDPBUFDESC*) { Self(q)->OnConnected(); }
void NothingTst(QDPDESC*, uint8_t) {}
void NothingUnknown(QDPDESC*, QDPBUFDESC*, QDPBUFDESC*) {}
void NothingDisconnected(QDPDESC*, QDPBUFDESC*) {}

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
  QdpMSendGetSWInfoRq(&Engine);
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
  // Not up until the device's first message.
  LinkLost = true;
  TimeoutsInARow = 0;
  TcpSeenUp = Target.Kind == XpCommKind::kTcp && TcpConnected(&TcpTransport);
  TcpSeenConnects = TcpTransport.Connects;
  Engine.cbGetSWInfoRsp = OnSwInfoCb;
  Engine.cbGetParamRsp = OnGetParamCb;
  Engine.cbSetParamRsp = OnSetParamCb;
  Engine.cbGetBlockParamRsp = OnBlockCb;
  Engine.cbTimeout = OnTimeoutCb;
  Engine.cbErrorRsp = OnErrorCb;
  Engine.cbConnected = OnConnectedCb;
  Engine.cbGetTstMsgRsp = NothingTst;
  Engine.cbUnknownRsp = NothingUnknown;
  Engine.cbDisconnected = NothingDisconnected;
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
  return Connected && Engine.connected;
}

uint16_t CXpCore::GetReplyTimeout() const {
  CXpLock lock;
  return Engine.mTimeout;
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
  if (!FollowTcpLink()) {
    FailWithoutLink();
  } else if (!WritePending && !ReadPending && Engine.MReady(&Engine)) {
    FailUncoded();
    if (GetWriteCount() == 0) {
      BuildReadRequest();
      SendReadRequest();
    } else {
      CXpWComm* write = GetFirstWrite();
      CXpNode* node = GetNode(write->GetParamIndex());
      uint8_t bytes[XpRawSize] = {};
      node->EncodeValue(write->GetItem()->Value, bytes);
      QdpSetTimeout(&Engine, kRetries, Engine.mTimeout);
      if (SwInfoDue) {
        SwInfoDue = false;
        QdpMSendGetSWInfoRq(&Engine);
      } else {
        WritePending = true;
        QdpMSendSetParamRq(&Engine, static_cast<uint32_t>(node->GetCommCode()),
                           static_cast<uint16_t>(node->GetSize()), bytes);
      }
    }
  }
  PumpBusy = false;
}

void CXpCore::SendReadRequest() {
  if (RequestCount == 0) {
    return;
  }
  ReadPending = true;
  if (RequestCount > 1) {
    QdpSetTimeout(&Engine, kRetries, Engine.mTimeout);
    QdpMSendGetBlockParamArrayRq(&Engine, static_cast<uint8_t>(RequestCount), RequestCodes);
    return;
  }
  // A parameter whose block went unanswered had its retries there, and one
  // that the device leaves unanswered alone would hold the line for every
  // retry: one attempt tells.
  const CXpRComm* list = GetReadList(RequestEntries[0].ParamIndex);
  const bool suspect = list != nullptr && (list->ReadAlone || list->Silences > 0);
  QdpSetTimeout(&Engine, suspect ? 0 : kRetries, Engine.mTimeout);
  QdpMSendGetParamRq(&Engine, RequestCodes[0]);
}

lticks_t CXpCore::QuietTime(int silences) const {
  // Eight, sixteen, then thirty-two reply time-outs: an unanswered read
  // takes one, so it holds the line for at most a ninth of the time, and
  // less the longer the parameter stays silent, whatever the link's
  // time-out.
  return static_cast<lticks_t>(Engine.mTimeout) << std::min(silences + 2, 5);
}

bool CXpCore::FollowTcpLink() {
  if (Target.Kind != XpCommKind::kTcp) {
    return true;
  }
  // The socket thread changes both under the lock this step holds.
  const bool up = TcpTransport.flConnected;
  const uint32_t connects = TcpTransport.Connects;
  const bool lost = TcpSeenUp && (!up || connects != TcpSeenConnects);
  TcpSeenUp = up;
  TcpSeenConnects = connects;
  // A request that left without a connection (the software information at
  // opening) would wait out every retry for nothing.
  if (lost || (!up && !Engine.MReady(&Engine))) {
    LinkGone();
  }
  return up;
}

void CXpCore::LinkGone() {
  QdpMLinkLost(&Engine);
  LinkLost = true;
  if (WritePending) {
    WritePending = false;
    FinishFirstWrite(XPQ_WRITE_FAILED);
  }
  ReadPending = false;
  FailAllDueReads();
}

void CXpCore::FailAllDueReads() {
  const std::vector<CXpRComm*> lists = GetReadLists();
  const lticks_t now = ltmTicks();
  for (CXpRComm* list : lists) {
    FailReads(list, now);
  }
  InvalidateAllReads();
}

void CXpCore::FailWithoutLink() {
  // Each due read fails at its own pace, as one the device does not answer
  // would, but at once: no value may look live while there is no link.
  FailUncoded();
  if (GetWriteCount() != 0) {
    FinishFirstWrite(XPQ_WRITE_FAILED);
    return;
  }
  BuildReadRequest();
  const lticks_t now = ltmTicks();
  for (const XpRequestEntry& entry : RequestEntries) {
    FailReads(GetReadList(entry.ParamIndex), now);
    InvalidateReads(entry.ParamIndex);
  }
}

void CXpCore::FailUncoded() {
  // A write whose parameter has no code cannot go on the wire.
  while (GetWriteCount() != 0) {
    CXpNode* node = GetNode(GetFirstWrite()->GetParamIndex());
    if (node != nullptr && node->HasCommCode()) {
      break;
    }
    FinishFirstWrite(XPQ_WRITE_FAILED);
  }
}

void CXpCore::FailReads(CXpRComm* list, lticks_t readAt) {
  if (list == nullptr) {
    return;
  }
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  for (CXpRObjItem* item : list->GetItems()) {
    if (item->Mode != XPM_NEVER && item->IsDue(now, up)) {
      item->Delivered = false;
      item->Changed = false;
      // Tried again a period later, as after a value: a parameter the device
      // refuses, or one that has no code, would otherwise fail every tick.
      item->LastRead = readAt;
      QueueReadItem(XPQ_READ_FAILED, item);
    }
  }
  list->Done = false;
}

void CXpCore::FailSingleRead(bool answered) {
  if (RequestCount == 0) {
    return;
  }
  const int index = RequestEntries[0].ParamIndex;
  if (CXpRComm* list = GetReadList(index)) {
    const lticks_t now = ltmTicks();
    if (answered) {
      list->EndSilence();
    } else {
      // Unanswered, it stays out of blocks and keeps quiet for longer each
      // time. While nothing is answered the silence is the link's: the quiet
      // time stays at its first step, so that the device's return is seen
      // soon.
      if (LinkLost) {
        list->Silences = 0;
      }
      list->Silence(now + QuietTime(list->Silences + 1));
      list->ReadAlone = true;
    }
    FailReads(list, now);
  }
  InvalidateReads(index);
}

void CXpCore::BuildReadRequest() {
  CXpLock lock;
  struct Candidate {
    CXpRComm* List;
    uint32_t Code;
    uint32_t Size;
    bool Alone;  // never in a block: too long for one, or failed in one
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
    list->UpdateNextDueAt(now);
    list->ComputeScoreAt(now);
    if (!list->HasCommCode()) {
      FailReads(list, now);
      continue;
    }
    const uint32_t size = list->GetWireSize();
    due.push_back(
        {list, list->GetCommCode(), size, list->ReadAlone || list->AlwaysAlone || size + 4 > QDP_BLOCK_DATA_MAX});
  }
  // A parameter of the previous request waits while others are due.
  const PreviousCodes previous(RequestCodes, RequestCount);
  // Highest score first, ties in the order of collection; a score of -1 is
  // never taken. A request takes few of many due lists: they come off a heap
  // one by one instead of sorting them all. Each is one integer there: its
  // score at the top and its place in the walk (counted down) at the bottom.
  constexpr uint64_t kPlaces = 0xFFFFFFFFu;
  std::vector<uint64_t> order;
  order.reserve(due.size());
  for (size_t place = 0; place < due.size(); ++place) {
    CXpRComm* list = due[place].List;
    if (previous.Holds(due[place].Code)) {
      list->Score = -1;
    }
    if (list->Score >= 0) {
      order.push_back(static_cast<uint64_t>(list->Score) << 32 | (kPlaces - place));
    }
  }
  RequestEntries.clear();
  RequestCount = 0;
  std::make_heap(order.begin(), order.end());
  uint32_t total = 0;
  for (auto end = order.end(); end != order.begin(); --end) {
    if (RequestCount == static_cast<int>(QDP_BLOCK_CODES_MAX)) {
      break;
    }
    std::pop_heap(order.begin(), end);
    const Candidate& c = due[kPlaces - (*(end - 1) & kPlaces)];
    c.List->Score = -1;
    if (c.Alone) {
      // Never fits a block reply, or a block that held it failed: it goes
      // alone as a single read when it is the most urgent, and is left for
      // later otherwise.
      if (RequestCount == 0) {
        c.List->RequestTime = now;
        RequestEntries.push_back({c.List->ParamIndex, c.Code, c.Size});
        RequestCodes[RequestCount++] = c.Code;
        break;
      }
      continue;
    }
    total += c.Size + 4;
    if (total > QDP_BLOCK_DATA_MAX) {
      break;
    }
    c.List->RequestTime = now;
    RequestEntries.push_back({c.List->ParamIndex, c.Code, c.Size});
    RequestCodes[RequestCount++] = c.Code;
    if (total >= QDP_BLOCK_DATA_MAX) {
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

lticks_t CXpCore::ReadTimeOf(const std::vector<XpRequestEntry>& entries, lticks_t now, bool up) {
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
      const lticks_t own = OnItsGrid(*item, list->RequestTime);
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
  list->LastRead = list->RequestTime;
  list->ReadAlone = false;
  list->EndSilence();
  std::vector<CXpRObjItem*> oneShots;
  for (CXpRObjItem* item : list->GetItems()) {
    item->Changed = item->Changed || changed;
    if (item->Mode == XPM_NEVER || !item->IsDue(now, up)) {
      continue;
    }
    item->Done = true;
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

void CXpCore::OnGetParamRsp(uint32_t code, const uint8_t* data, uint16_t size) {
  CXpLock lock;
  if (!Connected || !ReadPending) {
    return;
  }
  // The engine hands over only the reply to the request in flight, one that
  // names the code asked for: whatever it holds, that request is over, or
  // the pump would wait for ever.
  ReadPending = false;
  if (RequestCount == 0) {
    return;
  }
  // A reply that holds too few bytes gives the parameter no value: it fails,
  // and is asked again at its own pace rather than at once and for ever.
  const XpRequestEntry& entry = RequestEntries[0];
  if (code != entry.Code || size < entry.Size) {
    FailSingleRead(true);
    return;
  }
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  CompleteRead(entry, data, ReadTimeOf(RequestEntries, now, up), now, up);
}

void CXpCore::OnGetBlockParamRsp(uint8_t count, const uint32_t* codes, const uint8_t* data, uint16_t size) {
  CXpLock lock;
  if (!Connected || !ReadPending) {
    return;
  }
  ReadPending = false;
  const std::vector<XpRequestEntry> entries = RequestEntries;
  // The clock and the link state cannot change while the lock is held.
  const lticks_t now = ltmTicks();
  const bool up = IsLinkUp();
  const lticks_t readAt = ReadTimeOf(entries, now, up);
  size_t offset = 0;
  size_t taken = 0;
  for (; taken < count && taken < entries.size(); ++taken) {
    const XpRequestEntry& entry = entries[taken];
    if (codes[taken] != entry.Code || offset + entry.Size > size) {
      break;
    }
    CompleteRead(entry, data + offset, readAt, now, up);
    offset += entry.Size;
  }
  // Values are packed without their sizes: from the first place whose value
  // cannot be taken (another code there, too few bytes left, or no code at
  // all) the offsets are in doubt. Those parameters fail, as a refused one
  // does, and are read again when the others are. The one at that first place is read alone from then on: the
  // device that garbled it in a block gives its value when it is asked
  // alone, and the others go on in blocks without it.
  for (size_t i = taken; i < entries.size(); ++i) {
    CXpRComm* list = GetReadList(entries[i].ParamIndex);
    if (list == nullptr) {
      continue;
    }
    list->AlwaysAlone = list->AlwaysAlone || i == taken;
    FailReads(list, readAt);
    InvalidateReads(entries[i].ParamIndex);
  }
}

void CXpCore::OnSetParamRsp(uint32_t code) {
  CXpLock lock;
  if (!Connected || !WritePending) {
    return;
  }
  WritePending = false;
  CXpWComm* write = GetFirstWrite();
  CXpNode* node = write != nullptr ? GetNode(write->GetParamIndex()) : nullptr;
  if (node != nullptr && node->GetCommCode() == code) {
    FinishFirstWrite(XPQ_WRITE_DONE);
  }
}

void CXpCore::OnTimeout(uint8_t msgId, uint32_t setCode) {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  if (++TimeoutsInARow >= 2) {
    LinkLost = true;
  }
  if (msgId == QDP_MSGID_GET_PARAM && ReadPending) {
    // The device may be silent on this parameter only, so only it fails,
    // unless the request before went unanswered too: then nothing is
    // answered, and no due read may look live.
    ReadPending = false;
    FailSingleRead(false);
    if (LinkLost) {
      FailAllDueReads();
    }
  } else if (msgId == QDP_MSGID_GET_BLOCK_PARAM && ReadPending) {
    // A block that went unanswered: the device may be gone, so every due
    // read fails at once. Its parameters are read alone next, so that one
    // the device never answers fails by itself and the others get values.
    LinkLost = true;
    FailAllDueReads();
    for (const XpRequestEntry& entry : RequestEntries) {
      if (CXpRComm* list = GetReadList(entry.ParamIndex)) {
        list->ReadAlone = true;
      }
    }
    ReadPending = false;
  } else if (msgId == QDP_MSGID_SET_PARAM && WritePending) {
    CXpWComm* write = GetFirstWrite();
    CXpNode* node = write != nullptr ? GetNode(write->GetParamIndex()) : nullptr;
    if (node != nullptr && node->GetCommCode() == setCode) {
      FinishFirstWrite(XPQ_WRITE_FAILED);
    }
    WritePending = false;
  }
}

void CXpCore::OnErrorRsp(uint8_t msgId, uint32_t setCode) {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  // The device refused one parameter: only that one fails.
  if (msgId == QDP_MSGID_GET_PARAM && ReadPending) {
    ReadPending = false;
    FailSingleRead(true);
    return;
  }
  // A device refuses a whole block for one code it does not serve (an
  // option built out of it): its parameters are read one by one, so that
  // only that one fails and the others get their values.
  if (msgId == QDP_MSGID_GET_BLOCK_PARAM && ReadPending) {
    ReadPending = false;
    for (const XpRequestEntry& entry : RequestEntries) {
      if (CXpRComm* list = GetReadList(entry.ParamIndex)) {
        list->ReadAlone = true;
      }
    }
    return;
  }
  OnTimeout(msgId, setCode);
}

void CXpCore::OnConnected() {
  CXpLock lock;
  if (!Connected) {
    return;
  }
  // The engine counts the link as down after every unanswered request, also
  // after one parameter the device leaves unanswered while it answers the
  // others: only a link that was lost comes back.
  TimeoutsInARow = 0;
  if (!LinkLost) {
    return;
  }
  LinkLost = false;
  // Reads that failed while the link was down are not due again before their
  // period, and their owners show the failure: every read is due now, and
  // its next value is delivered as a first value. Their silences were the
  // link's. Those read alone stay alone until each is answered.
  const lticks_t now = ltmTicks();
  for (CXpRComm* list : GetReadLists()) {
    list->Rearm();
    list->EndSilence();
    list->MakeDue(now);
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
