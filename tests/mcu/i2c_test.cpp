// The I2C controllers at their registers: reset values and access rules,
// the master's event sequence of a write and of a read after a repeated
// START with the clearing sequences and the wire's timing, the address or
// a byte refused, arbitration lost and a bus error, a held clock released
// by disabling the controller, LAST refusing the final byte read by DMA,
// and a START that never comes with the lines off the controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board_interface.h"
#include "ch.h"
#include "cortex_nvic.h"
#include "dma_model.h"
#include "harness/machine.h"
#include "i2c_model.h"
#include "nvic_model.h"
#include "stm32_dma.h"
#include "stm32_gpio.h"
#include "stm32_i2c.h"
#include "stm32_irq.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

// 100 kHz standard mode from the 42 MHz bus clock: a 10 us bit.
constexpr std::uint32_t kCcr100k = 210;
constexpr Time kBit = 10 * kMicrosecond;

// A bus that answers from a script and notes what the master did, when.
class ScriptedBus final : public vm::I2cBusPort {
 public:
  struct Call {
    Time at;
    std::string what;
  };
  std::vector<vm::I2cAck> answers;  // per start() or write(), in order; kAck once used up
  std::vector<Call> calls;
  std::uint8_t next_read = 0xA0;

  vm::I2cAck start(std::uint8_t addr7, bool read) override {
    note("S " + hex(addr7) + (read ? " r" : " w"));
    return answer();
  }
  vm::I2cAck write(std::uint8_t byte) override {
    note("W " + hex(byte));
    return answer();
  }
  vm::I2cAck read(std::uint8_t& byte, bool ack) override {
    byte = next_read++;
    note(std::string("R ") + (ack ? "ack" : "nak"));
    return vm::I2cAck::kAck;
  }
  void stop() override { note("P"); }

  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.what);
    return out;
  }

 private:
  static std::string hex(std::uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "%02x", b);
    return s;
  }
  void note(std::string what) { calls.push_back({vm::cpu().now(), std::move(what)}); }
  vm::I2cAck answer() {
    if (answers.empty()) return vm::I2cAck::kAck;
    const vm::I2cAck a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

ScriptedBus g_bus;

// SCL on PB8 and SDA on PB9 in alternate function 4, as the board has them.
void route_pins() {
  GPIOB->MODER = (r(GPIOB->MODER) & ~(0xFu << 16)) | (GPIO_MODER_ALTERNATE << 16) | (GPIO_MODER_ALTERNATE << 18);
  GPIOB->AFRH = (r(GPIOB->AFRH) & ~0xFFu) | 0x44u;
}

// Enabled at 100 kHz, no interrupts: the tests poll.
void enable(std::uint32_t cr2_extra = 0) {
  I2C1->CR1 = I2C_CR1_SWRST;
  I2C1->CR1 = 0;
  I2C1->CR2 = 42 | cr2_extra;
  I2C1->CCR = kCcr100k;
  I2C1->TRISE = 43;
  I2C1->CR1 = I2C_CR1_PE;
}

void wait_for(std::uint32_t sr1_bits) {
  while ((r(I2C1->SR1) & sr1_bits) == 0) {
  }
}

Machine boot(std::function<void()> body) {
  vm::board_interface().i2c1 = &g_bus;
  return Machine::kernel([body = std::move(body)] {
    route_pins();
    body();
  });
}

TEST(I2c, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"CR1 at reset", [] {}, [] { return r(I2C1->CR1); }, 0},
      {"CR2 at reset", [] {}, [] { return r(I2C1->CR2); }, 0},
      {"TRISE at reset", [] {}, [] { return r(I2C1->TRISE); }, 2},
      {"SR1 and SR2 at reset", [] {}, [] { return r(I2C1->SR1) | r(I2C1->SR2); }, 0},
      {"CCR keeps CCR, DUTY and F/S", [] { I2C1->CCR = 0xFFFFFFFFu; }, [] { return r(I2C1->CCR); }, 0xCFFF},
      {"FLTR has five bits", [] { I2C1->FLTR = 0xFF; }, [] { return r(I2C1->FLTR); }, 0x1F},
      {"TRISE has six", [] { I2C1->TRISE = 0xFF; }, [] { return r(I2C1->TRISE); }, 0x3F},
      {"CR2 has no bits above LAST", [] { I2C1->CR2 = 0xFFFFFFEAu; }, [] { return r(I2C1->CR2); }, 0x1F2A},
      {"START and STOP do not stick while PE is clear", [] { I2C1->CR1 = I2C_CR1_START | I2C_CR1_STOP; },
       [] { return r(I2C1->CR1); }, 0},
      {"SR1's flags cannot be set by software", [] { I2C1->SR1 = 0xFFFF; }, [] { return r(I2C1->SR1); }, 0},
      {"SWRST puts every register back", [] { I2C1->CR1 = I2C_CR1_SWRST; },
       [] { return r(I2C1->CR2) | r(I2C1->CCR) | r(I2C1->FLTR) | (r(I2C1->TRISE) << 16); }, 2u << 16},
      {"and stays set until cleared", [] {}, [] { return r(I2C1->CR1); }, I2C_CR1_SWRST},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  I2C1->CR1 = 0;
  EXPECT_TRUE(mcu::i2c(1).log().guest_errors().empty());
  I2C1->SR2 = 0;
  EXPECT_EQ(1u, mcu::i2c(1).log().guest_errors().size()) << "SR2 is read-only";
}

