// A bare Qdp master of the library (transport, link layers 1A and 2A, master
// engine) for tests and benchmarks that talk to a device program: one request
// at a time, pumped on the caller's thread until its outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tcpclient.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

namespace qeltest {

class MasterLink {
 public:
  enum class Wire { kFifoPair, kTcp };

  // Outcome of one request: status 0 for a reply, the status of an error
  // reply, or QDPS_TIMEOUT.
  struct Reply {
    uint16_t status = QDPS_TIMEOUT;
    uint32_t code = 0;
    std::vector<uint32_t> codes;   // a block reply's codes
    std::vector<uint8_t> value;    // the value bytes (packed, for a block)
    QDP_SWINFO swInfo{};
  };

  MasterLink() = default;
  MasterLink(const MasterLink &) = delete;
  MasterLink &operator=(const MasterLink &) = delete;
  ~MasterLink() { Close(); }

  // FIFO pair: _target is the comm-port text (the device's pipe name); TCP:
  // the host, with _port; a TCP link returns once connected (false when it
  // does not connect within 10 s). Starts the tick source when it is not running.
  bool Open(Wire _wire, const std::string &_target, uint16_t _port = 0, uint16_t _timeoutMs = 300,
            uint8_t _retries = 0);
  void Close();

  Reply SwInfo();
  Reply Get(uint32_t _code);
  Reply Block(const std::vector<uint32_t> &_codes);
  Reply Set(uint32_t _code, const std::vector<uint8_t> &_value);
  // Waits _ms while pumping the engine; returns the set replies that came
  // in meanwhile (a duplicate shows here).
  int PumpFor(int _ms);
  int setReplies() const { return setReplies_; }
  bool tcpConnected();
  // From now on the engine takes each message the device sends only once
  // _cost has passed, as a tool does whose windows handle every debug line;
  // messages() counts them.
  void TakeMessagesSlowly(std::chrono::microseconds _cost);
  long messages() const { return messages_; }

 private:
  COMMDESC *cmm() { return wire_ == Wire::kTcp ? &tcp_.Cmm : &pipe_.Cmm; }
  Reply Run();
  void Pump();
  static void SlowReceived(COMMDESC *_cmm);

  Wire wire_ = Wire::kFifoPair;
  bool open_ = false;
  VPIPEDESC pipe_{};
  TCPDESC tcp_{};
  KLP1ADESC l1_{};
  KLP2ADESC l2_{};
  QDPDESC qdp_{};
  bool done_ = false;
  int setReplies_ = 0;
  Reply reply_;
  cmReceived_t received_ = nullptr;  // the engine's own, behind SlowReceived
  std::chrono::microseconds cost_{0};
  std::atomic<long> messages_{0};
};

}  // namespace qeltest
