// Montrel's Qdp engine: the library's engine (QDPDESC) configured for wide
// frames without parameter messages, extended through its open dispatch with
// the master extensions: watch-table requests 0xE7, the keyboard message
// (0xE5 sub 0x0A), video-window messages, the bootloader requests 0xF0-0xFC
// and the configuration requests 0xD0/0xD1. It also answers a peer's
// software-information, test-message, watch-table and run-bootloader
// requests as a device would.
//
// Texts are UTF-16 inside the program. On the wire they are CP1250 with a
// terminating NUL (at most 60 bytes when sent), except the debug-window texts
// of 0xE5 sub 1 and 5, which a device writes as NUL-terminated UTF-16LE.
#pragma once

#include <cstdint>

#include "codepage.h"
#include "uqdp.h"

namespace montrel {

struct MQDPDESC;

// Software-information block: the 13-byte record with a zero pad byte after
// ProtocolVersion (the library's QDP_SWINFO).
using SwInfoBlock = QDP_SWINFO;

// Callback entries. Texts are NUL-terminated UTF-16 and data blocks are
// valid only during the call. A null entry is not called.
struct MQDPCALLBACKS {
  // master side
  bool_t (*MReady)(MQDPDESC *);
  void (*cbErrorRsp)(MQDPDESC *, uint16_t status, QDPBUFDESC *send, QDPBUFDESC *rcv);
  void (*cbGetSWInfoRsp)(MQDPDESC *, const SwInfoBlock *);
  void (*cbGetDbgwGroupCountRsp)(MQDPDESC *, uint8_t count);
  void (*cbGetDbgwGroupRsp)(MQDPDESC *, uint8_t group, const char16_t *name, uint8_t itemCount);
  void (*cbGetDbgwItemRsp)(MQDPDESC *, uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                           uint64_t value);
  void (*cbGetTstMsgRsp)(MQDPDESC *, uint8_t byte);
  void (*cbUnknownRsp)(MQDPDESC *, QDPBUFDESC *send, QDPBUFDESC *rcv);
  void (*cbTimeout)(MQDPDESC *, QDPBUFDESC *send);
  void (*cbBLReadMemRsp)(MQDPDESC *, const uint8_t *data, uint32_t length);
  void (*cbBLWriteMemRsp)(MQDPDESC *);
  void (*cbBLEraseMemRsp)(MQDPDESC *);
  void (*cbBLGetDescRsp)(MQDPDESC *, uint32_t, uint32_t, uint16_t, uint16_t, uint8_t);
  void (*cbBLGetInfoRsp)(MQDPDESC *, uint32_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t,
                         uint16_t, uint16_t, uint32_t);
  void (*cbBLCommandRsp)(MQDPDESC *);
  void (*cbBLRunAppRsp)(MQDPDESC *);
  void (*cbBLRunBootRsp)(MQDPDESC *);
  void (*cbBLEOMsgRsp)(MQDPDESC *, uint8_t, uint8_t, uint32_t);
  void (*cbBLReadCfgRsp)(MQDPDESC *, const uint8_t *data, uint32_t length);
  void (*cbBLWriteCfgRsp)(MQDPDESC *);
  // device side
  void (*cbGetSWInfoRq)(MQDPDESC *);
  void (*cbGetDbgwGroupCountRq)(MQDPDESC *);
  void (*cbGetDbgwGroupRq)(MQDPDESC *, uint8_t group);
  void (*cbGetDbgwItemRq)(MQDPDESC *, uint8_t group, uint8_t item);
  void (*cbSetDbgScrWin)(MQDPDESC *, uint8_t window, const char16_t *text);
  void (*cbSetDbgScrWinU)(MQDPDESC *, uint8_t window, uint32_t value, uint8_t width, uint8_t format);
  void (*cbSetDbgScrWinI)(MQDPDESC *, uint8_t window, int32_t value, uint8_t width);
  void (*cbSetDbgScrWinF)(MQDPDESC *, uint8_t window, float value, uint8_t width, uint8_t precision);
  void (*cbSetDbgXYWin)(MQDPDESC *, uint8_t window, uint8_t x, uint8_t y, const char16_t *text);
  void (*cbSetDbgXYWinU)(MQDPDESC *, uint8_t window, uint8_t x, uint8_t y, uint32_t value, uint8_t width,
                         uint8_t format);
  void (*cbSetDbgXYWinI)(MQDPDESC *, uint8_t window, uint8_t x, uint8_t y, int32_t value, uint8_t width);
  void (*cbSetDbgXYWinF)(MQDPDESC *, uint8_t window, uint8_t x, uint8_t y, float value, uint8_t width,
                         uint8_t precision);
  void (*cbSetDbgVidWinFirst)(MQDPDESC *, uint8_t window, uint8_t, uint16_t, uint16_t, uint16_t);
  void (*cbSetDbgVidWin)(MQDPDESC *, uint8_t window, uint8_t index, const uint8_t *data, uint32_t length);
  void (*cbSetDbgButton)(MQDPDESC *, uint8_t, const char16_t *, uint8_t, const char16_t *);
  void (*cbSetDbgMsgKeyb)(MQDPDESC *, uint8_t keyboard, const char16_t *text);
  void (*cbGetTstMsgRq)(MQDPDESC *, uint8_t byte);
  void (*cbUnknownRq)(MQDPDESC *, QDPBUFDESC *reply, QDPBUFDESC *rcv);
  void (*cbBLReadMemRq)(MQDPDESC *, uint32_t address, uint32_t length, uint8_t region);
  void (*cbBLWriteMemRq)(MQDPDESC *, uint32_t address, uint32_t length, const uint8_t *data, uint8_t region);
  void (*cbBLEraseMemRq)(MQDPDESC *, uint32_t address, uint32_t length, uint8_t region);
  void (*cbBLGetDescRq)(MQDPDESC *, uint8_t index);
  void (*cbBLGetInfoRq)(MQDPDESC *);
  void (*cbBLCommandRq)(MQDPDESC *, const uint8_t *payload);
  void (*cbBLRunAppRq)(MQDPDESC *);
  void (*cbBLEOMsgRq)(MQDPDESC *, uint8_t, uint8_t, uint32_t);
  void (*cbBLReadCfgRq)(MQDPDESC *, uint32_t, uint32_t);
  void (*cbBLWriteCfgRq)(MQDPDESC *, uint32_t, uint32_t length, const uint8_t *data);
  void (*cbBLRunBootRq)(MQDPDESC *, uint32_t guard);
  void (*cbErrorMsg)(MQDPDESC *, QDPBUFDESC *free, QDPBUFDESC *rcv);
  void (*Tick)(MQDPDESC *);
};

// The engine context. Standard layout: the library's callbacks find it from
// their QDPDESC, its first member.
struct MQDPDESC {
  QDPDESC Qdp;            // the library's engine
  QDPWIDEBUF Bufs[4];     // its wide buffers (master send, reply, two receive)
  CODEPAGEDESC SendConv;  // UTF-16 to CP1250, for texts put on the wire
  CODEPAGEDESC RecvConv;  // CP1250 to UTF-16, for texts taken from the wire
  void *MasterUserData;   // given to QdpInitialize; the proxy stores itself here
  MQDPCALLBACKS Cb;       // the entries above, defaults after QdpInitialize
};

// Longest text sent, NUL included, in bytes.
constexpr unsigned kTextWireMax = 60;
// Frame length of the keyboard message without text.
constexpr unsigned kKeybMsgBase = 5;

// Prepares the context on a transport with link layers 1A and 2A (or xor8):
// 2056-byte frames, no parameter messages, the default entries. False (not
// running) when the transport lacks its layers or a converter cannot open.
bool QdpInitialize(MQDPDESC *e, COMMDESC *cmm, uint8_t retryCount, uint16_t timeout, void *userData);
// Stops the engine and its transport's running flag, waits for the tick
// work, closes the converters.
void QdpFinalize(MQDPDESC *e);
bool QdpRunning(const MQDPDESC *e);
void QdpSetTimeout(MQDPDESC *e, uint8_t retryCount, uint16_t timeout);
bool_t QdpMReady(MQDPDESC *e);
void cmQdpTick(MQDPDESC *e);

// Request builders: fill the master send buffer and start the request. The
// caller starts one only while MReady is true. False when the request does
// not fit the send buffer (nothing is sent).
bool QdpMSendGetSWInfoRq(MQDPDESC *e);
bool QdpMSendGetTstMsgRq(MQDPDESC *e, uint8_t byte);
bool QdpMSendGetDbgwGroupCountRq(MQDPDESC *e);
bool QdpMSendGetDbgwGroupRq(MQDPDESC *e, uint8_t group);
bool QdpMSendGetDbgwItemRq(MQDPDESC *e, uint8_t group, uint8_t item);
bool QdpMSendBLReadMemRq(MQDPDESC *e, uint32_t address, uint32_t length, uint8_t region);
bool QdpMSendBLWriteMemRq(MQDPDESC *e, uint32_t address, uint32_t length, const uint8_t *data,
                          uint8_t region);
bool QdpMSendBLEraseMemRq(MQDPDESC *e, uint32_t address, uint32_t length, uint8_t region);
bool QdpMSendBLCommandRq(MQDPDESC *e, const char16_t *text);
bool QdpMSendBLGetInfoRq(MQDPDESC *e);
bool QdpMSendBLRunAppRq(MQDPDESC *e);
bool QdpMSendBLRunBootRq(MQDPDESC *e);
bool QdpMSendBLGetDescRq(MQDPDESC *e, uint8_t index);
bool QdpMSendBLEOMsgRq(MQDPDESC *e, uint8_t a, uint8_t b, uint32_t c);
bool QdpMSendBLReadCfgRq(MQDPDESC *e, uint32_t a, uint32_t b);
bool QdpMSendBLWriteCfgRq(MQDPDESC *e, uint32_t a, const uint8_t *data, uint32_t length);

// Fills the caller's buffer (a free QDPBUFDESC) with the keyboard message and
// hands it to the transport; Send's result, false when the buffer is still
// queued. The buffer must stay untouched until BufDescReady.
bool QdpSendDbgMsgKeyb(MQDPDESC *e, QDPBUFDESC *buf, uint8_t keyboard, const char16_t *text);

// Device-side answers (Flags 0, the Seq of the request just received), each
// Send's result; false while the answer buffer is still the transport's.
bool QdpSSendGetSWInfoRsp(MQDPDESC *e);
bool QdpSSendGetTstMsgRsp(MQDPDESC *e, uint8_t byte);
bool QdpSSendGetDbgwGroupCountRsp(MQDPDESC *e, uint8_t count);
bool QdpSSendGetDbgwGroupRsp(MQDPDESC *e, uint8_t group, const char16_t *name, uint8_t itemCount);
bool QdpSSendGetDbgwItemRsp(MQDPDESC *e, uint8_t group, uint8_t item, const char16_t *name, uint8_t type,
                            uint64_t value);
bool QdpSSendEmptyRsp(MQDPDESC *e, uint8_t msgId);

// Default device-side handlers.
void cmGetSWInfoRq(MQDPDESC *e);
void cmGetTstMsgRq(MQDPDESC *e, uint8_t byte);
void cmGetDbgwGroupCountRq(MQDPDESC *e);
void cmGetDbgwGroupRq(MQDPDESC *e, uint8_t group);
void cmGetDbgwItemRq(MQDPDESC *e, uint8_t group, uint8_t item);
void cmBLRunBootRq(MQDPDESC *e, uint32_t guard);

// Montrel's own software-information record.
const SwInfoBlock &OwnSwInfo();

// Status text of a code, UTF-16.
const char16_t *QdpGetErrText(int status);

// Converts UTF-16 (up to its NUL) into CP1250 with its NUL in at most
// kTextWireMax bytes; returns the bytes written, 0 when the text does not
// convert whole.
size_t TextToWire(MQDPDESC *e, uint8_t *dst, const char16_t *text);

}  // namespace montrel
