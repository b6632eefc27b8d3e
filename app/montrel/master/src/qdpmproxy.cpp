/*
 * Lets many clients share one protocol engine, one session at a time. A session moves from mQueue
 * to mCurrent to mFinished, and its client stays in mInFlight from Enqueue until its callback has
 * returned, which limits a client to one session. The engine's handlers only store: a reply goes
 * into the current session, a device message into mInbound. Tick then runs the callbacks under
 * mSessionLock, while mClientLock guards the client list. Without an engine, requests end in
 * time-outs, and sent buffers are parked until the transport has let go of them.
 */
#include "qdpmproxy.h"

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "timetick.h"

namespace montrel {

// Makes a copy that outlives the engine's callback, for use in a later step. Null gives null, a
// size above QDP_WIDE_CAPACITY is cut to it, and bytes beyond the size are zero.
BufCopy CopyBuffer(const QDPBUFDESC *buf) {
  if (buf == nullptr) {
    return nullptr;
  }
  auto copy = std::make_unique<QDPWIDEBUF>();
  std::memset(static_cast<void *>(copy.get()), 0, sizeof(*copy));
  size_t size = std::min<size_t>(buf->Desc.BufSize, QDP_WIDE_CAPACITY);
  copy->Wide.Desc = buf->Desc;
  // The descriptor was copied whole; these two fields must be put right, or the copy would point
  // into the source's list and could claim more room than it has.
  copy->Wide.Desc.Next = nullptr;
  copy->Wide.Desc.BufSize = (pktsize_t)size;
  std::memcpy(copy->Wide.Data, BufDescData(const_cast<BUFDESC *>(&buf->Desc)), size);
  return copy;
}

namespace {
// Gives callbacks a null pointer where the session holds no copy, as after Expire.
QDPBUFDESC *Buf(const BufCopy &copy) { return copy ? &copy->Buf : nullptr; }
}  // namespace

// ---- sessions ----

void CQdpMProxy::CQdpRequestReply::Complete() {
  // The last outcome stored decides which single callback runs; a state not listed here calls
  // nothing.
  switch (mState) {
    case kReply:
      NotifyClient();
      break;
    case kErrorReply:
      GetClient()->OnErrorRsp(mCode, Buf(mSend), Buf(mRcv));
      break;
    case kTimedOut:
      GetClient()->OnRequestTimeout(Buf(mSend));
      break;
    case kUnexpected:
      GetClient()->OnUnexpectedRsp(Buf(mSend), Buf(mRcv));
      break;
  }
}

void CQdpMProxy::CQdpRequestReply::Expire(uint32_t duration) {
  // The outcome is settled now and only its delivery waits: RunOffline retires the session once
  // the deadline has passed, while callers that finish it themselves pass 0. The client gets a
  // null buffer.
  mDeadline = ltmTimeout(duration);
  SetTimedOut(nullptr);
}

void CQdpMProxy::CQdpRequestReply::SetErrorReply(uint16_t code, const QDPBUFDESC *send,
                                                 const QDPBUFDESC *rcv) {
  // Replaces an outcome stored earlier. Both buffers may be null, as when a request could not be
  // built.
  mCode = code;
  mSend = CopyBuffer(send);
  mRcv = CopyBuffer(rcv);
  mState = kErrorReply;
}

void CQdpMProxy::CQdpRequestReply::SetTimedOut(const QDPBUFDESC *send) {
  mSend = CopyBuffer(send);
  mState = kTimedOut;
}

void CQdpMProxy::CQdpRequestReply::SetUnexpectedReply(const QDPBUFDESC *send, const QDPBUFDESC *rcv) {
  mSend = CopyBuffer(send);
  mRcv = CopyBuffer(rcv);
  mState = kUnexpected;
}

// No reply is awaited, so the duration is ignored and the session is due at once.
void CQdpMProxy::CQdpMessageOutbound::Expire(uint32_t) { mDeadline = ltmTicks(); }

CQdpMProxy::CSetDbgMsgKeyb::CSetDbgMsgKeyb(CQdpMProxyClient *c, const QDPBUFDESC *buf, uint8_t keyboard,
                                           const char16_t *text)
    : CQdpMessageOutbound(c),
      mBuf(CopyBuffer(buf)),
      mKeyboard(keyboard),
      mText(text != nullptr ? text : u"") {
  // The status was copied from the client's buffer. The copy has to start free whatever state that
  // buffer is in, since the status tells who owns it.
  if (mBuf) {
    mBuf->Buf.Desc.Status = BUFDESC_FREE;
  }
}

bool CQdpMProxy::CSetDbgMsgKeyb::Build(MQDPDESC *e) {
  // Fails without a buffer or when the engine does not take it; mSent remembers which.
  mSent = mBuf && QdpSendDbgMsgKeyb(e, &mBuf->Buf, mKeyboard, mText.c_str());
  return mSent;
}

void CQdpMProxy::CQdpMessageInbound::Deliver(CQdpMProxyClient *client) {
  if (mRecipients.count(client) != 0) {
    // Called before the client is erased, so a recipient gets the message once. Erasing by key
    // does no harm if the callback has unregistered the client and so removed it already.
    Call(client);
    mRecipients.erase(client);
  }
}

// ---- inbound messages: the fields of one engine callback ----

class CQdpMProxy::CSetDbgScrWin : public CQdpMessageInbound {
 public:
  // The text is copied because delivery comes in later ticks, after the engine's callback has
  // returned; t must not be null. The classes below follow the same pattern: Call serves one
  // client, ForwardToEngine the entry saved in mDefaults.
  CSetDbgScrWin(const std::list<CQdpMProxyClient *> &c, uint8_t w, const char16_t *t)
      : CQdpMessageInbound(c), mW(w), mT(t) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgScrWin(mW, mT.c_str()); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgScrWin) p->mDefaults.cbSetDbgScrWin(&p->mEngine, mW, mT.c_str());
  }

 private:
  uint8_t mW;
  std::u16string mT;
};

