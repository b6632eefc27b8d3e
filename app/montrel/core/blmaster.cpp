#include "blmaster.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <system_error>

#include "boardconfig.h"
#include "crc16.h"
#include "mqdp.h"
#include "mtext.h"
#include "qdpmproxy.h"

namespace montrel {

namespace {

// Main-machine states (0 is the library's finished state, 1 its restart).
enum : stmachine_t {
  kMsDisconnected = 0,
  kMsRestart = 1,
  kMsWaiting = 3,
  kMsRunBoot = 4,
  kMsProbe = 5,
  kMsReadInfo = 6,
  kMsDescriptors = 7,
  kMsReady = 8,
  kMsRead = 9,
  kMsWrite = 10,
  kMsAfterWrite = 11,
  kMsErase = 12,
  kMsVerify = 13,
  kMsBlankCheck = 14,
  kMsEraseFile = 15,
  kMsRunApp = 16,
  kMsReadConfig = 17,
  kMsWriteConfig = 18,
  kMsVerifyConfig = 19,
  kMsCommand = 20,
  kMsReprobe = 21
};

// Memory-machine states.
enum : stmachine_t { kSubStart = 1, kSubLoop = 3, kSubFinish = 6 };

// End-of-operation codes.
enum : uint8_t { kEoRead = 0, kEoWrite = 1, kEoErase = 2 };

constexpr uint16_t kProbeTimeout = 500;
constexpr uint8_t kRetries = 2;
constexpr uint16_t kTimeout = CBLoaderMaster::kTryTicks;
constexpr size_t kErrorTextMax = 127;

uint32_t GetU32(const uint8_t *p) { return QdpGetU32(p); }
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

std::u16string Format(const char *fmt, ...) QEL_PRINTF(1, 2);
std::u16string Format(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  CLocaleScope c;
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return Utf8ToUtf16(buf);
}

}  // namespace

CBLoaderMaster::CBLoaderMaster() {
  for (STMACHINE *s : {&mMain, &mReadStm, &mWriteStm, &mEraseStm, &mVerifyStm, &mCfgReadStm, &mCfgWriteStm,
                       &mCfgVerifyStm}) {
    stmInitialize(s);
  }
}

CBLoaderMaster::~CBLoaderMaster() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  FreeAll();
}

// ---- set-up ----

bool CBLoaderMaster::AttachPoll(CQdpMProxy *proxy, uint16_t pollPeriod) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus == kDisconnected) {
    CQdpMProxyClient::Attach(proxy);
    SetTimeout(kRetries, kTimeout);
  }
  mAutoPoll = true;
  mPollPeriod = pollPeriod;
  if (stmFinished(&mMain)) {
    mError = kErrNone;
    Restart();
  }
  return true;
}

bool CBLoaderMaster::Attach(CQdpMProxy *proxy) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kDisconnected) {
    return false;
  }
  CQdpMProxyClient::Attach(proxy);
  SetTimeout(kRetries, kTimeout);
  mAutoPoll = false;
  mError = kErrNone;
  Restart();
  return true;
}

void CBLoaderMaster::Restart() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  stmReqAbort(&mMain);
  Tick();
  stmReqRestart(&mMain);
}

bool CBLoaderMaster::Reset() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  stmReqAbort(&mMain);
  Tick();
  Unregister();
  mError = kErrNone;
  return true;
}

bool CBLoaderMaster::Finalize() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  stmReqAbort(&mMain);
  CQdpMProxyClient::Stop();
  // The proxy is about to go: nothing may reach it through this client.
  CQdpMProxyClient::Attach(nullptr);
  return true;
}

void CBLoaderMaster::Tick() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  MainTick();
  bool waiting = mResult == kPending;
  CQdpMProxyClient::Tick();
  // A reply that came in during this tick is acted on at once, so the next
  // request leaves in the same tick instead of one tick later.
  if (waiting && mResult != kPending) {
    MainTick();
    CQdpMProxyClient::Tick();
  }
}

// ---- requests ----

bool CBLoaderMaster::Usable(const MemDescriptor &d) const { return d.Kind != 0; }

bool CBLoaderMaster::MemoryRequestOk(uint8_t index, uint32_t start, uint32_t end) const {
  if (mStatus != kReady || index >= mDescriptors.size() || !Usable(mDescriptors[index])) {
    return false;
  }
  return start == kWhole || end == kWhole || start <= end;
}

void CBLoaderMaster::SetOperation(uint32_t op) {
  mError = kErrNone;
  mProgress = 0.0f;
  mOperation = op;
}

bool CBLoaderMaster::RequestRead(uint8_t index, const std::filesystem::path &file, uint32_t start,
                                 uint32_t end) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (!MemoryRequestOk(index, start, end)) {
    return false;
  }
  mRead = Range{index, file, start, end, false};
  SetOperation(kOpRead);
  return true;
}

bool CBLoaderMaster::RequestWrite(uint8_t index, const std::filesystem::path &file, bool eraseFirst,
                                  bool appendCrc, bool verify, bool runApp, uint32_t start, uint32_t end) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (!MemoryRequestOk(index, start, end)) {
    return false;
  }
  mWrite = Range{index, file, start, end, false};
  mWriteEraseFirst = eraseFirst;
  mWriteCrc = appendCrc;
  mWriteVerify = verify;
  mWriteRun = runApp;
  SetOperation(kOpWrite);
  return true;
}

bool CBLoaderMaster::RequestErase(uint8_t index, bool blankCheck, uint32_t start, uint32_t end) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (!MemoryRequestOk(index, start, end)) {
    return false;
  }
  mErase = Range{index, {}, start, end, blankCheck};
  SetOperation(kOpErase);
  return true;
}

bool CBLoaderMaster::RequestVerify(uint8_t index, const std::filesystem::path &file, bool appendCrc,
                                   uint32_t start, uint32_t end) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (!MemoryRequestOk(index, start, end)) {
    return false;
  }
  mVerify = Range{index, file, start, end, appendCrc};
  SetOperation(kOpVerify);
  return true;
}

bool CBLoaderMaster::RequestCommand(const std::u16string &text) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kReady) {
    return false;
  }
  mCommand = text;
  SetOperation(kOpCommand);
  return true;
}

bool CBLoaderMaster::RequestRunApplication() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kReady) {
    return false;
  }
  SetOperation(kOpRunApp);
  return true;
}

