#include "hal_adc_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

ADCDriver ADCD1;
ADCDriver ADCD3;

namespace {

struct Instance {
  ADCDriver* driver;
  const char* name;
  ADC_TypeDef* (*adc)();
  uint32_t rcc_apb2;
  uint32_t dma_stream;
  uint32_t dma_channel;
};

const Instance kInstances[] = {
    {&ADCD1, "ADCD1", [] { return ADC1; }, RCC_APB2ENR_ADC1EN, STM32_DMA_STREAM_ID(2, 4), 0},
    {&ADCD3, "ADCD3", [] { return ADC3; }, RCC_APB2ENR_ADC3EN, STM32_DMA_STREAM_ID(2, 1), 2},
};

const Instance& instance_of(const ADCDriver* adcp) {
  for (const Instance& i : kInstances)
    if (i.driver == adcp) return i;
  return kInstances[0];
}

// The DMA stream's interrupt: errors first, then the full or the half
// buffer.
void serve_dma(void* p, uint32_t flags) {
  auto* adcp = static_cast<ADCDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) {
    adc_isr_error(adcp, ADC_ERR_DMAFAILURE);
    return;
  }
  if (adcp->grpp == nullptr) return;
  if ((flags & DMA_TCIF) != 0) adc_isr_full(adcp);
  else if ((flags & DMA_HTIF) != 0) adc_isr_half(adcp);
}

}  // namespace

void adc_lld_init(void) {
  for (const Instance& i : kInstances) {
    adcObjectInit(i.driver);
    i.driver->adc = i.adc();
    i.driver->dmastp = STM32_DMA_STREAM(i.dma_stream);
    i.driver->dmamode = STM32_DMA_CR_CHSEL(i.dma_channel) | STM32_DMA_CR_PL(2) | STM32_DMA_CR_DIR_P2M |
                        STM32_DMA_CR_MSIZE_HWORD | STM32_DMA_CR_PSIZE_HWORD | DMA_SxCR_MINC | DMA_SxCR_TCIE |
                        DMA_SxCR_DMEIE | DMA_SxCR_TEIE;
    i.driver->name = i.name;
  }
  nvicEnableVector(ADC_IRQn, STM32_ADC_IRQ_PRIORITY);
}

void adc_lld_start(ADCDriver* adcp) {
  if (adcp->state != ADC_STOP) return;
  const Instance& i = instance_of(adcp);
  const bool ok = dmaStreamAllocate(adcp->dmastp, STM32_ADC_DMA_IRQ_PRIORITY, serve_dma, adcp);
  osalDbgAssert(ok, "stream already allocated");
  dmaStreamSetPeripheral(adcp->dmastp, &adcp->adc->DR);
  rccEnableAPB2(i.rcc_apb2);
  ADC->CCR = ((STM32_ADCPRE_VALUE / 2U) - 1U) << ADC_CCR_ADCPRE_Pos;
  adcp->adc->CR1 = 0;
  adcp->adc->CR2 = ADC_CR2_ADON;
}

void adc_lld_stop(ADCDriver* adcp) {
  if (adcp->state != ADC_READY) return;
  const Instance& i = instance_of(adcp);
  dmaStreamRelease(adcp->dmastp);
  adcp->adc->CR1 = 0;
  adcp->adc->CR2 = 0;
  rccDisableAPB2(i.rcc_apb2);
}

void adc_lld_start_conversion(ADCDriver* adcp) {
  const ADCConversionGroup* g = adcp->grpp;
  uint32_t mode = adcp->dmamode;
  if (g->circular) {
    mode |= DMA_SxCR_CIRC;
    if (adcp->depth > 1) mode |= DMA_SxCR_HTIE;
  }
  dmaStreamSetMemory0(adcp->dmastp, adcp->samples);
  dmaStreamSetTransactionSize(adcp->dmastp, static_cast<uint32_t>(g->num_channels) * adcp->depth);
  dmaStreamSetMode(adcp->dmastp, mode);
  dmaStreamEnable(adcp->dmastp);

  ADC_TypeDef* adc = adcp->adc;
  adc->SR = 0;
  adc->SMPR1 = g->smpr1;
  adc->SMPR2 = g->smpr2;
  adc->SQR1 = g->sqr1;
  adc->SQR2 = g->sqr2;
  adc->SQR3 = g->sqr3;
  adc->CR1 = g->cr1 | ADC_CR1_OVRIE | ADC_CR1_SCAN;
  const uint32_t cr2 = g->cr2 | ADC_CR2_DMA | ADC_CR2_DDS | ADC_CR2_ADON;
  if ((cr2 & ADC_CR2_EXTEN) == 0) {
    // Software start: the driver converts continuously.
    adc->CR2 = cr2 | ADC_CR2_CONT;
    adc->CR2 = cr2 | ADC_CR2_CONT | ADC_CR2_SWSTART;
  } else {
    adc->CR2 = cr2;
  }
}

void adc_lld_stop_conversion(ADCDriver* adcp) {
  dmaStreamDisable(adcp->dmastp);
  adcp->adc->CR1 = 0;
  adcp->adc->CR2 = 0;
  adcp->adc->CR2 = ADC_CR2_ADON;
}

// The converters' shared vector: an overrun ends the running conversion.
OSAL_IRQ_HANDLER(STM32_ADC_HANDLER) {
  for (const Instance& i : kInstances) {
    ADCDriver* adcp = i.driver;
    const uint32_t sr = adcp->adc->SR;
    adcp->adc->SR = 0;
    if ((sr & ADC_SR_OVR) != 0 && adcp->grpp != nullptr) adc_isr_error(adcp, ADC_ERR_OVERFLOW);
  }
}
