// bxCAN, the STM32F407's CAN controller, as CAN1 (reference manual RM0090,
// "Controller area network"): its registers and bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "register.h"

// Gives drivers one set of names for the controller on two builds. Without TARLO2_TARGET, CAN1
// expands to a call of mcu::can1_regs(), and the structures hold mcu::Reg32 members constructed
// from an mcu::BxCan pointer; with it, chip/stm32_can.h is included instead. The bit constants
// stand outside that choice, so both builds share them. A driver reaches a register through CAN1
// and combines it with these masks, shifting the wider fields by their _Pos constants.
inline constexpr std::uint32_t CAN1_BASE = 0x40006400u;

// CAN_MCR: master control.
inline constexpr std::uint32_t CAN_MCR_INRQ = 1u << 0;
// Set after a reset, so start-up has to clear this bit as well as set INRQ before the controller
// reaches initialisation mode.
inline constexpr std::uint32_t CAN_MCR_SLEEP = 1u << 1;
// Clear, pending mailboxes go out by identifier priority; set, they go out in the order requested,
// which matters when frames must not overtake each other.
inline constexpr std::uint32_t CAN_MCR_TXFP = 1u << 2;
// Clear, a message arriving at a full FIFO overwrites the last one stored; set, the new message is
// dropped instead.
inline constexpr std::uint32_t CAN_MCR_RFLM = 1u << 3;
inline constexpr std::uint32_t CAN_MCR_NART = 1u << 4;
inline constexpr std::uint32_t CAN_MCR_AWUM = 1u << 5;
// Set, the hardware leaves bus-off by itself after the recovery sequence; clear, software has to
// enter and leave initialisation mode to start the recovery.
inline constexpr std::uint32_t CAN_MCR_ABOM = 1u << 6;
inline constexpr std::uint32_t CAN_MCR_TTCM = 1u << 7;
inline constexpr std::uint32_t CAN_MCR_RESET = 1u << 15;
inline constexpr std::uint32_t CAN_MCR_DBF = 1u << 16;
// CAN_MSR: master status. ERRI, WKUI and SLAKI are cleared by writing 1.
inline constexpr std::uint32_t CAN_MSR_INAK = 1u << 0;
inline constexpr std::uint32_t CAN_MSR_SLAK = 1u << 1;
inline constexpr std::uint32_t CAN_MSR_ERRI = 1u << 2;
inline constexpr std::uint32_t CAN_MSR_WKUI = 1u << 3;
inline constexpr std::uint32_t CAN_MSR_SLAKI = 1u << 4;
inline constexpr std::uint32_t CAN_MSR_TXM = 1u << 8;
inline constexpr std::uint32_t CAN_MSR_RXM = 1u << 9;
inline constexpr std::uint32_t CAN_MSR_SAMP = 1u << 10;
inline constexpr std::uint32_t CAN_MSR_RX = 1u << 11;
// CAN_TSR: transmit status, one byte per mailbox; RQCPx (written 1) clears
// the mailbox's four status bits, ABRQx aborts its request.
inline constexpr std::uint32_t CAN_TSR_RQCP0 = 1u << 0;
inline constexpr std::uint32_t CAN_TSR_TXOK0 = 1u << 1;
inline constexpr std::uint32_t CAN_TSR_ALST0 = 1u << 2;
inline constexpr std::uint32_t CAN_TSR_TERR0 = 1u << 3;
inline constexpr std::uint32_t CAN_TSR_ABRQ0 = 1u << 7;
// Mailbox 1's bits are mailbox 0's moved up by 8, and mailbox 2's by 16, so a mask can be computed
// as CAN_TSR_RQCP0 << (8 * box): box 2 gives 1u << 16.
inline constexpr std::uint32_t CAN_TSR_RQCP1 = 1u << 8;
inline constexpr std::uint32_t CAN_TSR_TXOK1 = 1u << 9;
inline constexpr std::uint32_t CAN_TSR_ALST1 = 1u << 10;
inline constexpr std::uint32_t CAN_TSR_TERR1 = 1u << 11;
inline constexpr std::uint32_t CAN_TSR_ABRQ1 = 1u << 15;
inline constexpr std::uint32_t CAN_TSR_RQCP2 = 1u << 16;
inline constexpr std::uint32_t CAN_TSR_TXOK2 = 1u << 17;
inline constexpr std::uint32_t CAN_TSR_ALST2 = 1u << 18;
inline constexpr std::uint32_t CAN_TSR_TERR2 = 1u << 19;
inline constexpr std::uint32_t CAN_TSR_ABRQ2 = 1u << 23;
inline constexpr std::uint32_t CAN_TSR_CODE_Pos = 24;
inline constexpr std::uint32_t CAN_TSR_CODE = 3u << CAN_TSR_CODE_Pos;
inline constexpr std::uint32_t CAN_TSR_TME0 = 1u << 26;
inline constexpr std::uint32_t CAN_TSR_TME1 = 1u << 27;
inline constexpr std::uint32_t CAN_TSR_TME2 = 1u << 28;
// Covers TME0 to TME2, bits 26 to 28. A zero result means that no mailbox is empty and a new frame
// has to wait.
inline constexpr std::uint32_t CAN_TSR_TME = 7u << 26;
inline constexpr std::uint32_t CAN_TSR_LOW0 = 1u << 29;
inline constexpr std::uint32_t CAN_TSR_LOW1 = 1u << 30;
inline constexpr std::uint32_t CAN_TSR_LOW2 = 1u << 31;
// CAN_RF0R / CAN_RF1R: receive FIFO status; FULL and FOVR cleared by
// writing 1, RFOM releases the output mailbox.
inline constexpr std::uint32_t CAN_RF0R_FMP0 = 3u << 0;
inline constexpr std::uint32_t CAN_RF0R_FULL0 = 1u << 3;
inline constexpr std::uint32_t CAN_RF0R_FOVR0 = 1u << 4;
// Read the FIFO mailbox before setting this bit, because the release lets the next message take
// its place there.
inline constexpr std::uint32_t CAN_RF0R_RFOM0 = 1u << 5;
inline constexpr std::uint32_t CAN_RF1R_FMP1 = 3u << 0;
inline constexpr std::uint32_t CAN_RF1R_FULL1 = 1u << 3;
inline constexpr std::uint32_t CAN_RF1R_FOVR1 = 1u << 4;
inline constexpr std::uint32_t CAN_RF1R_RFOM1 = 1u << 5;
// CAN_IER: interrupt enables.
inline constexpr std::uint32_t CAN_IER_TMEIE = 1u << 0;
inline constexpr std::uint32_t CAN_IER_FMPIE0 = 1u << 1;
inline constexpr std::uint32_t CAN_IER_FFIE0 = 1u << 2;
inline constexpr std::uint32_t CAN_IER_FOVIE0 = 1u << 3;
inline constexpr std::uint32_t CAN_IER_FMPIE1 = 1u << 4;
inline constexpr std::uint32_t CAN_IER_FFIE1 = 1u << 5;
inline constexpr std::uint32_t CAN_IER_FOVIE1 = 1u << 6;
inline constexpr std::uint32_t CAN_IER_EWGIE = 1u << 8;
inline constexpr std::uint32_t CAN_IER_EPVIE = 1u << 9;
inline constexpr std::uint32_t CAN_IER_BOFIE = 1u << 10;
inline constexpr std::uint32_t CAN_IER_LECIE = 1u << 11;
// Gates the whole error group: EWGIE, EPVIE, BOFIE and LECIE raise no interrupt unless this bit is
// set too.
inline constexpr std::uint32_t CAN_IER_ERRIE = 1u << 15;
inline constexpr std::uint32_t CAN_IER_WKUIE = 1u << 16;
inline constexpr std::uint32_t CAN_IER_SLKIE = 1u << 17;
// CAN_ESR: error status. LEC is written by software (7 makes the next
// update visible), the rest is read-only.
inline constexpr std::uint32_t CAN_ESR_EWGF = 1u << 0;
inline constexpr std::uint32_t CAN_ESR_EPVF = 1u << 1;
inline constexpr std::uint32_t CAN_ESR_BOFF = 1u << 2;
inline constexpr std::uint32_t CAN_ESR_LEC_Pos = 4;
inline constexpr std::uint32_t CAN_ESR_LEC = 7u << CAN_ESR_LEC_Pos;
// Mask, then shift: an ESR of 0x00600000 gives a transmit error count of 0x60, or 96, the warning
// level.
inline constexpr std::uint32_t CAN_ESR_TEC_Pos = 16;
inline constexpr std::uint32_t CAN_ESR_TEC = 0xFFu << CAN_ESR_TEC_Pos;
inline constexpr std::uint32_t CAN_ESR_REC_Pos = 24;
inline constexpr std::uint32_t CAN_ESR_REC = 0xFFu << CAN_ESR_REC_Pos;
inline constexpr std::uint32_t CAN_LEC_ACK = 3;  // acknowledgment error
// CAN_BTR: bit timing, writable in initialisation mode only.
inline constexpr std::uint32_t CAN_BTR_BRP = 0x3FFu << 0;
// The timing fields hold their value less one. At a PCLK1 of 42 MHz, BRP 5 divides by 6 to 7 MHz;
// TS1 10 and TS2 1 make 1 + 11 + 2 = 14 quanta per bit, so the bus runs at 500 kbit/s.
inline constexpr std::uint32_t CAN_BTR_TS1_Pos = 16;
inline constexpr std::uint32_t CAN_BTR_TS1 = 0xFu << CAN_BTR_TS1_Pos;
inline constexpr std::uint32_t CAN_BTR_TS2_Pos = 20;
inline constexpr std::uint32_t CAN_BTR_TS2 = 7u << CAN_BTR_TS2_Pos;
inline constexpr std::uint32_t CAN_BTR_SJW_Pos = 24;
inline constexpr std::uint32_t CAN_BTR_SJW = 3u << CAN_BTR_SJW_Pos;
inline constexpr std::uint32_t CAN_BTR_LBKM = 1u << 30;
inline constexpr std::uint32_t CAN_BTR_SILM = 1u << 31;
// Mailbox identifier registers (TIxR, RIxR share the layout).
inline constexpr std::uint32_t CAN_TI0R_TXRQ = 1u << 0;
inline constexpr std::uint32_t CAN_TI0R_RTR = 1u << 1;
inline constexpr std::uint32_t CAN_TI0R_IDE = 1u << 2;
inline constexpr std::uint32_t CAN_TI0R_EXID_Pos = 3;
inline constexpr std::uint32_t CAN_TI0R_EXID = 0x3FFFFu << CAN_TI0R_EXID_Pos;
// Equals EXID's position plus its 18 bits, so a 29-bit extended identifier shifted left by 3 fills
// both fields at once. A standard one goes here alone: 0x123 << 21 is 0x24600000.
inline constexpr std::uint32_t CAN_TI0R_STID_Pos = 21;
inline constexpr std::uint32_t CAN_TI0R_STID = 0x7FFu << CAN_TI0R_STID_Pos;
inline constexpr std::uint32_t CAN_TDT0R_DLC = 0xFu << 0;
inline constexpr std::uint32_t CAN_TDT0R_TGT = 1u << 8;
inline constexpr std::uint32_t CAN_TDT0R_TIME_Pos = 16;
inline constexpr std::uint32_t CAN_RI0R_RTR = 1u << 1;
inline constexpr std::uint32_t CAN_RI0R_IDE = 1u << 2;
inline constexpr std::uint32_t CAN_RI0R_EXID_Pos = 3;
// The identifier reaches up to bit 31, so a right shift of the unsigned value needs no mask: by 21
// for a standard identifier, by 3 for an extended one.
inline constexpr std::uint32_t CAN_RI0R_STID_Pos = 21;
inline constexpr std::uint32_t CAN_RDT0R_DLC = 0xFu << 0;
inline constexpr std::uint32_t CAN_RDT0R_FMI_Pos = 8;
inline constexpr std::uint32_t CAN_RDT0R_FMI = 0xFFu << CAN_RDT0R_FMI_Pos;
inline constexpr std::uint32_t CAN_RDT0R_TIME_Pos = 16;
// CAN_FMR: filter master; FINIT holds the filters (and reception) while
// they are set up, CAN2SB is the first bank of CAN2.
inline constexpr std::uint32_t CAN_FMR_FINIT = 1u << 0;
inline constexpr std::uint32_t CAN_FMR_CAN2SB_Pos = 8;
inline constexpr std::uint32_t CAN_FMR_CAN2SB = 0x3Fu << CAN_FMR_CAN2SB_Pos;

