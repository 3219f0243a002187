// The SPI controllers at their registers: reset values and access rules,
// a polled frame at the clock BR divides, overrun when a received frame is
// not read, frames moved by both DMA streams exchanged with the device as
// one stretch, and a controller disabled while busy.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "ch.h"
#include "dma_model.h"
#include "harness/machine.h"
#include "spi_model.h"
#include "stm32_dma.h"
#include "stm32_spi.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

// Answers each byte with the byte plus one, and notes each exchange.
class Echo final : public vm::SpiPort {
 public:
  // The bytes are copied because the span only refers to the caller's buffer for the length of the
  // call.
  struct Exchange {
    Time at;
    std::vector<std::uint8_t> tx;
  };
  std::vector<Exchange> exchanges;
  void select(bool) override {}
  // rx has to be at least as long as tx, since the loop writes one answer for each byte sent; 0xFF
  // would wrap to 0x00.
  void exchange(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) override {
    exchanges.push_back({vm::cpu().now(), {tx.begin(), tx.end()}});
    for (std::size_t i = 0; i < tx.size(); ++i) rx[i] = static_cast<std::uint8_t>(tx[i] + 1);
  }
};
// Global because the board is given a pointer to it that outlasts boot(); each test that boots a
// machine assigns a fresh Echo first, so exchanges of an earlier test are not counted.
Echo g_echo;

// Master, software chip select, f/8 (10.5 MHz from 84 MHz).
constexpr std::uint32_t kMaster = SPI_CR1_MSTR | SPI_CR1_SSM | SPI_CR1_SSI | SPI_CR1_BR_1;
// Eight bits of eight clocks each at 84 MHz, in nanoseconds. Adding 83999999 before the division
// rounds up: one frame is 761.9 and gives 762, twelve are 9142.9 and give 9143.
constexpr Time frames_ns(Time frames) { return (frames * 8 * 8 * 1000000000ULL + 83999999) / 84000000; }
constexpr Time kByte = frames_ns(1);  // 762 ns, rounded up

Machine boot(std::function<void()> body) {
  vm::board().spi1 = &g_echo;
  return Machine::kernel(std::move(body));
}

TEST(Spi, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"SR at reset: TXE", [] {}, [] { return r(SPI1->SR); }, SPI_SR_TXE},
      {"CR1 and CR2 at reset", [] {}, [] { return r(SPI1->CR1) | r(SPI1->CR2); }, 0},
      {"CRCPR at reset", [] {}, [] { return r(SPI1->CRCPR); }, 7},
      {"I2SPR at reset", [] {}, [] { return r(SPI1->I2SPR); }, 2},
      {"CR2 has no bit 3", [] { SPI1->CR2 = 0xEF; }, [] { return r(SPI1->CR2); }, 0xE7},
      {"SR's flags other than CRCERR cannot be cleared", [] { SPI1->SR = 0; }, [] { return r(SPI1->SR); },
       SPI_SR_TXE},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  SPI1->CR2 = 0;
  // The rows, even the write to the missing bit 3, count as no guest error, so the one reported
  // below comes from RXCRCR.
  EXPECT_TRUE(mcu::spi(1).log().guest_errors().empty());
  SPI1->RXCRCR = 1;
  EXPECT_EQ(1u, mcu::spi(1).log().guest_errors().size()) << "RXCRCR is read-only";
}

