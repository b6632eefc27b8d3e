/*
 * Sends one request at a time over a FIFO pair or TCP and waits for its outcome. Open builds the
 * transport, the two link layers and the master engine on top of each other, then hooks the
 * engine's callbacks. A request clears done_ and reply_, is sent under the lock, and Run pumps the
 * engine until a callback has filled reply_ and set done_. Open must succeed before any request is
 * made.
 */
#include "masterlink.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform.h"
#include "ticktimer.h"

namespace qeltest {

bool MasterLink::Open(Wire _wire, const std::string &_target, uint16_t _port, uint16_t _timeoutMs,
                      uint8_t _retries) {
  // Must come before wire_ changes, because Close picks the transport to shut down by it.
  Close();
  wire_ = _wire;
  (void)TimeTicksHWInitialize(1);
  // The FIFO names are the target with a letter added: "dev" gives "devB" and "devA".
  bool ok = _wire == Wire::kTcp ? TcpInitialize(&tcp_, _target.c_str(), _port, 10)
                                : VPipeInitialize(&pipe_, (_target + "B").c_str(), (_target + "A").c_str(), 10);
  ok = ok && Klp1AInitialize(&l1_, cmm()) &&
       Klp2AInitialize(&l2_, cmm(), CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START) &&
       QdpInitialize(&qdp_, cmm(), _retries, _timeoutMs, this, nullptr);
  if (!ok) {
    Close();
    return false;
  }
  // The callbacks are plain function pointers and can capture nothing, so each finds its object
  // through mUserData.
  flock_t lock = FastLock();
  qdp_.cbGetSWInfoRsp = [](QDPDESC *_q, const QDP_SWINFO *_info) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = QDPS_OK;
    self->reply_.swInfo = *_info;
    self->done_ = true;
  };
  qdp_.cbGetParamRsp = [](QDPDESC *_q, uint32_t _code, const uint8_t *_value, uint16_t _size) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = QDPS_OK;
    self->reply_.code = _code;
    self->reply_.value.assign(_value, _value + _size);
    self->done_ = true;
  };
  qdp_.cbSetParamRsp = [](QDPDESC *_q, uint32_t _code) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = QDPS_OK;
    self->reply_.code = _code;
    self->setReplies_++;
    self->done_ = true;
  };
  qdp_.cbGetBlockParamRsp = [](QDPDESC *_q, uint8_t _count, const uint32_t *_codes, const uint8_t *_values,
                               uint16_t _size) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = QDPS_OK;
    self->reply_.codes.assign(_codes, _codes + _count);
    self->reply_.value.assign(_values, _values + _size);
    self->done_ = true;
  };
  // An error reply ends the request just as a good one does; only the status tells them apart.
  qdp_.cbErrorRsp = [](QDPDESC *_q, uint16_t _status, QDPBUFDESC *, QDPBUFDESC *) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = _status;
    self->done_ = true;
  };
  qdp_.cbTimeout = [](QDPDESC *_q, QDPBUFDESC *) {
    auto *self = static_cast<MasterLink *>(_q->mUserData);
    self->reply_.status = QDPS_TIMEOUT;
    self->done_ = true;
  };
  FastUnlock(lock);
  open_ = true;
  // A request given to a TCP transport before its connection is refused.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (_wire == Wire::kTcp && !TcpConnected(&tcp_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // When the connection fails, open_ stays true, so Close still finalizes the layers.
  return _wire != Wire::kTcp || TcpConnected(&tcp_);
}

void MasterLink::Close() {
  if (wire_ == Wire::kTcp) {
    TcpClose(&tcp_);
  } else {
    VPipeFinalize(&pipe_);
  }
  if (open_) {
    Klp1AFinalize(&l1_);
    Klp2AFinalize(&l2_);
    QdpFinalize(&qdp_);
    open_ = false;
  }
}

bool MasterLink::tcpConnected() { return wire_ == Wire::kTcp && TcpConnected(&tcp_); }

void MasterLink::TakeMessagesSlowly(std::chrono::microseconds _cost) {
  flock_t lock = FastLock();
  cost_ = _cost;
  // A second call changes only the cost. Saving the handler again would store SlowReceived as the
  // engine's own, and it would then call itself without end.
  if (cmm()->cbReceived != SlowReceived) {
    received_ = cmm()->cbReceived;
    cmm()->cbReceived = SlowReceived;
  }
  FastUnlock(lock);
}

void MasterLink::SlowReceived(COMMDESC *_cmm) {
  auto *self = static_cast<MasterLink *>(static_cast<QDPDESC *>(_cmm->CmmA1)->mUserData);
  std::this_thread::sleep_for(self->cost_);
  self->messages_++;
  self->received_(_cmm);
}

void MasterLink::Pump() {
  qdp_.Tick(&qdp_);
  std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// If the bound runs out, the reply is still the fresh one, whose status is QDPS_TIMEOUT.
MasterLink::Reply MasterLink::Run() {
  // The engine's own time-out ends every request; the bound only stops a
  // test that would otherwise hang on a fault of the engine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done_ && std::chrono::steady_clock::now() < deadline) {
    Pump();
  }
  return reply_;
}

// Counts by difference: if the total was 1 after a Set and is 2 at the end, one more reply came in
// and the result is 1.
int MasterLink::PumpFor(int _ms) {
  int before = setReplies_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    Pump();
  }
  return setReplies_ - before;
}

// The reset comes before the send, so an outcome reported during the send is not wiped out.
#define QEL_MASTER_REQUEST(_call)          \
  do {                                     \
    done_ = false;                         \
    reply_ = Reply{};                      \
    flock_t lock = FastLock();             \
    _call;                                 \
    FastUnlock(lock);                      \
  } while (0)

MasterLink::Reply MasterLink::SwInfo() {
  QEL_MASTER_REQUEST(QdpMSendGetSWInfoRq(&qdp_));
  return Run();
}

MasterLink::Reply MasterLink::Get(uint32_t _code) {
  QEL_MASTER_REQUEST(QdpMSendGetParamRq(&qdp_, _code));
  return Run();
}

MasterLink::Reply MasterLink::Block(const std::vector<uint32_t> &_codes) {
  // The count is passed in one byte, so the list must hold no more than 255 codes.
  QEL_MASTER_REQUEST(QdpMSendGetBlockParamArrayRq(&qdp_, static_cast<uint8_t>(_codes.size()), _codes.data()));
  return Run();
}

MasterLink::Reply MasterLink::Set(uint32_t _code, const std::vector<uint8_t> &_value) {
  QEL_MASTER_REQUEST(QdpMSendSetParamRq(&qdp_, _code, static_cast<uint16_t>(_value.size()), _value.data()));
  return Run();
}

}  // namespace qeltest