// Register 0x05 written, then two bytes read after a repeated START, by
// polling the flags as the reference manual's sequence goes.
TEST(I2c, AWriteThenAReadGoesThroughTheMastersEventsAtTheBusClock) {
  static std::vector<std::string> events;
  static std::vector<Time> requested;  // START and STOP set by the software
  static std::uint8_t got[2];
  g_bus = ScriptedBus{};
  Machine m = boot([] {
    enable();
    const auto note = [](const char* what) { events.push_back(what); };
    requested.push_back(vm::cpu().now());
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START | I2C_CR1_ACK;
    wait_for(I2C_SR1_SB);
    note((r(I2C1->SR2) & (I2C_SR2_MSL | I2C_SR2_BUSY)) == 3 ? "SB, master, busy" : "SB");
    I2C1->DR = 0xA0;  // SR1 read, then DR: SB clears
    if ((r(I2C1->SR1) & I2C_SR1_SB) == 0) note("SB cleared");
    wait_for(I2C_SR1_ADDR | I2C_SR1_AF);
    if (r(I2C1->SR1) & I2C_SR1_TXE) note("ADDR with TxE");
    I2C1->DR = 0x05;  // waits in DR while ADDR holds the clock
    if (r(I2C1->SR1) & I2C_SR1_ADDR) note("ADDR until SR2 is read");
    if (r(I2C1->SR2) & I2C_SR2_TRA) note("transmitter");
    if ((r(I2C1->SR1) & I2C_SR1_ADDR) == 0) note("ADDR cleared");
    wait_for(I2C_SR1_BTF);
    note("BTF");
    requested.push_back(vm::cpu().now());
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START | I2C_CR1_ACK;
    wait_for(I2C_SR1_SB);
    I2C1->DR = 0xA1;
    wait_for(I2C_SR1_ADDR);
    if ((r(I2C1->SR2) & I2C_SR2_TRA) == 0) note("receiver");
    wait_for(I2C_SR1_RXNE);
    // Refuse the second byte: ACK off before it ends.
    I2C1->CR1 = I2C_CR1_PE;
    got[0] = static_cast<std::uint8_t>(r(I2C1->DR));
    wait_for(I2C_SR1_RXNE);
    requested.push_back(vm::cpu().now());
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_STOP;
    got[1] = static_cast<std::uint8_t>(r(I2C1->DR));
    while (r(I2C1->CR1) & I2C_CR1_STOP) {
    }
    if ((r(I2C1->SR2) & (I2C_SR2_MSL | I2C_SR2_BUSY)) == 0) note("bus free");
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"SB, master, busy", "SB cleared", "ADDR with TxE", "ADDR until SR2 is read",
                                      "transmitter", "ADDR cleared", "BTF", "receiver", "bus free"}),
            events);
  EXPECT_EQ((std::vector<std::string>{"S 50 w", "W 05", "S 50 r", "R ack", "R nak", "P"}), g_bus.whats());
  EXPECT_EQ(0xA0, got[0]);
  EXPECT_EQ(0xA1, got[1]);
  // The wire: START one bit, each byte nine; the software's own time in
  // between (a few hundred nanoseconds per step, more in the sanitizer
  // build) stretches the clock.
  constexpr Time kSoftware = 4 * kMicrosecond;
  const auto& c = g_bus.calls;
  ASSERT_EQ(6u, c.size());
  EXPECT_GE(c[0].at - requested[0], 10 * kBit) << "START and the address byte";
  EXPECT_LT(c[0].at - requested[0], 10 * kBit + kSoftware);
  EXPECT_GE(c[1].at - c[0].at, 9 * kBit);
  EXPECT_LT(c[1].at - c[0].at, 9 * kBit + kSoftware);
  EXPECT_GE(c[2].at - requested[1], 10 * kBit) << "the repeated START and the address";
  EXPECT_LT(c[2].at - requested[1], 10 * kBit + kSoftware);
  EXPECT_EQ(9 * kBit, c[4].at - c[3].at) << "the second byte follows the first at once";
  EXPECT_GE(c[5].at - requested[2], kBit) << "STOP after the refused byte";
  EXPECT_LT(c[5].at - requested[2], kBit + kMicrosecond);
}