TEST(Spi, APolledFrameTakesItsBitsAndAnUnreadOneIsOverrun) {
  // The machine's body has no captures, so it hands its results out through statics that are
  // checked after run_for.
  static Time written = 0, received = 0;
  static std::uint32_t first = 0, sr_overrun = 0;
  g_echo = Echo{};
  Machine m = boot([] {
    SPI1->CR1 = kMaster | SPI_CR1_SPE;
    written = vm::cpu().now();
    SPI1->DR = 0x40;
    while ((r(SPI1->SR) & SPI_SR_RXNE) == 0) {
    }
    received = vm::cpu().now();
    first = r(SPI1->DR);
    // Two frames, neither read: the second finds RXNE set.
    SPI1->DR = 0x50;
    // TXE set again means that 0x50 has moved on from the data register, so 0x60 can wait there
    // and follow without a gap.
    while ((r(SPI1->SR) & SPI_SR_TXE) == 0) {
    }
    SPI1->DR = 0x60;
    // Both flags count: BSY clear says that no frame is being shifted, TXE set says that none is
    // still waiting in the data register.
    while ((r(SPI1->SR) & SPI_SR_BSY) != 0 || (r(SPI1->SR) & SPI_SR_TXE) == 0) {
    }
    chThdSleep(1);
    sr_overrun = r(SPI1->SR) & (SPI_SR_OVR | SPI_SR_RXNE);
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0x41u, first);
  EXPECT_GE(received - written, kByte);
  EXPECT_LT(received - written, kByte + kMicrosecond);
  // RXNE belongs to the unread answer to 0x50; the answer to 0x60 found it set and raised OVR.
  EXPECT_EQ(SPI_SR_OVR | SPI_SR_RXNE, sr_overrun);
  ASSERT_EQ(3u, g_echo.exchanges.size());
  EXPECT_EQ(kByte, g_echo.exchanges[2].at - g_echo.exchanges[1].at) << "the third frame follows at once";
}

// SPI1 by DMA2 streams 0 (receive) and 3 (transmit), channel 3.
TEST(Spi, FramesMovedByBothStreamsGoAsOneStretchAndLandWhenItEnds) {
  static std::uint8_t tx[12], rx[12];
  static Time started = 0, ended = 0;
  g_echo = Echo{};
  Machine m = boot([] {
    for (int i = 0; i < 12; ++i) tx[i] = static_cast<std::uint8_t>(0x10 + i);
    SPI1->CR1 = kMaster;
    SPI1->CR2 = SPI_CR2_RXDMAEN | SPI_CR2_TXDMAEN;
    SPI1->CR1 = kMaster | SPI_CR1_SPE;
    DMA2_Stream0->PAR = reinterpret_cast<std::uintptr_t>(&SPI1->DR);
    DMA2_Stream0->M0AR = reinterpret_cast<std::uintptr_t>(rx);
    DMA2_Stream0->NDTR = 12;
    // The receive stream is armed first, with no direction bit since it moves from peripheral to
    // memory; armed after the transmit stream it could miss the first answers.
    DMA2_Stream0->CR = (3U << DMA_SxCR_CHSEL_Pos) | DMA_SxCR_MINC | DMA_SxCR_EN;
    DMA2_Stream3->PAR = reinterpret_cast<std::uintptr_t>(&SPI1->DR);
    DMA2_Stream3->M0AR = reinterpret_cast<std::uintptr_t>(tx);
    DMA2_Stream3->NDTR = 12;
    started = vm::cpu().now();
    DMA2_Stream3->CR = (3U << DMA_SxCR_CHSEL_Pos) | DMA_SxCR_DIR_0 | DMA_SxCR_MINC | DMA_SxCR_EN;
    // EN drops by itself once the stream has moved its 12 items, so on the receive side it marks
    // the end of the last frame.
    while ((r(DMA2_Stream0->CR) & DMA_SxCR_EN) != 0) {
    }
    ended = vm::cpu().now();
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(1u, g_echo.exchanges.size());
  EXPECT_EQ(12u, g_echo.exchanges[0].tx.size());
  EXPECT_EQ(0x11, rx[0]);
  EXPECT_EQ(0x1C, rx[11]);
  EXPECT_GE(ended - started, frames_ns(12));
  EXPECT_LT(ended - started, frames_ns(12) + kMicrosecond);
  EXPECT_EQ((std::vector<std::string>{"SPI1 n=12 tx=[10 11 12 13 14 15 16 17 18 19 1a 1b] "
                                      "rx=[11 12 13 14 15 16 17 18 19 1a 1b 1c]"}),
            m.trace_lines("spi"));
}

TEST(Spi, DisablingWhileBusyLosesTheFrameUnderWay) {
  // Starts at a value the test does not expect, so a body that never ran cannot pass.
  static std::uint32_t sr = 0xFF;
  g_echo = Echo{};
  Machine m = boot([] {
    SPI1->CR1 = kMaster | SPI_CR1_SPE;
    SPI1->DR = 0x40;
    // Clears SPE right after the write to DR, while the 762 ns of the frame are still running.
    SPI1->CR1 = kMaster;
    chThdSleep(1);
    sr = r(SPI1->SR);
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_TRUE(g_echo.exchanges.empty());
  EXPECT_EQ(SPI_SR_TXE, sr);
  EXPECT_EQ(1u, mcu::spi(1).log().guest_errors().size());
}

}  // namespace
