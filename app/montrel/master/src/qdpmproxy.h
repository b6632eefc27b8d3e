// The protocol proxy: several clients share Montrel's one Qdp engine, which
// has one request in flight. A client's request becomes a session that the
// proxy queues, hands to the engine one at a time and reports back to the
// client when it has ended (reply, error reply, time-out or unexpected
// reply). Messages the device sends on its own become inbound messages that
// every client registered at that moment receives once, during its own tick.
//
// The proxy has no thread or timer: it runs inside its clients' calls.
// Lock order: session lock, client lock, then the fast lock; nobody calls in
// holding the fast lock.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mqdp.h"
#include "qdpmclient.h"

namespace montrel {

// A copy of a buffer: its descriptor and whole data area.
using BufCopy = std::unique_ptr<QDPWIDEBUF>;
BufCopy CopyBuffer(const QDPBUFDESC *buf);

class CQdpMProxy {
 public:
  class CQdpSession {
   public:
    explicit CQdpSession(CQdpMProxyClient *client) : mClient(client) {}
    virtual ~CQdpSession() = default;
    // Starts the exchange on the engine; false when it could not be built.
    virtual bool Build(MQDPDESC *engine) = 0;
    virtual void Complete() = 0;
    virtual void Expire(uint32_t duration) = 0;
    // A buffer the transport may still be sending from when the session ends.
    virtual BufCopy TakeSentBuffer() { return nullptr; }
    CQdpMProxyClient *GetClient() const { return mClient; }
    lticks_t Deadline() const { return mDeadline; }

   protected:
    lticks_t mDeadline = 0;

   private:
    CQdpMProxyClient *mClient;
  };

  class CQdpRequestReply : public CQdpSession {
   public:
    enum State { kReply = 0, kErrorReply = 1, kTimedOut = 2, kUnexpected = 3 };
    using CQdpSession::CQdpSession;
    void Complete() override;
    void Expire(uint32_t duration) override;
    virtual void NotifyClient() = 0;
    void SetErrorReply(uint16_t code, const QDPBUFDESC *send, const QDPBUFDESC *rcv);
    void SetTimedOut(const QDPBUFDESC *send);
    void SetUnexpectedReply(const QDPBUFDESC *send, const QDPBUFDESC *rcv);
    State GetState() const { return mState; }

   private:
    State mState = kReply;
    uint16_t mCode = 0;
    BufCopy mSend;
    BufCopy mRcv;
  };

  class CQdpMessageOutbound : public CQdpSession {
   public:
    using CQdpSession::CQdpSession;
    void Complete() override {}
    void Expire(uint32_t duration) override;
  };

  class CQdpMessageInbound {
   public:
    explicit CQdpMessageInbound(const std::list<CQdpMProxyClient *> &clients)
        : mRecipients(clients.begin(), clients.end()) {}
    virtual ~CQdpMessageInbound() = default;
    // Calls the client's callback when it is a recipient that has not had
    // the message yet.
    void Deliver(CQdpMProxyClient *client);
    virtual void ForwardToEngine(CQdpMProxy *proxy) = 0;
    void Remove(CQdpMProxyClient *client) { mRecipients.erase(client); }
    bool IsDelivered() const { return mRecipients.empty(); }
    void SetHandled() { mHandled = true; }
    bool IsHandled() const { return mHandled; }

   protected:
    virtual void Call(CQdpMProxyClient *client) = 0;

   private:
    std::set<CQdpMProxyClient *> mRecipients;
    bool mHandled = false;
  };

  // Requests (Build sends them; SetReply keeps the reply's fields).
  class CGetSwInfo : public CQdpRequestReply {
   public:
    using CQdpRequestReply::CQdpRequestReply;
    bool Build(MQDPDESC *e) override { return QdpMSendGetSWInfoRq(e); }
    void SetReply(const SwInfoBlock &info) { mInfo = info; }
    void NotifyClient() override { GetClient()->OnGetSwInfoRsp(&mInfo); }

   private:
    SwInfoBlock mInfo{};
  };
  class CGetTstMsg : public CQdpRequestReply {
   public:
    CGetTstMsg(CQdpMProxyClient *c, uint8_t byte) : CQdpRequestReply(c), mByte(byte) {}
    bool Build(MQDPDESC *e) override { return QdpMSendGetTstMsgRq(e, mByte); }
    void SetReply(uint8_t echoed) { mEchoed = echoed; }
    void NotifyClient() override { GetClient()->OnGetTstMsgRsp(mEchoed); }

