// The STM32F407's SD/SDIO/MMC card host interface (RM0090, "Secure digital
// input/output interface").
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Sdio;
}

// The members stand in the order of the register ids in sdio.cpp, whose constructor ties each one
// to its id. A new register needs a member, an id and an initializer there.
struct SDIO_TypeDef {
  explicit SDIO_TypeDef(mcu::Sdio* s);
  mcu::Reg32 POWER;
  mcu::Reg32 CLKCR;
  mcu::Reg32 ARG;
  mcu::Reg32 CMD;
  mcu::Reg32 RESPCMD;
  mcu::Reg32 RESP1;
  mcu::Reg32 RESP2;
  mcu::Reg32 RESP3;
  mcu::Reg32 RESP4;
  mcu::Reg32 DTIMER;
  mcu::Reg32 DLEN;
  mcu::Reg32 DCTRL;
  mcu::Reg32 DCOUNT;
  mcu::Reg32 STA;
  mcu::Reg32 ICR;
  mcu::Reg32 MASK;
  mcu::Reg32 FIFOCNT;
  mcu::Reg32 FIFO;
};
#else
#include "chip/stm32_sdio.h"
#endif

// Both bits must be set for the card to count as powered; the model compares the whole field.
#define SDIO_POWER_PWRCTRL (3U << 0)

// A CLKDIV of 118 gives 48 MHz / 120 = 400 kHz, and 0 gives 24 MHz.
#define SDIO_CLKCR_CLKDIV (0xFFU << 0)
#define SDIO_CLKCR_CLKEN (1U << 8)
#define SDIO_CLKCR_PWRSAV (1U << 9)
#define SDIO_CLKCR_BYPASS (1U << 10)
#define SDIO_CLKCR_WIDBUS_Pos 11U
// The field's code 0 selects one data line, 1 four lines and 2 eight; the _0 and _1 names are the
// field's single bits.
#define SDIO_CLKCR_WIDBUS (3U << 11)
#define SDIO_CLKCR_WIDBUS_0 (1U << 11)
#define SDIO_CLKCR_WIDBUS_1 (1U << 12)
#define SDIO_CLKCR_NEGEDGE (1U << 13)
#define SDIO_CLKCR_HWFC_EN (1U << 14)

#define SDIO_CMD_CMDINDEX (0x3FU << 0)
#define SDIO_CMD_WAITRESP_Pos 6U
// Codes 0 and 2 expect no response, 1 a short one and 3 a long one.
#define SDIO_CMD_WAITRESP (3U << 6)
#define SDIO_CMD_WAITRESP_0 (1U << 6)
#define SDIO_CMD_WAITRESP_1 (1U << 7)
#define SDIO_CMD_WAITINT (1U << 8)
#define SDIO_CMD_WAITPEND (1U << 9)
// Writing CMD with this bit set starts the command, so ARG has to be written before it.
#define SDIO_CMD_CPSMEN (1U << 10)
#define SDIO_CMD_SDIOSUSPEND (1U << 11)
#define SDIO_CMD_ENCMDCOMPL (1U << 12)
#define SDIO_CMD_NIEN (1U << 13)
#define SDIO_CMD_CEATACMD (1U << 14)

// A transfer starts when this bit goes from 0 to 1, so DLEN and DTIMER are set up first. The model
// clears it when the transfer ends.
#define SDIO_DCTRL_DTEN (1U << 0)
// Set for data from the card, clear for data to it.
#define SDIO_DCTRL_DTDIR (1U << 1)
#define SDIO_DCTRL_DTMODE (1U << 2)
#define SDIO_DCTRL_DMAEN (1U << 3)
// The field holds the power of two of the block length: 9 means 512 bytes.
#define SDIO_DCTRL_DBLOCKSIZE_Pos 4U
#define SDIO_DCTRL_DBLOCKSIZE (0xFU << 4)
#define SDIO_DCTRL_RWSTART (1U << 8)
#define SDIO_DCTRL_RWSTOP (1U << 9)
#define SDIO_DCTRL_RWMOD (1U << 10)
#define SDIO_DCTRL_SDIOEN (1U << 11)

// Bits 0 to 10 stay set until cleared through ICR, whereas bits 11 to 21 follow the state of the
// command, the transfer and the FIFO.
#define SDIO_STA_CCRCFAIL (1U << 0)
#define SDIO_STA_DCRCFAIL (1U << 1)
#define SDIO_STA_CTIMEOUT (1U << 2)
#define SDIO_STA_DTIMEOUT (1U << 3)
#define SDIO_STA_TXUNDERR (1U << 4)
#define SDIO_STA_RXOVERR (1U << 5)
#define SDIO_STA_CMDREND (1U << 6)
#define SDIO_STA_CMDSENT (1U << 7)
#define SDIO_STA_DATAEND (1U << 8)
#define SDIO_STA_STBITERR (1U << 9)
#define SDIO_STA_DBCKEND (1U << 10)
#define SDIO_STA_CMDACT (1U << 11)
#define SDIO_STA_TXACT (1U << 12)
#define SDIO_STA_RXACT (1U << 13)
#define SDIO_STA_TXFIFOHE (1U << 14)
#define SDIO_STA_RXFIFOHF (1U << 15)
#define SDIO_STA_TXFIFOF (1U << 16)
#define SDIO_STA_RXFIFOF (1U << 17)
#define SDIO_STA_TXFIFOE (1U << 18)
#define SDIO_STA_RXFIFOE (1U << 19)
#define SDIO_STA_TXDAVL (1U << 20)
#define SDIO_STA_RXDAVL (1U << 21)
#define SDIO_STA_SDIOIT (1U << 22)
#define SDIO_STA_CEATAEND (1U << 23)

// ICR clears the static flags at their STA positions; MASK enables their
// interrupts at the same positions.
#define SDIO_ICR_STATIC_MASK 0x00C007FFU

// The adapter clock: the PLL's 48 MHz output; SDIO_CK is it divided by
// CLKDIV + 2 (or passed through with BYPASS).
#define STM32_SDIOCLK 48000000U

#if !defined(TARLO2_TARGET)
namespace mcu {
SDIO_TypeDef* sdio_regs();
}  // namespace mcu

#define SDIO (mcu::sdio_regs())
#endif
