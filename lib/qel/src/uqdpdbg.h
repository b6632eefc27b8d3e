/*
 * Qdp debug-window senders: build one 0xE5 message (Flags 0xC0, Seq 0) of
 * each subtype in a caller's buffer and hand it to the engine's descriptor.
 * No reply is expected. Host build only (the Cortex-M4 engine has no
 * debug-window messages).
 */
#ifndef QEL_UQDPDBG_H
#define QEL_UQDPDBG_H

#include "uqdp.h"

#ifdef __cplusplus
extern "C" {
#endif

#if QDP_MASTER

/* Longest text of a text message, in characters without the NUL. */
#define QDP_DBG_TEXT_CHARS (QDP_DBG_TEXT_MAX - 1u)

/* Each fills _buf and gives it to the descriptor's Send; the result is
 * Send's. False, the buffer untouched, when the buffer is still queued with
 * an earlier message (not BufDescReady) or the engine has no descriptor.
 * Texts are UTF-8 and go on the wire as UTF-16LE with a two-byte NUL, cut
 * after QDP_DBG_TEXT_CHARS characters. */
bool_t QdpSendDbgScrWin(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, const char_t *_text);
bool_t QdpSendDbgScrWinU(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width,
                         uint8_t _format);
bool_t QdpSendDbgScrWinI(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width);
bool_t QdpSendDbgScrWinF(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width,
                         uint8_t _precision);
bool_t QdpSendDbgXYWin(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                       const char_t *_text);
bool_t QdpSendDbgXYWinU(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        uint32_t _value, uint8_t _width, uint8_t _format);
bool_t QdpSendDbgXYWinI(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        int32_t _value, uint8_t _width);
bool_t QdpSendDbgXYWinF(QDPDESC *_qdp, QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y,
                        float _value, uint8_t _width, uint8_t _precision);

#endif

#ifdef __cplusplus
}
#endif

#endif
