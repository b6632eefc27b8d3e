/*
 * What the test device offers a developer's monitor: debug-window output
 * (scroll and XY lines, sent every few milliseconds, each as soon as the one
 * before it has left), a watch table answered
 * with 0xE7, a record of the keyboard messages it receives, and faults on
 * its 0xE7 answers.
 *
 * Options (each with a value):
 *   --dbg-every MS      one round of debug-window lines every MS ms (0: none),
 *                       on the link given to TdMontrelAttach (the FIFO pair);
 *                       "flood": rounds back to back, as fast as the line
 *                       takes them
 *   --keyb-log PATH     appends "keyb INDEX HEX" per keyboard message
 *   --dbgw-fault RULE   KIND,COUNT[,ARG] on the next COUNT 0xE7 requests
 *                       (0: all): error (ARG: status), drop, duplicate,
 *                       delay (ARG: ms), short (a 4-byte answer), badcrc
 */
#ifndef TESTDEVICE_TDMONTREL_H
#define TESTDEVICE_TDMONTREL_H

#include "qeltypes.h"
#include "tdlink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True when _opt is one of the options above (_val taken); false for any
 * other option, and for a bad value (*_bad set). */
bool_t TdMontrelOption(const char *_opt, const char *_val, bool_t *_bad);
/* Sends the debug output through this link's engine and serves the watch
 * table and the keyboard record on it. */
bool_t TdMontrelAttach(TDLINK *_link);
/* Serves the watch table and the keyboard record on a further link. */
void TdMontrelServe(TDLINK *_link);
/* From the main loop: starts a round of debug lines when one is due and
 * sends its next lines as far as the buffer is free; never waits. True when
 * it stopped with the buffer still free (flooding): the loop is to call again
 * at once rather than sleep. */
bool_t TdMontrelTick(void);
void TdMontrelDetach(void);

#ifdef __cplusplus
}
#endif

#endif
