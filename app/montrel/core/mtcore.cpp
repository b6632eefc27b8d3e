/*
 * Opens a transport, stacks the link layers and the proxy on it, and steps the masters from one
 * tick. Open builds from the transport up to the proxy and sets mOpen last; Close clears mOpen
 * first, pauses for pending requests and takes the stack down in reverse. The main machine
 * alternates between test messages to the application and probes of the boot loader. mConnected,
 * taken from the last finished test, decides whether the software-information machine and the
 * debug refresh run in a tick.
 */
#include "mtcore.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "mtext.h"
#include "platform.h"
#include "posixport.h"
#include "qdpmproxy.h"

namespace montrel {

namespace {

// These values share a switch with the STM_ states of the machine, so they must stay distinct from
// them.
enum : stmachine_t { kCoreTest = 6, kCoreWait = 7, kCoreBootCheck = 8, kCoreBootWait = 9 };
enum : stmachine_t { kSwRead = 3 };

constexpr ticks_t kGapMs = 10;
constexpr lticks_t kTestPeriod = 100;
constexpr lticks_t kSwInfoPeriod = 10000;
// A read that ended without the information (the device missed its tries)
// is asked again after this, not a whole period later.
constexpr lticks_t kSwInfoRetry = 1000;
constexpr uint16_t kBootPoll = 500;

// "<host>:<port>": the port must be a decimal number from 1 to 65535 (a
// larger one must not reach some other port through 16-bit truncation).
bool SplitHostPort(const std::string &text, std::string &host, uint16_t &port) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  host = text.substr(0, colon);
  std::string digits = text.substr(colon + 1);
  // Five digits at most also keep std::stoul from throwing on a number too large for it. A second
  // colon in the text fails the digit check.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long v = std::stoul(digits);
  if (v < 1 || v > 65535) {
    return false;
  }
  port = (uint16_t)v;
  return true;
}

// A trace reads "'module::Function text'" (the quotes sometimes after the
// name) and a newline: what it says is the text.
std::string TraceText(const std::string &trace) {
  auto strip = [](const std::string &t) {
    const char *noise = "' \r\n";
    const size_t from = t.find_first_not_of(noise);
    return from == std::string::npos ? std::string() : t.substr(from, t.find_last_not_of(noise) + 1 - from);
  };
  std::string text = strip(trace);
  const size_t space = text.find(' ');
  // The first word is dropped only when it holds "::", so "'MTCore::Open COM3 is busy'" gives
  // "COM3 is busy". Without any "::" find returns npos, which is not below space, and the text
  // stays whole.
  if (space != std::string::npos && text.find("::") < space) {
    text = strip(text.substr(space + 1));
  }
  return text;
}

}  // namespace

MTCore::MTCore()
    : mBootloader(std::make_unique<CBLoaderMaster>()),
      mDbgw(std::make_unique<CDbgwMaster>()),
      mSwInfo(std::make_unique<CSwInfoMaster>()),
      mTstMsg(std::make_unique<CTstMsgMaster>()),
      mKey(std::make_unique<CKeyMaster>()) {
  mBootloader->SetLock(&mLock);
  stmInitialize(&mMain);
  stmReqRestart(&mMain);
  stmInitialize(&mSwInfoStm);
  stmReqRestart(&mSwInfoStm);
  mMain.FlTimer = TRUE;
  mSwInfoStm.FlTimer = TRUE;
  mInitialized = 1;
}

MTCore::~MTCore() {
  if (mOpen) {
    Close();
  }
  std::lock_guard<std::recursive_mutex> g(mLock);
  mInitialized = 0;
  // The bootloader master was given the address of mLock, so it goes here, while the mutex still
  // exists: as the last member declared, mLock would be destroyed before the masters.
  mBootloader.reset();
  mDbgw.reset();
  mSwInfo.reset();
  mTstMsg.reset();
  mKey.reset();
  mProxy.reset();
}

