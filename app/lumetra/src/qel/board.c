/*
 * The simulated sensor board.
 */
#include "board.h"

#include "platform.h"

volatile uint8_t gBoardLeds;
volatile uint8_t gBoardJumpers;

/* The real board sets up its clocks and pins here; the simulator has none. */
static void BoardHook(void) {}

bool_t BoardInitialize(FILEMEMDESC *_mem, const char_t *_name) {
  BoardHook();
  gBoardLeds = 0;
  gBoardJumpers = 0;
  if (!FileMemInitialize(_mem, _name, BOARD_NVMEM_SIZE, 0)) {
    DebugMessage("'board::BoardInitialize %s not opened'\n", _name);
  }
  return TRUE;
}

bool_t BoardFinalize(FILEMEMDESC *_mem) {
  gBoardLeds = 0;
  FileMemFinalize(_mem);
  return TRUE;
}

void LedSet(uint8_t _n, bool_t _on) {
  if (_n >= BOARD_LED_COUNT) {
    return;
  }
  /* One byte written whole, so the window never sees half an update. */
  flock_t lock = FastLock();
  uint8_t leds = gBoardLeds;
  gBoardLeds = (uint8_t)(_on ? (leds | (1u << _n)) : (leds & ~(1u << _n)));
  FastUnlock(lock);
}

bool_t LedGet(uint8_t _n) { return (bool_t)(_n < BOARD_LED_COUNT && ((gBoardLeds >> _n) & 1u)); }

void LedToggle(uint8_t _n) {
  flock_t lock = FastLock();
  LedSet(_n, (bool_t)!LedGet(_n));
  FastUnlock(lock);
}

bool_t JumperGet(uint8_t _n) { return (bool_t)(_n < 8u && ((gBoardJumpers >> _n) & 1u)); }
