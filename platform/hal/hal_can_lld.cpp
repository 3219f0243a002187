#include "hal_can_lld.h"

#include "nvic.h"
#include "osal.h"
#include "stm32_irq.h"

// CAN1's vectors and the priority the driver gives them.
#define STM32_CAN1_TX_HANDLER Vector8C
#define STM32_CAN1_RX0_HANDLER Vector90
#define STM32_CAN1_RX1_HANDLER Vector94
#define STM32_CAN1_SCE_HANDLER Vector98
#define STM32_CAN_CAN1_IRQ_PRIORITY 11

namespace {

constexpr uint32_t kInterrupts = CAN_IER_TMEIE | CAN_IER_FMPIE0 | CAN_IER_FMPIE1 | CAN_IER_FOVIE0 |
                                 CAN_IER_FOVIE1 | CAN_IER_ERRIE | CAN_IER_LECIE | CAN_IER_BOFIE |
                                 CAN_IER_EPVIE | CAN_IER_EWGIE;
// CAN1's filter banks, as the chip shares them with CAN2 after reset.
constexpr uint32_t kCan1Banks = 14;

constexpr IRQn_Type kVectors[] = {CAN1_TX_IRQn, CAN1_RX0_IRQn, CAN1_RX1_IRQn, CAN1_SCE_IRQn};

// Transmit vector: the mailboxes that completed, the failed ones also in
// the upper half of the flags.
void tx_isr(CANDriver* canp) {
  const uint32_t tsr = canp->can->TSR;
  eventflags_t flags = 0;
  for (canmbx_t box = 0; box < CAN_TX_MAILBOXES; ++box) {
    const uint32_t shift = 8U * box;
    if ((tsr & (CAN_TSR_RQCP0 << shift)) == 0) continue;
    flags |= CAN_MAILBOX_TO_MASK(box + 1);
    if ((tsr & (CAN_TSR_TXOK0 << shift)) == 0) flags |= CAN_MAILBOX_TO_MASK(box + 1) << 16;
  }
  canp->can->TSR = CAN_TSR_RQCP0 | CAN_TSR_RQCP1 | CAN_TSR_RQCP2;
  can_tx_empty_isr(canp, flags);
}

// FIFO vectors: the pending interrupt stays off until a receiver has
// emptied the FIFO, so it does not fire again for the same frames.
void rx_isr(CANDriver* canp, uint32_t fifo) {
  mcu::Reg32& rfr = fifo == 0 ? canp->can->RF0R : canp->can->RF1R;
  const uint32_t status = rfr;
  const uint32_t fmpie = fifo == 0 ? CAN_IER_FMPIE0 : CAN_IER_FMPIE1;
  if (status & CAN_RF0R_FMP0) {
    canp->can->IER &= ~fmpie;
    can_rx_full_isr(canp, CAN_MAILBOX_TO_MASK(fifo + 1));
  }
  if (status & CAN_RF0R_FOVR0) {
    rfr = CAN_RF0R_FOVR0;
    can_error_isr(canp, CAN_OVERFLOW_ERROR);
  }
}

// Status change and error vector.
void sce_isr(CANDriver* canp) {
  const uint32_t msr = canp->can->MSR;
  canp->can->MSR = msr & (CAN_MSR_ERRI | CAN_MSR_WKUI | CAN_MSR_SLAKI);
  if ((msr & CAN_MSR_ERRI) == 0) return;
  const uint32_t esr = canp->can->ESR;
  eventflags_t flags = static_cast<eventflags_t>(esr & 0xFFFF0000U);
  if (esr & CAN_ESR_EWGF) flags |= CAN_LIMIT_WARNING;
  if (esr & CAN_ESR_EPVF) flags |= CAN_LIMIT_ERROR;
  if (esr & CAN_ESR_BOFF) flags |= CAN_BUS_OFF_ERROR;
  if (esr & CAN_ESR_LEC) flags |= CAN_FRAMING_ERROR;
  can_error_isr(canp, flags);
}

}  // namespace

OSAL_IRQ_HANDLER(STM32_CAN1_TX_HANDLER) { tx_isr(&CAND1); }
OSAL_IRQ_HANDLER(STM32_CAN1_RX0_HANDLER) { rx_isr(&CAND1, 0); }
OSAL_IRQ_HANDLER(STM32_CAN1_RX1_HANDLER) { rx_isr(&CAND1, 1); }
OSAL_IRQ_HANDLER(STM32_CAN1_SCE_HANDLER) { sce_isr(&CAND1); }

void can_lld_init(void) {
  canObjectInit(&CAND1);
  CAND1.name = "CAND1";
  CAND1.can = CAN1;
}

