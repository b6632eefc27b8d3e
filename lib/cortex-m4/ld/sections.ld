/*
 * Output sections of every Cortex-M4 image; the chip's script defines the
 * VECTORS (the vector table), FLASH (everything else in flash) and RAM
 * regions, VECTORS as an alias of FLASH where the table needs no region of
 * its own, and includes this file.
 *
 * RAM from the bottom: initialised data with the RAM-resident code
 * (.ramfunc, copied from flash with the data), zeroed data, the heap up to
 * __heap_max_address, then the main stack at the top. The tasks run inside
 * the SysTick exception on the main stack and the flash group rewrite takes
 * a 4 KB buffer, hence the stack's size.
 */
__stack_size = DEFINED(__stack_size) ? __stack_size : 16K;

ENTRY(Reset_Handler)

SECTIONS
{
  /* VTOR wants the table aligned to its size rounded up to a power of two. */
  .vectors :
  {
    . = ALIGN(512);
    KEEP(*(.vectors))
  } > VECTORS

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  . = ALIGN(4);
  __data_load = .;

  /* Code that must not run from flash; copied with the data. */
  .ramfunc : AT(__data_load)
  {
    . = ALIGN(4);
    __data_start = .;
    *(.ramfunc .ramfunc.*)
    . = ALIGN(4);
  } > RAM

  .data : AT(__data_load + SIZEOF(.ramfunc))
  {
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __heap_start = .;
  } > RAM

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __stack_limit = __stack_top - __stack_size;
  __heap_max_address = __stack_limit;
  ASSERT(__heap_start <= __heap_max_address, "RAM too small for the data and the main stack")
  ASSERT(__stack_size >= 8K, "the main stack must hold at least 8 KB")

  /DISCARD/ : { *(.ARM.attributes.discard) }
}
