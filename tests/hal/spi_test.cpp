// The SPI driver on the board's SPI1: transfers last their bits at the clock
// the baud-rate field gives, the chip select is driven through PAL around
// them, frames reach the device and its answers come back, and misuse halts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "hal.h"
#include "harness/machine.h"
#include "spi_model.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

// A device that echoes each byte plus one, and notes what it saw.
class EchoDevice final : public vm::SpiPort {
 public:
  // Called from the pin watch in boot() with the inverted level, so selected_ follows the chip
  // select and not the data traffic.
  void select(bool selected) override { selected_ = selected; }
  void exchange(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) override {
    // Noted before the answer is written. The flag and the raw pin level are kept separately so
    // that a test can check both the wiring and the pin itself.
    exchanges.push_back({vm::cpu().now(), selected_, vm::board().pins.level(vm::kPortA, 15),
                         std::vector<std::uint8_t>(tx.begin(), tx.end())});
    // The sum is cut to a byte, so 0xFF comes back as 0x00. The loop runs over tx, so rx has to be
    // at least as long.
    for (std::size_t i = 0; i < tx.size(); ++i) rx[i] = static_cast<std::uint8_t>(tx[i] + 1);
  }
  struct Seen {
    Time at;
    bool selected;
    bool cs_level;
    std::vector<std::uint8_t> tx;
  };
  std::vector<Seen> exchanges;

 private:
  bool selected_ = false;
};

// No test clears exchanges, so the exact counts asserted below need a fresh object for each test,
// as when every test runs in its own process.
EchoDevice g_device;

// The device and the watch are in place before the machine starts, so chip select changes made
// during start-up reach g_device too. The select is active low: level false becomes select(true).
Machine boot(std::function<void()> body) {
  vm::board().spi1 = &g_device;
  // The chip select as the board wires it.
  vm::board().pins.watch(vm::kPortA, 15, [](bool level) { g_device.select(!level); });
  return Machine::hal(std::move(body));
}

// A call costs the driver's register programming, the receive stream's
// interrupt and the kernel's wake-up: a few microseconds.
constexpr Time kOverhead = 5 * kMicrosecond;

// One baud-rate setting with its expected duration. Twelve 8-bit frames at divide by 8 are 12 x 8
// x 8 = 768 clocks of 84 MHz, 9142.86 ns, which rounds up to 9143.
struct RateCase {
  uint16_t cr1;
  size_t frames;
  Time wire_ns;  // frames x bits x divider / 84 MHz, rounded up
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failed case.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << "cr1=" << c.cr1 << " frames=" << c.frames << " wire=" << c.wire_ns << "ns";
}

class SpiRate : public ::testing::TestWithParam<RateCase> {};

