#include "nvic.h"

#include "cortex_nvic.h"

void nvicEnableVector(uint32_t n, uint32_t prio) {
  NVIC->IP[n] = NVIC_PRIORITY_MASK(prio);
  NVIC->ICPR[n >> 5U] = 1U << (n & 0x1FU);
  NVIC->ISER[n >> 5U] = 1U << (n & 0x1FU);
}

void nvicDisableVector(uint32_t n) {
  NVIC->ICER[n >> 5U] = 1U << (n & 0x1FU);
  NVIC->IP[n] = 0U;
}
