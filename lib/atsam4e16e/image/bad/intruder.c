/*
 * Deliberately wrong: a small image with one word linked into the
 * boot-request group (the link puts .intruder at 0x405F00). Only for the
 * test that shows the image check refuses it.
 */
#include <stdint.h>

__attribute__((section(".intruder"), used)) const uint32_t kIntruder = 0x12345678u;

void Reset_Handler(void);
void Reset_Handler(void) {
  for (;;) {
  }
}
