// ADC: the STM32F4's ADC1 and ADC3 as drivers ADCD1 and ADCD3. A conversion
// group gives the regular sequence, sample times, trigger and mode; the
// results go by DMA into the caller's buffer (depth rows of num_channels
// samples) and the end callback runs in interrupt context:
//   circular, depth > 1: at the half buffer with (buf, depth/2) and at the
//     full buffer with (buf + depth/2 rows, depth/2), until stopped;
//   circular, depth 1: with (buf, 1) at each completed row;
//   linear: once with (buf, depth), the driver in ADC_COMPLETE during the
//     callback and ADC_READY afterwards unless the callback started again.
// Without an external trigger the conversion runs continuously from the
// start. With one, each selected edge of the trigger converts the next
// DISCNUM+1 ranks in discontinuous mode, or the whole sequence otherwise.
// Each input is sampled when its conversion begins; the ADC clock is the
// 84 MHz APB2 clock divided by 4 (21 MHz), and a conversion takes its
// sample time plus the resolution's bit count in ADC clock cycles.
// ADC1 moves its results on DMA2 stream 4, ADC3 on DMA2 stream 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "stm32_adc.h"
#include "stm32_clock_tree.h"
#include "stm32_dma_streams.h"

#define ADC_CR2_EXTSEL_SRC(n) ((uint32_t)(n) << 24)
#define ADC_CR2_EXTEN_DISABLED (0U << 28)
#define ADC_CR2_EXTEN_RISING (1U << 28)
#define ADC_CR2_EXTEN_FALLING (2U << 28)
#define ADC_CR2_EXTEN_BOTH (3U << 28)

// External trigger sources of the regular group (EXTSEL).
#define ADC_EXTSEL_TIM1_CC1 0U
#define ADC_EXTSEL_TIM1_CC2 1U
#define ADC_EXTSEL_TIM1_CC3 2U
#define ADC_EXTSEL_TIM2_CC2 3U
#define ADC_EXTSEL_TIM2_CC3 4U
#define ADC_EXTSEL_TIM2_CC4 5U
#define ADC_EXTSEL_TIM2_TRGO 6U
#define ADC_EXTSEL_TIM3_CC1 7U
#define ADC_EXTSEL_TIM3_TRGO 8U
#define ADC_EXTSEL_TIM4_CC4 9U
#define ADC_EXTSEL_TIM5_CC1 10U
#define ADC_EXTSEL_TIM5_CC2 11U
#define ADC_EXTSEL_TIM5_CC3 12U
#define ADC_EXTSEL_TIM8_CC1 13U
#define ADC_EXTSEL_TIM8_TRGO 14U
#define ADC_EXTSEL_EXTI11 15U

#define ADC_CHANNEL_IN0 0U
#define ADC_CHANNEL_IN1 1U
#define ADC_CHANNEL_IN2 2U
#define ADC_CHANNEL_IN3 3U
#define ADC_CHANNEL_IN4 4U
#define ADC_CHANNEL_IN5 5U
#define ADC_CHANNEL_IN6 6U
#define ADC_CHANNEL_IN7 7U
#define ADC_CHANNEL_IN8 8U
#define ADC_CHANNEL_IN9 9U
#define ADC_CHANNEL_IN10 10U
#define ADC_CHANNEL_IN11 11U
#define ADC_CHANNEL_IN12 12U
#define ADC_CHANNEL_IN13 13U
#define ADC_CHANNEL_IN14 14U
#define ADC_CHANNEL_IN15 15U
#define ADC_CHANNEL_SENSOR 16U
#define ADC_CHANNEL_VREFINT 17U
#define ADC_CHANNEL_VBAT 18U

#define ADC_SAMPLE_3 0U
#define ADC_SAMPLE_15 1U
#define ADC_SAMPLE_28 2U
#define ADC_SAMPLE_56 3U
#define ADC_SAMPLE_84 4U
#define ADC_SAMPLE_112 5U
#define ADC_SAMPLE_144 6U
#define ADC_SAMPLE_480 7U

// Sample time fields: SMPR1 holds channels 10..18, SMPR2 channels 0..9.
#define ADC_SMPR1_SMP_AN10(n) ((uint32_t)(n) << 0)
#define ADC_SMPR1_SMP_AN11(n) ((uint32_t)(n) << 3)
#define ADC_SMPR1_SMP_AN12(n) ((uint32_t)(n) << 6)
#define ADC_SMPR1_SMP_AN13(n) ((uint32_t)(n) << 9)
#define ADC_SMPR1_SMP_AN14(n) ((uint32_t)(n) << 12)
#define ADC_SMPR1_SMP_AN15(n) ((uint32_t)(n) << 15)
#define ADC_SMPR1_SMP_SENSOR(n) ((uint32_t)(n) << 18)
#define ADC_SMPR1_SMP_VREF(n) ((uint32_t)(n) << 21)
#define ADC_SMPR1_SMP_VBAT(n) ((uint32_t)(n) << 24)
#define ADC_SMPR2_SMP_AN0(n) ((uint32_t)(n) << 0)
#define ADC_SMPR2_SMP_AN1(n) ((uint32_t)(n) << 3)
#define ADC_SMPR2_SMP_AN2(n) ((uint32_t)(n) << 6)
#define ADC_SMPR2_SMP_AN3(n) ((uint32_t)(n) << 9)
#define ADC_SMPR2_SMP_AN4(n) ((uint32_t)(n) << 12)
#define ADC_SMPR2_SMP_AN5(n) ((uint32_t)(n) << 15)
#define ADC_SMPR2_SMP_AN6(n) ((uint32_t)(n) << 18)
#define ADC_SMPR2_SMP_AN7(n) ((uint32_t)(n) << 21)
#define ADC_SMPR2_SMP_AN8(n) ((uint32_t)(n) << 24)
#define ADC_SMPR2_SMP_AN9(n) ((uint32_t)(n) << 27)

