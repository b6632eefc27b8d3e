/*
 * Qdp protocol engine: the application layer on a COMMDESC.
 *
 * A message is a three-byte header {Flags, Seq, MsgId} and a little-endian,
 * unaligned payload; link layer 2A appends a CRC-16 and link layer 1A frames
 * it. One QDPDESC answers requests as a device (the device side) and, in the
 * host build, sends requests as a master with one request in flight (the
 * master side, uqdpm.c). The receive dispatcher cbQdpReceived decides which
 * side a message belongs to and calls the matching method of the record;
 * replacing a method changes the answer to one message. Ids the engine does
 * not know reach cbUnknownRq (requests) and cbUnknownRsp (replies) with the
 * raw buffers, and QdpMSendRq builds any request, so a master with more
 * message ids is built on this engine rather than beside it.
 */
#ifndef QEL_UQDP_H
#define QEL_UQDP_H

#include "comm.h"
#include "crc16.h"
#include "paramtypes.h"
#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host build carries the master side and the debug-window dispatch. */
#if QEL_CORTEX_M4
#define QDP_MASTER 0
#else
#define QDP_MASTER 1
#endif

#if defined(__GNUC__)
#define QDP_PACKED __attribute__((packed))
#else
#error "the Qdp message layouts need a packed-struct attribute"
#endif

/* ---- Header ---- */

/* Flags values. */
#define QDP_FLAGS_REPLY 0x00u       /* reply to a request */
#define QDP_FLAGS_UNSOLICITED 0x20u /* 0x20-0x2F: a reply outside the request/reply pairing */
#define QDP_FLAGS_ERROR 0x40u       /* error reply; payload is a 16-bit status */
#define QDP_FLAGS_REQUEST 0x80u     /* request; answered by a reply or an error reply */
#define QDP_FLAGS_MESSAGE 0xC0u     /* message that expects no reply, sent with Seq 0 */

/* Message ids. */
#define QDP_MSGID_GET_SWINFO 0xE0u
#define QDP_MSGID_GET_PARAM 0xE2u
#define QDP_MSGID_SET_PARAM 0xE3u
#define QDP_MSGID_DBG_WIN 0xE5u
#define QDP_MSGID_TST_MSG 0xE6u
#define QDP_MSGID_DBGW 0xE7u /* debug-window groups and items: a master extension */
#define QDP_MSGID_GET_BLOCK_PARAM 0xEBu
#define QDP_MSGID_BLDR_FIRST 0xF0u
#define QDP_MSGID_BLDR_RUNBOOT 0xFAu
#define QDP_MSGID_BLDR_LAST 0xFCu
#define QDP_MSGID_CFG_READ 0xD0u
#define QDP_MSGID_CFG_WRITE 0xD1u

/* Subtypes of the debug-window message 0xE5 (payload byte 0). */
#define QDP_DBG_SCRWIN 1u  /* scroll-window text */
#define QDP_DBG_SCRWINU 2u /* scroll-window unsigned value */
#define QDP_DBG_SCRWINI 3u /* scroll-window signed value */
#define QDP_DBG_SCRWINF 4u /* scroll-window float value */
#define QDP_DBG_XYWIN 5u   /* XY-window text */
#define QDP_DBG_XYWINU 6u
#define QDP_DBG_XYWINI 7u
#define QDP_DBG_XYWINF 8u

/* ---- Status codes (error replies and the master's own results) ---- */
#define QDPS_OK 0u
#define QDPS_INVALID_REQUEST 1u
#define QDPS_INVALID_PROCESS 2u
#define QDPS_INVALID_MSGID 3u
#define QDPS_DATA_NOT_AVAILABLE 4u
#define QDPS_INVALID_PARAM_CODE 5u
#define QDPS_INVALID_PARAM_INDEX0 6u
#define QDPS_INVALID_PARAM_INDEX1 7u
#define QDPS_INVALID_PARAM_INDEX2 8u
#define QDPS_INVALID_DATA 9u
#define QDPS_ACCESS_DENIED 10u
#define QDPS_VALUE_OUT_OF_RANGE 11u
#define QDPS_SYSTEM_BUSY 12u
#define QDPS_INVALID_ADDRESS 32u
#define QDPS_BUFFER_OVERFLOW 33u
#define QDPS_APP_CRC_ERROR 34u
#define QDPS_WRITE_DENIED 35u
#define QDPS_NOT_SUPPORTED 36u
#define QDPS_PLATFORM_DEP 64u
/* Produced by a master itself; never on the wire. */
#define QDPS_INVALID_DEVICE 0xFFFBu
#define QDPS_INVALID_MSG_DATA 0xFFFCu
#define QDPS_INVALID_MSG_LENGTH 0xFFFDu
#define QDPS_INTERNAL_ERROR 0xFFFEu
#define QDPS_TIMEOUT 0xFFFFu

