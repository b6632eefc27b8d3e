// Test rigs on the library's loopback with a manual clock: Montrel's engine
// (alone or under a proxy) on one port, and on the other a peer: raw frames
// in and out, or a second Montrel engine answering as a device would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "loopback.h"
#include "mqdp.h"
#include "qdpmproxy.h"
#include "mtext.h"
#include "qel_test_support.h"

namespace montrel_test {

using Bytes = std::vector<uint8_t>;

// The far end as bytes: frames it receives (header and payload, CRC
// removed) and frames it sends, framed and checked as a device would.
struct RawPeer {
  LOOPBACK_PORT *Port = nullptr;
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  QDPWIDEBUF Rx[2]{};
  std::vector<Bytes> Frames;
  int BadFrames = 0;

  void Initialize(LOOPBACK_PORT *port) {
    Port = port;
    ASSERT_TRUE(Klp1AInitialize(&L1, &port->Cmm));
    ASSERT_TRUE(Klp2AInitialize(&L2, &port->Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START));
    port->Cmm.CmmA1 = this;
    port->Cmm.cbReceived = [](COMMDESC *cmm) {
      RawPeer *self = static_cast<RawPeer *>(cmm->CmmA1);
      RSTSTYPE st = RSTS_ERROR;
      BUFDESC *b = cmm->Recv(cmm, &st);
      if (b == nullptr) {
        return;
      }
      if (st == RSTS_OK) {
        self->Frames.emplace_back(BufDescData(b), BufDescData(b) + b->UsedSize);
      } else {
        self->BadFrames++;
      }
      cmm->RecvBuffPrepare(cmm, b, b->BufSize);
    };
    for (auto &r : Rx) {
      port->Cmm.RecvBuffPrepare(&port->Cmm, &r.Buf.Desc, QDP_WIDE_CAPACITY);
    }
  }
  void Tick() { Port->Cmm.Tick(&Port->Cmm); }
  // Delivers a frame into the other side's receiver.
  void Send(const Bytes &msg) {
    Bytes wire = Wire(msg);
    ASSERT_EQ(LoopbackFeed(Port->Peer, wire.data(), wire.size()), wire.size());
  }
  // A message as 1A and 2A put it on the line: DLE SOH, the message and its
  // CRC (low byte first) with every DLE doubled, DLE ETX.
  static Bytes Wire(const Bytes &msg) {
    crc16_t crc =
        CalcBuffCrc16(CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START, msg.data(), (uint16_t)msg.size());
    Bytes body = msg;
    body.push_back((uint8_t)crc);
    body.push_back((uint8_t)(crc >> 8));
    Bytes wire{KLP_DLE, KLP_SOH};
    for (uint8_t b : body) {
      wire.push_back(b);
      if (b == KLP_DLE) {
        wire.push_back(KLP_DLE);
      }
    }
    wire.push_back(KLP_DLE);
    wire.push_back(KLP_ETX);
    return wire;
  }
};

// Montrel's engine on port A, a raw peer on port B.
struct EngineRig {
  LOOPBACK_PORT A{}, B{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  std::unique_ptr<montrel::MQDPDESC> E = std::make_unique<montrel::MQDPDESC>();
  RawPeer Peer;

  void SetUp(uint8_t retries = 3, uint16_t timeout = 1000) {
    qeltest::ResetTickContext(1);
    LoopbackInitialize(&A, &B, 10);
    ASSERT_TRUE(Klp1AInitialize(&L1, &A.Cmm));
    ASSERT_TRUE(Klp2AInitialize(&L2, &A.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START));
    ASSERT_TRUE(montrel::QdpInitialize(E.get(), &A.Cmm, retries, timeout, nullptr));
    Peer.Initialize(&B);
  }
  void TearDown() { montrel::QdpFinalize(E.get()); }
  // Moves bytes and dispatches on both sides until quiet.
  void Run() {
    for (int i = 0, quiet = 0; i < 100 && quiet < 2; i++) {
      montrel::cmQdpTick(E.get());
      Peer.Tick();
      size_t moved = LoopbackPump(&A, &B);
      quiet = (moved == 0 && A.Cmm.Rcv.flMsgEnd == 0 && B.Cmm.Rcv.flMsgEnd == 0) ? quiet + 1 : 0;
    }
  }
  void Advance(int ms) {
    for (int i = 0; i < ms; i++) {
      LoopbackAdvance(1);
      Run();
    }
  }
};

// Frame bytes: header then payload.
inline Bytes Frame(uint8_t flags, uint8_t seq, uint8_t msgId, Bytes payload = {}) {
  Bytes f{flags, seq, msgId};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

}  // namespace montrel_test

namespace montrel_test {

// A client that records every callback as a line.
class RecClient : public montrel::CQdpMProxyClient {
 public:
  std::vector<std::string> Log;
  std::function<void()> OnReply;  // runs inside the reply callbacks
  bool Default = false;           // inbound callbacks keep the base behaviour