// Sequence fields: SQR3 holds ranks 1..6, SQR2 ranks 7..12, SQR1 ranks
// 13..16 and the sequence length.
#define ADC_SQR1_NUM_CH(n) (((uint32_t)(n) - 1U) << 20)
#define ADC_SQR3_SQ1_N(n) ((uint32_t)(n) << 0)
#define ADC_SQR3_SQ2_N(n) ((uint32_t)(n) << 5)
#define ADC_SQR3_SQ3_N(n) ((uint32_t)(n) << 10)
#define ADC_SQR3_SQ4_N(n) ((uint32_t)(n) << 15)
#define ADC_SQR3_SQ5_N(n) ((uint32_t)(n) << 20)
#define ADC_SQR3_SQ6_N(n) ((uint32_t)(n) << 25)
#define ADC_SQR2_SQ7_N(n) ((uint32_t)(n) << 0)
#define ADC_SQR2_SQ8_N(n) ((uint32_t)(n) << 5)
#define ADC_SQR2_SQ9_N(n) ((uint32_t)(n) << 10)
#define ADC_SQR2_SQ10_N(n) ((uint32_t)(n) << 15)
#define ADC_SQR2_SQ11_N(n) ((uint32_t)(n) << 20)
#define ADC_SQR2_SQ12_N(n) ((uint32_t)(n) << 25)
#define ADC_SQR1_SQ13_N(n) ((uint32_t)(n) << 0)
#define ADC_SQR1_SQ14_N(n) ((uint32_t)(n) << 5)
#define ADC_SQR1_SQ15_N(n) ((uint32_t)(n) << 10)
#define ADC_SQR1_SQ16_N(n) ((uint32_t)(n) << 15)

// ---- Driver.
typedef uint16_t adcsample_t;
typedef uint16_t adc_channels_num_t;

typedef enum {
  ADC_UNINIT = 0,
  ADC_STOP = 1,
  ADC_READY = 2,
  ADC_ACTIVE = 3,
  ADC_COMPLETE = 4,
  ADC_ERROR = 5
} adcstate_t;

typedef enum { ADC_ERR_DMAFAILURE = 0, ADC_ERR_OVERFLOW = 1 } adcerror_t;

typedef struct ADCDriver ADCDriver;
typedef void (*adccallback_t)(ADCDriver* adcp, adcsample_t* buffer, size_t n);
typedef void (*adcerrorcallback_t)(ADCDriver* adcp, adcerror_t err);

// Nothing to configure on this chip.
typedef struct {
  uint32_t dummy;
} ADCConfig;

typedef struct {
  bool circular;
  adc_channels_num_t num_channels;
  adccallback_t end_cb;
  adcerrorcallback_t error_cb;
  uint32_t cr1;
  uint32_t cr2;
  uint32_t smpr1;
  uint32_t smpr2;
  uint32_t sqr1;
  uint32_t sqr2;
  uint32_t sqr3;
} ADCConversionGroup;

struct ADCDriver {
  adcstate_t state;
  const ADCConfig* config;
  adcsample_t* samples;
  size_t depth;
  const ADCConversionGroup* grpp;  // the running group, or NULL
  thread_reference_t thread;       // a thread waiting in adcConvert
  mutex_t mutex;
  // Low-level part.
  ADC_TypeDef* adc;
  const stm32_dma_stream_t* dmastp;
  uint32_t dmamode;
  const char* name;
};

extern ADCDriver ADCD1;
extern ADCDriver ADCD3;

void adcInit(void);
void adcObjectInit(ADCDriver* adcp);
void adcStart(ADCDriver* adcp, const ADCConfig* config);
void adcStop(ADCDriver* adcp);
void adcStartConversion(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth);
void adcStartConversionI(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth);
void adcStopConversion(ADCDriver* adcp);
void adcStopConversionI(ADCDriver* adcp);
// Runs a linear conversion and waits for it: MSG_OK when done, MSG_RESET
// when stopped, MSG_TIMEOUT on an error.
msg_t adcConvert(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth);
void adcAcquireBus(ADCDriver* adcp);
void adcReleaseBus(ADCDriver* adcp);

// For the low-level part's interrupts: half and full buffer, errors.
void adc_isr_half(ADCDriver* adcp);
void adc_isr_full(ADCDriver* adcp);
void adc_isr_error(ADCDriver* adcp, adcerror_t err);
