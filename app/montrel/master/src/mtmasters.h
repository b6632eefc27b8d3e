// Three small clients of the protocol proxy: the test-message master (the
// core's connection check), the software-information master and the
// keyboard master. The request masters run a state machine stepped by their
// Tick; users ask through a request flag and read the outcome later.
// Results: 0 pending, 1 reply received, 2 error, 3 time-out.
#pragma once

#include <atomic>
#include <cstdint>

#include "qdpmclient.h"
#include "stmachine.h"

namespace montrel {

enum MasterResult : uint32_t { kResultPending = 0, kResultReply = 1, kResultError = 2, kResultTimeout = 3 };
// Status of a request master.
enum MasterStatus : uint32_t { kStatusStopped = 0, kStatusReady = 1, kStatusBusy = 2 };

class CTstMsgMaster final : private CQdpMProxyClient {
 public:
  CTstMsgMaster();
  ~CTstMsgMaster();

  // Registers with the proxy, 2 retries of 125 ticks, restarts the machine.
  void Attach(CQdpMProxy *proxy);
  void Detach();
  void Stop();
  // False unless ready; else asks for one exchange with this byte.
  bool RequestTstMsg(uint8_t byte);
  bool IsReady() const { return mStatus == kStatusReady; }
  bool IsStopped() const { return mStatus == kStatusStopped; }
  // The last exchange has ended (echo, error or time-out); cleared when the
  // machine goes on.
  bool IsDone() const { return mDone != 0; }
  bool IsEchoed() const { return mEchoed == mCounter; }
  uint32_t GetResult() const { return mResult; }
  // One machine step, then the client's tick. Tick thread.
  void Tick();

 private:
  void Step();
  void OnGetTstMsgRsp(uint8_t byte) override;
  void OnRequestTimeout(QDPBUFDESC *send) override;
  void OnErrorMsg(QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void End(uint32_t result);

  std::atomic<uint8_t> mEnabled{1};
  STMACHINE mStm;
  std::atomic<uint32_t> mStatus{kStatusStopped};
  std::atomic<uint32_t> mResult{kResultPending};
  std::atomic<uint32_t> mRequest{0};
  std::atomic<uint8_t> mDone{0};
  std::atomic<uint8_t> mCounter{1};
  std::atomic<uint8_t> mEchoed{0};
};

class CSwInfoMaster final : private CQdpMProxyClient {
 public:
  CSwInfoMaster();
  ~CSwInfoMaster();

  void Attach(CQdpMProxy *proxy);
  void Detach();
  void Stop();
  // False unless ready; else asks for one read (two calls before the next
  // Tick lead to one read).
  bool RequestSwInfo();
  bool IsReady() const { return mStatus == kStatusReady; }
  bool IsStopped() const { return mStatus == kStatusStopped; }
  bool IsSwInfoValid() const { return mValid != 0; }
  // The block while valid, else null; copy it under the fast lock.
  const SwInfoBlock *GetSwInfo() const { return mValid ? &mInfo : nullptr; }
  uint32_t GetResult() const { return mResult; }
  void Tick();
  // Takes what the device sent to every client (its debug lines) without a
  // step of the master: while the core does not tick it, those messages
  // would otherwise wait for it in the proxy, more with every line.
  void TakeInbound() { CQdpMProxyClient::Tick(); }

 private:
  void Step();
  void OnGetSwInfoRsp(const SwInfoBlock *info) override;
  void OnRequestTimeout(QDPBUFDESC *send) override;
  void OnErrorMsg(QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnErrorRsp(uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) override;
  void OnUnexpectedRsp(QDPBUFDESC *send, QDPBUFDESC *rcv) override;

  std::atomic<uint8_t> mEnabled{1};
  STMACHINE mStm;
  std::atomic<uint32_t> mStatus{kStatusStopped};
  std::atomic<uint32_t> mResult{kResultPending};
  std::atomic<uint32_t> mRequest{0};
  SwInfoBlock mInfo{};
  std::atomic<uint8_t> mValid{0};
  bool mSend = false;  // the read waits for the client to be idle
};

class CKeyMaster final : private CQdpMProxyClient {
 public:
  CKeyMaster();
  ~CKeyMaster();

  void Attach(CQdpMProxy *proxy);
  void Detach();
  void Stop();
  // Sends the keyboard message once when nothing of this master is queued
  // or in flight; false (nothing sent) otherwise.
  bool SendText(uint8_t keyboard, const char16_t *text);
  // The client's tick.
  void Tick() { CQdpMProxyClient::Tick(); }

 private:
  void OnRequestTimeout(QDPBUFDESC *) override {}
  void OnErrorMsg(QDPBUFDESC *, QDPBUFDESC *) override {}

  std::atomic<uint8_t> mEnabled{1};
  QDPWIDEBUF mBuf{};
};

}  // namespace montrel