/* ---- Limits and constants ---- */
#define QDP_HDR_SIZE 3u
#define QDP_BLOCK_CODES_MAX 64u  /* codes of one block request */
#define QDP_BLOCK_DATA_MAX 256u  /* codes (4 bytes each) and values of one block reply */
#define QDP_SWINFO_MAGIC 0xCEF1u /* MagicNumber of every software-information record */
#define QDP_PROTOCOL_VERSION 2u
/* Guard value of the run-boot-loader request, shared with the bootloader master. */
#define QDP_BLDR_RUNBOOT_MAGIC 0xB007C0DEu
/* The byte a software-information request carries (the device ignores it). */
#define QDP_SWINFO_RQ_BYTE 0x00u

#if QDP_MASTER
/* Debug-window texts: at most 599 characters and the NUL, UTF-16LE on the wire. */
#define QDP_DBG_TEXT_MAX 600u
/* Largest parameter value a message carries: the tools' long strings. */
#define QDP_VALUE_MAX 256u
/* Payload area; with header and CRC a buffer gives 1212 bytes to the queue. */
#define QDP_PAYLOAD_MAX 1207u
#else
#define QDP_VALUE_MAX 4u
/* Payload area; with header and CRC a buffer gives 264 bytes to the queue. */
#define QDP_PAYLOAD_MAX 259u
#endif

/* ---- Little-endian wire fields ---- */

static inline uint32_t QdpGetU32(const uint8_t *_p) {
  return (uint32_t)_p[0] | ((uint32_t)_p[1] << 8) | ((uint32_t)_p[2] << 16) | ((uint32_t)_p[3] << 24);
}
static inline void QdpPutU32(uint8_t *_p, uint32_t _v) {
  _p[0] = (uint8_t)_v;
  _p[1] = (uint8_t)(_v >> 8);
  _p[2] = (uint8_t)(_v >> 16);
  _p[3] = (uint8_t)(_v >> 24);
}

/* ---- Message layouts (offsets within the payload, after the header) ---- */

typedef struct QDP_PACKED _QDPHDR {
  uint8_t Flags; /* QDP_FLAGS_* */
  uint8_t Seq;   /* chosen by the master, echoed by the reply; 0 for messages */
  uint8_t MsgId; /* QDP_MSGID_* */
} QDPHDR;

typedef struct QDP_PACKED _MSG_GET_SWINFO_REQ {
  uint8_t Byte; /* ignored by the device */
} MSG_GET_SWINFO_REQ;

/* The 13-byte software-information record on the wire. */
typedef struct QDP_PACKED _MSG_GET_SWINFO_RSP {
  uint16_t MagicNumber;    /* QDP_SWINFO_MAGIC */
  uint8_t ProtocolVersion; /* QDP_PROTOCOL_VERSION */
  uint16_t ProjectIdent;
  uint16_t RevisionDate; /* day bits 0-4, month 5-8, year - 2000 in 9-14 */
  uint8_t HWVersion;
  uint8_t HWRevision;
  uint8_t SWVersion;
  uint8_t SWRevision;
  uint8_t DataVersion;
  uint8_t NvDataVersion;
} MSG_GET_SWINFO_RSP;

typedef struct QDP_PACKED _MSG_GET_PARAM_REQ {
  uint32_t Code;
} MSG_GET_PARAM_REQ;

/* The value takes as many bytes as its type's size. */
typedef struct QDP_PACKED _MSG_GET_PARAM_RSP {
  uint32_t Code;
  uint8_t Value[QDP_VALUE_MAX];
} MSG_GET_PARAM_RSP;

typedef struct QDP_PACKED _MSG_SET_PARAM_REQ {
  uint32_t Code;
  uint8_t Value[QDP_VALUE_MAX];
} MSG_SET_PARAM_REQ;

typedef struct QDP_PACKED _MSG_SET_PARAM_RSP {
  uint32_t Code;
} MSG_SET_PARAM_RSP;

typedef struct QDP_PACKED _MSG_GET_BLOCK_PARAM_REQ {
  uint8_t Count; /* at most QDP_BLOCK_CODES_MAX */
  uint32_t Codes[QDP_BLOCK_CODES_MAX];
} MSG_GET_BLOCK_PARAM_REQ;