// Initialisation mode (the controller acknowledges it at once), the bit
// timing, the accept-all filter, then the configuration's mode, in which
// the controller joins the bus after 11 recessive bits.
void can_lld_start(CANDriver* canp) {
  CAN_TypeDef* can = canp->can;
  can->MCR = CAN_MCR_INRQ;
  while ((can->MSR & CAN_MSR_INAK) == 0) chThdSleepS(1);
  can->BTR = canp->config->btr;
  can->FMR = (can->FMR & ~CAN_FMR_CAN2SB) | CAN_FMR_FINIT | (kCan1Banks << CAN_FMR_CAN2SB_Pos);
  can->FA1R = 0;
  can->FM1R = 0;
  can->FS1R = 1;
  can->FFA1R = 0;
  can->sFilterRegister[0].FR1 = 0;
  can->sFilterRegister[0].FR2 = 0;
  can->FA1R = 1;
  can->FMR &= ~CAN_FMR_FINIT;
  can->MCR = canp->config->mcr & ~(CAN_MCR_INRQ | CAN_MCR_SLEEP);
  can->IER = kInterrupts;
  for (IRQn_Type irq : kVectors) nvicEnableVector(irq, STM32_CAN_CAN1_IRQ_PRIORITY);
}

void can_lld_stop(CANDriver* canp) {
  canp->can->IER = 0;
  canp->can->MCR = CAN_MCR_RESET;
  for (IRQn_Type irq : kVectors) nvicDisableVector(irq);
}

bool can_lld_is_tx_empty(CANDriver* canp, canmbx_t mailbox) {
  const uint32_t tsr = canp->can->TSR;
  if (mailbox == CAN_ANY_MAILBOX) return (tsr & CAN_TSR_TME) != 0;
  return (tsr & (CAN_TSR_TME0 << (mailbox - 1))) != 0;
}

void can_lld_transmit(CANDriver* canp, canmbx_t mailbox, const CANTxFrame* ctfp) {
  const canmbx_t box = mailbox == CAN_ANY_MAILBOX ? (canp->can->TSR & CAN_TSR_CODE) >> CAN_TSR_CODE_Pos : mailbox - 1;
  CAN_TxMailBox_TypeDef& mb = canp->can->sTxMailBox[box];
  uint32_t tir = ctfp->IDE ? (ctfp->EID << CAN_TI0R_EXID_Pos) | CAN_TI0R_IDE : ctfp->SID << CAN_TI0R_STID_Pos;
  if (ctfp->RTR) tir |= CAN_TI0R_RTR;
  mb.TDTR = ctfp->DLC;
  mb.TDLR = ctfp->data32[0];
  mb.TDHR = ctfp->data32[1];
  mb.TIR = tir | CAN_TI0R_TXRQ;
}

bool can_lld_is_rx_nonempty(CANDriver* canp, canmbx_t mailbox) {
  const bool fifo0 = (canp->can->RF0R & CAN_RF0R_FMP0) != 0;
  const bool fifo1 = (canp->can->RF1R & CAN_RF1R_FMP1) != 0;
  if (mailbox == CAN_ANY_MAILBOX) return fifo0 || fifo1;
  return mailbox == 1 ? fifo0 : fifo1;
}

void can_lld_receive(CANDriver* canp, canmbx_t mailbox, CANRxFrame* crfp) {
  const uint32_t fifo =
      mailbox == CAN_ANY_MAILBOX ? ((canp->can->RF0R & CAN_RF0R_FMP0) ? 0U : 1U) : mailbox - 1;
  CAN_FIFOMailBox_TypeDef& mb = canp->can->sFIFOMailBox[fifo];
  const uint32_t rir = mb.RIR;
  const uint32_t rdtr = mb.RDTR;
  crfp->FMI = static_cast<uint8_t>((rdtr & CAN_RDT0R_FMI) >> CAN_RDT0R_FMI_Pos);
  crfp->TIME = static_cast<uint16_t>(rdtr >> CAN_RDT0R_TIME_Pos);
  crfp->DLC = rdtr & CAN_RDT0R_DLC;
  crfp->RTR = (rir & CAN_RI0R_RTR) ? 1 : 0;
  crfp->IDE = (rir & CAN_RI0R_IDE) ? 1 : 0;
  if (crfp->IDE) crfp->EID = rir >> CAN_RI0R_EXID_Pos;
  else crfp->SID = rir >> CAN_RI0R_STID_Pos;
  crfp->data32[0] = mb.RDLR;
  crfp->data32[1] = mb.RDHR;
  mcu::Reg32& rfr = fifo == 0 ? canp->can->RF0R : canp->can->RF1R;
  rfr = CAN_RF0R_RFOM0;
  if ((rfr & CAN_RF0R_FMP0) == 0) canp->can->IER |= fifo == 0 ? CAN_IER_FMPIE0 : CAN_IER_FMPIE1;
}
