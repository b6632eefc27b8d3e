/*
 * Runs three proxy clients, two of them through a state machine. A request call only sets
 * mRequest; the next Step takes it in kStReady, goes to kStExchange and queues the request with
 * the proxy. A callback later stores mResult, and the following Step reads it: a reply leads back
 * to ready, an error or time-out through STM_RESTART. CKeyMaster has no machine and queues its
 * message directly.
 */
#include "mtmasters.h"

#include <cstring>

#include "platform.h"

namespace montrel {

namespace {
enum : stmachine_t { kStExchange = 3, kStReady = 5 };
}  // namespace

// ---- test message ----

CTstMsgMaster::CTstMsgMaster() {
  stmInitialize(&mStm);
  stmReqRestart(&mStm);
}

// Does not leave the proxy, which keeps a plain pointer to this object, so Detach or Stop has to
// come first.
CTstMsgMaster::~CTstMsgMaster() { mEnabled = 0; }

void CTstMsgMaster::Attach(CQdpMProxy *proxy) {
  CQdpMProxyClient::Attach(proxy);
  SetTimeout(2, 125);
  // Through the finished state, so the machine starts afresh.
  stmReqAbort(&mStm);
  // This is a whole tick, proxy step included, so callbacks can already run inside Attach.
  Tick();
  stmReqRestart(&mStm);
}

// Unlike Stop, this leaves a queued request in the proxy, and its outcome still calls this object.
void CTstMsgMaster::Detach() {
  stmReqAbort(&mStm);
  Tick();
  Unregister();
}

void CTstMsgMaster::Stop() {
  stmReqAbort(&mStm);
  CQdpMProxyClient::Stop();
}

bool CTstMsgMaster::RequestTstMsg(uint8_t byte) {
  if (mStatus != kStatusReady) {
    return false;
  }
  // The byte is stored before mRequest is raised, because Step may take the request as soon as it
  // sees the flag. A second call before that Step replaces the byte and still leads to one
  // exchange.
  mCounter = byte;
  mDone = 0;
  mRequest = 1;
  return true;
}

void CTstMsgMaster::Tick() {
  if (mEnabled) {
    Step();
  }
  CQdpMProxyClient::Tick();
}

void CTstMsgMaster::Step() {
  STMACHINE *stm = &mStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case STM_RESTART:
        if (stm->FirstPass) {
          // After an error or time-out mDone is cleared here at the next Step, whereas after a
          // reply it stays set until the next request. mResult keeps the outcome in both cases.
          mDone = 0;
        }
        mStatus = kStatusReady;
        again = stmGoTo(stm, kStReady);
        break;
      case kStReady:
        mStatus = kStatusReady;
        if (mRequest) {
          mRequest = 0;
          mStatus = kStatusBusy;
          again = stmGoTo(stm, kStExchange);
        }
        break;
      case kStExchange:
        mStatus = kStatusBusy;
        if (stm->FirstPass) {
          // Reset before the check below, which runs in this same pass and would otherwise take
          // the previous exchange's result for this one's.
          mResult = kResultPending;
          mDone = 0;
          RequestGetTstMsg(mCounter);
        }
        if (mResult == kResultReply) {
          // Ready again; a request already waiting starts in this step.
          mStatus = kStatusReady;
          again = stmGoTo(stm, kStReady);
        } else if (mResult == kResultError || mResult == kResultTimeout) {
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CTstMsgMaster::End(uint32_t result) {
  // The result goes first, so whoever sees mDone set also reads the final result.
  mResult = result;
  mDone = 1;
}

void CTstMsgMaster::OnGetTstMsgRsp(uint8_t byte) {
  mEchoed = byte;
  End(kResultReply);
}
void CTstMsgMaster::OnRequestTimeout(QDPBUFDESC *) { End(kResultTimeout); }
void CTstMsgMaster::OnErrorMsg(QDPBUFDESC *, QDPBUFDESC *) { End(kResultError); }
// An error reply or a reply of another kind ends the exchange too (the
// machine would otherwise wait for ever).
void CTstMsgMaster::OnErrorRsp(uint16_t, QDPBUFDESC *, QDPBUFDESC *) { End(kResultError); }
void CTstMsgMaster::OnUnexpectedRsp(QDPBUFDESC *, QDPBUFDESC *) { End(kResultError); }

// ---- software information ----

CSwInfoMaster::CSwInfoMaster() {
  stmInitialize(&mStm);
  stmReqRestart(&mStm);
}

CSwInfoMaster::~CSwInfoMaster() { mEnabled = 0; }

void CSwInfoMaster::Attach(CQdpMProxy *proxy) {
  CQdpMProxyClient::Attach(proxy);
  SetTimeout(2, 125);
  // Through the finished state, so the machine starts afresh.
  stmReqAbort(&mStm);
  Tick();
  stmReqRestart(&mStm);
}

void CSwInfoMaster::Detach() {
  stmReqAbort(&mStm);
  Tick();
  Unregister();
}

void CSwInfoMaster::Stop() {
  stmReqAbort(&mStm);
  CQdpMProxyClient::Stop();
}

bool CSwInfoMaster::RequestSwInfo() {
  if (mStatus != kStatusReady) {
    return false;
  }
  mRequest = 1;
  return true;
}

void CSwInfoMaster::Tick() {
  if (mEnabled) {
    Step();
  }
  CQdpMProxyClient::Tick();
}

void CSwInfoMaster::Step() {
  STMACHINE *stm = &mStm;
  bool again = stmTickBegin(stm);
  while (again) {
    stmachine_t s = stm->State;
    again = false;
    switch (s) {
      case STM_RESTART: {
        // The block and its valid flag change together under the lock that readers copy under. A
        // failed read comes through here as well and drops the earlier information.
        flock_t lock = FastLock();
        std::memset(&mInfo, 0, sizeof mInfo);
        mValid = 0;
        FastUnlock(lock);
        mStatus = kStatusReady;
        again = stmGoTo(stm, kStReady);
        break;
      }
      case kStReady:
        if (mRequest) {
          mRequest = 0;
          mStatus = kStatusBusy;
          again = stmGoTo(stm, kStExchange);
        }
        break;
      case kStExchange:
        if (stm->FirstPass) {
          mResult = kResultPending;
          mSend = true;
        }
        // A client still busy with an earlier read sends once it is idle.
        if (mSend) {
          // The proxy drops a request from a client that is not idle and calls nothing back, so
          // sending too early would leave the machine waiting.
          if (IsIdle()) {
            mSend = false;
            RequestGetSwInfo();
          }
          break;
        }
        if (mResult == kResultReply) {
          // Ready again; a request already waiting starts in this step.
          mStatus = kStatusReady;
          again = stmGoTo(stm, kStReady);
        } else if (mResult == kResultError || mResult == kResultTimeout) {
          again = stmGoTo(stm, STM_RESTART);
        }
        break;
      default:
        break;
    }
    stmPassEnd(stm, s);
  }
}

void CSwInfoMaster::OnGetSwInfoRsp(const SwInfoBlock *info) {
  flock_t lock = FastLock();
  mInfo = *info;
  mInfo._pad = 0;
  mValid = 1;
  FastUnlock(lock);
  // Set last, so the machine leaves kStExchange only when the block is in place.
  mResult = kResultReply;
}
void CSwInfoMaster::OnRequestTimeout(QDPBUFDESC *) { mResult = kResultTimeout; }
void CSwInfoMaster::OnErrorMsg(QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }
void CSwInfoMaster::OnErrorRsp(uint16_t, QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }
void CSwInfoMaster::OnUnexpectedRsp(QDPBUFDESC *, QDPBUFDESC *) { mResult = kResultError; }

// ---- keyboard ----

CKeyMaster::CKeyMaster() { mBuf.Buf.Desc.BufSize = QDP_WIDE_CAPACITY; }

CKeyMaster::~CKeyMaster() { mEnabled = 0; }

void CKeyMaster::Attach(CQdpMProxy *proxy) {
  CQdpMProxyClient::Attach(proxy);
  SetTimeout(2, 125);
}

void CKeyMaster::Detach() { Unregister(); }

void CKeyMaster::Stop() { CQdpMProxyClient::Stop(); }

bool CKeyMaster::SendText(uint8_t keyboard, const char16_t *text) {
  // The proxy is tested by itself because IsIdle is also true without one, and the message would
  // then vanish while the caller got true.
  if (!mEnabled || GetProxy() == nullptr || !IsIdle()) {
    return false;
  }
  SendDbgMsgKeyb(&mBuf.Buf, keyboard, text);
  return true;
}

}  // namespace montrel
