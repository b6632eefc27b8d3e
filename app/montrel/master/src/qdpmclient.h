// The base of every object that talks to the device through the protocol
// proxy: its link to the proxy, its retry settings, one request operation per
// kind of request and one virtual callback per outcome and per kind of
// message the device sends on its own.
//
// Callbacks run on the tick thread with the proxy's session lock held; the
// base's reply callbacks pass the outcome on to the engine's default entries,
// its message callbacks mark the message as not handled, so that it reaches
// the engine's default once every recipient has had it.
#pragma once

#include <atomic>
#include <cstdint>

#include "mqdp.h"

namespace montrel {

class CQdpMProxy;

class CQdpMProxyClient {
 public:
  CQdpMProxyClient() = default;
  CQdpMProxyClient(const CQdpMProxyClient &) = delete;
  CQdpMProxyClient &operator=(const CQdpMProxyClient &) = delete;

  uint8_t GetRetryCount() const { return mRetryCount; }
  uint16_t GetTimeout() const { return mTimeout; }
  // Applies to requests that start after the call.
  void SetTimeout(uint8_t retryCount, uint16_t timeout);
  // Stops on a previous proxy (when registered there), then registers with
  // this one.
  void Attach(CQdpMProxy *proxy);
  void Register();
  // Stops receiving inbound messages; a second call does nothing.
  void Unregister();
  // Cancels what this client has queued or finished in the proxy (a queued
  // request completes at once with OnRequestTimeout and no buffer), then
  // unregisters. A request in flight completes normally.
  void Stop();
  // One proxy step on behalf of this client; inbound messages reach the
  // client only here. Once per tick from the tick thread.
  void Tick();
  // No session of this client queued, in flight or awaiting completion.
  bool IsIdle() const;
  CQdpMProxy *GetProxy() const { return mProxy; }
  bool IsRegistered() const { return mRegistered; }

  // Request operations: dropped without any callback while not IsIdle.
  void RequestGetSwInfo();
  void RequestGetTstMsg(uint8_t byte);
  void RequestGetDbgwGroupCount();
  void RequestGetDbgwGroup(uint8_t group);
  void RequestGetDbgwItem(uint8_t group, uint8_t item);
  // Sends a copy of the client's buffer, so the buffer is free again at once.
  void SendDbgMsgKeyb(const QDPBUFDESC *buf, uint8_t keyboard, const char16_t *text);
  void RequestBLReadMem(uint32_t address, uint32_t length, uint8_t region);
  void RequestBLWriteMem(uint32_t address, uint32_t length, const uint8_t *data, uint8_t region);
  void RequestBLEraseMem(uint32_t address, uint32_t length, uint8_t region);
  void RequestBLGetDesc(uint8_t index);
  void RequestBLGetInfo();
  void RequestBLCommand(const char16_t *text);
  void RequestBLRunApp();
  void RequestBLRunBoot();
  void RequestBLEOMsg(uint8_t a, uint8_t b, uint32_t c);
  void RequestBLReadCfg(uint32_t a, uint32_t b);
  void RequestBLWriteCfg(uint32_t a, const uint8_t *data, uint32_t length);

  // Outcomes of this client's requests.
  virtual void OnGetSwInfoRsp(const SwInfoBlock *info);
  virtual void OnGetDbgwGroupCountRsp(uint8_t count);
  virtual void OnGetDbgwGroupRsp(uint8_t group, const char16_t *name, uint8_t itemCount);
  virtual void OnGetDbgwItemRsp(uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                                uint64_t value);
  virtual void OnGetTstMsgRsp(uint8_t byte);
  virtual void OnBLReadMemRsp(const uint8_t *data, uint32_t length);
  virtual void OnBLWriteMemRsp();
  virtual void OnBLEraseMemRsp();
  virtual void OnBLGetDescRsp(uint32_t, uint32_t, uint16_t, uint16_t, uint8_t);
  virtual void OnBLGetInfoRsp(uint32_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                              uint16_t, uint32_t);
  virtual void OnBLCommandRsp();
  virtual void OnBLRunAppRsp();
  virtual void OnBLRunBootRsp();
  virtual void OnBLEOMsgRsp(uint8_t, uint8_t, uint32_t);
  virtual void OnBLReadCfgRsp(const uint8_t *data, uint32_t length);
  virtual void OnBLWriteCfgRsp();
  virtual void OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv);
  virtual void OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv);
  // send: the request's buffer, or null when it was never sent.
  virtual void OnRequestTimeout(QDPBUFDESC *send);
  // Messages the device sent on its own.
  virtual void OnSetDbgScrWin(uint8_t window, const char16_t *text);
  virtual void OnSetDbgScrWinU(uint8_t window, uint32_t value, uint8_t width, uint8_t format);
  virtual void OnSetDbgScrWinI(uint8_t window, int32_t value, uint8_t width);
  virtual void OnSetDbgScrWinF(uint8_t window, float value, uint8_t width, uint8_t precision);
  virtual void OnSetDbgXYWin(uint8_t window, uint8_t x, uint8_t y, const char16_t *text);
  virtual void OnSetDbgXYWinU(uint8_t window, uint8_t x, uint8_t y, uint32_t value, uint8_t width,
                              uint8_t format);
  virtual void OnSetDbgXYWinI(uint8_t window, uint8_t x, uint8_t y, int32_t value, uint8_t width);
  virtual void OnSetDbgXYWinF(uint8_t window, uint8_t x, uint8_t y, float value, uint8_t width,
                              uint8_t precision);
  virtual void OnSetDbgVidWinFirst(uint8_t window, uint8_t a, uint16_t b, uint16_t c, uint16_t d);
  // data: the frame's bytes after the index, length of them.
  virtual void OnSetDbgVidWin(uint8_t window, uint8_t index, const uint8_t *data, uint32_t length);
  virtual void OnSetDbgButton(uint8_t a, const char16_t *b, uint8_t c, const char16_t *d);
  virtual void OnErrorMsg(QDPBUFDESC *send, QDPBUFDESC *rcv);

 protected:
  // No virtual destructor: a client is deleted through its own class, after
  // Stop or Unregister.
  ~CQdpMProxyClient() = default;

 private:
  void MarkUnhandled();

  std::atomic<CQdpMProxy *> mProxy{nullptr};
  std::atomic<uint8_t> mRetryCount{3};
  std::atomic<uint16_t> mTimeout{1000};
  std::atomic<bool> mRegistered{false};
};

}  // namespace montrel