class CQdpMProxy::CSetDbgScrWinU : public CQdpMessageInbound {
 public:
  // The number travels unformatted, so turning it into text with this width and format is left to
  // the receiver.
  CSetDbgScrWinU(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint32_t v, uint8_t width, uint8_t f)
      : CQdpMessageInbound(c), mW(w), mV(v), mWidth(width), mF(f) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgScrWinU(mW, mV, mWidth, mF); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgScrWinU) p->mDefaults.cbSetDbgScrWinU(&p->mEngine, mW, mV, mWidth, mF);
  }

 private:
  uint8_t mW;
  uint32_t mV;
  uint8_t mWidth, mF;
};

class CQdpMProxy::CSetDbgScrWinI : public CQdpMessageInbound {
 public:
  CSetDbgScrWinI(const std::list<CQdpMProxyClient *> &c, uint8_t w, int32_t v, uint8_t width)
      : CQdpMessageInbound(c), mW(w), mV(v), mWidth(width) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgScrWinI(mW, mV, mWidth); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgScrWinI) p->mDefaults.cbSetDbgScrWinI(&p->mEngine, mW, mV, mWidth);
  }

 private:
  uint8_t mW;
  int32_t mV;
  uint8_t mWidth;
};

class CQdpMProxy::CSetDbgScrWinF : public CQdpMessageInbound {
 public:
  // Width and precision are both uint8_t and sit side by side, so a swap in one of these calls
  // would compile unnoticed.
  CSetDbgScrWinF(const std::list<CQdpMProxyClient *> &c, uint8_t w, float v, uint8_t width, uint8_t prec)
      : CQdpMessageInbound(c), mW(w), mV(v), mWidth(width), mPrec(prec) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgScrWinF(mW, mV, mWidth, mPrec); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgScrWinF) p->mDefaults.cbSetDbgScrWinF(&p->mEngine, mW, mV, mWidth, mPrec);
  }

 private:
  uint8_t mW;
  float mV;
  uint8_t mWidth, mPrec;
};

