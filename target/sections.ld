/* The image's layout in the memories its MEMORY block names: flash,
   aseba_program, config, ram, ccm. */
_config_start = ORIGIN(config);
_config_end = ORIGIN(config) + LENGTH(config);
_aseba_program_start = ORIGIN(aseba_program);

/* The handlers' stack (MSP) and main()'s, which becomes the main thread's
   (PSP): 2048 bytes of stack and the kernel's working-area overhead. They
   sit at the bottom of SRAM, so that an overflow runs off the memory and
   faults instead of corrupting data. */
__exception_stack_size__ = 0x800;
__main_thread_stack_size__ = 0x980;

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors ORIGIN(flash) : ALIGN(4)
  {
    KEEP(*(.vectors))
  } > flash

  .text : ALIGN(4)
  {
    *(.text .text.*)
    *(.glue_7t) *(.glue_7) *(.gcc*)
  } > flash

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.*)
  } > flash

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > flash
  .ARM.exidx : {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > flash

  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > flash
  .preinit_array : ALIGN(4)
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > flash

  .stacks (NOLOAD) : ALIGN(8)
  {
    __exception_stack_base__ = .;
    . += __exception_stack_size__;
    . = ALIGN(8);
    __exception_stack_end__ = .;
    __main_thread_stack_base__ = .;
    . += __main_thread_stack_size__;
    . = ALIGN(8);
    __main_thread_stack_end__ = .;
  } > ram

  .data : ALIGN(4)
  {
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > ram AT > flash
  __data_load__ = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } > ram

  /* What is left of SRAM: newlib's heap (formatted input's buffers). */
  .heap (NOLOAD) : ALIGN(8)
  {
    end = .;
    __heap_base__ = .;
  } > ram
  __heap_end__ = ORIGIN(ram) + LENGTH(ram);

  .ccm (NOLOAD) : ALIGN(8)
  {
    __ccm_start__ = .;
    *(.ccm_bss .ccm_bss.*)
    . = ALIGN(8);
    __ccm_end__ = .;
  } > ccm

  /* The image's last byte in flash, for the size report. */
  __flash_image_end__ = __data_load__ + SIZEOF(.data);
  ASSERT(__flash_image_end__ <= ORIGIN(aseba_program), "the image runs into the Aseba program's sector")

  /DISCARD/ : { *(.note.GNU-stack) }
}