/* Count codes, then their values packed one after the other, each in its
 * type's size: Data holds both. */
typedef struct QDP_PACKED _MSG_GET_BLOCK_PARAM_RSP {
  uint8_t Count;
  uint8_t Data[QDP_BLOCK_DATA_MAX];
} MSG_GET_BLOCK_PARAM_RSP;

typedef struct QDP_PACKED _MSG_TST_MSG {
  uint8_t Byte; /* echoed by the reply */
} MSG_TST_MSG;

typedef struct QDP_PACKED _MSG_BLDR_RUNBOOT {
  uint32_t MagicNumber; /* QDP_BLDR_RUNBOOT_MAGIC */
} MSG_BLDR_RUNBOOT;

typedef struct QDP_PACKED _MSG_ERROR_RSP {
  uint16_t ErrCode; /* QDPS_* */
} MSG_ERROR_RSP;

#if QDP_MASTER
/* Debug-window output 0xE5. Texts are UTF-16LE with a two-byte NUL. */
typedef struct QDP_PACKED _MSG_DBG_SCRWIN {
  uint8_t SubType;
  uint8_t Window;
  uint8_t Text[2 * QDP_DBG_TEXT_MAX];
} MSG_DBG_SCRWIN;

typedef struct QDP_PACKED _MSG_DBG_SCRWINU {
  uint8_t SubType;
  uint8_t Window;
  uint32_t Value;
  uint8_t Width;
  uint8_t Format;
} MSG_DBG_SCRWINU;

typedef struct QDP_PACKED _MSG_DBG_SCRWINI {
  uint8_t SubType;
  uint8_t Window;
  int32_t Value;
  uint8_t Width;
} MSG_DBG_SCRWINI;

typedef struct QDP_PACKED _MSG_DBG_SCRWINF {
  uint8_t SubType;
  uint8_t Window;
  float Value;
  uint8_t Width;
  uint8_t Precision;
} MSG_DBG_SCRWINF;

typedef struct QDP_PACKED _MSG_DBG_XYWIN {
  uint8_t SubType;
  uint8_t Window;
  uint8_t X;
  uint8_t Y;
  uint8_t Text[2 * QDP_DBG_TEXT_MAX];
} MSG_DBG_XYWIN;

typedef struct QDP_PACKED _MSG_DBG_XYWINU {
  uint8_t SubType;
  uint8_t Window;
  uint8_t X;
  uint8_t Y;
  uint32_t Value;
  uint8_t Width;
  uint8_t Format;
} MSG_DBG_XYWINU;

typedef struct QDP_PACKED _MSG_DBG_XYWINI {
  uint8_t SubType;
  uint8_t Window;
  uint8_t X;
  uint8_t Y;
  int32_t Value;
  uint8_t Width;
} MSG_DBG_XYWINI;

typedef struct QDP_PACKED _MSG_DBG_XYWINF {
  uint8_t SubType;
  uint8_t Window;
  uint8_t X;
  uint8_t Y;
  float Value;
  uint8_t Width;
  uint8_t Precision;
} MSG_DBG_XYWINF;
#endif

typedef union QDP_PACKED _QDPMSGUNION {
  uint8_t Data[QDP_PAYLOAD_MAX];
  MSG_GET_SWINFO_REQ GetSWInfoReq;
  MSG_GET_SWINFO_RSP GetSWInfoRsp;
  MSG_GET_PARAM_REQ GetParamReq;
  MSG_GET_PARAM_RSP GetParamRsp;
  MSG_SET_PARAM_REQ SetParamReq;
  MSG_SET_PARAM_RSP SetParamRsp;
  MSG_GET_BLOCK_PARAM_REQ GetBlockParamReq;
  MSG_GET_BLOCK_PARAM_RSP GetBlockParamRsp;
  MSG_TST_MSG TstMsg;
  MSG_BLDR_RUNBOOT BldrRunBoot;
  MSG_ERROR_RSP ErrorRsp;
#if QDP_MASTER
  MSG_DBG_SCRWIN DbgScrWin;
  MSG_DBG_SCRWINU DbgScrWinU;
  MSG_DBG_SCRWINI DbgScrWinI;
  MSG_DBG_SCRWINF DbgScrWinF;
  MSG_DBG_XYWIN DbgXYWin;
  MSG_DBG_XYWINU DbgXYWinU;
  MSG_DBG_XYWINI DbgXYWinI;
  MSG_DBG_XYWINF DbgXYWinF;
#endif
} QDPMSGUNION;

