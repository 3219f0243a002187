// The USARTs at their registers: reset values and access rules, the frame
// time from BRR, OVER8, the word length and the stop bits, TXE and TC, the
// received byte with its line errors and their SR-then-DR clearing, bytes
// that arrive while one is unread, and the interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "ch.h"
#include "cortex_nvic.h"
#include "harness/machine.h"
#include "nvic_model.h"
#include "stm32_irq.h"
#include "stm32_usart.h"
#include "usart_model.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

constexpr std::uint32_t kOn = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE;

struct Sent {
  Time at;
  std::uint8_t byte;
};
std::vector<Sent> g_sent;

Machine boot(std::function<void()> body) {
  vm::board().usart3.on_transmit = [](std::uint8_t b) { g_sent.push_back({vm::cpu().now(), b}); };
  return Machine::kernel(std::move(body));
}

TEST(Usart, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"SR at reset: TXE and TC", [] {}, [] { return r(USART3->SR); }, USART_SR_TXE | USART_SR_TC},
      {"CR1 to CR3 and BRR at reset", [] {},
       [] { return r(USART3->CR1) | r(USART3->CR2) | r(USART3->CR3) | r(USART3->BRR); }, 0},
      {"BRR is 16 bits", [] { USART3->BRR = 0x12345; }, [] { return r(USART3->BRR); }, 0x2345},
      {"CR1 has no bit 14", [] { USART3->CR1 = 0xFFFFu & ~(USART_CR1_RWU | USART_CR1_SBK | USART_CR1_WAKE); },
       [] { return r(USART3->CR1); }, 0xBFFFu & ~(USART_CR1_RWU | USART_CR1_SBK | USART_CR1_WAKE)},
      {"TC clears when written 0", [] { USART3->CR1 = 0; USART3->SR = ~USART_SR_TC; }, [] { return r(USART3->SR); },
       USART_SR_TXE},
      {"TXE cannot be cleared by writing", [] { USART3->SR = 0; }, [] { return r(USART3->SR); }, USART_SR_TXE},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
}

// Two bytes written back to back: the second waits in DR, TXE set again
// as soon as the first moves to the shift register; the line sees each
// after its whole frame.
struct FrameCase {
  const char* what;
  std::uint32_t brr, cr1, cr2;
  Time frame;  // rounded down to the nanosecond
};

class UsartFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(UsartFrame, EachByteTakesItsWholeFrameAtTheBaudRate) {
  static FrameCase c;
  static Time written = 0;
  static std::vector<std::uint32_t> sr_seen;
  c = GetParam();
  g_sent.clear();
  Machine m = boot([] {
    USART3->BRR = c.brr;
    USART3->CR2 = c.cr2;
    USART3->CR1 = kOn | c.cr1;
    written = vm::cpu().now();
    USART3->DR = 0x41;
    sr_seen.push_back(r(USART3->SR) & (USART_SR_TXE | USART_SR_TC));
    USART3->DR = 0x42;
    sr_seen.push_back(r(USART3->SR) & (USART_SR_TXE | USART_SR_TC));
    while ((r(USART3->SR) & USART_SR_TC) == 0) {
    }
    sr_seen.push_back(r(USART3->SR) & (USART_SR_TXE | USART_SR_TC));
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(2u, g_sent.size());
  EXPECT_EQ(0x41, g_sent[0].byte);
  EXPECT_EQ(0x42, g_sent[1].byte);
  EXPECT_GE(g_sent[0].at - written, c.frame);
  EXPECT_LT(g_sent[0].at - written, c.frame + kMicrosecond);
  EXPECT_EQ(c.frame, g_sent[1].at - g_sent[0].at);
  EXPECT_EQ((std::vector<std::uint32_t>{USART_SR_TXE, 0, USART_SR_TXE | USART_SR_TC}), sr_seen)
      << "TXE once the first byte shifts, clear while the second waits; TC at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UsartFrame,
    ::testing::Values(
        // 115200 from 42 MHz: 365 clocks a bit (BRR 0x16D, 22 and 13/16).
        FrameCase{"8N1 at 115200", 0x16D, 0, 0, 10ULL * 365 * 1000000000 / 42000000},
        FrameCase{"nine data bits", 0x16D, USART_CR1_M, 0, 11ULL * 365 * 1000000000 / 42000000},
        FrameCase{"two stop bits", 0x16D, 0, 2U << 12, 11ULL * 365 * 1000000000 / 42000000},
        FrameCase{"half a stop bit", 0x16D, 0, 1U << 12, 19ULL * 365 * 1000000000 / 84000000},
        // OVER8: the fraction has three bits; 8 x 45 + 5 clocks a bit.
        FrameCase{"oversampling by 8", (45U << 4) | 5U, USART_CR1_OVER8, 0, 10ULL * 365 * 1000000000 / 42000000}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Usart, AReceivedByteCarriesItsErrorsUntilSrThenDrIsRead) {
  static std::vector<std::uint32_t> seen;
  static std::vector<std::uint8_t> bytes;
  Machine m = boot([] {
    USART3->BRR = 0x16D;
    USART3->CR1 = kOn;
    chThdSleepMilliseconds(1);  // the board sends meanwhile
    constexpr std::uint32_t kFlags = USART_SR_RXNE | USART_SR_PE | USART_SR_FE | USART_SR_NE | USART_SR_ORE;
    for (int i = 0; i < 3; ++i) {
      seen.push_back(r(USART3->SR) & kFlags);
      bytes.push_back(static_cast<std::uint8_t>(r(USART3->DR)));
    }
    seen.push_back(r(USART3->SR) & kFlags);
    // An error that comes after SR was read stays through the DR read.
    chThdSleepMilliseconds(1);
    bytes.push_back(static_cast<std::uint8_t>(r(USART3->DR)));
    seen.push_back(r(USART3->SR) & kFlags);
  });
  m.run_for(500 * kMicrosecond);
  // Three bytes at the same instant: the first lands, the others wait.
  vm::board().usart3.send_to_mcu(0x10, vm::line_error::kParity);
  vm::board().usart3.send_to_mcu(0x11);
  vm::board().usart3.send_to_mcu(0x12, vm::line_error::kFraming | vm::line_error::kNoise);
  m.run_for(kMillisecond);
  vm::board().usart3.send_to_mcu(0x13, vm::line_error::kOverrun);
  m.run_for(2 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}), bytes);
  EXPECT_EQ((std::vector<std::uint32_t>{USART_SR_RXNE | USART_SR_PE, USART_SR_RXNE,
                                        USART_SR_RXNE | USART_SR_FE | USART_SR_NE, 0, USART_SR_ORE}),
            seen);
  EXPECT_EQ((std::vector<std::string>{"USART3 rx 10 error", "USART3 rx 11", "USART3 rx 12 error",
                                      "USART3 rx 13 error"}),
            m.trace_lines("uart"));
}

TEST(Usart, TheInterruptLineFollowsTheEnabledFlags) {
  static std::vector<bool> pending;
  Machine m = boot([] {
    const auto look = [] {
      pending.push_back(mcu::nvic().pending(USART3_IRQn));
      NVIC->ICPR[USART3_IRQn / 32] = 1U << (USART3_IRQn % 32);
    };
    USART3->BRR = 0x16D;
    USART3->CR1 = kOn;
    look();  // TXE set, not enabled
    USART3->CR1 = kOn | USART_CR1_TXEIE;
    look();  // TXE enabled
    USART3->CR1 = kOn;
    USART3->DR = 0x55;
    USART3->CR1 = kOn | USART_CR1_TCIE;
    look();  // TC not yet
    while ((r(USART3->SR) & USART_SR_TC) == 0) {
    }
    look();
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<bool>{false, true, false, true}), pending);
}

}  // namespace
