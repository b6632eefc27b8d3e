/*
 * Links a client to the proxy in both directions. Outward, each request operation wraps its
 * arguments in a session object and hands it to the proxy's queue; inward, the proxy calls the
 * virtual callbacks. The bodies here are what a derived class gets when it does not override one:
 * outcomes go to the engine's saved entries, and messages from the device are marked unhandled.
 * The link is an atomic pointer that the methods load once into a local before testing and using
 * it.
 */
#include "qdpmclient.h"

#include <memory>

#include "qdpmproxy.h"

namespace montrel {

using P = CQdpMProxy;

// The proxy reads both values when it starts a request. With no engine running their product is
// the whole waiting time: 2 retries of 125 give 250 ticks.
void CQdpMProxyClient::SetTimeout(uint8_t retryCount, uint16_t timeout) {
  mRetryCount = retryCount;
  mTimeout = timeout;
}

void CQdpMProxyClient::Attach(CQdpMProxy *proxy) {
  if (mRegistered) {
    // Must run while mProxy still names the old proxy, since it cancels and unregisters there. A
    // client already unregistered skips this, and a request it left queued stays with the old
    // proxy.
    Stop();
  }
  mProxy = proxy;
  Register();
}

void CQdpMProxyClient::Register() {
  if (CQdpMProxy *p = mProxy) {
    // The proxy appends the pointer without looking for an earlier entry, so this is to be called
    // only while unregistered.
    p->RegisterClient(this);
    mRegistered = true;
  }
}

void CQdpMProxyClient::Unregister() {
  CQdpMProxy *p = mProxy;
  if (mRegistered && p != nullptr) {
    p->UnregisterClient(this);
  }
  // mProxy stays set: Tick still steps the proxy and requests can still be queued, only the
  // device's own messages no longer come.
  mRegistered = false;
}

void CQdpMProxyClient::Stop() {
  if (CQdpMProxy *p = mProxy) {
    // The callback of a cancelled request runs inside this call, on the calling thread. It is
    // virtual, so the derived object must still be whole.
    p->CancelClient(this);
  }
  Unregister();
}

void CQdpMProxyClient::Tick() {
  if (CQdpMProxy *p = mProxy) {
    // The step serves the shared proxy, so it may also complete another client's request.
    p->Tick(this);
  }
}

bool CQdpMProxyClient::IsIdle() const {
  CQdpMProxy *p = mProxy;
  // Without a proxy nothing can be pending, which counts as idle. The cast only makes the pointer
  // fit the proxy's set of clients; the lookup does not change the object.
  return p == nullptr || p->IsClientIdle(const_cast<CQdpMProxyClient *>(this));
}

namespace {
template <class T, class... A>
void Queue(CQdpMProxy *p, CQdpMProxyClient *c, A &&...args) {
  // Without a proxy the request disappears and no callback follows.
  if (p != nullptr) {
    p->Enqueue(std::make_unique<T>(c, std::forward<A>(args)...));
  }
}
}  // namespace

void CQdpMProxyClient::RequestGetSwInfo() { Queue<P::CGetSwInfo>(mProxy, this); }
void CQdpMProxyClient::RequestGetTstMsg(uint8_t byte) { Queue<P::CGetTstMsg>(mProxy, this, byte); }
void CQdpMProxyClient::RequestGetDbgwGroupCount() { Queue<P::CGetDbgwGroupCount>(mProxy, this); }
void CQdpMProxyClient::RequestGetDbgwGroup(uint8_t group) { Queue<P::CGetDbgwGroup>(mProxy, this, group); }
void CQdpMProxyClient::RequestGetDbgwItem(uint8_t group, uint8_t item) {
  Queue<P::CGetDbgwItem>(mProxy, this, group, item);
}
void CQdpMProxyClient::SendDbgMsgKeyb(const QDPBUFDESC *buf, uint8_t keyboard, const char16_t *text) {
  Queue<P::CSetDbgMsgKeyb>(mProxy, this, buf, keyboard, text);
}
void CQdpMProxyClient::RequestBLReadMem(uint32_t address, uint32_t length, uint8_t region) {
  Queue<P::CBLReadMem>(mProxy, this, address, length, region);
}
void CQdpMProxyClient::RequestBLWriteMem(uint32_t address, uint32_t length, const uint8_t *data,
                                         uint8_t region) {
  Queue<P::CBLWriteMem>(mProxy, this, address, length, data, region);
}
void CQdpMProxyClient::RequestBLEraseMem(uint32_t address, uint32_t length, uint8_t region) {
  Queue<P::CBLEraseMem>(mProxy, this, address, length, region);
}
void CQdpMProxyClient::RequestBLGetDesc(uint8_t index) { Queue<P::CBLGetDesc>(mProxy, this, index); }
void CQdpMProxyClient::RequestBLGetInfo() { Queue<P::CBLGetInfo>(mProxy, this); }
void CQdpMProxyClient::RequestBLCommand(const char16_t *text) { Queue<P::CBLCommand>(mProxy, this, text); }
void CQdpMProxyClient::RequestBLRunApp() { Queue<P::CBLRunApp>(mProxy, this); }
void CQdpMProxyClient::RequestBLRunBoot() { Queue<P::CBLRunBoot>(mProxy, this); }
void CQdpMProxyClient::RequestBLEOMsg(uint8_t a, uint8_t b, uint32_t c) {
  Queue<P::CBLEOMsg>(mProxy, this, a, b, c);
}
void CQdpMProxyClient::RequestBLReadCfg(uint32_t a, uint32_t b) { Queue<P::CBLReadCfg>(mProxy, this, a, b); }
void CQdpMProxyClient::RequestBLWriteCfg(uint32_t a, const uint8_t *data, uint32_t length) {
  Queue<P::CBLWriteCfg>(mProxy, this, a, data, length);
}

// ---- default callbacks ----

#define FORWARD(entry, ...)                                        \
  do {                                                             \
    CQdpMProxy *p = mProxy;                                        \
    if (p != nullptr && p->Defaults().entry) {                     \
      p->Defaults().entry(p->Engine() __VA_OPT__(, ) __VA_ARGS__); \
    }                                                              \
  } while (0)

// Defaults() is the table saved before the proxy put its own handlers in, so the call reaches the
// engine's entry and does not come back to the proxy. An entry that is null is skipped. An
// override that does not call its base ends the outcome there.
void CQdpMProxyClient::OnGetSwInfoRsp(const SwInfoBlock *info) { FORWARD(cbGetSWInfoRsp, info); }
void CQdpMProxyClient::OnGetDbgwGroupCountRsp(uint8_t count) { FORWARD(cbGetDbgwGroupCountRsp, count); }
void CQdpMProxyClient::OnGetDbgwGroupRsp(uint8_t group, const char16_t *name, uint8_t itemCount) {
  FORWARD(cbGetDbgwGroupRsp, group, name, itemCount);
}
void CQdpMProxyClient::OnGetDbgwItemRsp(uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                                        uint64_t value) {
  FORWARD(cbGetDbgwItemRsp, group, item, name, type, value);
}
void CQdpMProxyClient::OnGetTstMsgRsp(uint8_t byte) { FORWARD(cbGetTstMsgRsp, byte); }
void CQdpMProxyClient::OnBLReadMemRsp(const uint8_t *data, uint32_t length) {
  FORWARD(cbBLReadMemRsp, data, length);
}
// With no arguments __VA_OPT__ leaves out the comma after Engine().
void CQdpMProxyClient::OnBLWriteMemRsp() { FORWARD(cbBLWriteMemRsp); }
void CQdpMProxyClient::OnBLEraseMemRsp() { FORWARD(cbBLEraseMemRsp); }
void CQdpMProxyClient::OnBLGetDescRsp(uint32_t a, uint32_t b, uint16_t c, uint16_t d, uint8_t e) {
  FORWARD(cbBLGetDescRsp, a, b, c, d, e);
}
void CQdpMProxyClient::OnBLGetInfoRsp(uint32_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f,
                                      uint16_t g, uint16_t h, uint16_t i, uint32_t j) {
  FORWARD(cbBLGetInfoRsp, a, b, c, d, e, f, g, h, i, j);
}
void CQdpMProxyClient::OnBLCommandRsp() { FORWARD(cbBLCommandRsp); }
void CQdpMProxyClient::OnBLRunAppRsp() { FORWARD(cbBLRunAppRsp); }
void CQdpMProxyClient::OnBLRunBootRsp() { FORWARD(cbBLRunBootRsp); }
void CQdpMProxyClient::OnBLEOMsgRsp(uint8_t a, uint8_t b, uint32_t c) { FORWARD(cbBLEOMsgRsp, a, b, c); }
void CQdpMProxyClient::OnBLReadCfgRsp(const uint8_t *data, uint32_t length) {
  FORWARD(cbBLReadCfgRsp, data, length);
}
void CQdpMProxyClient::OnBLWriteCfgRsp() { FORWARD(cbBLWriteCfgRsp); }
void CQdpMProxyClient::OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) {
  FORWARD(cbErrorRsp, status, send, rcv);
}
void CQdpMProxyClient::OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv) {
  FORWARD(cbUnknownRsp, send, rcv);
}
// The buffer is null for a request that expired without being sent, and the default entry gets
// that null as it is.
void CQdpMProxyClient::OnRequestTimeout(QDPBUFDESC *send) { FORWARD(cbTimeout, send); }

