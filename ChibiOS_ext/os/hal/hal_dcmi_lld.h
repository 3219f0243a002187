// The DCMI driver's low-level part: DCMI on interrupt line 78, its data
// register read by DMA2 stream 7 channel 1 in 32-bit words through the FIFO.
#pragma once

#include "hal_dcmi.h"

#define STM32_DCMI_IRQ_PRIORITY 11
#define STM32_DCMI_DMA_IRQ_PRIORITY 12
#define STM32_DCMI_DMA_STREAM STM32_DMA_STREAM_ID(2, 7)
#define STM32_DCMI_DMA_CHANNEL 1
#define STM32_DCMI_HANDLER Vector178

void dcmi_lld_init(void);
void dcmi_lld_prepare(DCMIDriver* dcmip, uint32_t size, void* rxbuf0, void* rxbuf1);
void dcmi_lld_unprepare(DCMIDriver* dcmip);
void dcmi_lld_start_oneshot(DCMIDriver* dcmip);
void dcmi_lld_start_stream(DCMIDriver* dcmip);
// Clears the capture bit; the hardware stops at the end of the frame.
void dcmi_lld_request_stop(DCMIDriver* dcmip);
bool dcmi_lld_capturing(DCMIDriver* dcmip);