/* One message: header, payload, and room for the CRC trailer that link
 * layer 2A writes behind the payload. */
typedef struct QDP_PACKED _QDPMESS {
  QDPHDR Header;
  QDPMSGUNION Msg;
  crc16_t _crc;
} QDPMESS;

/* A message buffer: the descriptor and the message right behind it. */
typedef struct _QDPBUFDESC {
  BUFDESC Desc;
  QDPMESS Msg;
} QDPBUFDESC;

/* Capacity every engine buffer gives to the descriptor: 1212 on the host,
 * 264 on the Cortex-M4. */
#define QDP_MSG_CAPACITY ((pktsize_t)sizeof(QDPMESS))

#if QDP_MASTER
/* A wide engine (QDP_CONFIG.Wide) takes frames of up to 2056 bytes, header
 * included; its buffers hold the CRC trailer on top. */
#define QDP_WIDE_FRAME_MAX 2056u
#define QDP_WIDE_CAPACITY (QDP_WIDE_FRAME_MAX + (pktsize_t)sizeof(crc16_t))

/* One buffer of a wide engine. The engine and its callbacks see it as a
 * QDPBUFDESC whose message runs on to Desc.BufSize bytes: read what lies
 * past the standard payload through BufDescData, not through Msg.Msg.Data. */
typedef union _QDPWIDEBUF {
  QDPBUFDESC Buf;
  struct {
    BUFDESC Desc;
    uint8_t Data[QDP_WIDE_CAPACITY];
  } Wide;
} QDPWIDEBUF;
#endif

/* The software-information record in memory (not packed, 14 bytes with a
 * pad byte after ProtocolVersion that is always 0). */
typedef struct _QDP_SWINFO {
  uint16_t MagicNumber;
  uint8_t ProtocolVersion;
  uint8_t _pad;
  uint16_t ProjectIdent;
  uint16_t RevisionDate;
  uint8_t HWVersion;
  uint8_t HWRevision;
  uint8_t SWVersion;
  uint8_t SWRevision;
  uint8_t DataVersion;
  uint8_t NvDataVersion;
} QDP_SWINFO;

/* ---- Engine record ---- */

#if QDP_MASTER
/* Options of one engine; QdpConfigDefaults gives the library's own
 * behaviour, which QdpInitialize uses. */
typedef struct _QDP_CONFIG {
  /* Four buffers for frames of up to QDP_WIDE_FRAME_MAX bytes, used in this
   * order: master send, device-side reply, two receive. They must outlive
   * the engine. NULL: the record's own buffers (QDP_MSG_CAPACITY). */
  QDPWIDEBUF *Wide;
  /* No parameter messages: 0xE2, 0xE3 and 0xEB are unknown ids to both
   * sides (cbUnknownRq, cbUnknownRsp). */
  bool_t NoParams;
  /* Frames with Flags 0x20-0x3F are dropped instead of being read as
   * replies outside the request/reply pairing. */
  bool_t DropUnpaired;
  /* 0xE5 messages that the engine does not decode (subtypes 0 and 9 up,
   * and messages too short for their subtype's fields) reach cbUnknownRq
   * instead of being dropped. */
  bool_t PassDbgSubtypes;
} QDP_CONFIG;
#endif

typedef struct _QDPDESC QDPDESC;
struct _DATADEF_CTX;
struct _MIRRORDESC;

/* Device methods. */
typedef void (*qdpGetSWInfoRq_t)(QDPDESC *_qdp);
typedef void (*qdpGetParamRq_t)(QDPDESC *_qdp, uint32_t _code);
/* _value: the bytes after the code; _size: how many the message holds. */
typedef void (*qdpSetParamRq_t)(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size);
/* _codes: the count codes, 4-byte aligned in the received buffer. */
typedef void (*qdpGetBlockParamRq_t)(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes);
typedef void (*qdpBLRunBootRq_t)(QDPDESC *_qdp, uint32_t _magic);
/* A message failed its check: _free is a free send buffer to answer with. */
typedef void (*qdpErrorMsg_t)(QDPDESC *_qdp, QDPBUFDESC *_free, QDPBUFDESC *_rcv);
typedef void (*qdpTick_t)(QDPDESC *_qdp);
#if QDP_MASTER
/* Debug-window texts arrive as NUL-terminated UTF-8 of at most 599 characters. */
typedef void (*qdpDbgScrWin_t)(QDPDESC *_qdp, uint8_t _window, const char_t *_text);
typedef void (*qdpDbgScrWinU_t)(QDPDESC *_qdp, uint8_t _window, uint32_t _value, uint8_t _width, uint8_t _format);
typedef void (*qdpDbgScrWinI_t)(QDPDESC *_qdp, uint8_t _window, int32_t _value, uint8_t _width);
typedef void (*qdpDbgScrWinF_t)(QDPDESC *_qdp, uint8_t _window, float _value, uint8_t _width, uint8_t _precision);
typedef void (*qdpDbgXYWin_t)(QDPDESC *_qdp, uint8_t _window, uint8_t _x, uint8_t _y, const char_t *_text);
typedef void (*qdpDbgXYWinU_t)(QDPDESC *_qdp, uint8_t _window, uint8_t _x, uint8_t _y, uint32_t _value,
                               uint8_t _width, uint8_t _format);
