/*
 * Deliberately wrong: the ATSAM4E16E's flash as one region, so the code
 * runs straight through the boot-request group. Only for the test that
 * shows the image check refuses such an image.
 */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00400000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}
REGION_ALIAS("VECTORS", FLASH);

INCLUDE sections.ld
