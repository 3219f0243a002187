#include "stm32_dma_streams.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

namespace {

struct Slot {
  stm32_dmaisr_t func;
  void* param;
};

stm32_dma_stream_t g_streams[STM32_DMA_STREAMS];
Slot g_slots[STM32_DMA_STREAMS];
uint32_t g_allocated = 0;

constexpr uint8_t kVectors[STM32_DMA_STREAMS] = {
    DMA1_Stream0_IRQn, DMA1_Stream1_IRQn, DMA1_Stream2_IRQn, DMA1_Stream3_IRQn, DMA1_Stream4_IRQn,
    DMA1_Stream5_IRQn, DMA1_Stream6_IRQn, DMA1_Stream7_IRQn, DMA2_Stream0_IRQn, DMA2_Stream1_IRQn,
    DMA2_Stream2_IRQn, DMA2_Stream3_IRQn, DMA2_Stream4_IRQn, DMA2_Stream5_IRQn, DMA2_Stream6_IRQn,
    DMA2_Stream7_IRQn,
};

DMA_TypeDef* controller_of(const stm32_dma_stream_t* s) { return s->controller == 1 ? DMA1 : DMA2; }

void clear_flags(const stm32_dma_stream_t* s, uint32_t flags) {
  DMA_TypeDef* dma = controller_of(s);
  if ((s->index & 4U) == 0) dma->LIFCR = flags << s->ishift;
  else dma->HIFCR = flags << s->ishift;
}

// The stream's vector: its flags read, cleared, and handed to its owner.
void serve(uint32_t id) {
  const stm32_dma_stream_t* s = &g_streams[id];
  DMA_TypeDef* dma = controller_of(s);
  const uint32_t isr = (s->index & 4U) == 0 ? static_cast<uint32_t>(dma->LISR) : static_cast<uint32_t>(dma->HISR);
  const uint32_t flags = (isr >> s->ishift) & DMA_STREAM_FLAGS;
  clear_flags(s, flags);
  if (g_slots[id].func != nullptr) g_slots[id].func(g_slots[id].param, flags);
}

}  // namespace

const stm32_dma_stream_t* dmaStream(uint32_t id) { return &g_streams[id]; }

void dmaInit(void) {
  DMA_Stream_TypeDef* const regs[STM32_DMA_STREAMS] = {
      DMA1_Stream0, DMA1_Stream1, DMA1_Stream2, DMA1_Stream3, DMA1_Stream4, DMA1_Stream5, DMA1_Stream6, DMA1_Stream7,
      DMA2_Stream0, DMA2_Stream1, DMA2_Stream2, DMA2_Stream3, DMA2_Stream4, DMA2_Stream5, DMA2_Stream6, DMA2_Stream7};
  g_allocated = 0;
  for (uint32_t id = 0; id < STM32_DMA_STREAMS; ++id) {
    const uint8_t controller = static_cast<uint8_t>(id / 8U + 1U);
    const uint8_t stream = static_cast<uint8_t>(id % 8U);
    g_streams[id] = {regs[id], controller, stream, static_cast<uint8_t>(DMA_ISR_SHIFT(stream)), kVectors[id]};
    g_slots[id] = {nullptr, nullptr};
  }
}

bool dmaStreamAllocate(const stm32_dma_stream_t* dmastp, uint32_t priority, stm32_dmaisr_t func, void* param) {
  osalDbgCheck(dmastp != nullptr);
  const uint32_t bit = 1U << (dmastp->controller == 1 ? dmastp->index : dmastp->index + 8U);
  if (g_allocated & bit) return false;
  g_allocated |= bit;
  const uint32_t id = dmastp->controller == 1 ? dmastp->index : dmastp->index + 8U;
  g_slots[id] = {func, param};
  rccEnableAHB1(dmastp->controller == 1 ? RCC_AHB1ENR_DMA1EN : RCC_AHB1ENR_DMA2EN);
  dmastp->stream->CR &= ~DMA_SxCR_EN;
  clear_flags(dmastp, DMA_STREAM_FLAGS);
  if (func != nullptr) nvicEnableVector(dmastp->vector, priority);
  return true;
}

void dmaStreamRelease(const stm32_dma_stream_t* dmastp) {
  const uint32_t id = dmastp->controller == 1 ? dmastp->index : dmastp->index + 8U;
  osalDbgAssert((g_allocated & (1U << id)) != 0, "not allocated");
  nvicDisableVector(dmastp->vector);
  g_allocated &= ~(1U << id);
  g_slots[id] = {nullptr, nullptr};
}

void dmaStreamDisable(const stm32_dma_stream_t* dmastp) {
  dmastp->stream->CR &= ~(STM32_DMA_CR_IRQ_MASK | DMA_SxCR_EN);
  while ((dmastp->stream->CR & DMA_SxCR_EN) != 0) {
  }
  clear_flags(dmastp, DMA_STREAM_FLAGS);
}

void dmaStreamClearInterrupt(const stm32_dma_stream_t* dmastp) { clear_flags(dmastp, DMA_STREAM_FLAGS); }

OSAL_IRQ_HANDLER(STM32_DMA1_CH0_HANDLER) { serve(0); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH1_HANDLER) { serve(1); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH2_HANDLER) { serve(2); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH3_HANDLER) { serve(3); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH4_HANDLER) { serve(4); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH5_HANDLER) { serve(5); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH6_HANDLER) { serve(6); }
OSAL_IRQ_HANDLER(STM32_DMA1_CH7_HANDLER) { serve(7); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH0_HANDLER) { serve(8); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH1_HANDLER) { serve(9); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH2_HANDLER) { serve(10); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH3_HANDLER) { serve(11); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH4_HANDLER) { serve(12); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH5_HANDLER) { serve(13); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH6_HANDLER) { serve(14); }
OSAL_IRQ_HANDLER(STM32_DMA2_CH7_HANDLER) { serve(15); }