bool CBLoaderMaster::RequestReadConfig(const std::filesystem::path &file) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kReady) {
    return false;
  }
  mCfgOut = file;
  SetOperation(kOpReadConfig);
  return true;
}

bool CBLoaderMaster::RequestWriteConfig(const std::filesystem::path &file, bool verifyAfter) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kReady) {
    return false;
  }
  mCfgIn = file;
  mCfgVerifyAfter = verifyAfter;
  SetOperation(kOpWriteConfig);
  return true;
}

bool CBLoaderMaster::RequestVerifyConfig(const std::filesystem::path &file) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus != kReady) {
    return false;
  }
  mCfgVerify = file;
  SetOperation(kOpVerifyConfig);
  return true;
}

bool CBLoaderMaster::Reconnect() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  // The core asks for this on its own timer: it must not replace an
  // operation the user requested that has not started yet.
  uint32_t op = mOperation;
  if ((mStatus != kReady && mStatus != kDisconnected) || (op != kOpNone && op != kOpReconnect)) {
    return false;
  }
  // Only the operation: the core re-reads every 100 ms while the device sits
  // in its boot loader, and the error of the user's last operation must
  // stay until the window has reported it.
  mOperation = kOpReconnect;
  return true;
}

// ---- queries ----

CBLoaderMaster::VerifyErrorInfo CBLoaderMaster::GetVerifyError() const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  return mVerifyError;
}

bool CBLoaderMaster::GetBootInfo(BootInfo &out) const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (mStatus == kDisconnected) {
    return false;
  }
  out = mBootInfo;
  return true;
}

bool CBLoaderMaster::GetDescriptor(uint8_t index, MemDescriptor &out) const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  if (!mHaveTable || index >= mDescriptors.size()) {
    return false;
  }
  out = mDescriptors[index];
  return true;
}

uint32_t CBLoaderMaster::GetDescriptorCount() const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  return mHaveTable ? (uint32_t)mDescriptors.size() : 0u;
}

bool CBLoaderMaster::IsMachineInState4() const { return stmGetState(&mMain) == kMsRunBoot; }

const char16_t *CBLoaderMaster::GetStatusName(uint32_t status) {
  static const char16_t *const kNames[] = {u"Disconnected", u"Ready",           u"Read info",
                                           u"Read mem",     u"Write mem",       u"Erase mem",
                                           u"Verify mem",   u"Run application", u"Make command"};
  return status < std::size(kNames) ? kNames[status] : u"???";
}

const char16_t *CBLoaderMaster::GetMemoryKindName(uint32_t kind) {
  static const char16_t *const kNames[] = {u"UNDEFINED", u"RAM",    u"ROM",   u"IO",   u"NVRAM",    u"FRAM",
                                           u"FLASH",     u"EEPROM", u"SDRAM", u"SRAM", u"DATAFLASH"};
  return kind < std::size(kNames) ? kNames[kind] : u"UNKNOWN";
}

const char16_t *CBLoaderMaster::GetBoardName(uint32_t hwId) {
  static const struct {
    uint32_t Id;
    const char16_t *Name;
  } kBoards[] = {{1, u"CPU-1 controller"}, {2, u"IO-16 expansion"}, {3, u"AN-8 analog"},
                 {5, u"DSP-2 sensor"},     {7, u"M4 main board"},   {9, u"M4 display board"}};
  for (const auto &b : kBoards) {
    if (b.Id == hwId) {
      return b.Name;
    }
  }
  return u"???";
}

std::u16string CBLoaderMaster::GetErrorText(uint32_t error) const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  static const char *const kPlatform[] = {
      "No error",      "Unspecified error", "Unknown error", "Unsupported device", "Unsupported frequency",
      "Unknown error", "Invalid address",   "Invalid key",   "Verification error", "Access denied",
      "Memory locked", "Invalid data",      "3V drop",       "Command failed",     "Unsupported operation"};
  switch (error) {
    case kErrNone:
      return u"No error";
    case kErrNoResponse:
      return u"No response from bootloader";
    case kErrReply:
      if (mErrorCode < 65) {
        return QdpGetErrText(mErrorCode);
      } else {
        uint32_t p = mErrorCode - 64u;
        return Format("Platform error: %s", p < std::size(kPlatform) ? kPlatform[p] : "Unknown error");
      }
    case kErrVersion:
      return Format("Application version (%d.%d) not compatible with slave version (%d.%d)", kOwnMajor,
                    kOwnMinor, mBootInfo.VerMajor, mBootInfo.VerMinor);
    case kErrInternal:
      return u"Internal application error";
    case kErrMemory:
      return u"Out of memory";
    case kErrMemoryType:
      return u"Invalid memory type specified";
    case kErrAmbiguous:
      return u"Memory type name is ambiguous. Please use descriptor index.";
    case kErrFile:
      return u"Cannot open file";
    case kErrCrc:
      return u"Cannot append CRC";
    case kErrLoadHex:
      return u"Error loading HEX file";
    case kErrSaveHex:
      return u"Error saving HEX file";
    case kErrVerify:
      return Format("Verification error at 0x%X, expected: 0x%X, in memory: 0x%X", mVerifyError.Address,
                    mVerifyError.Expected, mVerifyError.InMemory);
    case kErrAddress:
      return u"Address error (wrong range specification?)";
    case kErrDatastore:
      return u"Internal datastore failure";
    case kErrHardware:
      return u"Software is incompatible with connected hardware";
    case kErrConfig:
      return mConfigError;
    case kErrConfigUnknown:
      return u"Unknown board configuration - not in template";
    default:
      return u"Unknown";
  }
}

bool CBLoaderMaster::VersionAtLeast25() const {
  return mBootInfo.VerMajor > 2 || (mBootInfo.VerMajor == 2 && mBootInfo.VerMinor >= 5);
}

bool CBLoaderMaster::VersionAbove20() const {
  return mBootInfo.VerMajor > 2 || (mBootInfo.VerMajor == 2 && mBootInfo.VerMinor != 0);
}

namespace {
uint32_t AccessField(uint16_t flags, bool newLayout) { return (flags >> (newLayout ? 4 : 3)) & 3u; }
}  // namespace

bool CBLoaderMaster::IsBlockAccess(uint8_t index) const {
  return index < mDescriptors.size() && AccessField(mDescriptors[index].Flags, VersionAtLeast25()) == 3;
}
bool CBLoaderMaster::IsWordAccess(uint8_t index) const {
  return index < mDescriptors.size() &&
         (AccessField(mDescriptors[index].Flags, VersionAtLeast25()) & 2u) != 0;
}
bool CBLoaderMaster::IsHalfWordAccess(uint8_t index) const {
  return index < mDescriptors.size() &&
         (AccessField(mDescriptors[index].Flags, VersionAtLeast25()) & 1u) != 0;
}