   private:
    uint8_t mByte;
    uint8_t mEchoed = 0;
  };
  class CGetDbgwGroupCount : public CQdpRequestReply {
   public:
    using CQdpRequestReply::CQdpRequestReply;
    bool Build(MQDPDESC *e) override { return QdpMSendGetDbgwGroupCountRq(e); }
    void SetReply(uint8_t count) { mCount = count; }
    void NotifyClient() override { GetClient()->OnGetDbgwGroupCountRsp(mCount); }

   private:
    uint8_t mCount = 0;
  };
  class CGetDbgwGroup : public CQdpRequestReply {
   public:
    CGetDbgwGroup(CQdpMProxyClient *c, uint8_t group) : CQdpRequestReply(c), mGroup(group) {}
    bool Build(MQDPDESC *e) override { return QdpMSendGetDbgwGroupRq(e, mGroup); }
    void SetReply(uint8_t group, const char16_t *name, uint8_t count) {
      mRspGroup = group;
      mName = name;
      mCount = count;
    }
    void NotifyClient() override { GetClient()->OnGetDbgwGroupRsp(mRspGroup, mName.c_str(), mCount); }

   private:
    uint8_t mGroup;
    uint8_t mRspGroup = 0;
    std::u16string mName;
    uint8_t mCount = 0;
  };
  class CGetDbgwItem : public CQdpRequestReply {
   public:
    CGetDbgwItem(CQdpMProxyClient *c, uint8_t group, uint8_t item)
        : CQdpRequestReply(c), mGroup(group), mItem(item) {}
    bool Build(MQDPDESC *e) override { return QdpMSendGetDbgwItemRq(e, mGroup, mItem); }
    void SetReply(uint8_t group, uint8_t item, const char16_t *name, uint8_t type, uint64_t value) {
      mRspGroup = group;
      mRspItem = item;
      mName = name;
      mType = type;
      mValue = value;
    }
    void NotifyClient() override {
      GetClient()->OnGetDbgwItemRsp(mRspGroup, mRspItem, mName.c_str(), mType, mValue);
    }

   private:
    uint8_t mGroup, mItem;
    uint8_t mRspGroup = 0, mRspItem = 0;
    std::u16string mName;
    uint8_t mType = 0;
    uint64_t mValue = 0;
  };
  // Read-memory and read-configuration replies keep their data whole.
  class CBLReadMem : public CQdpRequestReply {
   public:
    CBLReadMem(CQdpMProxyClient *c, uint32_t address, uint32_t length, uint8_t region)
        : CQdpRequestReply(c), mAddress(address), mLength(length), mRegion(region) {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLReadMemRq(e, mAddress, mLength, mRegion); }
    void SetReply(const uint8_t *data, uint32_t length) { mData.assign(data, data + length); }
    void NotifyClient() override {
      GetClient()->OnBLReadMemRsp(mData.empty() ? nullptr : mData.data(), (uint32_t)mData.size());
    }

   private:
    uint32_t mAddress, mLength;
    uint8_t mRegion;
    std::vector<uint8_t> mData;
  };
  class CBLWriteMem : public CQdpRequestReply {
   public:
    CBLWriteMem(CQdpMProxyClient *c, uint32_t address, uint32_t length, const uint8_t *data, uint8_t region)
        : CQdpRequestReply(c),
          mAddress(address),
          mData(data, data + (data != nullptr ? length : 0)),
          mRegion(region) {}
    bool Build(MQDPDESC *e) override {
      return QdpMSendBLWriteMemRq(e, mAddress, (uint32_t)mData.size(), mData.data(), mRegion);
    }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLWriteMemRsp(); }

   private:
    uint32_t mAddress;
    std::vector<uint8_t> mData;
    uint8_t mRegion;
  };
  class CBLEraseMem : public CQdpRequestReply {
   public:
    CBLEraseMem(CQdpMProxyClient *c, uint32_t address, uint32_t length, uint8_t region)
        : CQdpRequestReply(c), mAddress(address), mLength(length), mRegion(region) {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLEraseMemRq(e, mAddress, mLength, mRegion); }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLEraseMemRsp(); }