class CQdpMProxy::CSetDbgXYWin : public CQdpMessageInbound {
 public:
  CSetDbgXYWin(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t x, uint8_t y, const char16_t *t)
      : CQdpMessageInbound(c), mW(w), mX(x), mY(y), mT(t) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgXYWin(mW, mX, mY, mT.c_str()); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgXYWin) p->mDefaults.cbSetDbgXYWin(&p->mEngine, mW, mX, mY, mT.c_str());
  }

 private:
  uint8_t mW, mX, mY;
  std::u16string mT;
};

class CQdpMProxy::CSetDbgXYWinU : public CQdpMessageInbound {
 public:
  // Position and value go through in the order of the engine's entry: window, x, y, value, width,
  // format.
  CSetDbgXYWinU(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t x, uint8_t y, uint32_t v,
                uint8_t width, uint8_t f)
      : CQdpMessageInbound(c), mW(w), mX(x), mY(y), mV(v), mWidth(width), mF(f) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgXYWinU(mW, mX, mY, mV, mWidth, mF); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgXYWinU) p->mDefaults.cbSetDbgXYWinU(&p->mEngine, mW, mX, mY, mV, mWidth, mF);
  }

 private:
  uint8_t mW, mX, mY;
  uint32_t mV;
  uint8_t mWidth, mF;
};

class CQdpMProxy::CSetDbgXYWinI : public CQdpMessageInbound {
 public:
  CSetDbgXYWinI(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t x, uint8_t y, int32_t v,
                uint8_t width)
      : CQdpMessageInbound(c), mW(w), mX(x), mY(y), mV(v), mWidth(width) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgXYWinI(mW, mX, mY, mV, mWidth); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgXYWinI) p->mDefaults.cbSetDbgXYWinI(&p->mEngine, mW, mX, mY, mV, mWidth);
  }

 private:
  uint8_t mW, mX, mY;
  int32_t mV;
  uint8_t mWidth;
};

class CQdpMProxy::CSetDbgXYWinF : public CQdpMessageInbound {
 public:
  CSetDbgXYWinF(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t x, uint8_t y, float v,
                uint8_t width, uint8_t prec)
      : CQdpMessageInbound(c), mW(w), mX(x), mY(y), mV(v), mWidth(width), mPrec(prec) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgXYWinF(mW, mX, mY, mV, mWidth, mPrec); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgXYWinF) p->mDefaults.cbSetDbgXYWinF(&p->mEngine, mW, mX, mY, mV, mWidth, mPrec);
  }

 private:
  uint8_t mW, mX, mY;
  float mV;
  uint8_t mWidth, mPrec;
};

class CQdpMProxy::CSetDbgVidWinFirst : public CQdpMessageInbound {
 public:
  // The name c is taken by the client list, so d and e fill mC and mD; the order of the callback's
  // arguments is kept.
  CSetDbgVidWinFirst(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t a, uint16_t b, uint16_t d,
                     uint16_t e)
      : CQdpMessageInbound(c), mW(w), mA(a), mB(b), mC(d), mD(e) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgVidWinFirst(mW, mA, mB, mC, mD); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgVidWinFirst) p->mDefaults.cbSetDbgVidWinFirst(&p->mEngine, mW, mA, mB, mC, mD);
  }

 private:
  uint8_t mW, mA;
  uint16_t mB, mC, mD;
};

class CQdpMProxy::CSetDbgVidWin : public CQdpMessageInbound {
 public:
  // Copies length bytes from data. With length 0 the vector is empty and data() may be null, so a
  // receiver has to go by the length.
  CSetDbgVidWin(const std::list<CQdpMProxyClient *> &c, uint8_t w, uint8_t index, const uint8_t *data,
                uint32_t length)
      : CQdpMessageInbound(c), mW(w), mIndex(index), mData(data, data + length) {}
  void Call(CQdpMProxyClient *c) override {
    c->OnSetDbgVidWin(mW, mIndex, mData.data(), (uint32_t)mData.size());
  }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgVidWin) {
      p->mDefaults.cbSetDbgVidWin(&p->mEngine, mW, mIndex, mData.data(), (uint32_t)mData.size());
    }
  }

 private:
  uint8_t mW, mIndex;
  std::vector<uint8_t> mData;
};