typedef void (*qdpDbgXYWinI_t)(QDPDESC *_qdp, uint8_t _window, uint8_t _x, uint8_t _y, int32_t _value,
                               uint8_t _width);
typedef void (*qdpDbgXYWinF_t)(QDPDESC *_qdp, uint8_t _window, uint8_t _x, uint8_t _y, float _value,
                               uint8_t _width, uint8_t _precision);
typedef void (*qdpGetTstMsgRq_t)(QDPDESC *_qdp, uint8_t _byte);
/* A request or message with an id the engine does not handle; _reply is the
 * device side's reply buffer. */
typedef void (*qdpUnknownRq_t)(QDPDESC *_qdp, QDPBUFDESC *_reply, QDPBUFDESC *_rcv);
typedef void (*qdpConnected_t)(QDPDESC *_qdp, QDPBUFDESC *_msend);

/* Master methods. */
typedef bool_t (*qdpMReady_t)(QDPDESC *_qdp);
typedef void (*qdpErrorRsp_t)(QDPDESC *_qdp, uint16_t _status, QDPBUFDESC *_msend, QDPBUFDESC *_rcv);
typedef void (*qdpGetSWInfoRsp_t)(QDPDESC *_qdp, const QDP_SWINFO *_info);
/* _value: the _size value bytes after the code (as many as the reply holds). */
typedef void (*qdpGetParamRsp_t)(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size);
typedef void (*qdpSetParamRsp_t)(QDPDESC *_qdp, uint32_t _code);
/* _count codes (never more than the reply holds), then _size packed value bytes. */
typedef void (*qdpGetBlockParamRsp_t)(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes,
                                      const uint8_t *_values, uint16_t _size);
typedef void (*qdpGetTstMsgRsp_t)(QDPDESC *_qdp, uint8_t _byte);
typedef void (*qdpUnknownRsp_t)(QDPDESC *_qdp, QDPBUFDESC *_msend, QDPBUFDESC *_rcv);
typedef void (*qdpTimeout_t)(QDPDESC *_qdp, QDPBUFDESC *_msend);
/* A reply that answers no request awaited: one of an earlier request, or of
 * the last one after it timed out. */
typedef void (*qdpLateRsp_t)(QDPDESC *_qdp, QDPBUFDESC *_rcv);

/* Master states. */
#define QDPM_IDLE 0u
#define QDPM_START 1u
#define QDPM_SEND 2u
#define QDPM_WAIT_SENT 3u
#define QDPM_WAIT_REPLY 4u
#endif

/* A set request whose reply follows the save: it keeps the request's Seq,
 * since other messages may arrive before the store has written the value. */
typedef struct _QDP_SETRQ {
  QDPDESC *Qdp;   /* engine that answers; the save's user data points here */
  uint32_t Code;
  lticks_t Started; /* when the save began */
  uint16_t Status; /* the reply's status once the save is done */
  uint8_t Seq;     /* the request's Seq */
  volatile uint8_t State; /* QDP_SETRQ_FREE, _WAITING, _READY */
} QDP_SETRQ;
#define QDP_SETRQ_FREE 0u
#define QDP_SETRQ_WAITING 1u /* the save runs */
#define QDP_SETRQ_READY 2u   /* the reply waits for the reply buffer */
/* Set requests whose saves may be pending at once. */
#define QDP_SETRQ_MAX 4u
/* A save that has not reported after this long (ms) no longer holds its
 * slot once all slots are taken: a store that drops a queued save must not
 * leave every later set request answered with "System busy". */
#define QDP_SETRQ_STALE_MS 10000u