uint32_t CBLoaderMaster::PageShift(uint32_t blockSize) {
  uint32_t b = 0;
  while (b < 32 && (uint64_t{1} << b) < blockSize) {
    b++;
  }
  return b;
}

// ---- reply callbacks ----

void CBLoaderMaster::OnBLReadMemRsp(const uint8_t *data, uint32_t length) {
  // A longer reply than asked for is cut: its bytes beyond the request
  // belong to no address the master asked about.
  uint32_t n = std::min(length, mAsked);
  if (mRecv.size() < n) {
    mRecv.resize(n);
  }
  if (n != 0 && data != nullptr) {
    std::memcpy(mRecv.data(), data, n);
  } else {
    n = 0;
  }
  mLength = n;
  mResult = kAnswered;
}

void CBLoaderMaster::OnBLReadCfgRsp(const uint8_t *data, uint32_t length) { OnBLReadMemRsp(data, length); }

void CBLoaderMaster::OnBLGetDescRsp(uint32_t start, uint32_t blockSize, uint16_t count, uint16_t flags,
                                    uint8_t kind) {
  if (!mHaveTable || mDescInFlight >= mDescriptors.size()) {
    mResult = kErrorReply;
    return;
  }
  MemDescriptor &d = mDescriptors[mDescInFlight];
  d.Start = start;
  d.BlockSize = blockSize;
  d.BlockCount = count;
  d.Flags = flags;
  d.Kind = kind;
  d.Index = mDescInFlight;
  // A memory whose blocks have no size, whose size does not fit 32 bits or
  // whose end lies past 2^32 cannot be addressed: it is kept hidden.
  uint64_t size = uint64_t{blockSize} * count;
  if (blockSize == 0 || size > 0xFFFFFFFFull || uint64_t{start} + size > 0xFFFFFFFFull) {
    d.Kind = 0;
  }
  mResult = kAnswered;
}

void CBLoaderMaster::OnBLGetInfoRsp(uint32_t, uint16_t b, uint8_t major, uint8_t minor, uint8_t hwId,
                                    uint8_t spare, uint16_t blockSize, uint16_t count, uint16_t bootSize,
                                    uint32_t appInfo) {
  SetTimeout(mSavedRetries, mSavedTimeout);
  mBootInfo.Reserved = b;
  mBootInfo.VerMajor = major;
  mBootInfo.VerMinor = minor;
  mBootInfo.HwId = hwId;
  mBootInfo.Spare = spare;
  mBootInfo.BlockSize = blockSize;
  mBootInfo.DescCount = count;
  mBootInfo.BootSize = bootSize;
  mBootInfo.AppInfoAddr = appInfo;
  mResult = kAnswered;
}

void CBLoaderMaster::OnErrorRsp(uint16_t status, QDPBUFDESC *, QDPBUFDESC *) {
  mErrorCode = status;
  mResult = kErrorReply;
}

// A reply of another kind ends the request as an error reply with the
// "invalid message data" status: the machines need an outcome to go on.
void CBLoaderMaster::OnUnexpectedRsp(QDPBUFDESC *, QDPBUFDESC *) {
  mErrorCode = QDPS_INVALID_MSG_DATA;
  mResult = kErrorReply;
}

// ---- main machine ----

void CBLoaderMaster::FreeAll() {
  mImage.reset();
  mRecv.clear();
  mRecv.shrink_to_fit();
  mDescriptors.clear();
  mHaveTable = false;
  mCompare.clear();
  mCompare.shrink_to_fit();
  mCfgImage.clear();
  mConfig.reset();
  if (mOut.is_open()) {
    mOut.close();
  }
  if (mIn.is_open()) {
    mIn.close();
  }
  if (!mReadTemp.empty()) {
    std::error_code ec;
    std::filesystem::remove(mReadTemp, ec);
    mReadTemp.clear();
  }
}

void CBLoaderMaster::SaveTimeout() {
  mSavedRetries = GetRetryCount();
  mSavedTimeout = GetTimeout();
}

void CBLoaderMaster::RestoreTimeout() { SetTimeout(mSavedRetries, mSavedTimeout); }

void CBLoaderMaster::WaitPoll() { stmWait(&mMain, mPollPeriod); }

void CBLoaderMaster::AbortMain() { stmReqAbort(&mMain); }

void CBLoaderMaster::StartOver() { mStartOver = true; }

bool CBLoaderMaster::Ask(std::function<void()> request) {
  mAsk = std::move(request);
  return Asked();
}

bool CBLoaderMaster::Asked() {
  if (!mAsk) {
    return true;
  }
  // The client has one request at a time; one still in the proxy (from a
  // run that was aborted) would swallow the new one.
  if (!CQdpMProxyClient::IsIdle()) {
    return false;
  }
  std::function<void()> request = std::move(mAsk);
  mAsk = nullptr;
  mResult = kPending;
  request();
  return true;
}

void CBLoaderMaster::StartSub(STMACHINE *sub, void (CBLoaderMaster::*step)()) {
  stmReqAbort(sub);
  (this->*step)();
  stmReqRestart(sub);
}

bool CBLoaderMaster::SubState(STMACHINE *sub, void (CBLoaderMaster::*step)(), uint32_t status) {
  mStatus = status;
  (this->*step)();
  return stmFinished(sub);
}