  void OnGetTstMsgRsp(uint8_t b) override {
    Log.push_back("tst " + std::to_string(b));
    if (OnReply) OnReply();
  }
  void OnGetSwInfoRsp(const montrel::SwInfoBlock *i) override {
    Log.push_back("swinfo " + std::to_string(i->ProjectIdent));
  }
  void OnGetDbgwGroupRsp(uint8_t g, const char16_t *name, uint8_t n) override {
    Log.push_back("group " + std::to_string(g) + " '" + montrel::Utf16ToUtf8(name) + "' " +
                  std::to_string(n));
  }
  void OnBLReadMemRsp(const uint8_t *d, uint32_t n) override {
    Log.push_back(std::string("readmem ") + (d == nullptr ? "null " : "") + std::to_string(n));
  }
  void OnErrorRsp(uint16_t s, QDPBUFDESC *send, QDPBUFDESC *) override {
    Log.push_back("error " + std::to_string(s) +
                  (send ? " msg " + std::to_string(send->Msg.Header.MsgId) : ""));
  }
  void OnUnexpectedRsp(QDPBUFDESC *, QDPBUFDESC *r) override {
    Log.push_back("unexpected " + std::to_string(r->Msg.Header.MsgId));
  }
  void OnRequestTimeout(QDPBUFDESC *send) override { Log.push_back(send ? "timeout sent" : "timeout null"); }
  void OnSetDbgScrWin(uint8_t w, const char16_t *t) override {
    if (Default) {
      CQdpMProxyClient::OnSetDbgScrWin(w, t);
    }
    Log.push_back("scr " + std::to_string(w) + " " + montrel::Utf16ToUtf8(t));
  }
};

// A proxy on port A; on port B a raw peer that answers through Answer.
struct ProxyRig {
  LOOPBACK_PORT A{}, B{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  std::unique_ptr<montrel::CQdpMProxy> Proxy;
  RawPeer Peer;
  // Called for every frame the peer receives; returns the answer (empty: none).
  std::function<Bytes(const Bytes &)> Answer = [](const Bytes &rq) {
    if (rq.size() >= 4 && rq[2] == 0xE6) return Bytes{0, rq[1], 0xE6, rq[3]};
    return Bytes{};
  };

  void SetUp(bool layers = true) {
    qeltest::ResetTickContext(1);
    LoopbackInitialize(&A, &B, 10);
    if (layers) {
      ASSERT_TRUE(Klp1AInitialize(&L1, &A.Cmm));
      ASSERT_TRUE(Klp2AInitialize(&L2, &A.Cmm, CRC16_CCITT_POLYNOMIAL, FALSE, CRC16_CCITT_START));
    }
    Proxy = std::make_unique<montrel::CQdpMProxy>(&A.Cmm);
    Peer.Initialize(&B);
  }
  // The peer's side of the line: answers what arrived.
  void Line() {
    for (int i = 0, quiet = 0; i < 100 && quiet < 2; i++) {
      size_t before = Peer.Frames.size();
      Peer.Tick();
      for (size_t f = before; f < Peer.Frames.size(); f++) {
        Bytes a = Answer(Peer.Frames[f]);
        if (!a.empty()) {
          Peer.Send(a);
        }
      }
      size_t moved = LoopbackPump(&A, &B);
      quiet = (moved == 0 && B.Cmm.Rcv.flMsgEnd == 0 && Peer.Frames.size() == before) ? quiet + 1 : 0;
    }
  }
  // One millisecond: the clock, then each client's tick with the line
  // served after each.
  void Step(std::initializer_list<montrel::CQdpMProxyClient *> clients) {
    LoopbackAdvance(1);
    for (auto *c : clients) {
      c->Tick();
      Line();
    }
  }
};

}  // namespace montrel_test