struct _QDPDESC {
  volatile bool_t flRunning;  /* engine running */
  COMMDESC *Cmm;              /* descriptor it is installed on */
  volatile bool_t flTick;     /* the master step runs (re-entrancy) */
  volatile bool_t flTickCmm;  /* the descriptor's tick runs (re-entrancy) */
#if QDP_MASTER
  volatile bool_t connected;  /* a peer has been heard */
  qdpConnected_t cbConnected;    /* the peer is first heard */
  qdpConnected_t cbDisconnected; /* a master request finally timed out while connected */
  /* master block */
  uint8_t mState;         /* QDPM_* */
  volatile uint8_t mTickGuard; /* QdpMTick runs */
  uint8_t mSeqNumber;     /* Seq of the next request */
  QDPBUFDESC mSendBuf;    /* the request being sent; its Seq/MsgId identify it */
  uint16_t mMsgLength;    /* length of the request */
  volatile uint8_t mWaiting; /* a reply is awaited */
  uint8_t mRetryCount;    /* resends after the first attempt */
  uint8_t mRetriesLeft;
  ticks_t mDeadline;      /* when the current attempt times out */
  ticks_t mTimeout;       /* reply time-out, from the moment the request has left */
  void *mUserData;        /* for the application's callbacks */
  qdpMReady_t MReady;
  qdpErrorRsp_t cbErrorRsp;
  qdpGetSWInfoRsp_t cbGetSWInfoRsp;
  qdpGetParamRsp_t cbGetParamRsp;
  qdpSetParamRsp_t cbSetParamRsp;
  qdpGetBlockParamRsp_t cbGetBlockParamRsp;
  qdpGetTstMsgRsp_t cbGetTstMsgRsp;
  qdpUnknownRsp_t cbUnknownRsp;
  qdpTimeout_t cbTimeout;
  qdpLateRsp_t cbLateRsp; /* NULL: late replies go to the device side, which drops them */
#endif
  uint8_t sSeqNumber;     /* Seq of the last message received */
  QDPBUFDESC sSendBuf;    /* the device side's one reply buffer */
  QDP_SETRQ sSetRq[QDP_SETRQ_MAX]; /* set replies that follow their saves */
  /* device methods */
  qdpGetSWInfoRq_t cbGetSWInfoRq;
  qdpGetParamRq_t cbGetParamRq;
  qdpSetParamRq_t cbSetParamRq;
  qdpGetBlockParamRq_t cbGetBlockParamRq;
#if QDP_MASTER
  qdpDbgScrWin_t cbDbgScrWin;
  qdpDbgScrWinU_t cbDbgScrWinU;
  qdpDbgScrWinI_t cbDbgScrWinI;
  qdpDbgScrWinF_t cbDbgScrWinF;
  qdpDbgXYWin_t cbDbgXYWin;
  qdpDbgXYWinU_t cbDbgXYWinU;
  qdpDbgXYWinI_t cbDbgXYWinI;
  qdpDbgXYWinF_t cbDbgXYWinF;
  qdpGetTstMsgRq_t cbGetTstMsgRq;
  qdpUnknownRq_t cbUnknownRq;
#endif
  qdpBLRunBootRq_t cbBLRunBootRq;
  qdpErrorMsg_t cbErrorMsg; /* none by default */
  qdpTick_t Tick;           /* the periodic entry, cmQdpTick */
  QDPBUFDESC recvbuf1;      /* the two buffers kept in the receive queue */
  QDPBUFDESC recvbuf2;
  struct _DATADEF_CTX *DataDef; /* parameter access; null: the current context */
#if QDP_MASTER
  struct _MIRRORDESC *Mirror;   /* the parameter mirror driving the master, if any */
  QDPBUFDESC *mSend;            /* master send buffer in use: mSendBuf or a wide one */
  QDPBUFDESC *sSend;            /* reply buffer in use: sSendBuf or a wide one */
  QDP_CONFIG Config;            /* options given to QdpInitializeEx */
#endif
};

/* ---- Life cycle ---- */

#if QDP_MASTER
/* Longest reply time-out (ticks): the wait runs on the 16-bit tick view,
 * which holds a deadline at most 32767 ticks ahead; a longer time-out
 * given to the engine is taken as this one. */
#define QDP_TIMEOUT_MAX 32767u
/* Clears the record, stores the retry count, reply time-out (ticks) and
 * master user data, installs the default methods, gives both receive buffers
 * to the descriptor, installs cbQdpReceived and cbQdpPeriodic and starts the
 * engine. False (engine not running) when _cmm lacks CmmP1, CmmL1 or CmmL2.
 * _ctx is the parameter context of the device side (null: the current one). */
