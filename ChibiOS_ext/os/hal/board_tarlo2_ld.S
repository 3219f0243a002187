/* The linker script's symbols: the configuration sector (sector 11, the
   last 128 KB of flash) and the end of flash. */
  .globl _config_start
  .set _config_start, 0x080E0000
  .globl _config_end
  .set _config_end, 0x08100000
  .section .note.GNU-stack, "", @progbits
