// The receive path of a device's framed link (link layer 1A, then the
// CRC-16 layer), driven once through the byte entry and once through the
// chunk entry with the same stream, the same chunk boundaries and the same
// engine runs, for the differential test and its fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm.h"
#include "uklp1a.h"
#include "uklp2a.h"

namespace recvchunk {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxBufs = 3;
constexpr size_t kMaxBufSize = 80;

struct Buf {
  BUFDESC Desc{};
  uint8_t Data[kMaxBufSize]{};
};

struct Message {
  Bytes Data;
  RSTSTYPE Status;
  bool operator==(const Message &_o) const { return Data == _o.Data && Status == _o.Status; }
};

inline std::string Describe(const std::vector<Message> &_msgs) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const Message &m : _msgs) {
    s += m.Status == RSTS_OK ? "ok[" : "error[";
    for (uint8_t b : m.Data) {
      s += ' ';
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
    s += " ] ";
  }
  return s;
}

// A receiver as a device builds it, drained by hand the way an engine's
// cbReceived takes each message and gives its buffer back.
struct Receiver {
  COMMDESC Cmm{};
  KLP1ADESC L1{};
  KLP2ADESC L2{};
  Buf Bufs[kMaxBufs]{};
  std::vector<Message> Got;

  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  // _bufs buffers (at most kMaxBufs) of _bufSize bytes (at most kMaxBufSize).
  Receiver(size_t _bufs, pktsize_t _bufSize) {
    CommInitialize(&Cmm, 10);
    Klp1AInitialize(&L1, &Cmm);
    Klp2AInitialize(&L2, &Cmm, 0x1021, FALSE, 0xFFFF);
    Cmm.flRunning = TRUE;
    for (size_t i = 0; i < _bufs && i < kMaxBufs; i++) {
      Cmm.RecvBuffPrepare(&Cmm, &Bufs[i].Desc, _bufSize);
    }
  }
  void Drain() {
    while (Cmm.Rcv.flMsgEnd != 0) {
      Cmm.Rcv.flMsgEnd = (uint16_t)(Cmm.Rcv.flMsgEnd - 1);
      RSTSTYPE st = RSTS_ERROR;
      BUFDESC *b = Cmm.Recv(&Cmm, &st);
      if (b == nullptr) {
        Got.push_back({{}, RSTS_ERROR});  // a completed message that Recv did not hand out
        continue;
      }
      Got.push_back({Bytes(BufDescData(b), BufDescData(b) + b->UsedSize), st});
      Cmm.RecvBuffPrepare(&Cmm, b, b->BufSize);
    }
  }
  // Where the receiver stands: its state, and how far into which buffer.
  std::string Where() const {
    std::string s = "state " + std::to_string(L1.Rcv.State);
    for (size_t i = 0; i < kMaxBufs; i++) {
      if (Cmm.Rcv.CurDesc == &Bufs[i].Desc) {
        s += " buffer " + std::to_string(i);
      }
    }
    s += " free " + std::to_string(Cmm.Rcv.DataSize);
    if (Cmm.Rcv.DataPtr != nullptr && Cmm.Rcv.CurDesc != nullptr) {
      s += " at " + std::to_string(Cmm.Rcv.DataPtr - BufDescData(Cmm.Rcv.CurDesc));
    }
    return s + " pending " + std::to_string(Cmm.Rcv.flMsgEnd);
  }
};

// One delivery of the stream: where each chunk (one read of a transport)
// ends, and after which of them the engine runs although the receiver did
// not wait for it.
struct Plan {
  std::vector<size_t> Ends;
  std::vector<bool> DrainAfter;
};

// The byte path as a transport drives it: one cbPutChar per byte, waiting
// (here: letting the engine run) while no buffer is current.
inline void ByBytes(Receiver &_rx, const Bytes &_wire, const Plan &_plan) {
  size_t pos = 0;
  for (size_t c = 0; c < _plan.Ends.size(); c++) {
    for (; pos < _plan.Ends[c]; pos++) {
      if (_rx.Cmm.Rcv.CurDesc == nullptr) {
        _rx.Drain();
      }
      _rx.Cmm.cbPutChar(&_rx.Cmm, _wire[pos]);
    }
    if (_plan.DrainAfter[c]) {
      _rx.Drain();
    }
  }
}

// The chunk path as a transport drives it: each read handed over whole, the
// rest again after the engine ran when the receiver took only part of it.
// Returns a fault of the entry itself (it took more than it was given, or
// stopped where the byte path would not have waited), or "".
inline std::string ByChunks(Receiver &_rx, const Bytes &_wire, const Plan &_plan) {
  size_t pos = 0;
  for (size_t c = 0; c < _plan.Ends.size(); c++) {
    while (pos < _plan.Ends[c]) {
      size_t offered = _plan.Ends[c] - pos;
      size_t taken = _rx.Cmm.cbPutChunk(&_rx.Cmm, &_wire[pos], offered);
      if (taken > offered) {
        return "took " + std::to_string(taken) + " of " + std::to_string(offered) + " bytes";
      }
      pos += taken;
      if (pos < _plan.Ends[c]) {
        if (_rx.Cmm.Rcv.CurDesc != nullptr) {
          return "stopped at byte " + std::to_string(pos) + " with a receive buffer current";
        }
        _rx.Drain();
      }
    }
    if (_plan.DrainAfter[c]) {
      _rx.Drain();
    }
  }
  return "";
}

// "" when both paths hand up the same messages with the same check results
// and end in the same state; otherwise what differs.
inline std::string Compare(const Bytes &_wire, const Plan &_plan, size_t _bufs, pktsize_t _bufSize) {
  Receiver bytes(_bufs, _bufSize);
  Receiver chunks(_bufs, _bufSize);
  ByBytes(bytes, _wire, _plan);
  std::string fault = ByChunks(chunks, _wire, _plan);
  if (!fault.empty()) {
    return "chunk entry " + fault;
  }
  bytes.Drain();
  chunks.Drain();
  if (!(bytes.Got == chunks.Got)) {
    return "byte path: " + Describe(bytes.Got) + "\nchunk path: " + Describe(chunks.Got);
  }
  if (bytes.Where() != chunks.Where()) {
    return "byte path ends in " + bytes.Where() + ", chunk path in " + chunks.Where();
  }
  return "";
}

}  // namespace recvchunk
