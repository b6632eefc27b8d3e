// Montrel's Qdp engine: the library's engine with its open dispatch filled in.
#include "mqdp.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "dbgw.h"
#include "mtext.h"
#include "platform.h"

namespace montrel {

namespace {

// The library hands its own record to every callback; Montrel's context
// starts with it.
static_assert(std::is_standard_layout_v<MQDPDESC>);
static_assert(offsetof(MQDPDESC, Qdp) == 0);
// The cast holds only for a QDPDESC that sits inside an MQDPDESC as its first member. A library
// engine set up on its own must not be given the callbacks below, since they would read Cb and the
// converters past its end.
MQDPDESC *Ext(QDPDESC *q) { return reinterpret_cast<MQDPDESC *>(q); }

// Fields of a received frame. Bytes past the received length read as 0, so
// a short frame never shows what an earlier, longer one left in the buffer.
class Fields {
 public:
  // The view starts behind the frame header, so offset 0 is the first payload byte. A frame no
  // longer than the header gives length 0; the plain subtraction would wrap to a huge length and
  // turn off the bounds check in U8.
  explicit Fields(QDPBUFDESC *rcv)
      : p_(BufDescData(&rcv->Desc) + QDP_HDR_SIZE),
        len_(rcv->Desc.UsedSize > QDP_HDR_SIZE ? rcv->Desc.UsedSize - QDP_HDR_SIZE : 0u) {}
  uint8_t U8(uint32_t off) const { return off < len_ ? p_[off] : 0; }
  // Low byte first: the bytes 34 12 read as 0x1234. Each byte is checked by itself, so a frame
  // that ends between the two still yields the low one, here 0x0034.
  uint16_t U16(uint32_t off) const { return (uint16_t)(U8(off) | (U8(off + 1) << 8)); }
  // The upper half is widened before the shift. A uint16_t would be promoted to a signed int, and
  // 0x8000 or more shifted by 16 does not fit there.
  uint32_t U32(uint32_t off) const { return (uint32_t)U16(off) | ((uint32_t)U16(off + 2) << 16); }
  uint64_t U64(uint32_t off) const { return (uint64_t)U32(off) | ((uint64_t)U32(off + 4) << 32); }
  // The bytes from off to the frame's end (none when off is past it).
  const uint8_t *From(uint32_t off) const { return p_ + (off < len_ ? off : len_); }
  // Matches From: From(off) + LenFrom(off) is the frame's end for any off, so the pair can serve
  // as a range even when nothing is left.
  uint32_t LenFrom(uint32_t off) const { return off < len_ ? len_ - off : 0; }
  uint32_t Len() const { return len_; }

