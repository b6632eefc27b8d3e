// A non-volatile memory for the store tests that can cut the power after any
// write call (by count or by position), tear one write, fail writes, lose or
// tear writes it reports done, fail
// reads, store wrong bytes, bring back other bytes (the same or different
// ones each time) from reads that report success, ask for a page rewrite
// (at an address or by position),
// fail or glitch the transfers at given positions, finish transfers over
// several ticks, and that checks every transfer against its size limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nvmem.h"

namespace storetest {

struct Transfer {
  char kind;  // 'r' read, 'w' write
  nvptr_t addr, size;
};

class FaultMem {
 public:
  explicit FaultMem(nvptr_t _size = 2048, nvptr_t _maxRead = 2048, nvptr_t _maxWrite = 2048, nvptr_t _page = 0)
      : image(_size, 0xFF) {
    NvMemInitialize(&desc, MEM_TYPE_FRAM, _size, _page, _maxRead, _maxWrite);
    desc.RamPtr.RW = this;
    desc.MemRead = &Read;
    desc.MemWrite = &Write;
    desc.MemVerify = &Verify;
    desc.MemRestart = &Restart;
    desc.flRunning = TRUE;
  }
  FaultMem(const FaultMem &) = delete;
  FaultMem &operator=(const FaultMem &) = delete;

  NVMEMDESC desc;
  std::vector<uint8_t> image;
  std::vector<Transfer> log;     // every transfer the stores asked for
  int oversize = 0;              // transfers above the size limit or outside the memory
  int restarts = 0;
  long writes = 0;               // write calls so far
  long cutAfter = -1;            // power cut once this many writes were made (-1: never)
  nvptr_t tornBytes = 0;         // >0: the write that cuts the power lands only this many bytes
  bool cut = false;              // the power is off: nothing more reaches the memory
  bool tore = false;             // the write that cut the power landed only its bytes before tornAt
  nvptr_t tornAt = 0;
  std::vector<nvptr_t> silentTears;  // where each write torn and reported done stopped landing
  bool failWrites = false;       // every write ends with status 2
  nvptr_t stuckFrom = 0, stuckTo = 0;  // writes into [from, to) store bit 0 inverted
  std::vector<nvptr_t> fixPageAddrs;   // each: the next read covering it reports status 8
  nvptr_t badReadFrom = 0, badReadTo = 0;  // reads touching [from, to) fail and deliver nothing
  uint8_t badReadStatus = NVMEM_WRITE_ERROR;  // their status (a file driver's I/O error)
  // A glitch on the bus: the next glitchReads reads touching [glitchFrom,
  // glitchTo) report success, but each byte in that range comes back XOR
  // glitchMask (-1: every such read, a memory that always returns garbage).
  int glitchReads = 0;
  nvptr_t glitchFrom = 0, glitchTo = UINT32_MAX;
  uint8_t glitchMask = 0xFF;
  // Each glitched read uses another mask (glitchMask, then one less each
  // time): a failing memory that brings back different garbage every time.
  bool glitchVaries = false;
  int glitched = 0;              // glitched reads so far
  int latency = 0;               // >0: a transfer stays busy until Progress() was called this often
  int overlapped = 0;            // transfers started while another was still busy

  // Faults by position, for sweeps over every transfer of a scenario: read
  // and write calls are numbered apart from 0 over the memory's life, and
  // each run of faults makes count calls of its kind go wrong, starting at
  // call number from.
  enum Fault {
    kNoFault,
    kFailRead,       // status badReadStatus, nothing delivered
    kGlitchRead,     // reports success, bytes in [glitchFrom, glitchTo) XOR the glitch mask
    kFailWrite,      // status 2, nothing lands
    kLandThenFail,   // the bytes land, and yet the status is 2
    kLostWrite,      // status 0, and yet nothing lands
    kFixPageRead,    // status 8 (rewrite the page), nothing delivered
    kCutPower,       // the bytes land, then the power goes off
    kCutTorn,        // the first half of the bytes (rounded down) lands, then the power goes off
    kTornHalf,       // status 0, and yet only the first half of the bytes (rounded down) lands
    kTornButLast     // status 0, and yet every byte but the last lands
  };
  struct FaultRun {
    Fault kind;
    long from;
    long count;
  };
  std::vector<FaultRun> faults;
  long readCalls = 0, writeCalls = 0;
  std::vector<Transfer> pageErrors;  // the reads that reported status 8