bool_t QdpInitialize(QDPDESC *_qdp, COMMDESC *_cmm, uint8_t _retryCount, uint16_t _timeout, void *_userData,
                     struct _DATADEF_CTX *_ctx);
/* The library's options: the record's own buffers, parameter messages
 * served and read, Flags 0x20-0x2F read as unpaired replies, undecoded 0xE5
 * subtypes dropped. */
void QdpConfigDefaults(QDP_CONFIG *_cfg);
/* QdpInitialize with options (a copy is kept; NULL: the defaults). */
bool_t QdpInitializeEx(QDPDESC *_qdp, COMMDESC *_cmm, uint8_t _retryCount, uint16_t _timeout, void *_userData,
                       struct _DATADEF_CTX *_ctx, const QDP_CONFIG *_cfg);
/* Largest frame the engine sends or takes, header included. */
pktsize_t QdpFrameMax(const QDPDESC *_qdp);
#else
bool_t QdpInitialize(QDPDESC *_qdp, COMMDESC *_cmm);
#endif
/* Stops the engine and its descriptor, then waits (at most 100 x 10 ms) for
 * the tick work and reports a flag still set through DebugMessage. */
void QdpFinalize(QDPDESC *_qdp);

/* The engine's periodic entry (installed as Tick): the descriptor's Tick,
 * which dispatches received messages, then one master step. */
void cmQdpTick(QDPDESC *_qdp);
/* Installed as the descriptor's cbReceived: handles one completed message. */
void cbQdpReceived(COMMDESC *_cmm);
/* Installed as the descriptor's cbPeriodic: nothing. */
void cbQdpPeriodic(COMMDESC *_cmm);

/* The record that cmGetSWInfoRq answers with; the application sets it from
 * its version constants before the engine runs (MagicNumber and
 * ProtocolVersion are filled in by default). */
void QdpSetSWInfo(const QDP_SWINFO *_info);
const QDP_SWINFO *QdpGetSWInfo(void);

/* ---- Device-side senders: build the reply in sSendBuf with Flags 0 and
 * the Seq of the last message received, and Send it. False when the reply
 * buffer is still queued with an earlier reply (the new one is dropped
 * rather than written over the bytes being sent) or Send refused it. ---- */
bool_t QdpSSendGetSWInfoRsp(QDPDESC *_qdp);
/* At most QDP_VALUE_MAX value bytes. */
bool_t QdpSSendGetParamRsp(QDPDESC *_qdp, uint32_t _code, uint16_t _size, const void *_value);
bool_t QdpSSendSetParamRsp(QDPDESC *_qdp, uint32_t _code);
/* _size value bytes after the codes; 4 * count + size must not exceed 256. */
bool_t QdpSSendGetBlockParamArrayRsp(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes, const void *_values,
                                     uint16_t _size);
bool_t QdpSSendGetTstMsgRsp(QDPDESC *_qdp, uint8_t _byte);
bool_t QdpSSendErrorRsp(QDPDESC *_qdp, uint8_t _msgId, uint16_t _status);
#if QDP_MASTER
/* Any reply (Flags 0, the Seq of the last message received): _size payload
 * bytes, false and nothing sent when they do not fit the reply buffer. For
 * the answers of a handler installed in cbUnknownRq or cbBLRunBootRq. */
bool_t QdpSSendRsp(QDPDESC *_qdp, uint8_t _msgId, const void *_payload, uint16_t _size);
#endif

/* ---- Device-side defaults ---- */
void cmGetSWInfoRq(QDPDESC *_qdp);
void cmGetParamRq(QDPDESC *_qdp, uint32_t _code);
/* Saves the value through datadef; the reply follows the save (at once, or
 * when a store has written it) and carries this request's Seq. A value
 * shorter than the parameter's type is refused (QDPS_INVALID_DATA). */
void cmSetParamRq(QDPDESC *_qdp, uint32_t _code, const uint8_t *_value, uint16_t _size);
void cmGetBlockParamRq(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes);
/* A matching guard value leaves the application for its boot loader
 * (hwReset on the host, GotoBootLoader on the Cortex-M4); no reply. */
void cmBLRunBootRq(QDPDESC *_qdp, uint32_t _magic);
#if QDP_MASTER
void cmGetTstMsgRq(QDPDESC *_qdp, uint8_t _byte);
#endif

