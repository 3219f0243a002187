// The chip's register blocks where the reference manuals put their
// registers: a reserved word missed in a block moves every register after
// it, which only these checks catch before a robot does.
#include <cstddef>

#include "cortex_mpu.h"
#include "cortex_nvic.h"
#include "stm32_can.h"
#include "stm32_dma.h"
#include "stm32_exti.h"
#include "stm32_otg.h"
#include "stm32_rcc.h"
#include "stm32_sdio.h"
#include "stm32_tim.h"

static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, IP) == 0x300 && offsetof(NVIC_Type, STIR) == 0xE00);
static_assert(offsetof(SCB_Type, SHP) == 0x18 && offsetof(SCB_Type, SHCSR) == 0x24 && offsetof(SCB_Type, MMFAR) == 0x34 &&
              offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30 && offsetof(RCC_TypeDef, APB1ENR) == 0x40 &&
              offsetof(RCC_TypeDef, BDCR) == 0x70 && offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);
// Three transmit mailboxes of 16 bytes fill 0x180 to 0x1B0; two receive ones end at 0x1D0, and
// twelve reserved words lead to FMR at 0x200.
static_assert(offsetof(CAN_TypeDef, sTxMailBox) == 0x180 && offsetof(CAN_TypeDef, sFIFOMailBox) == 0x1B0 &&
              offsetof(CAN_TypeDef, FMR) == 0x200 && offsetof(CAN_TypeDef, FA1R) == 0x21C &&
              offsetof(CAN_TypeDef, sFilterRegister) == 0x240);
// Streams lie side by side, so the size is the stride: FCR at 0x14 plus its 4 bytes ends at 0x18,
// and padding would displace each later stream.
static_assert(sizeof(DMA_Stream_TypeDef) == 0x18 && offsetof(DMA_Stream_TypeDef, FCR) == 0x14);
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);
// From 0x900 to 0xB00 there is room for sixteen IN endpoint blocks of 0x20 bytes, so a wrong block
// size would shift the registers of the endpoints after the first.
static_assert(offsetof(stm32_otg_t, HPTXFSIZ) == 0x100 && offsetof(stm32_otg_t, DCFG) == 0x800 &&
              offsetof(stm32_otg_t, DIEPEMPMSK) == 0x834 && offsetof(stm32_otg_t, ie) == 0x900 &&
              offsetof(stm32_otg_t, oe) == 0xB00 && offsetof(stm32_otg_t, PCGCCTL) == 0xE00 &&
              offsetof(stm32_otg_t, FIFO) == 0x1000 && sizeof(stm32_otg_in_endpoint_t) == 0x20 &&
              sizeof(stm32_otg_out_endpoint_t) == 0x20);
// FIFOCNT ends at 0x4C, which leaves thirteen reserved words before FIFO.
static_assert(offsetof(SDIO_TypeDef, FIFOCNT) == 0x48 && offsetof(SDIO_TypeDef, FIFO) == 0x80);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34 && offsetof(TIM_TypeDef, OR) == 0x50);