SwInfoBlock MTCore::GetSwInfo() const {
  // RunSwInfoMachine writes mInfo under the same fast lock, so a caller gets one whole block even
  // without the core lock.
  flock_t lock = FastLock();
  SwInfoBlock info = mInfo;
  FastUnlock(lock);
  return info;
}

size_t MTCore::InboundCount() const {
  std::lock_guard<std::recursive_mutex> g(mLock);
  return mProxy ? mProxy->InboundCount() : 0;
}

COMMDESC *MTCore::Transport() {
  if (mPipeUsed) {
    return &mPipe.Cmm;
  }
  return mTcpUsed ? &mTcp.Cmm : &mUart.Cmm;
}

bool MTCore::OpenTransport(uint8_t comPort, uint32_t baud, uint8_t parity, uint8_t stopBits,
                           const std::u16string &text, uint32_t comOption) {
  std::string narrow = Utf16ToUtf8(text);
  if (mPipeUsed) {
    std::string in = narrow + "A", out = narrow + "B";
    // The limit counts UTF-8 bytes with the letter added: a name of 99 bytes passes, one of 100
    // fails.
    if (in.size() > 100 || out.size() > 100) {
      DebugMessage("'MTCore::Open the pipe name %s is too long'\n", narrow.c_str());
      return false;
    }
    return VPipeInitialize(&mPipe, out.c_str(), in.c_str(), kGapMs) != 0;
  }
  if (mTcpUsed) {
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(narrow, host, port)) {
      DebugMessage("'MTCore::Open %s is no host:port'\n", narrow.c_str());
      return false;
    }
    return TcpInitialize(&mTcp, host.c_str(), port, kGapMs) != 0;
  }
  return UartInitialize(&mUart, comPort, baud, UART_DATA_8, parity, stopBits, comOption, kGapMs) != 0;
}

void MTCore::CloseTransport() {
  if (mPipeUsed) {
    VPipeFinalize(&mPipe);
  } else if (mTcpUsed) {
    TcpClose(&mTcp);
  } else {
    UartFinalize(&mUart);
  }
}

bool MTCore::Open(uint8_t comPort, uint32_t baud, uint8_t, uint8_t parity, uint8_t stopBits, bool usePipes,
                  const std::u16string &text, bool useTcp, bool useXor, uint32_t comOption, uint32_t) {
  if (mOpen) {
    mOpenFailure = "already open";
    return false;
  }
  mOpenFailure.clear();
  // What the transport and the layers say on this thread while they open
  // is why an open failed.
  DebugClearLast();
  // The transport opens outside the core lock: resolving a host name may
  // take a while, and the tick has nothing to do before the core is open.
  mPipeUsed = usePipes;
  // At most one of the two flags is set, so Transport, OpenTransport and CloseTransport pick the
  // same descriptor; neither set means the COM port.
  mTcpUsed = !usePipes && useTcp;
  if (!OpenTransport(comPort, baud, parity, stopBits, text, comOption)) {
    mOpenFailure = TraceText(DebugLastMessage());
    CloseTransport();
    return false;
  }
  COMMDESC *cmm = Transport();
  // Remembered for Close, which must finalize the same check layer that is set up here.
  mCrcUsed = !useXor;
  bool layers = Klp1AInitialize(&mL1, cmm) &&
                (useXor ? KlpXorInitialize(&mLx, cmm) != 0
                        : Klp2AInitialize(&mL2, cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) != 0);
  if (!layers) {
    // A transport without its layers would carry nothing: it is closed again.
    mOpenFailure = TraceText(DebugLastMessage());
    CloseTransport();
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(mLock);
  mProxy = std::make_unique<CQdpMProxy>(cmm);
  mDbgw->Attach(mProxy.get());
  mSwInfo->Attach(mProxy.get());
  mTstMsg->Attach(mProxy.get());
  mKey->Attach(mProxy.get());
  // A COM line's rate lets the bootloader's tries wait for large blocks:
  // a start bit, 8 data bits, the parity bit and the stop bits a byte.
  mBootloader->SetLineRate(mPipeUsed || mTcpUsed ? 0 : baud,
                           1u + 8u + (parity != 0 ? 1u : 0u) + (stopBits != 0 ? 2u : 1u));
  // This takes mLock a second time on the same thread, which is why the mutex is recursive.
  AttachBootloader(kBootPoll);
  mSwInfo->Tick();
  mSwInfo->Tick();
  mOpen = 1;
  return true;
}

bool MTCore::Close() {
  if (!mOpen) {
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> g(mLock);
    // From here Tick returns at once, so the loop below has to step the bootloader master itself
    // to let its reset take effect.
    mOpen = 0;
    mBootloader->Reset();
    // The bound of 1000 steps lets Close go on even if the master does not become idle.
    for (int i = 0; i < 1000 && !mBootloader->IsIdle(); i++) {
      mBootloader->Tick();
    }
    mDbgw->Detach();
    mSwInfo->Detach();
    mTstMsg->Detach();
    mKey->Detach();
  }
  // Requests still in flight end meanwhile (their replies or time-outs).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    std::lock_guard<std::recursive_mutex> g(mLock);
    // The masters were attached with a raw pointer to the proxy, so each is finalized or stopped
    // before mProxy is reset.
    mBootloader->Finalize();
    mTstMsg->Stop();
    mSwInfo->Stop();
    mKey->Stop();
    mDbgw->Stop();
    mConnected = 0;
    mBootloaderBusy = 0;
    mProxy.reset();
  }
  if (mCrcUsed) {
    Klp2AFinalize(&mL2);
  } else {
    KlpXorFinalize(&mLx);
  }
  Klp1AFinalize(&mL1);
  CloseTransport();
  return true;
}

