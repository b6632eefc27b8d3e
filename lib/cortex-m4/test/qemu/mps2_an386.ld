/*
 * The qemu board mps2-an386 (a Cortex-M4): code from address 0, RAM at
 * 0x20000000, as the tests need it.
 */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}
REGION_ALIAS("VECTORS", FLASH);

INCLUDE sections.ld