void CBLoaderMaster::MainTick() {
  STMACHINE *stm = &mMain;
  if (mStartOver) {
    // finished with an empty return stack, then a new run from state 1
    mStartOver = false;
    mAsk = nullptr;
    stmInitialize(stm);
    stmReqRestart(stm);
  }
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kMsDisconnected:
      case kMsWaiting:
        if (stm->FirstPass) {
          mStatus = kDisconnected;
          mOperation = kOpNone;
          mAsk = nullptr;
        }
        if (mOperation == kOpReconnect) {
          again = stmGoTo(stm, kMsReprobe);
        }
        break;
      case kMsRestart:
        FreeAll();
        mStatus = kDisconnected;
        again = stmGoTo(stm, mAutoPoll ? kMsProbe : kMsRunBoot);
        break;
      case kMsRunBoot:
        if (stm->FirstPass) {
          Ask([this] { RequestBLRunBoot(); });
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          again = stmGoTo(stm, kMsReadInfo);
        } else if (mAutoPoll && mResult == kNoReply) {
          WaitPoll();
          (void)stmGoTo(stm, kMsRestart);
        } else {
          mError = mResult == kErrorReply ? kErrReply : kErrNoResponse;
          again = stmGoTo(stm, kMsProbe);
        }
        break;
      case kMsProbe:
        if (stm->FirstPass) {
          SaveTimeout();
          SetTimeout(0, kProbeTimeout);
          Ask([this] { RequestBLGetInfo(); });
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        RestoreTimeout();
        if (mResult == kAnswered) {
          again = stmGoTo(stm, kMsRunBoot);
        } else {
          WaitPoll();
          (void)stmGoTo(stm, kMsRestart);
        }
        break;
      case kMsReadInfo:
        mStatus = kReadInfo;
        if (stm->FirstPass) {
          SaveTimeout();
          Ask([this] { RequestBLGetInfo(); });
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          // Without room for a single byte a transfer would never advance.
          if (mBootInfo.BlockSize == 0) {
            mError = kErrInternal;
            mOperation = kOpNone;
            AbortMain();
            break;
          }
          mRecv.assign(Transfer(), 0);
          // The descriptor index is one byte: more than 256 cannot be asked for.
          mDescriptors.assign(std::min<uint32_t>(mBootInfo.DescCount, 256u), MemDescriptor{});
          mHaveTable = true;
          mDescCounter = 0;
          again = stmGoTo(stm, kMsDescriptors);
        } else if (mAutoPoll && mResult == kNoReply) {
          WaitPoll();
          (void)stmGoTo(stm, kMsRestart);
        } else {
          mError = mResult == kErrorReply ? kErrReply : kErrNoResponse;
          AbortMain();
        }
        break;
      case kMsDescriptors:
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult == kAnswered) {
          if (mDescCounter < mDescriptors.size()) {
            mDescInFlight = (uint8_t)mDescCounter;
            uint8_t index = (uint8_t)mDescCounter;
            mDescCounter++;
            Ask([this, index] { RequestBLGetDesc(index); });
          } else {
            mOperation = kOpNone;
            again = stmGoTo(stm, kMsReady);
          }
        } else {
          mDescriptors.clear();
          mHaveTable = false;
          mRecv.clear();
          if (mAutoPoll && mResult == kNoReply) {
            WaitPoll();
            (void)stmGoTo(stm, kMsRestart);
          } else {
            mError = mResult == kErrorReply ? kErrReply : kErrNoResponse;
            AbortMain();
          }
        }
        break;
      case kMsReady: {
        if (stm->FirstPass && !stm->ReturnPass && mAutoPoll) {
          mPollDeadline = ltmTimeout(mPollPeriod);
        }
        mStatus = kReady;
        uint32_t op = mOperation;
        static const struct {
          uint32_t Op;
          stmachine_t State;
        } kCalls[] = {{kOpRead, kMsRead},
                      {kOpWrite, kMsWrite},
                      {kOpErase, kMsErase},
                      {kOpVerify, kMsVerify},
                      {kOpCommand, kMsCommand},
                      {kOpRunApp, kMsRunApp},
                      {kOpReadConfig, kMsReadConfig},
                      {kOpWriteConfig, kMsWriteConfig},
                      {kOpVerifyConfig, kMsVerifyConfig}};
        for (const auto &c : kCalls) {
          if (c.Op == op) {
            again = stmCall(stm, c.State);
          }
        }
        if (op == kOpReconnect) {
          again = stmGoTo(stm, kMsReprobe);
        } else if (op == kOpNone && mAutoPoll && ltmElapsed(mPollDeadline)) {
          again = stmGoTo(stm, kMsReprobe);
        }
        break;
      }
      case kMsReprobe:
        if (stm->FirstPass) {
          if (CQdpMProxyClient::IsIdle()) {
            SaveTimeout();
            SetTimeout(0, kProbeTimeout);
            Ask([this] { RequestBLGetInfo(); });
          } else {
            mResult = kNoReply;
          }
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        RestoreTimeout();
        if (mResult == kAnswered) {
          // The re-read is done: back in Ready it must not start another.
          if (mOperation == kOpReconnect) {
            mOperation = kOpNone;
          }
          again = stmGoTo(stm, mStatus == kDisconnected ? kMsRunBoot : kMsReady);
        } else {
          mStatus = kDisconnected;
          WaitPoll();
          (void)stmGoTo(stm, kMsWaiting);
        }
        break;
      case kMsRead:
        if (stm->FirstPass) {
          StartSub(&mReadStm, &CBLoaderMaster::ReadTick);
        }
        if (SubState(&mReadStm, &CBLoaderMaster::ReadTick, kReadMem)) {
          again = stmReturn(stm);
        }
        break;
      case kMsWrite:
        if (stm->FirstPass) {
          StartSub(&mWriteStm, &CBLoaderMaster::WriteTick);
          const MemDescriptor &d = mDescriptors[mWrite.Index];
          if (mWriteEraseFirst) {
            mErase = Range{mWrite.Index, {}, mWrite.Start, mWrite.End, mWriteVerify};
            again = stmCall(stm, kMsErase);
            break;
          }
          if ((d.Flags & kFlagEraseFirst) != 0) {
            mEraseFile = Range{mWrite.Index, mWrite.File, mWrite.Start, mWrite.End, mWriteVerify};
            again = stmCall(stm, kMsEraseFile);
            break;
          }
        }
        if (stm->ReturnPass && mError != kErrNone) {
          again = stmReturn(stm);
          break;
        }
        if (SubState(&mWriteStm, &CBLoaderMaster::WriteTick, kWriteMem)) {
          again = stmGoTo(stm, kMsAfterWrite);
        }
        break;
      case kMsAfterWrite:
        if (stm->FirstPass && mWriteVerify) {
          mVerify = Range{mWrite.Index, mWrite.File, mWrite.Start, mWrite.End, mWriteCrc};
          again = stmCall(stm, kMsVerify);
          break;
        }
        // An application whose write or verification failed is not started.
        if (mWriteRun && mError == kErrNone) {
          again = stmGoTo(stm, kMsRunApp);
        } else {
          again = stmReturn(stm);
        }
        break;
      case kMsErase:
      case kMsEraseFile: {
        STMACHINE *sub = &mEraseStm;
        auto step = s == kMsErase ? &CBLoaderMaster::EraseTick : &CBLoaderMaster::EraseFileAreasTick;
        if (stm->FirstPass) {
          StartSub(sub, step);
        }
        if (SubState(sub, step, kEraseMem)) {
          const Range &set = s == kMsErase ? mErase : mEraseFile;
          const MemDescriptor &d = mDescriptors[set.Index];
          // An erase that failed or never ran is not blank-checked: the check
          // would report the old contents in place of the erase's own error.
          if (set.Flag && (d.Flags & kFlagBlankCheck) != 0 && mError == kErrNone) {
            mBlank = Range{set.Index, {}, set.Start, set.End, false};
            again = stmGoTo(stm, kMsBlankCheck);
          } else {
            again = stmReturn(stm);
          }
        }
        break;
      }
      case kMsVerify:
      case kMsBlankCheck: {
        auto step = s == kMsVerify ? &CBLoaderMaster::VerifyTick : &CBLoaderMaster::BlankCheckTick;
        if (stm->FirstPass) {
          StartSub(&mVerifyStm, step);
        }
        if (SubState(&mVerifyStm, step, kVerifyMem)) {
          again = stmReturn(stm);
        }
        break;
      }
      case kMsReadConfig:
      case kMsWriteConfig:
      case kMsVerifyConfig: {
        STMACHINE *sub = s == kMsReadConfig    ? &mCfgReadStm
                         : s == kMsWriteConfig ? &mCfgWriteStm
                                               : &mCfgVerifyStm;
        auto step = s == kMsReadConfig    ? &CBLoaderMaster::ReadConfigTick
                    : s == kMsWriteConfig ? &CBLoaderMaster::WriteConfigTick
                                          : &CBLoaderMaster::VerifyConfigTick;
        uint32_t status = s == kMsReadConfig ? kReadMem : s == kMsWriteConfig ? kWriteMem : kVerifyMem;
        if (stm->FirstPass) {
          StartSub(sub, step);
        }
        if (SubState(sub, step, status)) {
          if (s == kMsWriteConfig && mError == kErrNone && mCfgVerifyAfter) {
            mCfgVerify = mCfgIn;
            again = stmGoTo(stm, kMsVerifyConfig);
          } else {
            again = stmReturn(stm);
          }
        }
        break;
      }
      case kMsRunApp:
      case kMsCommand:
        mStatus = s == kMsRunApp ? kRunApplication : kMakeCommand;
        if (stm->FirstPass) {
          if (s == kMsRunApp) {
            Ask([this] { RequestBLRunApp(); });
          } else {
            Ask([this] { RequestBLCommand(mCommand.c_str()); });
          }
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        mOperation = kOpNone;
        if (mResult == kAnswered) {
          if (s == kMsRunApp) {
            // the device leaves its boot loader
            AbortMain();
          } else {
            again = stmReturn(stm);
          }
        } else if (mResult == kErrorReply) {
          mError = kErrReply;
          again = stmReturn(stm);
        } else {
          mError = kErrNoResponse;
          mStatus = kDisconnected;
          AbortMain();
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

// ---- memory operations ----

uint32_t CBLoaderMaster::Transfer() const { return std::min<uint32_t>(mBootInfo.BlockSize, kMaxTransfer); }

uint32_t CBLoaderMaster::RequestAddress(uint32_t address) const {
  const MemDescriptor &d = mDescriptors[mActive->Index];
  if ((d.Flags & kFlagPaged) == 0) {
    return address;
  }
  return ((address / d.BlockSize) << mPageShift) | (address % d.BlockSize);
}

uint32_t CBLoaderMaster::ReadChunkLength(uint32_t address, uint32_t left) const {
  const MemDescriptor &d = mDescriptors[mActive->Index];
  bool bounded = VersionAtLeast25() ? (d.Flags & kFlagUnbounded) == 0 : IsBlockAccess(mActive->Index);
  uint32_t n = Transfer();
  if (bounded) {
    n = std::min(n, d.BlockSize - address % d.BlockSize);
  }
  return std::min(n, left);
}

bool CBLoaderMaster::Clip(uint32_t address, uint32_t length, uint32_t &clipAddress,
                          uint32_t &clipLength) const {
  uint64_t from = std::max<uint64_t>(address, mActive->Start);
  uint64_t to = std::min<uint64_t>(uint64_t{address} + length, mActive->End);
  if (from >= to) {
    clipLength = 0;
    return false;
  }
  clipAddress = (uint32_t)from;
  clipLength = (uint32_t)(to - from);
  return true;
}

void CBLoaderMaster::SlowTimeout(bool on) {
  if ((mDescriptors[mActive->Index].Flags & kFlagSlow) == 0) {
    return;
  }
  if (on && !mSlowSaved) {
    mSlowSaved = true;
    mSlowRetries = GetRetryCount();
    mSlowTimeout = GetTimeout();
    SetTimeout(mSlowRetries, (uint16_t)std::min<uint32_t>(mSlowTimeout * 5u, 0xFFFFu));
  } else if (!on && mSlowSaved) {
    mSlowSaved = false;
    SetTimeout(mSlowRetries, mSlowTimeout);
  }
}

void CBLoaderMaster::FailStart(STMACHINE *stm, uint32_t error) {
  mError = error;
  mOperation = kOpNone;
  stmFinish(stm);
}

bool CBLoaderMaster::CommonStart(STMACHINE *stm, Range &set, bool alignment) {
  mActive = &set;
  if (mBootInfo.VerMajor != 2 && mBootInfo.VerMajor != 3) {
    FailStart(stm, kErrVersion);
    return false;
  }
  if (Transfer() == 0) {
    FailStart(stm, kErrInternal);
    return false;
  }
  const MemDescriptor &d = mDescriptors[set.Index];
  uint32_t end = d.Start + d.BlockSize * d.BlockCount;
  if (set.Start == kWhole) {
    set.Start = d.Start;
  }
  if (set.End == kWhole) {
    set.End = end;
  }
  if (set.Start > set.End) {
    FailStart(stm, kErrAddress);
    return false;
  }
  if (alignment) {
    uint32_t unit = IsBlockAccess(set.Index)      ? d.BlockSize
                    : IsWordAccess(set.Index)     ? 4u
                    : IsHalfWordAccess(set.Index) ? 2u
                                                  : 1u;
    if (set.Start % unit != 0 || (set.End - set.Start) % unit != 0) {
      FailStart(stm, kErrAddress);
      return false;
    }
  }
  mPageShift = (d.Flags & kFlagPaged) != 0 ? PageShift(d.BlockSize) : 0;
  mDone = 0;
  mProgress = 0.0f;
  mLength = 0;
  mReadSent = false;
  mChunkTaken = false;
  return true;
}

void CBLoaderMaster::CommonEnd(STMACHINE *stm, uint8_t opCode) {
  mProgress = 1.0f;
  if (VersionAbove20()) {
    uint8_t index = mActive->Index;
    Ask([this, index, opCode] { RequestBLEOMsg(index, opCode, 0); });
  } else {
    mResult = kAnswered;
  }
  (void)stmGoTo(stm, kSubFinish);
}

bool CBLoaderMaster::CommonFinish(STMACHINE *stm) {
  mOperation = kOpNone;
  uint32_t result = mResult;
  if (result == kErrorReply) {
    mError = kErrReply;
    if (mStatus == kDisconnected) {
      AbortMain();
    }
  } else if (result == kNoReply) {
    mError = kErrNoResponse;
    mStatus = kDisconnected;
    if (mAutoPoll) {
      StartOver();
    } else {
      AbortMain();
    }
  }
  stmFinish(stm);
  return true;
}

bool CBLoaderMaster::LoadImage(STMACHINE *stm, const Range &set) {
  const MemDescriptor &d = mDescriptors[set.Index];
  mIn.close();
  mIn.clear();
  mIn.open(set.File, std::ios::in);
  if (!mIn.is_open()) {
    FailStart(stm, kErrFile);
    return false;
  }
  if (IsBlockAccess(set.Index)) {
    mImage = std::make_unique<CSectorDataStore>();
  } else {
    mImage = std::make_unique<CByteDataStore>();
  }
  if (!mImage->AddRegion(d.Start, d.BlockSize, d.BlockCount) || !mImage->ReadHex(mIn)) {
    DropImage();
    FailStart(stm, kErrLoadHex);
    return false;
  }
  return true;
}

void CBLoaderMaster::DropImage() {
  mImage.reset();
  if (mIn.is_open()) {
    mIn.close();
  }
}

bool CBLoaderMaster::AppendCrc(bool checkHardware) {
  uint8_t b[32];
  uint32_t at = mBootInfo.AppInfoAddr;
  if (!mImage || mImage->Read(at, sizeof b, b) < sizeof b) {
    mError = kErrCrc;
    return false;
  }
  uint16_t hw = (uint16_t)(b[18] | (b[19] << 8));
  if (checkHardware && hw != 0 && hw != mBootInfo.HwId) {
    mError = kErrHardware;
    return false;
  }
  PutU16(b + 18, mImage->Crc16(GetU32(b + 4), GetU32(b + 8)));
  PutU16(b + 30, CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, b, 30));
  if (!mImage->Write(at, sizeof b, b, false)) {
    mError = kErrCrc;
    return false;
  }
  return true;
}

// The read and blank-check loop (state 3).
bool CBLoaderMaster::ReadLoopStep(STMACHINE *stm, bool blankCheck) {
  if (!Asked() || mResult == kPending) {
    return false;
  }
  if (mResult != kAnswered) {
    (void)stmGoTo(stm, kSubFinish);
    return false;
  }
  if (mReadSent) {
    mReadSent = false;
    // An empty answer would never advance the read.
    if (mLength == 0) {
      mError = kErrInternal;
      CommonEnd(stm, kEoRead);
      return false;
    }
    if (blankCheck) {
      for (uint32_t i = 0; i < mLength; i++) {
        if (mRecv[i] != 0xFF) {
          mVerifyError = VerifyErrorInfo{mAddress + i, 0xFF, mRecv[i]};
          mError = kErrVerify;
          CommonEnd(stm, kEoRead);
          return false;
        }
      }
    } else if (!mImage->Write(mAddress, mLength, mRecv.data(), true)) {
      mError = kErrInternal;
      CommonEnd(stm, kEoRead);
      return false;
    }
    mDone += mLength;
    mAddress += mLength;
    mProgress = mTotal != 0 ? (float)mDone / (float)mTotal : 1.0f;
  }
  if (mDone < mTotal) {
    uint32_t n = ReadChunkLength(mAddress, mTotal - mDone);
    uint32_t rq = RequestAddress(mAddress);
    uint8_t index = mActive->Index;
    mAsked = n;
    mReadSent = true;
    Ask([this, rq, n, index] { RequestBLReadMem(rq, n, index); });
  } else {
    CommonEnd(stm, kEoRead);
  }
  return true;
}

void CBLoaderMaster::ReadTick() {
  STMACHINE *stm = &mReadStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart: {
        if (!CommonStart(stm, mRead, false)) {
          break;
        }
        const MemDescriptor &d = mDescriptors[mRead.Index];
        // The data go to a file beside the target, which takes its name only
        // once the whole memory has been read: a failed read keeps the old file.
        mReadTarget = mRead.File;
        std::string tmpl = mReadTarget.string() + ".XXXXXX";
        int fd = mkstemp(tmpl.data());
        if (fd < 0) {
          FailStart(stm, kErrFile);
          break;
        }
        close(fd);
        mReadTemp = tmpl;
        mOut.close();
        mOut.clear();
        mOut.open(mReadTemp, std::ios::out | std::ios::trunc);
        if (!mOut.is_open()) {
          std::error_code ec;
          std::filesystem::remove(mReadTemp, ec);
          mReadTemp.clear();
          FailStart(stm, kErrFile);
          break;
        }
        if (IsBlockAccess(mRead.Index)) {
          mImage = std::make_unique<CSectorDataStore>();
        } else {
          mImage = std::make_unique<CByteDataStore>();
        }
        // Blocks appear as data arrive, so that a read that ends early saves
        // nothing it never read.
        (void)mImage->AddRegion(d.Start, d.BlockSize, d.BlockCount);
        mTotal = mRead.End - mRead.Start;
        mAddress = mRead.Start;
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      }
      case kSubLoop:
        (void)ReadLoopStep(stm, false);
        break;
      case kSubFinish: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        bool saved = mImage != nullptr && mOut.is_open();
        if (saved && !mImage->WriteHex(mOut)) {
          mError = kErrSaveHex;
        }
        if (mOut.is_open()) {
          mOut.close();
          if (mOut.fail()) {
            mError = kErrSaveHex;
          }
        }
        mImage.reset();
        if (!mReadTemp.empty()) {
          std::error_code ec;
          bool complete = mResult == kAnswered && mError == kErrNone;
          std::filesystem::path to = mReadTarget;
          if (!complete) {
            to += ".partial";
          }
          std::filesystem::rename(mReadTemp, to, ec);
          if (ec) {
            std::filesystem::remove(mReadTemp, ec);
            mError = kErrSaveHex;
          }
          mReadTemp.clear();
        }
        CommonFinish(stm);
        break;
      }
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::BlankCheckTick() {
  STMACHINE *stm = &mVerifyStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!CommonStart(stm, mBlank, false)) {
          break;
        }
        mRecv.resize(Transfer());
        mTotal = mBlank.End - mBlank.Start;
        mAddress = mBlank.Start;
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop:
        (void)ReadLoopStep(stm, true);
        break;
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::WriteTick() {
  STMACHINE *stm = &mWriteStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!CommonStart(stm, mWrite, true) || !LoadImage(stm, mWrite)) {
          break;
        }
        if (mWriteCrc && !AppendCrc(true)) {
          DropImage();
          mOperation = kOpNone;
          stmFinish(stm);
          break;
        }
        mTotal = mImage->Count();
        mImage->Rewind();
        SlowTimeout(true);
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        uint32_t address = 0, length = Transfer();
        mRecv.resize(length);
        if (!mImage->NextChunk(address, length, mRecv.data())) {
          CommonEnd(stm, kEoWrite);
          break;
        }
        if (length == 0) {
          mError = kErrDatastore;
          CommonEnd(stm, kEoWrite);
          break;
        }
        uint32_t ca = 0, cn = 0;
        mDone += length;
        mProgress = mTotal != 0 ? (float)mDone / (float)mTotal : 1.0f;
        if (Clip(address, length, ca, cn)) {
          uint32_t rq = RequestAddress(ca);
          uint8_t index = mActive->Index;
          std::vector<uint8_t> data(mRecv.begin() + (ca - address), mRecv.begin() + (ca - address) + cn);
          Ask([this, rq, index, data] { RequestBLWriteMem(rq, (uint32_t)data.size(), data.data(), index); });
        }
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        SlowTimeout(false);
        DropImage();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::EraseTick() {
  STMACHINE *stm = &mEraseStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart: {
        if (stm->FirstPass) {
          if (!CommonStart(stm, mErase, true)) {
            break;
          }
          mTotal = mErase.End - mErase.Start;
          mAddress = mErase.Start;
          SlowTimeout(true);
          mResult = kAnswered;
        }
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        if (mDone >= mTotal) {
          CommonEnd(stm, kEoErase);
          break;
        }
        const MemDescriptor &d = mDescriptors[mErase.Index];
        uint32_t n = std::min(d.BlockSize - mAddress % d.BlockSize, mTotal - mDone);
        uint32_t rq = RequestAddress(mAddress);
        uint8_t index = mErase.Index;
        mAddress += n;
        mDone += n;
        mProgress = (float)mDone / (float)mTotal;
        Ask([this, rq, n, index] { RequestBLEraseMem(rq, n, index); });
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        SlowTimeout(false);
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::EraseFileAreasTick() {
  STMACHINE *stm = &mEraseStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!CommonStart(stm, mEraseFile, true) || !LoadImage(stm, mEraseFile)) {
          break;
        }
        mTotal = mImage->Count();
        mImage->Rewind();
        SlowTimeout(true);
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        uint32_t address = 0, length = Transfer();
        mRecv.resize(length);
        if (!mImage->NextChunk(address, length, mRecv.data())) {
          CommonEnd(stm, kEoErase);
          break;
        }
        if (length == 0) {
          mError = kErrDatastore;
          CommonEnd(stm, kEoErase);
          break;
        }
        uint32_t ca = 0, cn = 0;
        mDone += length;
        mProgress = mTotal != 0 ? (float)mDone / (float)mTotal : 1.0f;
        if (Clip(address, length, ca, cn)) {
          uint32_t rq = RequestAddress(ca);
          uint8_t index = mActive->Index;
          Ask([this, rq, cn, index] { RequestBLEraseMem(rq, cn, index); });
        }
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        SlowTimeout(false);
        DropImage();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::VerifyTick() {
  STMACHINE *stm = &mVerifyStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!CommonStart(stm, mVerify, false)) {
          break;
        }
        mCompare.assign(Transfer(), 0);
        mRecv.resize(Transfer());
        if (!LoadImage(stm, mVerify)) {
          mCompare.clear();
          break;
        }
        if (mVerify.Flag && !AppendCrc(false)) {
          DropImage();
          mCompare.clear();
          mOperation = kOpNone;
          stmFinish(stm);
          break;
        }
        mTotal = mImage->Count();
        mImage->Rewind();
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        if (mChunkTaken) {
          mChunkTaken = false;
          if (mClipLength > 0) {
            uint32_t off = mClipAddress - mChunkAddress;
            for (uint32_t i = 0; i < mClipLength; i++) {
              // A short answer leaves the rest unread: the first byte missing
              // is reported as read 0.
              uint8_t dev = i < mLength ? mRecv[i] : 0;
              if (i >= mLength || dev != mCompare[off + i]) {
                mVerifyError = VerifyErrorInfo{mClipAddress + i, mCompare[off + i], dev};
                mError = kErrVerify;
                CommonEnd(stm, kEoRead);
                break;
              }
            }
            if (mError == kErrVerify) {
              break;
            }
          }
          mDone += mChunkLength;
          mProgress = mTotal != 0 ? (float)mDone / (float)mTotal : 1.0f;
        }
        if (mDone >= mTotal) {
          CommonEnd(stm, kEoRead);
          break;
        }
        uint32_t address = 0, length = Transfer();
        if (!mImage->NextChunk(address, length, mCompare.data())) {
          CommonEnd(stm, kEoRead);
          break;
        }
        if (length == 0) {
          mError = kErrDatastore;
          CommonEnd(stm, kEoRead);
          break;
        }
        mChunkTaken = true;
        mChunkAddress = address;
        mChunkLength = length;
        if (Clip(address, length, mClipAddress, mClipLength)) {
          uint32_t rq = RequestAddress(mClipAddress);
          uint32_t n = mClipLength;
          uint8_t index = mActive->Index;
          mAsked = n;
          mLength = 0;
          Ask([this, rq, n, index] { RequestBLReadMem(rq, n, index); });
        }
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        DropImage();
        mCompare.clear();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

// ---- board configuration ----

bool CBLoaderMaster::ConfigFail(STMACHINE *stm, const std::string &message, uint32_t error) {
  mError = error;
  if (error == kErrConfig) {
    std::u16string text = Utf8ToUtf16(message.c_str());
    mConfigError = text.substr(0, kErrorTextMax);
  }
  mResult = kAnswered;
  (void)stmGoTo(stm, kSubFinish);
  return false;
}

bool CBLoaderMaster::ConfigStart(STMACHINE *stm) {
  if (mBootInfo.VerMajor != 3) {
    FailStart(stm, kErrVersion);
    return false;
  }
  if (Transfer() == 0) {
    FailStart(stm, kErrInternal);
    return false;
  }
  mCfgOffset = 0;
  mCfgPhase = 0;
  mProgress = 0.0f;
  mReadSent = false;
  return true;
}

// Loads a data file for writing or verifying; false (machine ending) when
// it cannot be used.
bool CBLoaderMaster::LoadConfigFile(STMACHINE *stm, const std::filesystem::path &file) {
  try {
    mConfig = CBoardConfig::FromXmlFile(file);
    if (!mConfig) {
      return ConfigFail(stm, {}, kErrConfigUnknown);
    }
    // Another board's configuration would be taken for this one.
    if (mConfig->GetHwId() != mBootInfo.HwId) {
      return ConfigFail(stm, {}, kErrHardware);
    }
    mCfgSize = (uint32_t)mConfig->GetImageSize();
    mCfgImage.assign(mCfgSize, 0);
    mConfig->WriteImage(mCfgImage.data());
  } catch (const CBoardConfigExcp &e) {
    return ConfigFail(stm, e.GetMessage(), kErrConfig);
  }
  return true;
}

void CBLoaderMaster::ReadConfigTick() {
  STMACHINE *stm = &mCfgReadStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!ConfigStart(stm)) {
          break;
        }
        mAsked = 1;
        mLength = 0;
        Ask([this] { RequestBLReadCfg(2, 1); });
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop:
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        if (mLength == 0) {
          ConfigFail(stm, {}, kErrInternal);
          break;
        }
        if (mCfgPhase == 0) {
          try {
            mConfig = CBoardConfig::FromTemplate((uint8_t)mBootInfo.HwId, mRecv[0]);
            if (!mConfig) {
              ConfigFail(stm, {}, kErrConfigUnknown);
              break;
            }
            mCfgSize = (uint32_t)mConfig->GetImageSize();
          } catch (const CBoardConfigExcp &e) {
            ConfigFail(stm, e.GetMessage(), kErrConfig);
            break;
          }
          mCfgImage.assign(mCfgSize, 0);
          mCfgPhase = 1;
        } else {
          std::memcpy(mCfgImage.data() + mCfgOffset, mRecv.data(), mLength);
          mCfgOffset += mLength;
          mProgress = (float)mCfgOffset / (float)mCfgSize;
        }
        if (mCfgOffset < mCfgSize) {
          uint32_t off = mCfgOffset, n = std::min(Transfer(), mCfgSize - mCfgOffset);
          mAsked = n;
          mLength = 0;
          Ask([this, off, n] { RequestBLReadCfg(off, n); });
          break;
        }
        try {
          mConfig->ReadImage(mCfgImage.data());
          mConfig->SaveXmlFile(mCfgOut, Utf16ToUtf8(GetBoardName(mBootInfo.HwId)));
        } catch (const CBoardConfigExcp &e) {
          ConfigFail(stm, e.GetMessage(), kErrConfig);
          break;
        }
        mProgress = 1.0f;
        mResult = kAnswered;
        again = stmGoTo(stm, kSubFinish);
        break;
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        mConfig.reset();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::WriteConfigTick() {
  STMACHINE *stm = &mCfgWriteStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!ConfigStart(stm) || !LoadConfigFile(stm, mCfgIn)) {
          break;
        }
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        if (mCfgOffset >= mCfgSize) {
          mProgress = 1.0f;
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        uint32_t off = mCfgOffset;
        uint32_t n = std::min({(uint32_t)mBootInfo.BlockSize, kMaxConfigWrite, mCfgSize - off});
        std::vector<uint8_t> data(mCfgImage.begin() + off, mCfgImage.begin() + off + n);
        mCfgOffset += n;
        mProgress = (float)mCfgOffset / (float)mCfgSize;
        Ask([this, off, data] { RequestBLWriteCfg(off, data.data(), (uint32_t)data.size()); });
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        mConfig.reset();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CBLoaderMaster::VerifyConfigTick() {
  STMACHINE *stm = &mCfgVerifyStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case kSubStart:
        if (!ConfigStart(stm) || !LoadConfigFile(stm, mCfgVerify)) {
          break;
        }
        mResult = kAnswered;
        again = stmGoTo(stm, kSubLoop);
        break;
      case kSubLoop: {
        if (!Asked() || mResult == kPending) {
          break;
        }
        if (mResult != kAnswered) {
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        if (mReadSent) {
          mReadSent = false;
          if (mLength == 0) {
            ConfigFail(stm, {}, kErrInternal);
            break;
          }
          bool differs = false;
          for (uint32_t i = 0; i < mLength; i++) {
            if (mRecv[i] != mCfgImage[mCfgOffset + i]) {
              mVerifyError = VerifyErrorInfo{mCfgOffset + i, mCfgImage[mCfgOffset + i], mRecv[i]};
              differs = true;
              break;
            }
          }
          if (differs) {
            ConfigFail(stm, {}, kErrVerify);
            break;
          }
          mCfgOffset += mLength;
          mProgress = (float)mCfgOffset / (float)mCfgSize;
        }
        if (mCfgOffset >= mCfgSize) {
          mProgress = 1.0f;
          mResult = kAnswered;
          again = stmGoTo(stm, kSubFinish);
          break;
        }
        uint32_t off = mCfgOffset, n = std::min(Transfer(), mCfgSize - mCfgOffset);
        mAsked = n;
        mLength = 0;
        mReadSent = true;
        Ask([this, off, n] { RequestBLReadCfg(off, n); });
        break;
      }
      case kSubFinish:
        if (!Asked() || mResult == kPending) {
          break;
        }
        mConfig.reset();
        CommonFinish(stm);
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

}  // namespace montrel
