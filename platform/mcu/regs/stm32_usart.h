// The STM32F407's USARTs and UARTs (RM0090, "Universal synchronous
// asynchronous receiver transmitter").
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Usart;
}

struct USART_TypeDef {
  explicit USART_TypeDef(mcu::Usart* u);
  mcu::Reg32 SR;
  mcu::Reg32 DR;
  mcu::Reg32 BRR;
  mcu::Reg32 CR1;
  mcu::Reg32 CR2;
  mcu::Reg32 CR3;
  mcu::Reg32 GTPR;
};
#else
#include "chip/stm32_usart.h"
#endif

// The error flags and IDLE are cleared by reading SR and then DR. The status must therefore be
// saved before the data is read, or the error is lost.
#define USART_SR_PE (1U << 0)
#define USART_SR_FE (1U << 1)
#define USART_SR_NE (1U << 2)
#define USART_SR_ORE (1U << 3)
#define USART_SR_IDLE (1U << 4)
#define USART_SR_RXNE (1U << 5)
// TXE means that DR can take another byte; TC means that the last stop bit has gone out. Wait for
// TC before turning off the transmitter or a line driver.
#define USART_SR_TC (1U << 6)
#define USART_SR_TXE (1U << 7)
#define USART_SR_LBD (1U << 8)
#define USART_SR_CTS (1U << 9)

#define USART_CR1_SBK (1U << 0)
#define USART_CR1_RWU (1U << 1)
#define USART_CR1_RE (1U << 2)
#define USART_CR1_TE (1U << 3)
// Bits 4 to 7 enable the SR flags at the same positions, but PEIE at bit 8 belongs to PE at bit 0.
#define USART_CR1_IDLEIE (1U << 4)
#define USART_CR1_RXNEIE (1U << 5)
#define USART_CR1_TCIE (1U << 6)
#define USART_CR1_TXEIE (1U << 7)
#define USART_CR1_PEIE (1U << 8)
#define USART_CR1_PS (1U << 9)
#define USART_CR1_PCE (1U << 10)
#define USART_CR1_WAKE (1U << 11)
// The parity bit counts as part of the word, so eight data bits with parity need M set.
#define USART_CR1_M (1U << 12)
#define USART_CR1_UE (1U << 13)
#define USART_CR1_OVER8 (1U << 15)

#define USART_CR2_LBDIE (1U << 6)
#define USART_CR2_CLKEN (1U << 11)
// Code 0 is one stop bit and code 2 is two, written as 2 << 12.
#define USART_CR2_STOP_Pos 12U
#define USART_CR2_STOP (3U << 12)
#define USART_CR2_LINEN (1U << 14)

#define USART_CR3_EIE (1U << 0)
#define USART_CR3_IREN (1U << 1)
#define USART_CR3_HDSEL (1U << 3)
#define USART_CR3_SCEN (1U << 5)
#define USART_CR3_DMAR (1U << 6)
#define USART_CR3_DMAT (1U << 7)
#define USART_CR3_RTSE (1U << 8)
#define USART_CR3_CTSE (1U << 9)

#if !defined(TARLO2_TARGET)
namespace mcu {
// USART1 to USART3, UART4, UART5, USART6 by their number.
USART_TypeDef* usart_regs(int number);
}  // namespace mcu

#define USART1 (mcu::usart_regs(1))
#define USART2 (mcu::usart_regs(2))
#define USART3 (mcu::usart_regs(3))
#define UART4 (mcu::usart_regs(4))
#define UART5 (mcu::usart_regs(5))
#define USART6 (mcu::usart_regs(6))
#endif
