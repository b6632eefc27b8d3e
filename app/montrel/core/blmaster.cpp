// The bootloader master's set-up, its operation requests and queries, the
// names and error texts, and the reply callbacks through which every request
// ends. The main machine is in blconnect.cpp, the operations in
// bloperation.cpp, blmemory.cpp and blconfig.cpp.
#include "blmaster.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "blinternal.h"
#include "boardconfig.h"
#include "mqdp.h"
#include "mtext.h"
#include "qdpmproxy.h"

namespace montrel {

using namespace bl;

namespace {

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
    SetTry(kRetries, kTimeout);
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
  SetTry(kRetries, kTimeout);
  mAutoPoll = false;
  mError = kErrNone;
  Restart();
  return true;
}

void CBLoaderMaster::Restart() {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  mRunBootMissed = false;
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
  mRunBootMissed = false;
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
  mPartialFile.clear();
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

std::filesystem::path CBLoaderMaster::GetPartialFile() const {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  return mPartialFile;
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
  SetTry(mSavedRetries, mSavedTimeout);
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

void CBLoaderMaster::SetLineRate(uint32_t bitsPerSecond, uint32_t bitsPerByte) {
  std::lock_guard<std::recursive_mutex> g(*mLock);
  mLineRate = bitsPerSecond;
  mLineBits = bitsPerByte != 0 ? bitsPerByte : 10;
}

void CBLoaderMaster::SetTry(uint8_t retries, uint16_t ticks) {
  mRetries = retries;
  mTryTicks = ticks;
  CQdpMProxyClient::SetTimeout(retries, ticks);
}

// A frame is DLE SOH, the header, payload and CRC with every DLE doubled,
// DLE ETX: counted as if every byte were a DLE, since a reply's bytes are
// not known before it comes.
uint32_t CBLoaderMaster::LineTicks(uint32_t dataBytes) const {
  if (mLineRate == 0) {
    return 0;
  }
  const uint64_t frames = 2 * 4 + 2 * (2 * (QDP_HDR_SIZE + 2) + uint64_t{dataBytes});
  const uint64_t bits = frames * mLineBits * 1000;
  return (uint32_t)std::min<uint64_t>((bits + mLineRate - 1) / mLineRate, 0xFFFFFFFFu);
}

uint32_t CBLoaderMaster::LineLimit() const {
  if (mLineRate == 0) {
    return 0xFFFFFFFFu;
  }
  // What a try of a slow memory leaves for the line, in bytes on the line.
  const uint64_t budget =
      uint64_t{QDP_TIMEOUT_MAX - kTimeout * kSlowFactor} * mLineRate / (uint64_t{mLineBits} * 1000);
  const uint64_t overhead = 2 * 4 + 2 * (2 * (QDP_HDR_SIZE + 2)) + 2 * 16;
  if (budget <= overhead + 2 * 4) {
    return 4;
  }
  // Whole words, so that word-wise memories keep their alignment.
  return (uint32_t)std::min<uint64_t>((budget - overhead) / 2 / 4 * 4, 0xFFFFFFFFu);
}

bool CBLoaderMaster::Ask(std::function<void()> request, uint32_t dataBytes) {
  mAsk = std::move(request);
  mAskBytes = dataBytes;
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
  // The wait of each try counts from the request's last byte on its way
  // out; the request and its reply on a slow line take longer than that.
  uint32_t ticks = std::min<uint32_t>(mTryTicks + LineTicks(mAskBytes), QDP_TIMEOUT_MAX);
  CQdpMProxyClient::SetTimeout(mRetries, (uint16_t)ticks);
  request();
  return true;
}

}  // namespace montrel
