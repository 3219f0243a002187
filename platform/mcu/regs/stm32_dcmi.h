// The STM32F407's digital camera interface DCMI (RM0090, "Digital camera
// interface").
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
// Names the camera interface's registers and bits for both builds: without TARLO2_TARGET, DCMI
// expands to a call of mcu::dcmi_regs() and yields registers constructed from an mcu::Dcmi
// pointer, and otherwise chip/stm32_dcmi.h is included.
class Dcmi;
}

struct DCMI_TypeDef {
  explicit DCMI_TypeDef(mcu::Dcmi* d);
  mcu::Reg32 CR;
  mcu::Reg32 SR;
  mcu::Reg32 RISR;
  mcu::Reg32 IER;
  mcu::Reg32 MISR;
  mcu::Reg32 ICR;
  mcu::Reg32 ESCR;
  mcu::Reg32 ESUR;
  mcu::Reg32 CWSTRTR;
  mcu::Reg32 CWSIZER;
  mcu::Reg32 DR;
};
#else
#include "chip/stm32_dcmi.h"
#endif

// In snapshot mode the hardware clears this bit once the frame is in; in continuous mode it stays
// set until software clears it.
#define DCMI_CR_CAPTURE (1U << 0)
#define DCMI_CR_CM (1U << 1)  // snapshot: one frame
#define DCMI_CR_CROP (1U << 2)
#define DCMI_CR_JPEG (1U << 3)
#define DCMI_CR_ESS (1U << 4)
#define DCMI_CR_PCKPOL (1U << 5)
#define DCMI_CR_HSPOL (1U << 6)
#define DCMI_CR_VSPOL (1U << 7)
#define DCMI_CR_FCRC_Pos 8U
#define DCMI_CR_FCRC (3U << 8)
// Captures every other frame; FCRC_1 alone captures one in four, and zero captures all.
#define DCMI_CR_FCRC_0 (1U << 8)
#define DCMI_CR_FCRC_1 (1U << 9)
#define DCMI_CR_EDM_Pos 10U
#define DCMI_CR_EDM (3U << 10)
// Ten data bits per pixel clock; EDM_1 alone means 12, both mean 14, and zero means 8.
#define DCMI_CR_EDM_0 (1U << 10)
#define DCMI_CR_EDM_1 (1U << 11)
#define DCMI_CR_ENABLE (1U << 14)

#define DCMI_SR_HSYNC (1U << 0)
#define DCMI_SR_VSYNC (1U << 1)
#define DCMI_SR_FNE (1U << 2)

// Each event keeps its bit in RISR, IER, MISR and ICR, so the value read from MISR can be written
// to ICR to clear just those events.
#define DCMI_RISR_FRAME_RIS (1U << 0)
#define DCMI_RISR_OVR_RIS (1U << 1)
#define DCMI_RISR_ERR_RIS (1U << 2)
#define DCMI_RISR_VSYNC_RIS (1U << 3)
#define DCMI_RISR_LINE_RIS (1U << 4)

#define DCMI_IER_FRAME_IE (1U << 0)
#define DCMI_IER_OVR_IE (1U << 1)
#define DCMI_IER_ERR_IE (1U << 2)
#define DCMI_IER_VSYNC_IE (1U << 3)
#define DCMI_IER_LINE_IE (1U << 4)

#define DCMI_MISR_FRAME_MIS (1U << 0)
#define DCMI_MISR_OVR_MIS (1U << 1)
#define DCMI_MISR_ERR_MIS (1U << 2)
#define DCMI_MISR_VSYNC_MIS (1U << 3)
#define DCMI_MISR_LINE_MIS (1U << 4)

#define DCMI_ICR_FRAME_ISC (1U << 0)
#define DCMI_ICR_OVR_ISC (1U << 1)
#define DCMI_ICR_ERR_ISC (1U << 2)
#define DCMI_ICR_VSYNC_ISC (1U << 3)
#define DCMI_ICR_LINE_ISC (1U << 4)

#if !defined(TARLO2_TARGET)
namespace mcu {
DCMI_TypeDef* dcmi_regs();
}

#define DCMI (mcu::dcmi_regs())
#endif
