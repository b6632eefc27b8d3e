// A tool's end of the pipe pair: our own Qdp master, one request at a time,
// pumped until its answer.
#ifndef LUMETRA_TEST_QDP_MASTER_H
#define LUMETRA_TEST_QDP_MASTER_H

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app.h"
#include "platform.h"
#include "uklp1a.h"
#include "uklp2a.h"
#include "uqdp.h"
#include "vpipe.h"

// What the master has heard back for its one request.
struct MasterResult {
  // Ends the loop in Run; every callback sets it, whatever the outcome.
  bool done = false;
  // Also set by Run when its own deadline passes; done then stays false, which tells the two
  // time-outs apart.
  bool timeout = false;
  // Changed only by an error reply. A time-out leaves it at QDPS_OK, so check timeout as well.
  uint16_t status = QDPS_OK;
  uint32_t code = 0;
  std::vector<uint8_t> value;
  QDP_SWINFO info{};
};

// Call Open before Run. The engine keeps a pointer to result_, so an opened object must not be
// copied or moved.
class QdpMaster {
 public:
  bool Open() {
    std::memset(&pipe_, 0, sizeof pipe_);
    std::memset(&qdp_, 0, sizeof qdp_);
    if (!VPipeInitialize(&pipe_, APP_PIPE_IN, APP_PIPE_OUT, 10)) {
      return false;
    }
    // The pipe comes first because both link layers and the Qdp engine attach to its communication
    // descriptor.
    Klp1AInitialize(&klp1_, &pipe_.Cmm);
    Klp2AInitialize(&klp2_, &pipe_.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START);
    if (!QdpInitialize(&qdp_, &pipe_.Cmm, 3, 200, &result_, nullptr)) {
      return false;
    }
    // The callbacks capture nothing, so they can serve as plain function pointers; they find their
    // result through Res.
    qdp_.cbGetSWInfoRsp = [](QDPDESC *q, const QDP_SWINFO *i) {
      Res(q).info = *i;
      Res(q).done = true;
    };
    qdp_.cbGetParamRsp = [](QDPDESC *q, uint32_t c, const uint8_t *v, uint16_t s) {
      Res(q).code = c;
      // Copies the bytes, so the value remains usable after the callback's buffer is gone.
      Res(q).value.assign(v, v + s);
      Res(q).done = true;
    };
    qdp_.cbSetParamRsp = [](QDPDESC *q, uint32_t c) {
      Res(q).code = c;
      Res(q).done = true;
    };
    qdp_.cbErrorRsp = [](QDPDESC *q, uint16_t s, QDPBUFDESC *, QDPBUFDESC *) {
      Res(q).status = s;
      Res(q).done = true;
    };
    qdp_.cbTimeout = [](QDPDESC *q, QDPBUFDESC *) {
      Res(q).timeout = true;
      Res(q).done = true;
    };
    open_ = true;
    return true;
  }

  void Close() {
    // Makes a second call harmless, such as the destructor's after an explicit Close.
    if (open_) {
      VPipeFinalize(&pipe_);
      Klp1AFinalize(&klp1_);
      Klp2AFinalize(&klp2_);
      QdpFinalize(&qdp_);
      open_ = false;
    }
  }

  ~QdpMaster() { Close(); }

  // One request, pumped until its answer (a reply, an error or the engine's
  // own time-out after its retries).
  MasterResult Run(const std::function<void(QDPDESC *)> &_send) {
    // Resets the object in place, since the engine's user data points at it.
    result_ = MasterResult{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = false;
    while (!result_.done && std::chrono::steady_clock::now() < deadline) {
      if (!sent) {
        flock_t lock = FastLock();
        // The request goes out once, as soon as the engine is ready. Readiness and sending share
        // one lock, so nothing can come between them.
        if (qdp_.MReady(&qdp_)) {
          _send(&qdp_);
          sent = true;
        }
        FastUnlock(lock);
      }
      // Runs outside the lock and on every pass, even before the request is sent.
      cmQdpTick(&qdp_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!result_.done) {
      result_.timeout = true;
    }
    return result_;
  }

  MasterResult Get(uint32_t _code) {
    return Run([_code](QDPDESC *q) { QdpMSendGetParamRq(q, _code); });
  }
  MasterResult Set(uint32_t _code, const void *_value, uint16_t _size) {
    // Captures the pointer, not the bytes: _value must stay valid until Run returns.
    return Run([=](QDPDESC *q) { QdpMSendSetParamRq(q, _code, _size, _value); });
  }
  MasterResult SwInfo() {
    return Run([](QDPDESC *q) { QdpMSendGetSWInfoRq(q); });
  }

 private:
  // Valid only for a descriptor whose user data is a MasterResult, as Open sets it.
  static MasterResult &Res(QDPDESC *_q) { return *static_cast<MasterResult *>(_q->mUserData); }

  VPIPEDESC pipe_;
  KLP1ADESC klp1_;
  KLP2ADESC klp2_;
  QDPDESC qdp_;
  MasterResult result_;
  bool open_ = false;
};

#endif
