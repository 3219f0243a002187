// The DMA streams as drivers share them: a descriptor per stream, its
// allocation with the callback its interrupt runs, and the operations
// drivers program transfers with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32_dma.h"

// A stream by controller (1, 2) and number (0 to 7), as one index.
#define STM32_DMA_STREAM_ID(dma, stream) ((((dma) - 1U) * 8U) + (stream))
#define STM32_DMA_STREAMS 16U

// Control register fields drivers compose a stream's mode from.
#define STM32_DMA_CR_CHSEL(n) ((uint32_t)(n) << DMA_SxCR_CHSEL_Pos)
#define STM32_DMA_CR_PL(n) ((uint32_t)(n) << DMA_SxCR_PL_Pos)
#define STM32_DMA_CR_DIR_P2M 0U
#define STM32_DMA_CR_DIR_M2P DMA_SxCR_DIR_0
#define STM32_DMA_CR_DIR_M2M DMA_SxCR_DIR_1
#define STM32_DMA_CR_PSIZE_BYTE 0U
#define STM32_DMA_CR_PSIZE_HWORD DMA_SxCR_PSIZE_0
#define STM32_DMA_CR_PSIZE_WORD DMA_SxCR_PSIZE_1
#define STM32_DMA_CR_MSIZE_BYTE 0U
#define STM32_DMA_CR_MSIZE_HWORD DMA_SxCR_MSIZE_0
#define STM32_DMA_CR_MSIZE_WORD DMA_SxCR_MSIZE_1
#define STM32_DMA_CR_IRQ_MASK (DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE)

typedef void (*stm32_dmaisr_t)(void* p, uint32_t flags);

typedef struct {
  DMA_Stream_TypeDef* stream;
  uint8_t controller;  // 1 or 2
  uint8_t index;       // 0 to 15
  uint8_t ishift;      // the stream's field in LISR/HISR
  uint8_t vector;      // its interrupt line
} stm32_dma_stream_t;

const stm32_dma_stream_t* dmaStream(uint32_t id);
#define STM32_DMA_STREAM(id) (dmaStream(id))

void dmaInit(void);
// Claims a stream: its clock on, its vector enabled, `func(param, flags)`
// called from its interrupt. False when the stream is taken.
bool dmaStreamAllocate(const stm32_dma_stream_t* dmastp, uint32_t priority, stm32_dmaisr_t func, void* param);
void dmaStreamRelease(const stm32_dma_stream_t* dmastp);

#define dmaStreamSetPeripheral(dmastp, addr) ((dmastp)->stream->PAR = (uintptr_t)(addr))
#define dmaStreamSetMemory0(dmastp, addr) ((dmastp)->stream->M0AR = (uintptr_t)(addr))
#define dmaStreamSetMemory1(dmastp, addr) ((dmastp)->stream->M1AR = (uintptr_t)(addr))
#define dmaStreamSetTransactionSize(dmastp, size) ((dmastp)->stream->NDTR = (uint32_t)(size))
#define dmaStreamGetTransactionSize(dmastp) ((size_t)((dmastp)->stream->NDTR))
#define dmaStreamSetMode(dmastp, mode) ((dmastp)->stream->CR = (uint32_t)(mode))
#define dmaStreamSetFIFO(dmastp, mode) ((dmastp)->stream->FCR = (uint32_t)(mode))
#define dmaStreamEnable(dmastp) ((dmastp)->stream->CR |= DMA_SxCR_EN)
// Stops the stream, waits for it to stop, and clears its flags.
void dmaStreamDisable(const stm32_dma_stream_t* dmastp);
void dmaStreamClearInterrupt(const stm32_dma_stream_t* dmastp);