inline constexpr int CAN_FILTER_BANKS = 28;

#if !defined(TARLO2_TARGET)
namespace mcu {
class BxCan;
}

// Fill TDTR, TDLR and TDHR first and set TXRQ in TIR last: the request hands the mailbox to the
// hardware, which write-protects it until it is empty again.
struct CAN_TxMailBox_TypeDef {
  CAN_TxMailBox_TypeDef(mcu::BxCan* c, int box);
  mcu::Reg32 TIR;
  mcu::Reg32 TDTR;
  mcu::Reg32 TDLR;
  mcu::Reg32 TDHR;
};

struct CAN_FIFOMailBox_TypeDef {
  CAN_FIFOMailBox_TypeDef(mcu::BxCan* c, int fifo);
  mcu::Reg32 RIR;
  mcu::Reg32 RDTR;
  mcu::Reg32 RDLR;
  mcu::Reg32 RDHR;
};

// FM1R decides whether the pair is an identifier with its mask or a list of identifiers, and FS1R
// whether each is one 32-bit or two 16-bit entries. Change them only while the bank is inactive or
// FINIT is set.
struct CAN_FilterRegister_TypeDef {
  CAN_FilterRegister_TypeDef(mcu::BxCan* c, int bank);
  mcu::Reg32 FR1;
  mcu::Reg32 FR2;
};


struct CAN_TypeDef {
  explicit CAN_TypeDef(mcu::BxCan* c);
  mcu::Reg32 MCR;
  mcu::Reg32 MSR;
  mcu::Reg32 TSR;
  mcu::Reg32 RF0R;
  mcu::Reg32 RF1R;
  mcu::Reg32 IER;
  mcu::Reg32 ESR;
  mcu::Reg32 BTR;
  std::array<CAN_TxMailBox_TypeDef, 3> sTxMailBox;
  std::array<CAN_FIFOMailBox_TypeDef, 2> sFIFOMailBox;
  mcu::Reg32 FMR;
  mcu::Reg32 FM1R;
  mcu::Reg32 FS1R;
  mcu::Reg32 FFA1R;
  mcu::Reg32 FA1R;
  // Indexed by bank, 0 to 27; the same number selects the bank's bit in FM1R, FS1R, FFA1R and
  // FA1R.
  std::array<CAN_FilterRegister_TypeDef, CAN_FILTER_BANKS> sFilterRegister;
};
#else
#include "chip/stm32_can.h"
#endif

#if !defined(TARLO2_TARGET)
namespace mcu {
CAN_TypeDef* can1_regs();
}

#define CAN1 (mcu::can1_regs())
#endif