// The time is read on the virtual clock on both sides of a blocking call, so it covers the wire
// time plus the driver's own work. The static variables carry values between the captureless body
// and the checks that follow the run.
TEST_P(SpiRate, AnExchangeLastsItsBitsAtTheBaudRateDividerOfThe84MHzClock) {
  static RateCase c;
  static Time took;
  static std::vector<uint16_t> rx16(8);
  static std::vector<uint8_t> rx8(64);
  c = GetParam();
  Machine m = boot([] {
    static SPIConfig cfg;
    cfg = {nullptr, GPIOA, 15, c.cr1, 0};
    spiStart(&SPID1, &cfg);
    static const uint16_t tx16[8] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 1, 2, 3, 4};
    static uint8_t tx8[64];
    for (int i = 0; i < 64; ++i) tx8[i] = static_cast<uint8_t>(i);
    const Time t0 = vm::cpu().now();
    // The length counts frames, not bytes: with SPI_CR1_DFF set, 4 frames move 8 bytes, which is
    // why the buffer type changes with the flag.
    if (c.cr1 & SPI_CR1_DFF) spiExchange(&SPID1, c.frames, tx16, rx16.data());
    else spiExchange(&SPID1, c.frames, tx8, rx8.data());
    took = vm::cpu().now() - t0;
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // No exchange can beat its bits on the wire. With the bound below, the 9143 ns case has to land
  // between 9143 and 14143 ns.
  EXPECT_GE(took, c.wire_ns);
  EXPECT_LE(took, c.wire_ns + kOverhead);
  // The SPI model's own figure is compared exactly, so a wrong divider or rounding shows up even
  // when it would be hidden inside kOverhead.
  EXPECT_EQ(c.wire_ns, mcu::spi(1).frames_time(c.frames));
  ASSERT_EQ(1u, g_device.exchanges.size());
  if (c.cr1 & SPI_CR1_DFF) {
    // 16-bit frames leave most significant byte first.
    EXPECT_EQ(0x12, g_device.exchanges[0].tx[0]);
    EXPECT_EQ(0x34, g_device.exchanges[0].tx[1]);
    // The echo works on bytes: 0x12 and 0x34 return as 0x13 and 0x35, and the driver puts them
    // together as 0x1335 in the same byte order.
    EXPECT_EQ(0x1335, rx16[0]);
  } else {
    EXPECT_EQ(c.frames, g_device.exchanges[0].tx.size());
    EXPECT_EQ(1, rx8[0]);
    // tx8 holds its own indexes, so the last of 12 frames sends 11 and receives 12, the frame
    // count.
    EXPECT_EQ(static_cast<uint8_t>(c.frames), rx8[c.frames - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dividers, SpiRate,
    ::testing::Values(RateCase{SPI_CR1_BR_1, 12, 9143},  // divide by 8: 10.5 MHz, the co-processor link
                      RateCase{0, 12, 2286},             // divide by 2
                      RateCase{SPI_CR1_BR_0, 1, 381},    // divide by 4, one byte
                      RateCase{SPI_CR1_BR, 12, 292572},  // divide by 256
                      RateCase{SPI_CR1_BR_1 | SPI_CR1_DFF, 4, 6096}),  // 16-bit frames
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SpiDriver, SelectDrivesTheChipSelectLowAroundTheExchangeAndUnselectReleasesIt) {
  Machine m = boot([] {
    static const SPIConfig cfg = {nullptr, GPIOA, 15, SPI_CR1_BR_1, 0};
    spiStart(&SPID1, &cfg);
    static uint8_t tx[3] = {1, 2, 3}, rx[3];
    spiSelect(&SPID1);
    spiSend(&SPID1, 3, tx);
    spiReceive(&SPID1, 2, rx);
    spiUnselect(&SPID1);
    // This runs with the chip select already high. The model still passes the frames to the
    // device, which is how the third record can show selected as false.
    spiIgnore(&SPID1, 2);
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(3u, g_device.exchanges.size());
  EXPECT_TRUE(g_device.exchanges[0].selected);
  EXPECT_FALSE(g_device.exchanges[0].cs_level);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), g_device.exchanges[0].tx);
  // A receive sends 0xFF; after unselect the device is no longer selected.
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), g_device.exchanges[1].tx);
  EXPECT_TRUE(g_device.exchanges[1].selected);
  EXPECT_FALSE(g_device.exchanges[2].selected);
  EXPECT_TRUE(vm::board().pins.level(vm::kPortA, 15));
  // The start, then one line per transfer.
  const auto lines = m.trace_lines("spi");
  ASSERT_EQ(4u, lines.size());
  // spiSend hands no received data to its caller, but the trace still shows what the device
  // answered, each byte plus one.
  EXPECT_EQ("SPID1 n=3 tx=[01 02 03] rx=[02 03 04]", lines[1]);
}

// The callback sees SPI_COMPLETE, while a look after the run finds SPI_READY: the driver leaves
// the complete state only once the callback has returned.
TEST(SpiDriver, AnAsynchronousExchangeCallsEndCbInInterruptContextWithStateComplete) {
  // The starting values differ from the expected ones, so a callback that never runs fails the
  // checks.
  static spistate_t seen_state = SPI_UNINIT;
  static bool in_isr = false;
  static Time cb_at = 0;
  static Time started = 0;
  Machine m = boot([] {
    static const SPIConfig cfg = {[](SPIDriver* spip) {
                                    seen_state = spip->state;
                                    in_isr = vm::cpu().in_isr();
                                    cb_at = vm::cpu().now();
                                  },
                                  GPIOA, 15, SPI_CR1_BR_1, 0};
    spiStart(&SPID1, &cfg);
    static uint8_t tx[12], rx[12];
    started = vm::cpu().now();
    // Returns while the transfer is still under way, so the buffers are static and stay valid
    // after the body has ended.
    spiStartExchange(&SPID1, 12, tx, rx);
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(SPI_COMPLETE, seen_state);
  EXPECT_TRUE(in_isr);
  EXPECT_GE(cb_at - started, 9143u);
  EXPECT_EQ(SPI_READY, SPID1.state);
}

// name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores. act runs as the firmware's main, and reason is the halt text it must lead to.
struct Misuse {
  const char* name;
  void (*act)();
  const char* reason;
};

// The callback does nothing; being non-null is enough to make a synchronous exchange a misuse.
const SPIConfig kWithCallback = {[](SPIDriver*) {}, GPIOA, 15, SPI_CR1_BR_1, 0};
const SPIConfig kPlain = {nullptr, GPIOA, 15, SPI_CR1_BR_1, 0};
uint8_t g_buf[4];

const Misuse kMisuses[] = {
    {"ExchangeBeforeStart", [] { spiExchange(&SPID1, 4, g_buf, g_buf); }, "spiExchange"},
    {"SynchronousExchangeWithACallback",
     [] {
       spiStart(&SPID1, &kWithCallback);
       spiExchange(&SPID1, 4, g_buf, g_buf);
     },
     "spiExchange"},
    {"ZeroFrames",
     [] {
       spiStart(&SPID1, &kPlain);
       spiExchange(&SPID1, 0, g_buf, g_buf);
     },
     "spiExchange"},
    {"NullBuffer",
     [] {
       spiStart(&SPID1, &kPlain);
       spiSend(&SPID1, 4, nullptr);
     },
     "spiSend"},
    {"SelectBeforeStart", [] { spiSelect(&SPID1); }, "spiSelect"},
    {"StopWhileActive",
     [] {
       spiStart(&SPID1, &kWithCallback);
       // Four bytes at divide by 8 take about 3 microseconds, so the stop on the next line finds
       // the transfer still active.
       spiStartExchange(&SPID1, 4, g_buf, g_buf);
       spiStop(&SPID1);
     },
     "spiStop"},
};

void PrintTo(const Misuse& c, std::ostream* os) { *os << c.name; }

class SpiMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(SpiMisuse, HaltsWithTheCheckingFunctionsName) {
  static const Misuse* c;
  c = &GetParam();
  Machine m = boot([] { c->act(); });
  m.run_for(5 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(c->reason, m.halt_reason());
  // Holds for StopWhileActive as well: the machine halts before the started frames are handed to
  // the device.
  EXPECT_TRUE(g_device.exchanges.empty());
}

INSTANTIATE_TEST_SUITE_P(Checks, SpiMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

// Each thread logs its number after taking the bus and again before giving it back. Without the
// mutex the second thread could run while the first waits for its transfer, giving an order such
// as 0, 1, 0, 1.
TEST(SpiDriver, TheBusMutexSerialisesTwoThreads) {
  static std::vector<int> order;
  Machine m = boot([] {
    static const SPIConfig cfg = {nullptr, GPIOA, 15, SPI_CR1_BR_1, 0};
    spiStart(&SPID1, &cfg);
  });
  // Lets spiStart finish before either thread uses the driver.
  m.run_for(kMillisecond);
  for (int who = 0; who < 2; ++who) {
    m.spawn([who] {
      // Both threads run this same lambda and so share the static arrays; indexing by who gives
      // each its own row.
      static uint8_t tx[2][64], rx[2][64];
      spiAcquireBus(&SPID1);
      order.push_back(who);
      spiSelect(&SPID1);
      spiExchange(&SPID1, 64, tx[who], rx[who]);
      spiUnselect(&SPID1);
      order.push_back(who);
      spiReleaseBus(&SPID1);
    });
  }
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), order);
}

}  // namespace