// Failures, each at a different point of a two-byte write.
TEST(I2c, ARefusalALostArbitrationAndABusErrorEachEndTheTransferTheirWay) {
  struct Case {
    const char* what;
    std::vector<vm::I2cAck> answers;
    std::uint32_t flag;
    bool still_master;  // the software must send the STOP
    std::vector<std::string> wire;
  };
  using A = vm::I2cAck;
  static const Case kCases[] = {
      {"address refused", {A::kNak}, I2C_SR1_AF, true, {"S 50 w", "P"}},
      {"second byte refused", {A::kAck, A::kAck, A::kNak}, I2C_SR1_AF, true, {"S 50 w", "W 01", "W 02", "P"}},
      {"arbitration lost at the first byte", {A::kAck, A::kArbitrationLost}, I2C_SR1_ARLO, false,
       {"S 50 w", "W 01", "P"}},
      {"bus error at the address", {A::kBusError}, I2C_SR1_BERR, false, {"S 50 w", "P"}},
  };
  static std::vector<std::uint32_t> flags, sr2;
  static std::vector<std::vector<std::string>> wires;
  static std::vector<bool> interrupted;
  Machine m = boot([] {
    for (const Case& c : kCases) {
      g_bus = ScriptedBus{};
      g_bus.answers = c.answers;
      enable(I2C_CR2_ITERREN);
      NVIC->ICPR[I2C1_ER_IRQn / 32] = 1U << (I2C1_ER_IRQn % 32);
      I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START;
      wait_for(I2C_SR1_SB);
      I2C1->DR = 0xA0;
      wait_for(I2C_SR1_ADDR | I2C_SR1_AF | I2C_SR1_BERR);
      if (r(I2C1->SR1) & I2C_SR1_ADDR) {
        I2C1->DR = 0x01;
        (void)static_cast<std::uint32_t>(I2C1->SR2);
        wait_for(I2C_SR1_TXE);
        I2C1->DR = 0x02;
        wait_for(I2C_SR1_BTF | I2C_SR1_AF | I2C_SR1_ARLO);
      }
      flags.push_back(r(I2C1->SR1) & (I2C_SR1_AF | I2C_SR1_ARLO | I2C_SR1_BERR));
      sr2.push_back(r(I2C1->SR2) & (I2C_SR2_MSL | I2C_SR2_BUSY));
      interrupted.push_back(mcu::nvic().pending(I2C1_ER_IRQn));
      // The master ends a refused transfer with a STOP; the flag is the
      // software's to clear.
      if (r(I2C1->SR2) & I2C_SR2_MSL) I2C1->CR1 = I2C_CR1_PE | I2C_CR1_STOP;
      while (r(I2C1->SR2) & I2C_SR2_BUSY) {
      }
      I2C1->SR1 = 0;
      chThdSleepMilliseconds(1);
      wires.push_back(g_bus.whats());
    }
  });
  m.run_for(20 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(std::size(kCases), wires.size());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.flag, flags[i]);
    EXPECT_EQ(c.still_master ? 3u : 0u, sr2[i]) << "MSL and BUSY";
    EXPECT_TRUE(interrupted[i]) << "the error line";
    EXPECT_EQ(c.wire, wires[i]);
  }
}

