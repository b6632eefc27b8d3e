/*
 * dbgmon: a device's output into the debug windows of a connected tool
 * (scroll and XY windows), sent as Qdp 0xE5 messages through the device's
 * engine, and a small notepad that collects numbers and prints them together.
 *
 * The Cortex-M4 build has only the descriptor with its initialise and
 * finalise functions.
 */
#ifndef QEL_DBGMON_H
#define QEL_DBGMON_H

#include "platform.h"
#include "uqdp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _DBGDESC {
  bool_t flRunning; /* set by DbgInitialize */
  QDPDESC *Qdp;     /* the engine whose descriptor sends the output */
  QDPBUFDESC Buff;  /* message buffer reserved for debug output */
} DBGDESC;

/* The application's debug output, defined by the library. Every output call
 * sends through the descriptor of gDbg.Qdp. */
extern DBGDESC gDbg;

/* Stores the engine, marks the buffer free and sets flRunning. Call after
 * QdpInitialize. False for a missing descriptor or engine. */
bool_t DbgInitialize(DBGDESC *_dbg, QDPDESC *_qdp);
/* Clears flRunning. */
void DbgFinalize(DBGDESC *_dbg);

#if QDP_MASTER

/* Size of the text the text forms format into, NUL included. */
#define DBG_TEXT_SIZE 600u
/* Capacity of the notepad. */
#define DBG_NOTEPAD_SIZE 30u

/*
 * Output functions. Each is given the buffer to send with (normally
 * &gDbg.Buff) and a window number. The plain form drops the output when the
 * buffer still holds an earlier message that has not left yet; the Wait form
 * checks again every 10 ms until the buffer is free, then sends, and gives up
 * without sending when the engine or its descriptor stops meanwhile. Checking
 * the buffer and filling it happen under the fast lock, so two tasks never
 * fill one buffer at once; the waits are made without it. Text forms format
 * printf-style into DBG_TEXT_SIZE characters first. Width, format and
 * precision are display hints for the tool. Call from any task after
 * DbgInitialize; without it nothing is sent.
 */
void DbgScrWin(QDPBUFDESC *_buf, uint8_t _window, const char_t *_fmt, ...) QEL_PRINTF(3, 4);
void DbgScrWinWait(QDPBUFDESC *_buf, uint8_t _window, const char_t *_fmt, ...) QEL_PRINTF(3, 4);
void DbgScrWinU(QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width, uint8_t _format);
void DbgScrWinUWait(QDPBUFDESC *_buf, uint8_t _window, uint32_t _value, uint8_t _width, uint8_t _format);
void DbgScrWinI(QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width);
void DbgScrWinIWait(QDPBUFDESC *_buf, uint8_t _window, int32_t _value, uint8_t _width);
void DbgScrWinF(QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width, uint8_t _precision);
void DbgScrWinFWait(QDPBUFDESC *_buf, uint8_t _window, float _value, uint8_t _width, uint8_t _precision);
void DbgXYWin(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, const char_t *_fmt, ...)
    QEL_PRINTF(5, 6);
void DbgXYWinWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, const char_t *_fmt, ...)
    QEL_PRINTF(5, 6);
void DbgXYWinU(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, uint32_t _value, uint8_t _width,
               uint8_t _format);
void DbgXYWinUWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, uint32_t _value, uint8_t _width,
                   uint8_t _format);
void DbgXYWinI(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, int32_t _value, uint8_t _width);
void DbgXYWinIWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, int32_t _value, uint8_t _width);
void DbgXYWinF(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, float _value, uint8_t _width,
               uint8_t _precision);
void DbgXYWinFWait(QDPBUFDESC *_buf, uint8_t _window, uint8_t _x, uint8_t _y, float _value, uint8_t _width,
                   uint8_t _precision);

/* Appends a value while fewer than DBG_NOTEPAD_SIZE are held; later values
 * are dropped. */
void DbgNotepadAdd(uint32_t _value);
/* Prints with the Wait forms and gDbg.Buff into scroll window _window:
 * "Notepad", each value (unsigned, width 4, format 7), then "Notepad was
 * full!" when the notepad is full or "Notepad - end"; empties the notepad. */
void DbgNotepadPrint(uint8_t _window);

#endif

#ifdef __cplusplus
}
#endif

#endif