class CQdpMProxy::CSetDbgButton : public CQdpMessageInbound {
 public:
  // As c is the client list, d is the third value and e the fourth. Both texts are copied and
  // neither may be null.
  CSetDbgButton(const std::list<CQdpMProxyClient *> &c, uint8_t a, const char16_t *b, uint8_t d,
                const char16_t *e)
      : CQdpMessageInbound(c), mA(a), mB(b), mC(d), mD(e) {}
  void Call(CQdpMProxyClient *c) override { c->OnSetDbgButton(mA, mB.c_str(), mC, mD.c_str()); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbSetDbgButton) p->mDefaults.cbSetDbgButton(&p->mEngine, mA, mB.c_str(), mC, mD.c_str());
  }

 private:
  uint8_t mA;
  std::u16string mB;
  uint8_t mC;
  std::u16string mD;
};

class CQdpMProxy::CErrorMsg : public CQdpMessageInbound {
 public:
  // Recipients get the same two copies one after another, not const, so a change made by one is
  // seen by the next.
  CErrorMsg(const std::list<CQdpMProxyClient *> &c, const QDPBUFDESC *send, const QDPBUFDESC *rcv)
      : CQdpMessageInbound(c), mSend(CopyBuffer(send)), mRcv(CopyBuffer(rcv)) {}
  void Call(CQdpMProxyClient *c) override { c->OnErrorMsg(Buf(mSend), Buf(mRcv)); }
  void ForwardToEngine(CQdpMProxy *p) override {
    if (p->mDefaults.cbErrorMsg) p->mDefaults.cbErrorMsg(&p->mEngine, Buf(mSend), Buf(mRcv));
  }

 private:
  BufCopy mSend, mRcv;
};

// ---- proxy ----

CQdpMProxy::CQdpMProxy(COMMDESC *cmm) {
  // A failed set-up is not reported here: the proxy then runs offline and answers requests with
  // time-outs until Initialize succeeds.
  std::memset(static_cast<void *>(&mEngine), 0, sizeof(mEngine));
  (void)Initialize(cmm);
}

CQdpMProxy::~CQdpMProxy() {
  // Stops the engine first, so nothing fills the containers while they are emptied. The sessions
  // are then destroyed without Complete, and their clients hear nothing.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  mCurrent.reset();
  mQueue.clear();
  mFinished.clear();
  mInbound.clear();
  mParked.clear();
}

bool CQdpMProxy::IsEngineRunning() const { return mEngineRunning; }

size_t CQdpMProxy::InboundCount() const {
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  return mInbound.size();
}

bool CQdpMProxy::Initialize(COMMDESC *cmm) {
  // Ends an earlier run, so the call can be repeated with another transport. On failure the proxy
  // stays offline.
  Finalize();
  if (cmm == nullptr || !QdpInitialize(&mEngine, cmm, 3, 10000, this)) {
    return false;
  }
  // Must come before InstallHandlers. Saved afterwards, mDefaults would hold the proxy's own
  // handlers, and an outcome forwarded by a client would land back in the proxy.
  mDefaults = mEngine.Cb;
  InstallHandlers();
  mEngineRunning = true;
  return true;
}