#undef FORWARD

// The flag belongs to the proxy, which clears it before a delivery and reads it right after, so it
// means something only inside a message callback.
void CQdpMProxyClient::MarkUnhandled() {
  if (CQdpMProxy *p = mProxy) {
    p->SetUnhandled();
  }
}

// The arguments are ignored, as the proxy keeps the message and can pass it to the engine itself.
// An override that does not call its base counts as having handled the message.
void CQdpMProxyClient::OnSetDbgScrWin(uint8_t, const char16_t *) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgScrWinU(uint8_t, uint32_t, uint8_t, uint8_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgScrWinI(uint8_t, int32_t, uint8_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgScrWinF(uint8_t, float, uint8_t, uint8_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgXYWin(uint8_t, uint8_t, uint8_t, const char16_t *) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgXYWinU(uint8_t, uint8_t, uint8_t, uint32_t, uint8_t, uint8_t) {
  MarkUnhandled();
}
void CQdpMProxyClient::OnSetDbgXYWinI(uint8_t, uint8_t, uint8_t, int32_t, uint8_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgXYWinF(uint8_t, uint8_t, uint8_t, float, uint8_t, uint8_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgVidWinFirst(uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) {
  MarkUnhandled();
}
void CQdpMProxyClient::OnSetDbgVidWin(uint8_t, uint8_t, const uint8_t *, uint32_t) { MarkUnhandled(); }
void CQdpMProxyClient::OnSetDbgButton(uint8_t, const char16_t *, uint8_t, const char16_t *) {
  MarkUnhandled();
}
// Marked rather than forwarded, unlike OnErrorRsp: several clients may get the same message, and
// the engine's entry must not run once for each of them.
void CQdpMProxyClient::OnErrorMsg(QDPBUFDESC *, QDPBUFDESC *) { MarkUnhandled(); }

}  // namespace montrel
