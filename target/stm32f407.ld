/* The tarlo2's STM32F407VG: 1 MB of flash, of which sectors 10 (the Aseba
   program, 0x080C0000) and 11 (the configuration, 0x080E0000) are the
   firmware's data and never hold the image; 128 KB of SRAM (SRAM1 and
   SRAM2, contiguous, reached by DMA); 64 KB of core-coupled RAM, which DMA
   cannot reach. */
MEMORY
{
  flash (rx) : ORIGIN = 0x08000000, LENGTH = 768K
  aseba_program (r) : ORIGIN = 0x080C0000, LENGTH = 128K
  config (r) : ORIGIN = 0x080E0000, LENGTH = 128K
  ram (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
  ccm (rw) : ORIGIN = 0x10000000, LENGTH = 64K
}

INCLUDE sections.ld