// The entries are plain function pointers, so the lambdas capture nothing and find the proxy
// through Of(e). Entries not replaced here, such as Tick and MReady, stay the engine's own.
void CQdpMProxy::InstallHandlers() {
  MQDPCALLBACKS &cb = mEngine.Cb;
  cb.cbGetSWInfoRsp = [](MQDPDESC *e, const SwInfoBlock *info) {
    // CurrentAs gives null unless the current session is of this kind, so a reply that does not
    // match is dropped. The reply is only stored; the client hears of it from CompleteFinished.
    if (auto *s = Of(e)->CurrentAs<CGetSwInfo>()) s->SetReply(*info);
  };
  cb.cbGetDbgwGroupCountRsp = [](MQDPDESC *e, uint8_t n) {
    if (auto *s = Of(e)->CurrentAs<CGetDbgwGroupCount>()) s->SetReply(n);
  };
  cb.cbGetDbgwGroupRsp = [](MQDPDESC *e, uint8_t g, const char16_t *name, uint8_t n) {
    if (auto *s = Of(e)->CurrentAs<CGetDbgwGroup>()) s->SetReply(g, name, n);
  };
  cb.cbGetDbgwItemRsp = [](MQDPDESC *e, uint8_t g, uint8_t i, const char16_t *name, uint8_t t, uint64_t v) {
    if (auto *s = Of(e)->CurrentAs<CGetDbgwItem>()) s->SetReply(g, i, name, t, v);
  };
  cb.cbGetTstMsgRsp = [](MQDPDESC *e, uint8_t b) {
    if (auto *s = Of(e)->CurrentAs<CGetTstMsg>()) s->SetReply(b);
  };
  cb.cbBLReadMemRsp = [](MQDPDESC *e, const uint8_t *d, uint32_t n) {
    if (auto *s = Of(e)->CurrentAs<CBLReadMem>()) s->SetReply(d, n);
  };
  cb.cbBLReadCfgRsp = [](MQDPDESC *e, const uint8_t *d, uint32_t n) {
    if (auto *s = Of(e)->CurrentAs<CBLReadCfg>()) s->SetReply(d, n);
  };
  cb.cbBLWriteMemRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLWriteMem>()) s->SetReply();
  };
  cb.cbBLEraseMemRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLEraseMem>()) s->SetReply();
  };
  cb.cbBLCommandRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLCommand>()) s->SetReply();
  };
  cb.cbBLRunAppRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLRunApp>()) s->SetReply();
  };
  cb.cbBLRunBootRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLRunBoot>()) s->SetReply();
  };
  cb.cbBLWriteCfgRsp = [](MQDPDESC *e) {
    if (auto *s = Of(e)->CurrentAs<CBLWriteCfg>()) s->SetReply();
  };
  cb.cbBLGetDescRsp = [](MQDPDESC *e, uint32_t a, uint32_t b, uint16_t c, uint16_t d, uint8_t f) {
    if (auto *s = Of(e)->CurrentAs<CBLGetDesc>()) s->SetReply(a, b, c, d, f);
  };
  cb.cbBLGetInfoRsp = [](MQDPDESC *e, uint32_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t f, uint8_t g,
                         uint16_t h, uint16_t i, uint16_t j, uint32_t k) {
    // The ten values fill one structure by position, so their order must match its fields.
    if (auto *s = Of(e)->CurrentAs<CBLGetInfo>()) s->SetReply({a, b, c, d, f, g, h, i, j, k});
  };
  cb.cbBLEOMsgRsp = [](MQDPDESC *e, uint8_t a, uint8_t b, uint32_t c) {
    if (auto *s = Of(e)->CurrentAs<CBLEOMsg>()) s->SetReply(a, b, c);
  };
  cb.cbErrorRsp = [](MQDPDESC *e, uint16_t code, QDPBUFDESC *send, QDPBUFDESC *rcv) {
    // Asks for the common base, so the error reaches a request of whatever kind is current.
    if (auto *s = Of(e)->CurrentAs<CQdpRequestReply>()) s->SetErrorReply(code, send, rcv);
  };
  cb.cbUnknownRsp = [](MQDPDESC *e, QDPBUFDESC *send, QDPBUFDESC *rcv) {
    if (auto *s = Of(e)->CurrentAs<CQdpRequestReply>()) s->SetUnexpectedReply(send, rcv);
  };
  cb.cbTimeout = [](MQDPDESC *e, QDPBUFDESC *send) {
    if (auto *s = Of(e)->CurrentAs<CQdpRequestReply>()) s->SetTimedOut(send);
  };
  // Messages the device sends on its own reach every client registered now.
  cb.cbSetDbgScrWin = [](MQDPDESC *e, uint8_t w, const char16_t *t) {
    CQdpMProxy *p = Of(e);
    // Held while mClients is copied into the message, which fixes its recipients. Tick already
    // holds mSessionLock when it steps the engine, so a handler called from there takes the locks
    // in the same order as UnregisterClient.
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgScrWin>(p->mClients, w, t));
  };
  cb.cbSetDbgScrWinU = [](MQDPDESC *e, uint8_t w, uint32_t v, uint8_t width, uint8_t f) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgScrWinU>(p->mClients, w, v, width, f));
  };
  cb.cbSetDbgScrWinI = [](MQDPDESC *e, uint8_t w, int32_t v, uint8_t width) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgScrWinI>(p->mClients, w, v, width));
  };
  cb.cbSetDbgScrWinF = [](MQDPDESC *e, uint8_t w, float v, uint8_t width, uint8_t prec) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgScrWinF>(p->mClients, w, v, width, prec));
  };
  cb.cbSetDbgXYWin = [](MQDPDESC *e, uint8_t w, uint8_t x, uint8_t y, const char16_t *t) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgXYWin>(p->mClients, w, x, y, t));
  };
  cb.cbSetDbgXYWinU = [](MQDPDESC *e, uint8_t w, uint8_t x, uint8_t y, uint32_t v, uint8_t width, uint8_t f) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgXYWinU>(p->mClients, w, x, y, v, width, f));
  };
  cb.cbSetDbgXYWinI = [](MQDPDESC *e, uint8_t w, uint8_t x, uint8_t y, int32_t v, uint8_t width) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgXYWinI>(p->mClients, w, x, y, v, width));
  };
  cb.cbSetDbgXYWinF = [](MQDPDESC *e, uint8_t w, uint8_t x, uint8_t y, float v, uint8_t width, uint8_t prec) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgXYWinF>(p->mClients, w, x, y, v, width, prec));
  };
  cb.cbSetDbgVidWinFirst = [](MQDPDESC *e, uint8_t w, uint8_t a, uint16_t b, uint16_t c, uint16_t d) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgVidWinFirst>(p->mClients, w, a, b, c, d));
  };
  cb.cbSetDbgVidWin = [](MQDPDESC *e, uint8_t w, uint8_t index, const uint8_t *data, uint32_t length) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgVidWin>(p->mClients, w, index, data, length));
  };
  cb.cbSetDbgButton = [](MQDPDESC *e, uint8_t a, const char16_t *b, uint8_t c, const char16_t *d) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    p->AddInbound(std::make_unique<CSetDbgButton>(p->mClients, a, b, c, d));
  };
  cb.cbErrorMsg = [](MQDPDESC *e, QDPBUFDESC *send, QDPBUFDESC *rcv) {
    CQdpMProxy *p = Of(e);
    std::lock_guard<std::recursive_mutex> lock(p->mClientLock);
    // Both buffers are copied by the constructor, so the message does not depend on the engine's
    // own afterwards.
    p->AddInbound(std::make_unique<CErrorMsg>(p->mClients, send, rcv));
  };
}