TEST(I2c, AHeldClockStallsTheTransferUntilTheControllerIsDisabled) {
  static std::uint32_t sr2_held = 0, sr2_after = 0xFF, stop_stuck = 0;
  g_bus = ScriptedBus{};
  g_bus.answers = {vm::I2cAck::kAck, vm::I2cAck::kHeld};
  Machine m = boot([] {
    enable();
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START;
    wait_for(I2C_SR1_SB);
    I2C1->DR = 0xA0;
    wait_for(I2C_SR1_ADDR);
    I2C1->DR = 0x01;
    (void)static_cast<std::uint32_t>(I2C1->SR2);
    chThdSleepMilliseconds(2);
    sr2_held = r(I2C1->SR2) & (I2C_SR2_MSL | I2C_SR2_BUSY);
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_STOP;
    chThdSleepMilliseconds(1);
    stop_stuck = r(I2C1->CR1) & I2C_CR1_STOP;
    I2C1->CR1 = 0;
    sr2_after = r(I2C1->SR2);
  });
  m.run_for(10 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(3u, sr2_held) << "still master of a busy bus";
  EXPECT_EQ(I2C_CR1_STOP, stop_stuck) << "no STOP while SCL is held";
  EXPECT_EQ(0u, sr2_after);
  EXPECT_EQ((std::vector<std::string>{"S 50 w", "W 01", "P"}), g_bus.whats()) << "PE cleared lets go";
}

// Three bytes read by DMA1 stream 0: the last one, which ends the stream's
// transfer, is refused without the software touching ACK.
TEST(I2c, WithLastTheByteThatEndsTheReceiveStreamIsRefused) {
  static std::uint8_t buf[3];
  static std::uint32_t ndtr = 99;
  g_bus = ScriptedBus{};
  Machine m = boot([] {
    enable(I2C_CR2_DMAEN | I2C_CR2_LAST);
    DMA1_Stream0->PAR = reinterpret_cast<std::uintptr_t>(&I2C1->DR);
    DMA1_Stream0->M0AR = reinterpret_cast<std::uintptr_t>(buf);
    DMA1_Stream0->NDTR = 3;
    DMA1_Stream0->CR = (1U << DMA_SxCR_CHSEL_Pos) | DMA_SxCR_MINC | DMA_SxCR_EN;
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START | I2C_CR1_ACK;
    wait_for(I2C_SR1_SB);
    I2C1->DR = 0xA1;
    wait_for(I2C_SR1_ADDR);
    (void)static_cast<std::uint32_t>(I2C1->SR2);
    while (r(DMA1_Stream0->CR) & DMA_SxCR_EN) {
    }
    ndtr = r(DMA1_Stream0->NDTR);
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_STOP;
    while (r(I2C1->SR2) & I2C_SR2_BUSY) {
    }
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"S 50 r", "R ack", "R ack", "R nak", "P"}), g_bus.whats());
  EXPECT_EQ(0u, ndtr);
  EXPECT_EQ(0xA0, buf[0]);
  EXPECT_EQ(0xA2, buf[2]);
}

TEST(I2c, WithTheClockLineOffTheControllerNoStartReachesTheBus) {
  static std::uint32_t sr1 = 0xFF;
  g_bus = ScriptedBus{};
  Machine m = boot([] {
    GPIOB->MODER = r(GPIOB->MODER) & ~(3u << 16);  // PB8 an input
    enable();
    I2C1->CR1 = I2C_CR1_PE | I2C_CR1_START;
    chThdSleepMilliseconds(1);
    sr1 = r(I2C1->SR1);
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(0u, sr1);
  EXPECT_TRUE(g_bus.calls.empty());
}

}  // namespace