void MTCore::AttachBootloader(uint16_t pollPeriod) {
  std::lock_guard<std::recursive_mutex> g(mLock);
  if (mProxy) {
    mBootloader->AttachPoll(mProxy.get(), pollPeriod);
  }
}

void MTCore::AttachBootloaderNoPoll() {
  std::lock_guard<std::recursive_mutex> g(mLock);
  if (mProxy) {
    mBootloader->Attach(mProxy.get());
  }
}

void MTCore::ResetBootloader() {
  std::lock_guard<std::recursive_mutex> g(mLock);
  mBootloader->Reset();
}

void MTCore::Tick() {
  std::lock_guard<std::recursive_mutex> g(mLock);
  if (!mInitialized || !mOpen) {
    return;
  }
  // Sampled once for the whole step: a probe that MainStep starts shows up as busy only in the
  // next tick.
  bool busy = !mBootloader->IsIdle();
  mBootloaderBusy = busy;
  // Until a test has finished, the verdict of the one before it stands.
  if (mTstMsg->IsDone()) {
    mConnected = mTstMsg->IsEchoed();
  }
  if (busy || mBootloader->IsMachineInState4()) {
    mConnected = 0;
  }
  MainStep();
  mTstMsg->Tick();
  if (mConnected) {
    RunSwInfoMachine();
    mDbgw->Refresh();
  } else {
    // Without a connection the software-information machine stands still and asks for nothing;
    // only what has come in is taken.
    mSwInfo->TakeInbound();
  }
  mDbgw->ClientTick();
  mKey->Tick();
  mBootloader->Tick();
}