void CQdpMProxy::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  if (!mEngineRunning) {
    return;
  }
  if (mCurrent) {
    // Overrides an outcome already stored, so even an answered session ends as timed out. The
    // callbacks do not run here but in later ticks, one per tick.
    mCurrent->Expire(0);
    mFinished.push_back(std::move(mCurrent));
  }
  while (!mQueue.empty()) {
    mQueue.front()->Expire(0);
    mFinished.push_back(std::move(mQueue.front()));
    mQueue.pop_front();
  }
  // Messages not yet delivered are dropped; neither clients nor the engine's entries get them.
  mInbound.clear();
  QdpFinalize(&mEngine);
  // With the engine stopped the transport sends nothing more.
  ReleaseParked(true);
  mEngineRunning = false;
}

void CQdpMProxy::Tick(CQdpMProxyClient *client) {
  // Held through the callbacks below. The mutex is recursive, so a callback may itself call the
  // proxy, for example to stop its client.
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  // Tells DeliverInbound whose messages to hand out in this step.
  mTicked = client;
  if (mEngineRunning) {
    RunEngine();
  } else {
    RunOffline();
  }
  ReleaseParked(false);
}

void CQdpMProxy::RunEngine() {
  // Ticked also while idle: the transport has two receive buffers, and the
  // device's messages arriving between requests would otherwise be lost.
  mEngine.Cb.Tick(&mEngine);
  // Ready means no exchange is running, so the current session is over with whatever outcome the
  // handlers stored. A reply that arrives in this tick is stored, retired and, if nothing else was
  // waiting in mFinished, completed in the same tick, after which the next request can start.
  if (mEngine.Cb.MReady(&mEngine)) {
    RetireCurrent();
  }
  CompleteFinished();
  DeliverInbound();
  // Asked again because callbacks have run since the first test.
  if (mEngine.Cb.MReady(&mEngine) && !mCurrent) {
    StartNext();
  }
}