   private:
    uint32_t mAddress, mLength;
    uint8_t mRegion;
  };
  class CBLGetDesc : public CQdpRequestReply {
   public:
    CBLGetDesc(CQdpMProxyClient *c, uint8_t index) : CQdpRequestReply(c), mIndex(index) {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLGetDescRq(e, mIndex); }
    void SetReply(uint32_t a, uint32_t b, uint16_t c, uint16_t d, uint8_t f) {
      mA = a;
      mB = b;
      mC = c;
      mD = d;
      mE = f;
    }
    void NotifyClient() override { GetClient()->OnBLGetDescRsp(mA, mB, mC, mD, mE); }

   private:
    uint8_t mIndex;
    uint32_t mA = 0, mB = 0;
    uint16_t mC = 0, mD = 0;
    uint8_t mE = 0;
  };
  class CBLGetInfo : public CQdpRequestReply {
   public:
    struct Info {
      uint32_t a;
      uint16_t b;
      uint8_t c, d, e, f;
      uint16_t g, h, i;
      uint32_t j;
    };
    using CQdpRequestReply::CQdpRequestReply;
    bool Build(MQDPDESC *e) override { return QdpMSendBLGetInfoRq(e); }
    void SetReply(const Info &info) { mInfo = info; }
    void NotifyClient() override {
      const Info &i = mInfo;
      GetClient()->OnBLGetInfoRsp(i.a, i.b, i.c, i.d, i.e, i.f, i.g, i.h, i.i, i.j);
    }

   private:
    Info mInfo{};
  };
  class CBLCommand : public CQdpRequestReply {
   public:
    CBLCommand(CQdpMProxyClient *c, const char16_t *text)
        : CQdpRequestReply(c), mText(text != nullptr ? text : u"") {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLCommandRq(e, mText.c_str()); }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLCommandRsp(); }

   private:
    std::u16string mText;
  };
  class CBLRunApp : public CQdpRequestReply {
   public:
    using CQdpRequestReply::CQdpRequestReply;
    bool Build(MQDPDESC *e) override { return QdpMSendBLRunAppRq(e); }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLRunAppRsp(); }
  };
  class CBLRunBoot : public CQdpRequestReply {
   public:
    using CQdpRequestReply::CQdpRequestReply;
    bool Build(MQDPDESC *e) override { return QdpMSendBLRunBootRq(e); }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLRunBootRsp(); }
  };
  class CBLEOMsg : public CQdpRequestReply {
   public:
    CBLEOMsg(CQdpMProxyClient *c, uint8_t a, uint8_t b, uint32_t d)
        : CQdpRequestReply(c), mA(a), mB(b), mC(d) {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLEOMsgRq(e, mA, mB, mC); }
    void SetReply(uint8_t a, uint8_t b, uint32_t c) {
      mRa = a;
      mRb = b;
      mRc = c;
    }
    void NotifyClient() override { GetClient()->OnBLEOMsgRsp(mRa, mRb, mRc); }

   private:
    uint8_t mA, mB;
    uint32_t mC;
    uint8_t mRa = 0, mRb = 0;
    uint32_t mRc = 0;
  };
  class CBLReadCfg : public CQdpRequestReply {
   public:
    CBLReadCfg(CQdpMProxyClient *c, uint32_t a, uint32_t b) : CQdpRequestReply(c), mA(a), mB(b) {}
    bool Build(MQDPDESC *e) override { return QdpMSendBLReadCfgRq(e, mA, mB); }
    void SetReply(const uint8_t *data, uint32_t length) { mData.assign(data, data + length); }
    void NotifyClient() override {
      GetClient()->OnBLReadCfgRsp(mData.empty() ? nullptr : mData.data(), (uint32_t)mData.size());
    }

   private:
    uint32_t mA, mB;
    std::vector<uint8_t> mData;
  };
  class CBLWriteCfg : public CQdpRequestReply {
   public:
    CBLWriteCfg(CQdpMProxyClient *c, uint32_t a, const uint8_t *data, uint32_t length)
        : CQdpRequestReply(c), mA(a), mData(data, data + (data != nullptr ? length : 0)) {}
    bool Build(MQDPDESC *e) override {
      return QdpMSendBLWriteCfgRq(e, mA, mData.data(), (uint32_t)mData.size());
    }
    void SetReply() {}
    void NotifyClient() override { GetClient()->OnBLWriteCfgRsp(); }

   private:
    uint32_t mA;
    std::vector<uint8_t> mData;
  };

  // The keyboard message: sent from the session's own copy of the client's
  // buffer, which outlives the session until the transport releases it.
  class CSetDbgMsgKeyb : public CQdpMessageOutbound {
   public:
    CSetDbgMsgKeyb(CQdpMProxyClient *c, const QDPBUFDESC *buf, uint8_t keyboard, const char16_t *text);
    bool Build(MQDPDESC *e) override;
    BufCopy TakeSentBuffer() override { return mSent ? std::move(mBuf) : nullptr; }

   private:
    BufCopy mBuf;
    uint8_t mKeyboard;
    std::u16string mText;
    bool mSent = false;
  };

  // Inbound messages.
  class CSetDbgScrWin;
  class CSetDbgScrWinU;
  class CSetDbgScrWinI;
  class CSetDbgScrWinF;
  class CSetDbgXYWin;
  class CSetDbgXYWinU;
  class CSetDbgXYWinI;
  class CSetDbgXYWinF;
  class CSetDbgVidWinFirst;
  class CSetDbgVidWin;
  class CSetDbgButton;
  class CErrorMsg;

  // Initialises the engine on the transport (3 retries of 10000 ticks); a
  // failed initialisation leaves a proxy whose requests all time out.
  explicit CQdpMProxy(COMMDESC *cmm);
  virtual ~CQdpMProxy();
  CQdpMProxy(const CQdpMProxy &) = delete;
  CQdpMProxy &operator=(const CQdpMProxy &) = delete;

  bool Initialize(COMMDESC *cmm);
  void Finalize();
  bool IsEngineRunning() const;
  // Messages of the device still waiting for a client's tick.
  size_t InboundCount() const;

  void Tick(CQdpMProxyClient *client);
  void Enqueue(std::unique_ptr<CQdpSession> session);
  void AddInbound(std::unique_ptr<CQdpMessageInbound> message);
  void RegisterClient(CQdpMProxyClient *client);
  void UnregisterClient(CQdpMProxyClient *client);
  void CancelClient(CQdpMProxyClient *client);
  bool IsClientIdle(CQdpMProxyClient *client);
  // Set by a client's default inbound callback during one delivery.
  void SetUnhandled() { mUnhandled = true; }

  // The engine's entries as QdpInitialize left them; the clients' default
  // callbacks call them with the live engine.
  MQDPCALLBACKS &Defaults() { return mDefaults; }
  MQDPDESC *Engine() { return &mEngine; }

 private:
  void RunEngine();
  void RunOffline();
  void StartNext();
  void RetireCurrent();
  void CompleteFinished();
  void DeliverInbound();
  void Park(CQdpSession &session);
  bool Releasable(const QDPWIDEBUF &buf) const;
  void ReleaseParked(bool stopped);
  template <class T>
  T *CurrentAs() {
    return dynamic_cast<T *>(mCurrent.get());
  }
  static CQdpMProxy *Of(MQDPDESC *e) { return static_cast<CQdpMProxy *>(e->MasterUserData); }
  void InstallHandlers();

  MQDPDESC mEngine;
  MQDPCALLBACKS mDefaults{};
  std::unique_ptr<CQdpSession> mCurrent;
  std::deque<std::unique_ptr<CQdpSession>> mQueue;
  std::list<std::unique_ptr<CQdpSession>> mFinished;
  std::list<std::unique_ptr<CQdpMessageInbound>> mInbound;
  std::set<CQdpMProxyClient *> mInFlight;
  std::list<CQdpMProxyClient *> mClients;
  std::vector<BufCopy> mParked;  // sent keyboard messages the transport may still hold
  bool mUnhandled = false;
  bool mEngineRunning = false;
  mutable std::recursive_mutex mSessionLock;
  std::recursive_mutex mClientLock;
  CQdpMProxyClient *mTicked = nullptr;
};

}  // namespace montrel