  // The driver's side of a slow memory (its interrupt): the transfer in
  // progress lands, and its final status is set, only when its time is up.
  void Progress() {
    if (pending_.left > 0 && --pending_.left == 0) {
      if (pending_.kind == 'r') {
        DoRead(pending_.dst, pending_.addr, pending_.size, pending_.fault);
      } else {
        DoWrite(pending_.addr, pending_.src, pending_.size, pending_.fault);
      }
    }
  }
  bool Busy() const { return pending_.left > 0; }

  uint16_t U16(nvptr_t _addr) const { return (uint16_t)(image[_addr] | image[_addr + 1] << 8); }
  void Put(nvptr_t _addr, const void *_data, size_t _n) { std::memcpy(&image[_addr], _data, _n); }
  long Count(char _kind, nvptr_t _addr) const {
    long n = 0;
    for (const Transfer &t : log) {
      n += t.kind == _kind && t.addr == _addr;
    }
    return n;
  }
  // The number (as FaultRun counts them) of the _nth call of _kind at
  // _addr in the log; -1 when there is none.
  long CallNumber(char _kind, nvptr_t _addr, int _nth = 0) const {
    long number = 0;
    for (const Transfer &t : log) {
      if (t.kind != _kind) {
        continue;
      }
      if (t.addr == _addr && _nth-- == 0) {
        return number;
      }
      number++;
    }
    return -1;
  }
  // Writes in the log from entry _from on.
  long WritesSince(size_t _from) const {
    long n = 0;
    for (size_t i = _from; i < log.size(); i++) {
      n += log[i].kind == 'w';
    }
    return n;
  }

 private:
  static FaultMem *Self(NVMEMDESC *_ctx) { return static_cast<FaultMem *>(_ctx->RamPtr.RW); }
  bool Check(nvptr_t _addr, nvptr_t _size, nvptr_t _max) {
    if ((uint64_t)_addr + _size > image.size() || _size > _max || _size == 0) {
      oversize++;
      desc.Status = NVMEM_RANGE_ERROR;
      return false;
    }
    return true;
  }
  struct Pending {
    char kind;
    void *dst;
    const void *src;  // read when the write lands: the user must keep it until then
    nvptr_t addr, size;
    int left;
    Fault fault;
  } pending_{};

  static bool IsWriteFault(Fault _f) {
    return _f == kFailWrite || _f == kLandThenFail || _f == kLostWrite || _f == kCutPower || _f == kCutTorn ||
           _f == kTornHalf || _f == kTornButLast;
  }
  // The positional fault of the write (or read) call numbered _n, if any.
  Fault FaultOf(long _n, bool _write) const {
    for (const FaultRun &f : faults) {
      if (f.kind != kNoFault && IsWriteFault(f.kind) == _write && _n >= f.from && _n < f.from + f.count) {
        return f.kind;
      }
    }
    return kNoFault;
  }