void CQdpMProxy::StartNext() {
  if (mQueue.empty()) {
    return;
  }
  // mCurrent is set before Build and the engine's step, because the handlers find the session
  // through it.
  mCurrent = std::move(mQueue.front());
  mQueue.pop_front();
  CQdpMProxyClient *client = mCurrent->GetClient();
  // The engine holds one setting for everybody, so it is set anew for the client of each session.
  QdpSetTimeout(&mEngine, client->GetRetryCount(), client->GetTimeout());
  if (!mCurrent->Build(&mEngine)) {
    // Nothing went out (a request too long for a frame): report it rather
    // than let the session end as if answered.
    if (auto *rq = CurrentAs<CQdpRequestReply>()) {
      // The client gets OnErrorRsp with this code and two null buffers.
      rq->SetErrorReply(QDPS_INVALID_MSG_LENGTH, nullptr, nullptr);
    }
  }
  // Gives the engine a step at once, so the new request need not wait for the next tick.
  mEngine.Cb.Tick(&mEngine);
}

void CQdpMProxy::RetireCurrent() {
  // The engine is also ready while idle, when there is no session to retire.
  if (mCurrent) {
    mFinished.push_back(std::move(mCurrent));
  }
}

void CQdpMProxy::RunOffline() {
  // Retired only after its deadline, so a client sees the same kind of delay as with a silent
  // device.
  if (mCurrent && ltmElapsed(mCurrent->Deadline())) {
    RetireCurrent();
  }
  CompleteFinished();
  if (!mCurrent && !mQueue.empty()) {
    mCurrent = std::move(mQueue.front());
    mQueue.pop_front();
    CQdpMProxyClient *client = mCurrent->GetClient();
    // Waits as long as all tries would take: the default 3 retries of 1000 give 3000 ticks.
    // Sessions run one after another, so a second one waits out the first.
    mCurrent->Expire((uint32_t)client->GetRetryCount() * client->GetTimeout());
  }
}

void CQdpMProxy::CompleteFinished() {
  if (mFinished.empty()) {
    return;
  }
  // Taken out of the list before its callback, so that a Stop made from there does not find and
  // complete it again. One session is completed per call, in the order they finished.
  std::unique_ptr<CQdpSession> session = std::move(mFinished.front());
  mFinished.pop_front();
  // The client is still in flight during its callback, so a request made
  // from there is dropped.
  session->Complete();
  mInFlight.erase(session->GetClient());
  Park(*session);
}

// A sent buffer is the transport's until its status is free; the send queue
// unlinks it in the same step. Call under the fast lock.
bool CQdpMProxy::Releasable(const QDPWIDEBUF &buf) const { return BufDescReady(&buf.Buf.Desc); }

void CQdpMProxy::Park(CQdpSession &session) {
  // The session is destroyed after this and would free a buffer the transport may still be
  // reading, so the buffer changes owner first. Sessions without one give null.
  BufCopy sent = session.TakeSentBuffer();
  if (sent) {
    mParked.push_back(std::move(sent));
  }
  ReleaseParked(false);
}