 private:
  // Borrowed from the receive buffer, not owned. The view, and the pointers From returns, are good
  // only as long as that buffer keeps this frame.
  const uint8_t *p_;
  uint32_t len_;
};

// A CP1250 text of the wire, up to its NUL or the frame's end, in UTF-16;
// a conversion that fails part-way ends the text there.
std::u16string WireText(MQDPDESC *e, const Fields &f, uint32_t off) {
  const uint8_t *s = f.From(off);
  uint32_t n = 0;
  // The length is tested before the byte is read, so a text without a NUL stops at the frame's
  // end. The bytes 41 42 00 give n = 2, and the NUL itself is not converted.
  while (n < f.LenFrom(off) && s[n] != 0) {
    n++;
  }
  return Cp1250ToUtf16(&e->RecvConv, s, n);
}

// ---- library entries, passed on to Montrel's ----

void OnErrorRsp(QDPDESC *q, uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv) {
  // This and the entries below follow one pattern: test Montrel's entry, then call it with the
  // outer context in place of the library's. The test is needed because QdpInitialize clears the
  // whole table and fills in just a few defaults.
  if (Ext(q)->Cb.cbErrorRsp) Ext(q)->Cb.cbErrorRsp(Ext(q), status, send, rcv);
}
void OnSWInfoRsp(QDPDESC *q, const QDP_SWINFO *info) {
  if (Ext(q)->Cb.cbGetSWInfoRsp) Ext(q)->Cb.cbGetSWInfoRsp(Ext(q), info);
}
void OnTstMsgRsp(QDPDESC *q, uint8_t byte) {
  if (Ext(q)->Cb.cbGetTstMsgRsp) Ext(q)->Cb.cbGetTstMsgRsp(Ext(q), byte);
}
void OnTimeout(QDPDESC *q, QDPBUFDESC *send) {
  if (Ext(q)->Cb.cbTimeout) Ext(q)->Cb.cbTimeout(Ext(q), send);
}
void OnErrorMsg(QDPDESC *q, QDPBUFDESC *free, QDPBUFDESC *rcv) {
  if (Ext(q)->Cb.cbErrorMsg) Ext(q)->Cb.cbErrorMsg(Ext(q), free, rcv);
}
void OnSWInfoRq(QDPDESC *q) {
  if (Ext(q)->Cb.cbGetSWInfoRq) Ext(q)->Cb.cbGetSWInfoRq(Ext(q));
}
void OnTstMsgRq(QDPDESC *q, uint8_t byte) {
  if (Ext(q)->Cb.cbGetTstMsgRq) Ext(q)->Cb.cbGetTstMsgRq(Ext(q), byte);
}
void OnRunBootRq(QDPDESC *q, uint32_t guard) {
  if (Ext(q)->Cb.cbBLRunBootRq) Ext(q)->Cb.cbBLRunBootRq(Ext(q), guard);
}
void OnScrWin(QDPDESC *q, uint8_t w, const char_t *text) {
  // The converted string is a temporary that lives until the end of this statement. The callback
  // gets a pointer that dies when it returns, so it must copy a text it wants to keep.
  if (Ext(q)->Cb.cbSetDbgScrWin) Ext(q)->Cb.cbSetDbgScrWin(Ext(q), w, Utf8ToUtf16(text).c_str());
}
void OnScrWinU(QDPDESC *q, uint8_t w, uint32_t v, uint8_t width, uint8_t format) {
  if (Ext(q)->Cb.cbSetDbgScrWinU) Ext(q)->Cb.cbSetDbgScrWinU(Ext(q), w, v, width, format);
}
void OnScrWinI(QDPDESC *q, uint8_t w, int32_t v, uint8_t width) {
  if (Ext(q)->Cb.cbSetDbgScrWinI) Ext(q)->Cb.cbSetDbgScrWinI(Ext(q), w, v, width);
}
void OnScrWinF(QDPDESC *q, uint8_t w, float v, uint8_t width, uint8_t prec) {
  if (Ext(q)->Cb.cbSetDbgScrWinF) Ext(q)->Cb.cbSetDbgScrWinF(Ext(q), w, v, width, prec);
}
void OnXYWin(QDPDESC *q, uint8_t w, uint8_t x, uint8_t y, const char_t *text) {
  if (Ext(q)->Cb.cbSetDbgXYWin) Ext(q)->Cb.cbSetDbgXYWin(Ext(q), w, x, y, Utf8ToUtf16(text).c_str());
}
void OnXYWinU(QDPDESC *q, uint8_t w, uint8_t x, uint8_t y, uint32_t v, uint8_t width, uint8_t format) {
  if (Ext(q)->Cb.cbSetDbgXYWinU) Ext(q)->Cb.cbSetDbgXYWinU(Ext(q), w, x, y, v, width, format);
}
void OnXYWinI(QDPDESC *q, uint8_t w, uint8_t x, uint8_t y, int32_t v, uint8_t width) {
  if (Ext(q)->Cb.cbSetDbgXYWinI) Ext(q)->Cb.cbSetDbgXYWinI(Ext(q), w, x, y, v, width);
}
void OnXYWinF(QDPDESC *q, uint8_t w, uint8_t x, uint8_t y, float v, uint8_t width, uint8_t prec) {
  if (Ext(q)->Cb.cbSetDbgXYWinF) Ext(q)->Cb.cbSetDbgXYWinF(Ext(q), w, x, y, v, width, prec);
}

// The awaited reply to a request the library does not know.
void OnUnknownRsp(QDPDESC *q, QDPBUFDESC *send, QDPBUFDESC *rcv) {
  MQDPDESC *e = Ext(q);
  const MQDPCALLBACKS &cb = e->Cb;
  Fields f(rcv);
  // The choice rests on the id in the reply; the request in send is used just for the fallback
  // entry. Replies are decoded without a length test, so a short one still reaches its callback,
  // with the missing fields as 0.
  switch (rcv->Msg.Header.MsgId) {
    case 0xE7:
      // Payload layout, as SendDbgwRsp writes it: subtype, group, item, count, type, eight value
      // bytes, then the name from offset 13. An unlisted subtype is dropped here and does not
      // reach cbUnknownRsp.
      switch (f.U8(0)) {
        case 1:
          if (cb.cbGetDbgwGroupCountRsp) cb.cbGetDbgwGroupCountRsp(e, f.U8(3));
          break;
        case 2:
          if (cb.cbGetDbgwGroupRsp) cb.cbGetDbgwGroupRsp(e, f.U8(1), WireText(e, f, 13).c_str(), f.U8(3));
          break;
        case 3:
          if (cb.cbGetDbgwItemRsp) {
            cb.cbGetDbgwItemRsp(e, f.U8(1), f.U8(2), WireText(e, f, 13).c_str(), f.U8(4), f.U64(5));
          }
          break;
        default:
          break;
      }
      return;
    case 0xF0:
      // The whole payload is passed in place, without a copy, so the callback must take what it
      // needs before it returns. The length is what arrived, which need not be what was asked for.
      if (cb.cbBLReadMemRsp) cb.cbBLReadMemRsp(e, f.From(0), f.Len());
      return;
    case 0xD0:
      if (cb.cbBLReadCfgRsp) cb.cbBLReadCfgRsp(e, f.From(0), f.Len());
      return;
    // For this reply and the other bare confirmations below, the arrival is the whole news;
    // payload bytes, if there are some, are ignored.
    case 0xF1:
      if (cb.cbBLWriteMemRsp) cb.cbBLWriteMemRsp(e);
      return;
    case 0xF2:
      if (cb.cbBLEraseMemRsp) cb.cbBLEraseMemRsp(e);
      return;
    case 0xF3:
      if (cb.cbBLCommandRsp) cb.cbBLCommandRsp(e);
      return;
    case 0xF9:
      if (cb.cbBLRunAppRsp) cb.cbBLRunAppRsp(e);
      return;
    case 0xFA:
      if (cb.cbBLRunBootRsp) cb.cbBLRunBootRsp(e);
      return;
    case 0xD1:
      if (cb.cbBLWriteCfgRsp) cb.cbBLWriteCfgRsp(e);
      return;
    case 0xF8:
      if (cb.cbBLGetInfoRsp) {
        // The fields lie back to back without padding: 4 bytes, 2, four single bytes, three times
        // 2, then 4, which makes 20 in all. A change of one width moves each offset after it.
        cb.cbBLGetInfoRsp(e, f.U32(0), f.U16(4), f.U8(6), f.U8(7), f.U8(8), f.U8(9), f.U16(10), f.U16(12),
                          f.U16(14), f.U32(16));
      }
      return;
    case 0xFB:
      if (cb.cbBLGetDescRsp) cb.cbBLGetDescRsp(e, f.U32(0), f.U32(4), f.U16(8), f.U16(10), f.U8(12));
      return;
    case 0xFC:
      if (cb.cbBLEOMsgRsp) cb.cbBLEOMsgRsp(e, f.U8(0), f.U8(1), f.U32(2));
      return;
    default:
      if (cb.cbUnknownRsp) cb.cbUnknownRsp(e, send, rcv);
      return;
  }
}

// Reinterprets the bits rather than converting the number: 0x3F800000 becomes 1.0, not
// 1065353216.0. memcpy does this without breaking the aliasing rules, as a pointer cast would.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A 0xE5 message the library does not decode: subtypes 9 and 0x0A, and
// messages of subtypes 1-8 too short for their fields, whose missing fields
// read as 0 (such a message carries no text). Other subtypes are ignored.
void DbgWinExt(MQDPDESC *e, const Fields &f) {
  const MQDPCALLBACKS &cb = e->Cb;
  uint8_t w = f.U8(1);
  switch (f.U8(0)) {
    case 1:
      if (cb.cbSetDbgScrWin) cb.cbSetDbgScrWin(e, w, u"");
      break;
    case 2:
      // The screen-window subtypes have no position, so the value starts at offset 2. In the XY
      // subtypes 6 to 8 below, x and y take offsets 2 and 3 and move the value to 4.
      if (cb.cbSetDbgScrWinU) cb.cbSetDbgScrWinU(e, w, f.U32(2), f.U8(6), f.U8(7));
      break;
    case 3:
      // The wire value is the two's complement pattern, so FF FF FF FF arrives as -1.
      if (cb.cbSetDbgScrWinI) cb.cbSetDbgScrWinI(e, w, (int32_t)f.U32(2), f.U8(6));
      break;
    case 4:
      if (cb.cbSetDbgScrWinF) cb.cbSetDbgScrWinF(e, w, AsFloat(f.U32(2)), f.U8(6), f.U8(7));
      break;
    case 5:
      if (cb.cbSetDbgXYWin) cb.cbSetDbgXYWin(e, w, f.U8(2), f.U8(3), u"");
      break;
    case 6:
      if (cb.cbSetDbgXYWinU) cb.cbSetDbgXYWinU(e, w, f.U8(2), f.U8(3), f.U32(4), f.U8(8), f.U8(9));
      break;
    case 7:
      if (cb.cbSetDbgXYWinI) cb.cbSetDbgXYWinI(e, w, f.U8(2), f.U8(3), (int32_t)f.U32(4), f.U8(8));
      break;
    case 8:
      if (cb.cbSetDbgXYWinF) cb.cbSetDbgXYWinF(e, w, f.U8(2), f.U8(3), AsFloat(f.U32(4)), f.U8(8), f.U8(9));
      break;
    case 9:
      // Byte 2 is the block index. Index 0 carries the picture's leading fields and goes to the
      // First entry alone: when that entry is null the block is dropped, not handed to
      // cbSetDbgVidWin. A message that ends before byte 2 also counts as index 0. Other indexes
      // pass the bytes from offset 3 in place.
      if (f.U8(2) == 0) {
        if (cb.cbSetDbgVidWinFirst) cb.cbSetDbgVidWinFirst(e, w, f.U8(3), f.U16(4), f.U16(6), f.U16(8));
      } else if (cb.cbSetDbgVidWin) {
        cb.cbSetDbgVidWin(e, w, f.U8(2), f.From(3), f.LenFrom(3));
      }
      break;
    case 0x0A:
      if (cb.cbSetDbgMsgKeyb) cb.cbSetDbgMsgKeyb(e, w, WireText(e, f, 2).c_str());
      break;
    default:
      break;
  }
}

// A peer's request or message with an id the library does not know.
void OnUnknownRq(QDPDESC *q, QDPBUFDESC *reply, QDPBUFDESC *rcv) {
  MQDPDESC *e = Ext(q);
  const MQDPCALLBACKS &cb = e->Cb;
  Fields f(rcv);
  uint8_t msgId = rcv->Msg.Header.MsgId;
  // Debug-window messages are taken out before the Flags test below. They are plain messages, as
  // QdpSendDbgMsgKeyb builds them, and would otherwise end in cbUnknownRq.
  if (msgId == QDP_MSGID_DBG_WIN) {
    DbgWinExt(e, f);
    return;
  }
  // Only a request (Flags 0x80) is answered or acted on; a message with
  // another id expects nothing.
  if (rcv->Msg.Header.Flags != QDP_FLAGS_REQUEST) {
    // This also catches known ids: a 0xF1 frame that is not marked as a request lands here and
    // cannot trigger the write entry.
    if (cb.cbUnknownRq) cb.cbUnknownRq(e, reply, rcv);
    return;
  }
  switch (msgId) {
    case 0xE7:
      // The subtype selects which of the following bytes count: none for 1, the group for 2, group
      // and item for 3. Other subtypes get no answer and are not passed to cbUnknownRq.
      switch (f.U8(0)) {
        case 1:
          if (cb.cbGetDbgwGroupCountRq) cb.cbGetDbgwGroupCountRq(e);
          break;
        case 2:
          if (cb.cbGetDbgwGroupRq) cb.cbGetDbgwGroupRq(e, f.U8(1));
          break;
        case 3:
          if (cb.cbGetDbgwItemRq) cb.cbGetDbgwItemRq(e, f.U8(1), f.U8(2));
          break;
        default:
          break;
      }
      return;
    case 0xF0:
      if (cb.cbBLReadMemRq) cb.cbBLReadMemRq(e, f.U32(0), f.U32(4), f.U8(8));
      return;
    case 0xF2:
      if (cb.cbBLEraseMemRq) cb.cbBLEraseMemRq(e, f.U32(0), f.U32(4), f.U8(8));
      return;
    case 0xF1:
      if (cb.cbBLWriteMemRq) {
        // The request carries no length field; the size is whatever follows the 4-byte address and
        // the region byte. A 12-byte payload thus holds 7 data bytes, and one of 5 or fewer gives
        // an empty block. The callback works on a copy that is freed once it returns.
        std::vector<uint8_t> data(f.From(5), f.From(5) + f.LenFrom(5));
        cb.cbBLWriteMemRq(e, f.U32(0), (uint32_t)data.size(), data.data(), f.U8(4));
      }
      return;
    case 0xF3:
      if (cb.cbBLCommandRq) cb.cbBLCommandRq(e, f.From(0));
      return;
    case 0xF8:
      if (cb.cbBLGetInfoRq) cb.cbBLGetInfoRq(e);
      return;
    case 0xF9:
      if (cb.cbBLRunAppRq) cb.cbBLRunAppRq(e);
      return;
    case 0xFB:
      if (cb.cbBLGetDescRq) cb.cbBLGetDescRq(e, f.U8(0));
      return;
    case 0xFC:
      if (cb.cbBLEOMsgRq) cb.cbBLEOMsgRq(e, f.U8(0), f.U8(1), f.U32(2));
      return;
    case 0xD0:
      if (cb.cbBLReadCfgRq) cb.cbBLReadCfgRq(e, f.U32(0), f.U32(4));
      return;
    case 0xD1:
      if (cb.cbBLWriteCfgRq) {
        // As for 0xF1 but without a region byte, so the data starts at offset 4 instead of 5.
        std::vector<uint8_t> data(f.From(4), f.From(4) + f.LenFrom(4));
        cb.cbBLWriteCfgRq(e, f.U32(0), (uint32_t)data.size(), data.data());
      }
      return;
    default:
      if (cb.cbUnknownRq) cb.cbUnknownRq(e, reply, rcv);
      return;
  }
}

// Common end of the request builders. The size is narrowed to 16 bits here, so a builder that
// takes a block from its caller has to limit the length beforehand.
bool SendRq(MQDPDESC *e, uint8_t msgId, const std::vector<uint8_t> &payload) {
  return ::QdpMSendRq(&e->Qdp, msgId, payload.data(), (uint16_t)payload.size());
}

// Writes the low byte first, the order in which Fields::U16 reads it back; PutU32 does the same
// with two halves. 0x12345678 goes out as 78 56 34 12.
void PutU16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void PutU32(std::vector<uint8_t> &v, uint32_t x) {
  PutU16(v, (uint16_t)x);
  PutU16(v, (uint16_t)(x >> 16));
}

}  // namespace

// The limit passed on is the constant, not the real size of dst, so the caller must have
// kTextWireMax bytes free from dst on, even for a short text.
size_t TextToWire(MQDPDESC *e, uint8_t *dst, const char16_t *text) {
  return Utf16ToCp1250(&e->SendConv, dst, kTextWireMax, text);
}

bool QdpInitialize(MQDPDESC *e, COMMDESC *cmm, uint8_t retryCount, uint16_t timeout, void *userData) {
  // Clears everything, the callback table included. The caller must therefore set its own entries
  // after this call, and must not call it on a context that is still running.
  std::memset(static_cast<void *>(e), 0, sizeof(*e));
  QDP_CONFIG cfg;
  QdpConfigDefaults(&cfg);
  // The engine is given the address of buffers inside this same context, so the context must stay
  // where it is, neither copied nor moved, until QdpFinalize.
  cfg.Wide = e->Bufs;
  cfg.NoParams = TRUE;
  cfg.DropUnpaired = TRUE;
  cfg.PassDbgSubtypes = TRUE;
  e->MasterUserData = userData;
  // The target code page comes first and the source second, so the two converters differ just in
  // the order of these arguments. If the second cannot open, the first is closed again, and a
  // failed call leaves nothing to finalize.
  if (!CodePageInitialize(&e->RecvConv, CODEPAGE_UCS2LE, CODEPAGE_CP1250)) {
    return false;
  }
  if (!CodePageInitialize(&e->SendConv, CODEPAGE_CP1250, CODEPAGE_UCS2LE)) {
    CodePageFinalize(&e->RecvConv);
    return false;
  }
  MQDPCALLBACKS &cb = e->Cb;
  // Default entries: the two engine hooks and the device-side answers. The rest stay null, so the
  // matching replies and messages are ignored until the owner fills them in.
  cb.MReady = QdpMReady;
  cb.Tick = cmQdpTick;
  cb.cbGetSWInfoRq = cmGetSWInfoRq;
  cb.cbGetTstMsgRq = cmGetTstMsgRq;
  cb.cbGetDbgwGroupCountRq = cmGetDbgwGroupCountRq;
  cb.cbGetDbgwGroupRq = cmGetDbgwGroupRq;
  cb.cbGetDbgwItemRq = cmGetDbgwItemRq;
  cb.cbBLRunBootRq = cmBLRunBootRq;
  (void)DbgwInitialize();
  // The library's entries are set before the engine can receive anything:
  // QdpInitializeEx installs the receiver last.
  flock_t lock = FastLock();
  // The receiver is already installed when this call returns, while the entries are assigned after
  // it. The lock has to span both, or a frame could be dispatched before Montrel's entries are in
  // place.
  bool ok = ::QdpInitializeEx(&e->Qdp, cmm, retryCount, timeout, userData, nullptr, &cfg);
  QDPDESC &q = e->Qdp;
  q.cbGetParamRq = nullptr;
  q.cbSetParamRq = nullptr;
  q.cbGetBlockParamRq = nullptr;
  q.cbErrorRsp = OnErrorRsp;
  q.cbGetSWInfoRsp = OnSWInfoRsp;
  q.cbGetTstMsgRsp = OnTstMsgRsp;
  q.cbUnknownRsp = OnUnknownRsp;
  q.cbTimeout = OnTimeout;
  q.cbErrorMsg = OnErrorMsg;
  q.cbGetSWInfoRq = OnSWInfoRq;
  q.cbGetTstMsgRq = OnTstMsgRq;
  q.cbBLRunBootRq = OnRunBootRq;
  q.cbUnknownRq = OnUnknownRq;
  q.cbDbgScrWin = OnScrWin;
  q.cbDbgScrWinU = OnScrWinU;
  q.cbDbgScrWinI = OnScrWinI;
  q.cbDbgScrWinF = OnScrWinF;
  q.cbDbgXYWin = OnXYWin;
  q.cbDbgXYWinU = OnXYWinU;
  q.cbDbgXYWinI = OnXYWinI;
  q.cbDbgXYWinF = OnXYWinF;
  FastUnlock(lock);
  // The result is looked at only after the unlock, so the lock is released on both paths. A failed
  // start closes both converters, and the caller should not call QdpFinalize for it.
  if (!ok) {
    CodePageFinalize(&e->SendConv);
    CodePageFinalize(&e->RecvConv);
  }
  return ok;
}

void QdpFinalize(MQDPDESC *e) {
  ::QdpFinalize(&e->Qdp);
  // The converters go after the engine has stopped, because its callbacks still convert texts
  // through them, as WireText does with RecvConv.
  CodePageFinalize(&e->SendConv);
  CodePageFinalize(&e->RecvConv);
}

bool QdpRunning(const MQDPDESC *e) { return e->Qdp.flRunning != 0; }

void QdpSetTimeout(MQDPDESC *e, uint8_t retryCount, uint16_t timeout) {
  ::QdpSetTimeout(&e->Qdp, retryCount, timeout);
}

bool_t QdpMReady(MQDPDESC *e) { return ::QdpMReady(&e->Qdp); }

void cmQdpTick(MQDPDESC *e) { ::cmQdpTick(&e->Qdp); }

bool QdpMSendGetSWInfoRq(MQDPDESC *e) { return SendRq(e, QDP_MSGID_GET_SWINFO, {QDP_SWINFO_RQ_BYTE}); }
bool QdpMSendGetTstMsgRq(MQDPDESC *e, uint8_t byte) { return SendRq(e, QDP_MSGID_TST_MSG, {byte}); }
// The three watch-table requests share one shape: subtype, group, item, with 0 where a field does
// not apply.
bool QdpMSendGetDbgwGroupCountRq(MQDPDESC *e) { return SendRq(e, 0xE7, {1, 0, 0}); }
bool QdpMSendGetDbgwGroupRq(MQDPDESC *e, uint8_t group) { return SendRq(e, 0xE7, {2, group, 0}); }
bool QdpMSendGetDbgwItemRq(MQDPDESC *e, uint8_t group, uint8_t item) {
  return SendRq(e, 0xE7, {3, group, item});
}

bool QdpMSendBLReadMemRq(MQDPDESC *e, uint32_t address, uint32_t length, uint8_t region) {
  std::vector<uint8_t> p;
  PutU32(p, address);
  PutU32(p, length);
  p.push_back(region);
  return SendRq(e, 0xF0, p);
}

bool QdpMSendBLWriteMemRq(MQDPDESC *e, uint32_t address, uint32_t length, const uint8_t *data,
                          uint8_t region) {
  // The test comes before the vector is built and keeps the size within SendRq's 16 bits. Without
  // it, 65531 data bytes plus the 5 in front would make 65536, which is cut to 0. A length that
  // passes can still be too long for the frame; SendRq then returns false.
  if (length > QDP_WIDE_FRAME_MAX) {
    return false;
  }
  std::vector<uint8_t> p;
  PutU32(p, address);
  p.push_back(region);
  // With length 0 the data pointer is not used, so it may be null; the request then holds just the
  // address and region.
  if (length != 0) {
    p.insert(p.end(), data, data + length);
  }
  return SendRq(e, 0xF1, p);
}

bool QdpMSendBLEraseMemRq(MQDPDESC *e, uint32_t address, uint32_t length, uint8_t region) {
  std::vector<uint8_t> p;
  PutU32(p, address);
  PutU32(p, length);
  p.push_back(region);
  return SendRq(e, 0xF2, p);
}

bool QdpMSendBLCommandRq(MQDPDESC *e, const char16_t *text) {
  uint8_t wire[kTextWireMax];
  // The count includes the NUL, so an empty text sends one byte. A text that does not convert
  // whole gives 0, and the request goes out with no payload.
  size_t t = TextToWire(e, wire, text);
  return SendRq(e, 0xF3, std::vector<uint8_t>(wire, wire + t));
}

bool QdpMSendBLGetInfoRq(MQDPDESC *e) { return SendRq(e, 0xF8, {}); }
bool QdpMSendBLRunAppRq(MQDPDESC *e) { return SendRq(e, 0xF9, {}); }

bool QdpMSendBLRunBootRq(MQDPDESC *e) {
  std::vector<uint8_t> p;
  // The payload is the guard value that the receiving side compares before it acts, as
  // cmBLRunBootRq does here.
  PutU32(p, QDP_BLDR_RUNBOOT_MAGIC);
  return SendRq(e, QDP_MSGID_BLDR_RUNBOOT, p);
}

bool QdpMSendBLGetDescRq(MQDPDESC *e, uint8_t index) { return SendRq(e, 0xFB, {index}); }

bool QdpMSendBLEOMsgRq(MQDPDESC *e, uint8_t a, uint8_t b, uint32_t c) {
  std::vector<uint8_t> p{a, b};
  PutU32(p, c);
  return SendRq(e, 0xFC, p);
}

bool QdpMSendBLReadCfgRq(MQDPDESC *e, uint32_t a, uint32_t b) {
  std::vector<uint8_t> p;
  PutU32(p, a);
  PutU32(p, b);
  return SendRq(e, 0xD0, p);
}

bool QdpMSendBLWriteCfgRq(MQDPDESC *e, uint32_t a, const uint8_t *data, uint32_t length) {
  // Same limit as in QdpMSendBLWriteMemRq, with 4 bytes in front of the data instead of 5.
  if (length > QDP_WIDE_FRAME_MAX) {
    return false;
  }
  std::vector<uint8_t> p;
  PutU32(p, a);
  if (length != 0) {
    p.insert(p.end(), data, data + length);
  }
  return SendRq(e, 0xD1, p);
}

bool QdpSendDbgMsgKeyb(MQDPDESC *e, QDPBUFDESC *buf, uint8_t keyboard, const char16_t *text) {
  COMMDESC *cmm = e->Qdp.Cmm;
  // The readiness test must come before the first write: a buffer that is still queued belongs to
  // the transport, and filling it would change a frame that has yet to go out.
  if (!QdpRunning(e) || cmm == nullptr || buf == nullptr || !BufDescReady(&buf->Desc)) {
    return false;
  }
  uint8_t *d = BufDescData(&buf->Desc);
  // The frame is built by hand, header included, because it goes straight to the transport and not
  // through the engine's request path. Flags, sequence 0 and id come first, then subtype and
  // keyboard. Those last two are payload bytes 0 and 1, which is why DbgWinExt looks for the text
  // at payload offset 2.
  d[0] = QDP_FLAGS_MESSAGE;
  d[1] = 0;
  d[2] = QDP_MSGID_DBG_WIN;
  d[3] = 0x0A;
  d[4] = keyboard;
  // Up to 60 text bytes follow the 5 fixed ones, so the buffer must have room for 65. If the text
  // does not convert, the message is still sent, with its fixed part alone.
  size_t t = TextToWire(e, d + kKeybMsgBase, text);
  return cmm->Send(cmm, &buf->Desc, (pktsize_t)(kKeybMsgBase + t)) != 0;
}

bool QdpSSendGetSWInfoRsp(MQDPDESC *e) {
  const SwInfoBlock &s = OwnSwInfo();
  std::vector<uint8_t> p;
  // The record is written field by field because the struct has a pad byte after ProtocolVersion
  // that the wire format lacks. 2 + 1 + 2 + 2 + 6 gives the 13 bytes; copying the struct would
  // shift all that follows the version.
  PutU16(p, s.MagicNumber);
  p.push_back(s.ProtocolVersion);
  PutU16(p, s.ProjectIdent);
  PutU16(p, s.RevisionDate);
  p.insert(p.end(), {s.HWVersion, s.HWRevision, s.SWVersion, s.SWRevision, s.DataVersion, s.NvDataVersion});
  return QdpSSendRsp(&e->Qdp, QDP_MSGID_GET_SWINFO, p.data(), (uint16_t)p.size());
}

bool QdpSSendGetTstMsgRsp(MQDPDESC *e, uint8_t byte) {
  return QdpSSendRsp(&e->Qdp, QDP_MSGID_TST_MSG, &byte, 1);
}

namespace {
// The fixed 13 payload bytes of a 0xE7 answer, then the name.
bool SendDbgwRsp(MQDPDESC *e, uint8_t sub, uint8_t group, uint8_t item, uint8_t count, uint8_t type,
                 uint64_t value, const char16_t *name) {
  // The five listed bytes are followed by zeros, and the buffer has room for the longest name, 73
  // bytes in all.
  uint8_t p[13 + kTextWireMax] = {sub, group, item, count, type};
  for (int i = 0; i < 8; i++) {
    // The value goes out low byte first, always in eight bytes whatever the item's type. 0x0102
    // puts 02 in p[5], 01 in p[6] and 0 in the rest.
    p[5 + i] = (uint8_t)(value >> (8 * i));
  }
  // A null name adds nothing, so the group count answer is exactly 13 bytes. An empty name still
  // adds its NUL and makes 14.
  size_t t = name != nullptr ? TextToWire(e, p + 13, name) : 0;
  return QdpSSendRsp(&e->Qdp, 0xE7, p, (uint16_t)(13 + t));
}
}  // namespace

bool QdpSSendGetDbgwGroupCountRsp(MQDPDESC *e, uint8_t count) {
  return SendDbgwRsp(e, 1, 0, 0, count, 0, 0, nullptr);
}

bool QdpSSendGetDbgwGroupRsp(MQDPDESC *e, uint8_t group, const char16_t *name, uint8_t itemCount) {
  return SendDbgwRsp(e, 2, group, 0, itemCount, 0, 0, name);
}

bool QdpSSendGetDbgwItemRsp(MQDPDESC *e, uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                            uint64_t value) {
  return SendDbgwRsp(e, 3, group, item, 0, type, value, name);
}

bool QdpSSendEmptyRsp(MQDPDESC *e, uint8_t msgId) { return QdpSSendRsp(&e->Qdp, msgId, nullptr, 0); }

// A peer's request arriving while the previous answer is still the
// transport's is dropped (the senders refuse it): the peer times out and
// asks again, as with the library's own answers.
void cmGetSWInfoRq(MQDPDESC *e) { (void)QdpSSendGetSWInfoRsp(e); }
void cmGetTstMsgRq(MQDPDESC *e, uint8_t byte) { (void)QdpSSendGetTstMsgRsp(e, byte); }
void cmGetDbgwGroupCountRq(MQDPDESC *e) { (void)QdpSSendGetDbgwGroupCountRsp(e, DbgwGroupCount()); }

void cmGetDbgwGroupRq(MQDPDESC *e, uint8_t group) {
  // A CP1250 character takes at most three bytes in UTF-8, so three times the wire limit holds
  // each name that can be sent.
  char_t name[3 * kTextWireMax];
  DbgwGroupName(name, sizeof name, group);
  (void)QdpSSendGetDbgwGroupRsp(e, group, Utf8ToUtf16(name).c_str(), DbgwItemCount(group));
}

void cmGetDbgwItemRq(MQDPDESC *e, uint8_t group, uint8_t item) {
  char_t name[3 * kTextWireMax];
  DbgwItemName(name, sizeof name, group, item);
  (void)QdpSSendGetDbgwItemRsp(e, group, item, Utf8ToUtf16(name).c_str(), DbgwItemType(group, item),
                               DbgwItemValue(group, item));
}

// Montrel is no device with a bootloader: a matching request gets the empty
// answer and nothing else happens.
void cmBLRunBootRq(MQDPDESC *e, uint32_t guard) {
  // A wrong guard gets no answer at all, so the asking side sees a timeout and not a refusal.
  if (guard == QDP_BLDR_RUNBOOT_MAGIC) {
    (void)QdpSSendEmptyRsp(e, QDP_MSGID_BLDR_RUNBOOT);
  }
}

const SwInfoBlock &OwnSwInfo() {
  // 6 September 2011: day 6, month 9 << 5, year 11 << 9.
  static const SwInfoBlock info = {QDP_SWINFO_MAGIC, QDP_PROTOCOL_VERSION, 0, 0x8001, 5926, 1, 1, 3, 2, 1, 1};
  return info;
}

const char16_t *QdpGetErrText(int status) {
  // Built once, on the first call, and kept for the rest of the program, so the returned pointers
  // stay valid and callers do not free them.
  static const std::vector<std::pair<int, std::u16string>> texts = [] {
    static const int codes[] = {0,  1,  2,  3,  4,  5,  6,  7,      8,      9,      10,     11,
                                12, 32, 33, 34, 35, 36, 64, 0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF};
    std::vector<std::pair<int, std::u16string>> t;
    for (int c : codes) {
      t.emplace_back(c, Utf8ToUtf16(::QdpGetErrText((uint16_t)c)));
    }
    // These two must remain the last entries, since the fallback below finds them by position.
    // They hold the library's texts for 63 and 65, and are also found directly under -1 and -2.
    t.emplace_back(-1, Utf8ToUtf16(::QdpGetErrText(63)));
    t.emplace_back(-2, Utf8ToUtf16(::QdpGetErrText(65)));
    return t;
  }();
  for (const auto &[code, text] : texts) {
    if (code == status) {
      return text.c_str();
    }
  }
  // A code that is not listed gets one of two general texts. 13 lies within 0 to 63 and takes the
  // second to last; 100 and -5 lie outside and take the last.
  return texts[status >= 0 && status < 64 ? texts.size() - 2 : texts.size() - 1].second.c_str();
}

}  // namespace montrel

// Montrel's own watch table, served to a peer: one group that describes only
// itself.
extern "C" {
// The item's value comes from a function, called through the Get8 member, instead of from a
// variable. The row with a null name ends the list and must stay last.
static const DBGW_ITEM kOwnDbgwItems[] = {
    {"GroupCount", DBGW_GETTER | DBGW_KIND_UINT, {.Get8 = DbgwGroupCount}},
    {nullptr, DBGW_TYPE_NONE, {nullptr}},
};
static const DBGW_GROUP kOwnDbgwGroup = {"DBGW", kOwnDbgwItems};
// A null pointer ends the group list; a new group goes in front of it.
static const DBGW_GROUP *const kOwnDbgwGroups[] = {&kOwnDbgwGroup, nullptr};
// A const object at namespace scope has internal linkage by default. This earlier extern
// declaration makes the definition below visible to other translation units.
extern const DBGW_TABLE gDbgwTable;
const DBGW_TABLE gDbgwTable = {0, kOwnDbgwGroups};
}
