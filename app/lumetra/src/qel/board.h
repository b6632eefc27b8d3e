/*
 * The simulated sensor board: two LEDs in a bit word, jumpers that are never
 * set, and the non-volatile memory kept in a file.
 */
#ifndef LUMETRA_BOARD_H
#define LUMETRA_BOARD_H

#include "filemem.h"
#include "qeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the board's non-volatile memory (the file). */
#define BOARD_NVMEM_SIZE 2048u
#define BOARD_LED_COUNT 2u

/* Bit n is LED n; read by the window every 100 ms under the fast lock. */
extern volatile uint8_t gBoardLeds;
/* Bit n is jumper n; cleared at start-up, never set in the simulator. */
extern volatile uint8_t gBoardJumpers;

/* Both LEDs off, jumpers clear, then the memory file _name of 2048 bytes
 * (page size 0). True; a file that can't be opened leaves a memory that
 * fails every operation, which the stores report. */
bool_t BoardInitialize(FILEMEMDESC *_mem, const char_t *_name);
/* Both LEDs off and the memory file closed. True. */
bool_t BoardFinalize(FILEMEMDESC *_mem);
/* LED 0 or 1 on or off; other numbers are ignored. */
void LedSet(uint8_t _n, bool_t _on);
void LedToggle(uint8_t _n);
bool_t LedGet(uint8_t _n);
bool_t JumperGet(uint8_t _n);

#ifdef __cplusplus
}
#endif

#endif