void CQdpMProxy::ReleaseParked(bool stopped) {
  // Status test and freeing happen under one lock, so a buffer's status cannot change between
  // them.
  flock_t lock = FastLock();
  std::erase_if(mParked, [this](const BufCopy &b) { return Releasable(*b); });
  if (stopped && !mParked.empty()) {
    // The stopped transport may still hold one in its queue until it is
    // set up again: keep those for the life of the program.
    static std::mutex orphansLock;
    // Shared by all proxies of the program, hence the lock of its own.
    static std::vector<BufCopy> orphans;
    std::lock_guard<std::mutex> guard(orphansLock);
    for (BufCopy &b : mParked) {
      orphans.push_back(std::move(b));
    }
    mParked.clear();
  }
  FastUnlock(lock);
}

// Offers waiting messages, in order, to the ticked client alone. With A and B registered when a
// message arrives, A's tick calls A and keeps it, and B's tick calls B and removes it. A client
// that is registered but never ticked therefore holds messages here.
void CQdpMProxy::DeliverInbound() {
  for (auto it = mInbound.begin(); it != mInbound.end();) {
    CQdpMessageInbound &m = **it;
    // One flag serves all deliveries, so it is cleared before each one; MarkUnhandled sets it from
    // inside the callback.
    mUnhandled = false;
    // The callback may unregister its client, which only takes it off the recipients and erases no
    // message. It must not call Finalize, which clears the list this loop walks.
    m.Deliver(mTicked);
    if (!mUnhandled) {
      m.SetHandled();
    }
    if (m.IsDelivered()) {
      if (!m.IsHandled()) {
        m.ForwardToEngine(this);
      }
      it = mInbound.erase(it);
    } else {
      ++it;
    }
  }
}

void CQdpMProxy::Enqueue(std::unique_ptr<CQdpSession> session) {
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  // A second request from a client still in flight is dropped silently. Test and insertion share
  // one lock, so two threads cannot both get in.
  if (!session || mInFlight.count(session->GetClient()) != 0) {
    return;
  }
  mInFlight.insert(session->GetClient());
  mQueue.push_back(std::move(session));
}

void CQdpMProxy::AddInbound(std::unique_ptr<CQdpMessageInbound> message) {
  // A handler called from Tick already holds this mutex, which works because it is recursive.
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  mInbound.push_back(std::move(message));
}

void CQdpMProxy::RegisterClient(CQdpMProxyClient *client) {
  std::lock_guard<std::recursive_mutex> lock(mClientLock);
  // Messages already waiting have their recipients fixed, so a new client gets only those that
  // arrive from now on.
  mClients.push_back(client);
}

void CQdpMProxy::UnregisterClient(CQdpMProxyClient *client) {
  std::lock_guard<std::recursive_mutex> session(mSessionLock);
  std::lock_guard<std::recursive_mutex> clients(mClientLock);
  for (auto &m : mInbound) {
    // Without this, waiting messages would stay for a client that may never tick again. One left
    // without recipients goes at the next DeliverInbound.
    m->Remove(client);
  }
  mClients.remove(client);
}

void CQdpMProxy::CancelClient(CQdpMProxyClient *client) {
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  // One match is enough, as a client has at most one session. If that is the current one, neither
  // search finds it and it completes later, still calling the client.
  auto q = std::find_if(mQueue.begin(), mQueue.end(),
                        [client](const auto &s) { return s->GetClient() == client; });
  if (q != mQueue.end()) {
    (*q)->Expire(0);
    // Moved to mFinished so that the search below completes it in this same call.
    mFinished.push_back(std::move(*q));
    mQueue.erase(q);
  }
  auto f = std::find_if(mFinished.begin(), mFinished.end(),
                        [client](const auto &s) { return s->GetClient() == client; });
  if (f != mFinished.end()) {
    // A session that had already finished keeps its outcome, so the client may get a real reply
    // here rather than a time-out. It leaves the list before its callback, as in CompleteFinished.
    std::unique_ptr<CQdpSession> session = std::move(*f);
    mFinished.erase(f);
    session->Complete();
    mInFlight.erase(client);
    Park(*session);
  }
}

bool CQdpMProxy::IsClientIdle(CQdpMProxyClient *client) {
  std::lock_guard<std::recursive_mutex> lock(mSessionLock);
  // Still false inside the client's own callback, since the entry is erased after that returns.
  return mInFlight.count(client) == 0;
}

}  // namespace montrel
