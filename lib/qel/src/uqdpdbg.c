/*
 * Qdp debug-window senders (message 0xE5).
 */
#include "uqdpdbg.h"

#if QDP_MASTER

#include <stddef.h>

/* Claims the buffer for one message: NULL, the buffer untouched, when there
 * is no descriptor to send with or the buffer is still queued with an
 * earlier message (writing into it would corrupt the bytes on their way
 * out). Otherwise writes the header and the subtype and window bytes every
 * subtype starts with. */
static QDPMSGUNION *Begin(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _subType, uint8_t _window) {
  /* The order of the tests matters: each pointer is checked before the next operand follows it, so
     BufDescReady runs only with a valid _buf. */
  if (_qdp == NULL || _buf == NULL || _qdp->Cmm == NULL || _qdp->Cmm->Send == NULL ||
      !BufDescReady(&_buf->Desc)) {
    return NULL;
  }
  /* Seq stays 0 and the engine's mSeqNumber is not advanced, so a debug message leaves the pairing
     of requests and replies alone, even while a request is in flight. */
  _buf->Msg.Header.Flags = QDP_FLAGS_MESSAGE;
  _buf->Msg.Header.Seq = 0;
  _buf->Msg.Header.MsgId = QDP_MSGID_DBG_WIN;
  _buf->Msg.Msg.Data[0] = _subType;
  _buf->Msg.Msg.Data[1] = _window;
  return &_buf->Msg.Msg;
}

/* Adds the header to a payload length that counts from the subtype byte. It repeats none of
   Begin's checks, so call it only after Begin has returned non-NULL. */
static bool_t Send(QDPDESC *_qdp, QDPBUFDESC *_buf, size_t _payload) {
  return _qdp->Cmm->Send(_qdp->Cmm, &_buf->Desc, (pktsize_t)(QDP_HDR_SIZE + _payload));
}

bool_t QdpSendDbgScrWin(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, const char_t *_text) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_SCRWIN, _window);
  if (u == NULL) {
    return FALSE;
  }
  /* The struct overlays the bytes Begin has just written, so only the fields after subtype and
     window are left to fill. */
  MSG_DBG_SCRWIN *m = &u->DbgScrWin;
  /* A NULL text goes out as an empty string. The terminator is part of the length: "Ok" takes 2 *
     2 + 2 = 6 bytes. */
  size_t bytes = QdpTextToWire(m->Text, sizeof m->Text, _text != NULL ? _text : "", QDP_DBG_TEXT_CHARS);
  /* Only the used part of Text is sent; sizeof *m would add leftover bytes from an earlier
     message. */
  return Send(_qdp, _buf, offsetof(MSG_DBG_SCRWIN, Text) + bytes);
}

bool_t QdpSendDbgScrWinU(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width,
                         uint8_t _format) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_SCRWINU, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_SCRWINU *m = &u->DbgScrWinU;
  m->Value = _value;
  m->Width = _width;
  m->Format = _format;
  /* The length is fixed by the struct, so its layout is the wire layout and a changed field
     changes the message. */
  return Send(_qdp, _buf, sizeof *m);
}

bool_t QdpSendDbgScrWinI(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_SCRWINI, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_SCRWINI *m = &u->DbgScrWinI;
  m->Value = _value;
  m->Width = _width;
  return Send(_qdp, _buf, sizeof *m);
}

bool_t QdpSendDbgScrWinF(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width,
                         uint8_t _precision) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_SCRWINF, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_SCRWINF *m = &u->DbgScrWinF;
  /* The float is stored as it is, without scaling or conversion to text; width and precision
     travel beside it unchecked. */
  m->Value = _value;
  m->Width = _width;
  m->Precision = _precision;
  return Send(_qdp, _buf, sizeof *m);
}

bool_t QdpSendDbgXYWin(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                       const char_t *_text) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_XYWIN, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_XYWIN *m = &u->DbgXYWin;
  m->X = _x;
  m->Y = _y;
  size_t bytes = QdpTextToWire(m->Text, sizeof m->Text, _text != NULL ? _text : "", QDP_DBG_TEXT_CHARS);
  /* offsetof also covers X and Y, which lie before the text. */
  return Send(_qdp, _buf, offsetof(MSG_DBG_XYWIN, Text) + bytes);
}

bool_t QdpSendDbgXYWinU(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        uint32_t _value, uint8_t _width, uint8_t _format) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_XYWINU, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_XYWINU *m = &u->DbgXYWinU;
  m->X = _x;
  m->Y = _y;
  m->Value = _value;
  m->Width = _width;
  m->Format = _format;
  return Send(_qdp, _buf, sizeof *m);
}

bool_t QdpSendDbgXYWinI(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        int32_t _value, uint8_t _width) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_XYWINI, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_XYWINI *m = &u->DbgXYWinI;
  m->X = _x;
  m->Y = _y;
  m->Value = _value;
  m->Width = _width;
  return Send(_qdp, _buf, sizeof *m);
}

/* Returns FALSE without sending when Begin refuses the buffer; otherwise the result is that of the
   descriptor's Send. */
bool_t QdpSendDbgXYWinF(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        float _value, uint8_t _width, uint8_t _precision) {
  QDPMSGUNION *u = Begin(_qdp, _buf, QDP_DBG_XYWINF, _window);
  if (u == NULL) {
    return FALSE;
  }
  MSG_DBG_XYWINF *m = &u->DbgXYWinF;
  m->X = _x;
  m->Y = _y;
  m->Value = _value;
  m->Width = _width;
  m->Precision = _precision;
  return Send(_qdp, _buf, sizeof *m);
}

#endif