/* The done callback of the saves that cmSetParamRq starts: sends the set
 * reply (or the error reply) with the Seq of the request that started the
 * save, from whichever thread completes it. _userData is the request's
 * QDP_SETRQ slot. */
void QdpParamSaveDone(paramcode_t _code, const datavalue_t *_value, PARAM_ERROR _result, const void *_userData);

/* Status of an error reply for a parameter error (a PARAM_ERROR value):
 * the set column for QDP_MSGID_SET_PARAM, the get column otherwise. */
uint16_t QdpParamErrorStatus(int _perr, uint8_t _msgId);

/* Text of a status code: "OK", "Timeout", ... */
const char_t *QdpGetErrText(uint16_t _code);

#if QDP_MASTER
/* ---- Master side (host build) ---- */

uint8_t QdpGetRetryCount(QDPDESC *_qdp);
uint16_t QdpGetTimeout(QDPDESC *_qdp);
/* Takes effect with the next request. */
void QdpSetTimeout(QDPDESC *_qdp, uint8_t _retryCount, uint16_t _timeout);
/* Default MReady: the master is idle. */
bool_t QdpMReady(QDPDESC *_qdp);
/* One master step: send, wait until sent, wait for the reply, resend after a
 * time-out while retries are left, then cbTimeout (and cbDisconnected). */
void QdpMTick(QDPDESC *_qdp);

/* Request builders: fill the master send buffer (Flags 0x80, the next Seq),
 * start the request and run one master step. They neither check MReady nor
 * take the fast lock: the caller checks MReady first. */
void QdpMSendGetSWInfoRq(QDPDESC *_qdp);
void QdpMSendGetParamRq(QDPDESC *_qdp, uint32_t _code);
/* The value goes out in its own size (up to QDP_VALUE_MAX bytes). */
void QdpMSendSetParamRq(QDPDESC *_qdp, uint32_t _code, uint16_t _size, const void *_value);
/* More than 64 codes are reported to the assertion handler and sent anyway
 * (as many as the buffer holds; a device takes the first 64). */
void QdpMSendGetBlockParamArrayRq(QDPDESC *_qdp, uint8_t _count, const uint32_t *_codes);
/* Codes as further arguments, ended by 0xFFFFFFFF; at most 64 are taken, a
 * further one is reported to the assertion handler. An empty list sends
 * nothing. */
void QdpMSendGetBlockParamRq(QDPDESC *_qdp, uint32_t _code, ...);
void QdpMSendGetTstMsgRq(QDPDESC *_qdp, uint8_t _byte);
/* Any request: _size payload bytes (false, nothing sent, when they do not
 * fit the send buffer). */
bool_t QdpMSendRq(QDPDESC *_qdp, uint8_t _msgId, const void *_payload, uint16_t _size);

/* The transport lost its link: a request in flight ends at once, without
 * cbTimeout (its bytes went with the link, so no reply can come), and the
 * link counts as down as after a final time-out (cbDisconnected when it was
 * up; the next message received calls cbConnected). The caller fails what
 * was in flight itself. Takes the fast lock. */
void QdpMLinkLost(QDPDESC *_qdp);

/* The master branch of the dispatcher: true when the received message
 * belonged to the master (handled, or dropped as a stale reply). A reply
 * with the pending request's Seq and MsgId that names other codes (the
 * set or get reply another code, a block reply none of the request's codes
 * in its place) answers an earlier request: it is dropped and the wait goes
 * on. With cbLateRsp set, every other reply that answers nothing awaited
 * (another Seq or MsgId, or the last request's after it timed out) goes
 * there. */
bool_t QdpMReceived(QDPDESC *_qdp, QDPBUFDESC *_rcv);

/* ---- Texts on the wire (UTF-16LE) and in the library (UTF-8) ---- */

/* Converts UTF-16LE wire text (_srcBytes bytes, up to its NUL) into
 * NUL-terminated UTF-8, at most _maxChars characters and never more than
 * _dstSize bytes with the NUL. Returns the bytes written without the NUL. */
size_t QdpTextFromWire(char_t *_dst, size_t _dstSize, const uint8_t *_src, size_t _srcBytes, size_t _maxChars);
/* Converts UTF-8 text into UTF-16LE with a two-byte NUL, at most _maxChars
 * characters (NUL excluded) and _dstBytes bytes. Returns the bytes written,
 * NUL included. */
size_t QdpTextToWire(uint8_t *_dst, size_t _dstBytes, const char_t *_text, size_t _maxChars);
#endif

#ifdef __cplusplus
}
#endif

#endif