void MTCore::MainStep() {
  STMACHINE *stm = &mMain;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    bool busy = mBootloaderBusy != 0;
    switch (s) {
      case STM_RESTART:
        again = stmGoTo(stm, kCoreTest);
        break;
      case kCoreTest:
        if (busy || mBootloader->IsMachineInState4()) {
          again = stmGoTo(stm, kCoreBootCheck);
          break;
        }
        if (stm->FirstPass || ltmElapsed(mMainTimer)) {
          // The state moves on even if the master was not ready and nothing was sent; the next try
          // comes after kCoreWait.
          if (mTstMsg->IsReady() && !busy) {
            // Raised before use, so the first byte sent is 2; the cast makes 255 be followed by 0.
            mTestCounter++;
            (void)mTstMsg->RequestTstMsg((uint8_t)mTestCounter);
          }
          again = stmGoTo(stm, kCoreWait);
        }
        break;
      case kCoreWait:
        if (stm->FirstPass) {
          mMainTimer = ltmTimeout(kTestPeriod);
        }
        if (busy) {
          again = stmGoTo(stm, kCoreBootCheck);
        } else if (ltmElapsed(mMainTimer)) {
          // The wait is also the time the echo has to arrive: if mConnected is still 0 after it,
          // the machine turns to the boot loader.
          if (mConnected) {
            again = stmGoTo(stm, kCoreTest);
          } else {
            // ask for the software information as soon as the device is back
            mSwInfoTimer = ltmTicks();
            again = stmGoTo(stm, kCoreBootCheck);
          }
        }
        break;
      case kCoreBootCheck:
        // A master in the middle of other work is left alone; the Tick right after Reconnect
        // starts the probe without waiting for the end of this step.
        if (mBootloader->IsReady() || mBootloader->IsIdle()) {
          (void)mBootloader->Reconnect();
          mBootloader->Tick();
        }
        again = stmGoTo(stm, kCoreBootWait);
        break;
      case kCoreBootWait:
        if (stm->FirstPass) {
          mMainTimer = ltmTimeout(kTestPeriod);
        }
        if (ltmElapsed(mMainTimer)) {
          // Idle after the wait means the probe found nothing to hold on to, so the application is
          // tested again. Otherwise the machine keeps cycling between kCoreBootCheck and this
          // state.
          if (mBootloader->IsIdle()) {
            mDbgw->Reload();
            again = stmGoTo(stm, kCoreTest);
          } else {
            again = stmGoTo(stm, kCoreBootCheck);
          }
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void MTCore::RunSwInfoMachine() {
  STMACHINE *stm = &mSwInfoStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case STM_FINISHED:
      case STM_RESTART:
      case STM_DUMMY: {
        if (stm->FirstPass) {
          flock_t lock = FastLock();
          std::memset(&mInfo, 0, sizeof mInfo);
          FastUnlock(lock);
          mSwInfoKnown = 0;
        }
        if (s == STM_RESTART && mOpen) {
          mSwInfoTimer = ltmTicks();
          again = stmGoTo(stm, kSwRead);
        }
        break;
      }
      case kSwRead: {
        // The master is ready without valid information only once a read
        // has failed: an ask it took makes it busy by the next step.
        const bool failed = mSwInfo->IsReady() && !mSwInfo->IsSwInfoValid() && ltmElapsed(mSwInfoRetryTimer);
        if (stm->FirstPass || ltmElapsed(mSwInfoTimer) || failed) {
          (void)mSwInfo->RequestSwInfo();
          // Both timers restart with each ask, so a failed read is repeated after 1000 ticks at
          // the earliest and a good one is refreshed after 10000.
          mSwInfoTimer = ltmTimeout(kSwInfoPeriod);
          mSwInfoRetryTimer = ltmTimeout(kSwInfoRetry);
        }
        if (mSwInfo->IsSwInfoValid()) {
          mSwInfoKnown = 1;
          flock_t lock = FastLock();
          const SwInfoBlock *now = mSwInfo->GetSwInfo();
          // Comparing with the last copy keeps a periodic read with the same content from
          // reloading the debug windows.
          bool changed = now != nullptr && std::memcmp(now, &mInfo, sizeof mInfo) != 0;
          if (changed) {
            mInfo = *now;
          }
          FastUnlock(lock);
          // The reload waits until the fast lock is released, which then covers no more than the
          // compare and the copy.
          if (changed) {
            mDbgw->Reload();
          }
        }
        if (!mOpen) {
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      }
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
  mSwInfo->Tick();
}

}  // namespace montrel
