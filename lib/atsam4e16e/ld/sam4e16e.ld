/*
 * ATSAM4E16E: 1024 KB of flash from 0x400000, 128 KB of SRAM from
 * 0x20000000.
 *
 * The application's flash, around the boot-request group:
 *   0x400000-0x404FFF  the vector table (VECTORS); the rest stays free
 *   0x405000-0x405FFF  the boot-request group: nothing is linked here
 *   0x406000-0x4FFFFF  code, read-only data and the data's initial values
 * GotoBootLoader stores the boot loader's key word at 0x405F00 by erasing
 * and rewriting that whole 4 KB erase group; code or data in the group
 * would be erased under the program that runs the rewrite. No region covers
 * the group, so the linker refuses an image that would need it.
 */
MEMORY
{
  VECTORS (rx) : ORIGIN = 0x00400000, LENGTH = 20K
  FLASH (rx)   : ORIGIN = 0x00406000, LENGTH = 1000K
  RAM   (rwx)  : ORIGIN = 0x20000000, LENGTH = 128K
}

INCLUDE sections.ld

ASSERT(ORIGIN(VECTORS) + LENGTH(VECTORS) <= 0x405000 && ORIGIN(FLASH) >= 0x406000,
       "the boot-request group 0x405000-0x405FFF must stay outside the flash regions")
