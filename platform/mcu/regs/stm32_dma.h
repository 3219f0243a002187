// The STM32F407's two DMA controllers (RM0090, "DMA controller"): eight
// streams each, every stream serving one of eight request channels, with
// the low and high interrupt status and flag clear registers.
//
// On the virtual board a stream's address registers (PAR, M0AR, M1AR) hold
// whole host pointers: the chip's 32 bits do not reach the host's memory.
// Drivers write them as uintptr_t, which is 32 bits on the chip.
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Dma;
}

struct DMA_Stream_TypeDef {
  DMA_Stream_TypeDef(mcu::Dma* d, int stream);
  mcu::Reg32 CR;
  mcu::Reg32 NDTR;
  mcu::AddressRegister PAR;
  mcu::AddressRegister M0AR;
  mcu::AddressRegister M1AR;
  mcu::Reg32 FCR;
};

struct DMA_TypeDef {
  explicit DMA_TypeDef(mcu::Dma* d);
  mcu::Reg32 LISR;
  mcu::Reg32 HISR;
  mcu::Reg32 LIFCR;
  mcu::Reg32 HIFCR;
};
#else
#include "chip/stm32_dma.h"
#endif

// DMA_SxCR
#define DMA_SxCR_EN (1U << 0)
#define DMA_SxCR_DMEIE (1U << 1)
#define DMA_SxCR_TEIE (1U << 2)
#define DMA_SxCR_HTIE (1U << 3)
#define DMA_SxCR_TCIE (1U << 4)
#define DMA_SxCR_PFCTRL (1U << 5)
#define DMA_SxCR_DIR_Pos 6U
#define DMA_SxCR_DIR (3U << 6)
#define DMA_SxCR_DIR_0 (1U << 6)  // memory to peripheral
#define DMA_SxCR_DIR_1 (1U << 7)  // memory to memory
#define DMA_SxCR_CIRC (1U << 8)
#define DMA_SxCR_PINC (1U << 9)
#define DMA_SxCR_MINC (1U << 10)
#define DMA_SxCR_PSIZE_Pos 11U
#define DMA_SxCR_PSIZE (3U << 11)
#define DMA_SxCR_PSIZE_0 (1U << 11)  // half-word
#define DMA_SxCR_PSIZE_1 (1U << 12)  // word
#define DMA_SxCR_MSIZE_Pos 13U
#define DMA_SxCR_MSIZE (3U << 13)
#define DMA_SxCR_MSIZE_0 (1U << 13)
#define DMA_SxCR_MSIZE_1 (1U << 14)
#define DMA_SxCR_PINCOS (1U << 15)
#define DMA_SxCR_PL_Pos 16U
#define DMA_SxCR_PL (3U << 16)
#define DMA_SxCR_DBM (1U << 18)
#define DMA_SxCR_CT (1U << 19)
#define DMA_SxCR_PBURST_Pos 21U
#define DMA_SxCR_PBURST (3U << 21)
#define DMA_SxCR_MBURST_Pos 23U
#define DMA_SxCR_MBURST (3U << 23)
#define DMA_SxCR_CHSEL_Pos 25U
#define DMA_SxCR_CHSEL (7U << 25)

// DMA_SxFCR
#define DMA_SxFCR_FTH_Pos 0U
#define DMA_SxFCR_FTH (3U << 0)
#define DMA_SxFCR_DMDIS (1U << 2)
#define DMA_SxFCR_FS_Pos 3U
#define DMA_SxFCR_FS (7U << 3)
#define DMA_SxFCR_FEIE (1U << 7)

// The six flags of a stream, as they sit in its field of LISR/HISR (and
// LIFCR/HIFCR): streams 0 and 4 at bit 0, 1 and 5 at 6, 2 and 6 at 16,
// 3 and 7 at 22.
#define DMA_FEIF (1U << 0)
#define DMA_DMEIF (1U << 2)
#define DMA_TEIF (1U << 3)
#define DMA_HTIF (1U << 4)
#define DMA_TCIF (1U << 5)
#define DMA_STREAM_FLAGS 0x3DU
#define DMA_ISR_SHIFT(stream) (((stream) & 1U) * 6U + (((stream) & 2U) << 3))

#if !defined(TARLO2_TARGET)
namespace mcu {
DMA_TypeDef* dma_regs(int controller);
DMA_Stream_TypeDef* dma_stream_regs(int controller, int stream);
}  // namespace mcu

#define DMA1 (mcu::dma_regs(1))
#define DMA2 (mcu::dma_regs(2))
#define DMA1_Stream0 (mcu::dma_stream_regs(1, 0))
#define DMA1_Stream1 (mcu::dma_stream_regs(1, 1))
#define DMA1_Stream2 (mcu::dma_stream_regs(1, 2))
#define DMA1_Stream3 (mcu::dma_stream_regs(1, 3))
#define DMA1_Stream4 (mcu::dma_stream_regs(1, 4))
#define DMA1_Stream5 (mcu::dma_stream_regs(1, 5))
#define DMA1_Stream6 (mcu::dma_stream_regs(1, 6))
#define DMA1_Stream7 (mcu::dma_stream_regs(1, 7))
#define DMA2_Stream0 (mcu::dma_stream_regs(2, 0))
#define DMA2_Stream1 (mcu::dma_stream_regs(2, 1))
#define DMA2_Stream2 (mcu::dma_stream_regs(2, 2))
#define DMA2_Stream3 (mcu::dma_stream_regs(2, 3))
#define DMA2_Stream4 (mcu::dma_stream_regs(2, 4))
#define DMA2_Stream5 (mcu::dma_stream_regs(2, 5))
#define DMA2_Stream6 (mcu::dma_stream_regs(2, 6))
#define DMA2_Stream7 (mcu::dma_stream_regs(2, 7))
#endif