  // Starts a transfer of a slow memory; false on a memory that finishes at once.
  bool Defer(char _kind, void *_dst, const void *_src, nvptr_t _addr, nvptr_t _size, Fault _fault) {
    if (latency <= 0) {
      return false;
    }
    if (Busy()) {
      overlapped++;
    }
    pending_ = {_kind, _dst, _src, _addr, _size, latency, _fault};
    desc.Status = NVMEM_BUSY;
    return true;
  }
  void DoRead(void *_dst, nvptr_t _addr, nvptr_t _size, Fault _fault) {
    if ((_addr < badReadTo && _addr + _size > badReadFrom) || _fault == kFailRead) {
      desc.Status = badReadStatus;
      return;
    }
    auto fixPage = std::find_if(fixPageAddrs.begin(), fixPageAddrs.end(),
                                [&](nvptr_t _a) { return _a >= _addr && _a < _addr + _size; });
    if (fixPage != fixPageAddrs.end() || _fault == kFixPageRead) {
      if (fixPage != fixPageAddrs.end()) {
        fixPageAddrs.erase(fixPage);
      }
      pageErrors.push_back({'r', _addr, _size});
      desc.Status = NVMEM_READ_FIXPAGE;
      return;
    }
    std::memcpy(_dst, &image[_addr], _size);
    desc.Status = NVMEM_OK;
    const bool inRange = _addr < glitchTo && _addr + _size > glitchFrom;
    const bool counted = glitchReads != 0 && _fault != kGlitchRead;
    if (inRange && (counted || _fault == kGlitchRead)) {
      uint8_t *dst = static_cast<uint8_t *>(_dst);
      const uint8_t mask = glitchVaries ? (uint8_t)(glitchMask - glitched) : glitchMask;
      for (nvptr_t a = std::max(_addr, glitchFrom); a < std::min(_addr + _size, glitchTo); a++) {
        dst[a - _addr] ^= mask;
      }
      glitched++;
      if (counted && glitchReads > 0) {
        glitchReads--;
      }
    }
  }
  static void Read(NVMEMDESC *_ctx, void *_dst, nvptr_t _addr, nvptr_t _size) {
    FaultMem *m = Self(_ctx);
    m->log.push_back({'r', _addr, _size});
    const Fault f = m->FaultOf(m->readCalls++, false);
    if (!m->Check(_addr, _size, _ctx->MaxReadSize)) {
      return;
    }
    if (!m->Defer('r', _dst, nullptr, _addr, _size, f)) {
      m->DoRead(_dst, _addr, _size, f);
    }
  }
  static void Verify(NVMEMDESC *_ctx, const void *_src, nvptr_t _addr, nvptr_t _size) {
    FaultMem *m = Self(_ctx);
    if (!m->Check(_addr, _size, _ctx->MaxReadSize)) {
      return;
    }
    _ctx->Status = std::memcmp(_src, &m->image[_addr], _size) == 0 ? NVMEM_OK : NVMEM_VERIFY_ERROR;
  }
  static void Write(NVMEMDESC *_ctx, nvptr_t _addr, const void *_src, nvptr_t _size) {
    FaultMem *m = Self(_ctx);
    m->log.push_back({'w', _addr, _size});
    const Fault f = m->FaultOf(m->writeCalls++, true);
    if (!m->Check(_addr, _size, _ctx->MaxWriteSize)) {
      return;
    }
    if (!m->Defer('w', nullptr, _src, _addr, _size, f)) {
      m->DoWrite(_addr, _src, _size, f);
    }
  }
  void DoWrite(nvptr_t _addr, const void *_src, nvptr_t _size, Fault _fault) {
    if (cut) {
      return;
    }
    if (failWrites || _fault == kFailWrite) {
      desc.Status = NVMEM_WRITE_ERROR;
      return;
    }
    if (_fault == kLostWrite) {
      desc.Status = NVMEM_OK;
      return;
    }
    writes++;
    nvptr_t n = _size;
    if (_fault == kTornHalf || _fault == kTornButLast) {
      n = _fault == kTornHalf ? _size / 2 : _size - 1;
      silentTears.push_back(_addr + n);
    }
    if (writes == cutAfter || _fault == kCutPower || _fault == kCutTorn) {
      cut = true;
      if (_fault == kCutTorn) {
        n = _size / 2;
      } else if (_fault != kCutPower && tornBytes > 0 && tornBytes < _size) {
        n = tornBytes;
      }
      if (n < _size) {
        tore = true;
        tornAt = _addr + n;
      }
    }
    const uint8_t *src = static_cast<const uint8_t *>(_src);
    for (nvptr_t i = 0; i < n; i++) {
      nvptr_t a = _addr + i;
      image[a] = (a >= stuckFrom && a < stuckTo) ? (uint8_t)(src[i] ^ 1u) : src[i];
    }
    desc.Status = _fault == kLandThenFail ? NVMEM_WRITE_ERROR : NVMEM_OK;
  }
  static void Restart(NVMEMDESC *_ctx) { Self(_ctx)->restarts++; }
};

}  // namespace storetest
