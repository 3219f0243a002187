// The SPI link thread alone on the board (HAL, kernel, the link): the
// 12-byte control frame every 50 ms, 0x65 until an RGB operation, the
// button state taken from the answer, and suspend and resume.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "button.h"
#include "devices/board_model.h"
#include "hal.h"
#include "harness/machine.h"
#include "leds.h"
#include "spi_comm.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;
using sim::CoprocessorSpi;

namespace {

// The calls' own cost on top of a wake-up.
constexpr Time kSlack = 10 * kMicrosecond;

void link_entry() {
  halInit();
  chSysInit();
  spi_comm_start();
  for (;;) chThdSleep(1000);
}

class Link : public ::testing::Test {
 protected:
  Link() : board_(make_board()), m_(&link_entry) {}
  static std::unique_ptr<sim::BoardModel> make_board() {
    sim::BoardOptions o;
    o.imu = sim::ImuChip::kNone;
    return sim::BoardModel::build(o, nullptr);
  }
  CoprocessorSpi& co() { return board_->coprocessor_spi(); }
  std::vector<Time> frame_times() const {
    std::vector<Time> t;
    for (const auto& f : board_->coprocessor_spi().frames()) t.push_back(f.at);
    return t;
  }

  std::unique_ptr<sim::BoardModel> board_;
  Machine m_;
};

using Frame = std::array<std::uint8_t, 12>;

TEST_F(Link, BeforeAnyRgbOperationEveryByteIs0x65ThenTheFrameCarriesTheColours) {
  m_.run_until_time(210 * kMillisecond);
  ASSERT_EQ(4u, co().frames().size());
  Frame no_rgb;
  no_rgb.fill(0x65);
  for (const auto& f : co().frames()) EXPECT_EQ(no_rgb, f.bytes);
  EXPECT_FALSE(co().rgb_received());
  m_.spawn([] { set_rgb_led(LED8, 1, 2, 3); });
  m_.run_for(50 * kMillisecond);
  const Frame expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  EXPECT_EQ(expected, co().frames().back().bytes);
  EXPECT_EQ((std::vector<std::string>{"LED2 0 0 0 LED4 0 0 0 LED6 0 0 0 LED8 1 2 3"}),
            m_.trace_lines("rgb"));
  EXPECT_EQ(1, spi_rgb_setting_is_enabled());
}

TEST_F(Link, OneExchangeEvery50MillisecondsAfterA50MillisecondStart) {
  m_.run_until_time(1010 * kMillisecond);
  const auto t = frame_times();
  ASSERT_EQ(20u, t.size());
  // Each cycle starts on its tick; the frame ends after its 9.1 us on the
  // wire and a few calls.
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Time cycle = (50 + 50 * i) * kMillisecond;
    EXPECT_GE(t[i], cycle + 9 * kMicrosecond) << "frame " << i;
    EXPECT_LT(t[i], cycle + 20 * kMicrosecond) << "frame " << i;
  }
}

TEST_F(Link, TheButtonStateIsTheFirstByteOfTheAnswer) {
  m_.run_until_time(120 * kMillisecond);
  EXPECT_EQ(0, button_get_state());
  co().press();
  m_.run_for(49 * kMillisecond);
  EXPECT_EQ(1, button_is_pressed());
  co().release();
  m_.run_for(49 * kMillisecond);
  EXPECT_EQ(0, button_is_pressed());
}

TEST_F(Link, SuspendParksTheThreadAtTheStartOfItsNextCycleAndResumeRestartsIt) {
  static Time suspended_at = 0, second_took = 1;
  m_.run_until_time(210 * kMillisecond);
  m_.spawn([] {
    spi_comm_suspend();
    suspended_at = vm::cpu().now();
    const Time t0 = vm::cpu().now();
    spi_comm_suspend();
    second_took = vm::cpu().now() - t0;
  });
  m_.run_until_time(600 * kMillisecond);
  // The 250 ms cycle parks before its exchange; the caller sees it at its
  // next 2 ms poll.
  EXPECT_GE(suspended_at, 250 * kMillisecond);
  EXPECT_LE(suspended_at, 252 * kMillisecond + kSlack);
  EXPECT_LT(second_took, kSlack);  // no sleep
  EXPECT_EQ(4u, co().frames().size());
  // No traffic while suspended: the button keeps its last value.
  co().press();
  m_.run_for(100 * kMillisecond);
  EXPECT_EQ(0, button_get_state());
  m_.spawn([] { spi_comm_resume(); });
  m_.run_for(kMillisecond);
  EXPECT_GE(co().frames().size(), 5u);
  EXPECT_EQ(1, button_get_state());
  m_.run_for(200 * kMillisecond);
  const auto t = frame_times();
  EXPECT_GE(t.back() - t[t.size() - 2], 49 * kMillisecond);
}

TEST_F(Link, ASuspendDuringAnExchangeReturnsOnlyOnceTheThreadIsParked) {
  static Time suspended_at = 0;
  static spistate_t state_at_call = SPI_UNINIT;
  m_.run_until_time(250 * kMillisecond + 4 * kMicrosecond);
  m_.spawn(
      [] {
        state_at_call = SPID1.state;
        spi_comm_suspend();
        suspended_at = vm::cpu().now();
      },
      NORMALPRIO + 1);
  m_.run_until_time(400 * kMillisecond);
  // The link thread was waiting for the end of its transfer: suspended in
  // the kernel's sense, but not parked.
  ASSERT_EQ(SPI_ACTIVE, state_at_call);
  EXPECT_GE(suspended_at, 300 * kMillisecond);
  EXPECT_LE(suspended_at, 302 * kMillisecond + kSlack);
  // The exchange under way finished.
  EXPECT_EQ(5u, co().frames().size());
}

TEST_F(Link, AResumeWithoutASuspendDoesNothing) {
  m_.run_until_time(210 * kMillisecond);
  m_.spawn([] { spi_comm_resume(); });
  m_.run_until_time(410 * kMillisecond);
  const auto t = frame_times();
  ASSERT_EQ(8u, t.size());
  for (std::size_t i = 1; i < t.size(); ++i) {
    EXPECT_GE(t[i] - t[i - 1], 50 * kMillisecond - 5 * kMicrosecond);
    EXPECT_LE(t[i] - t[i - 1], 50 * kMillisecond + 5 * kMicrosecond);
  }
  EXPECT_FALSE(m_.halted()) << m_.halt_reason();
}

TEST_F(Link, AResumeThatOvertakesThePendingParkOnlyWithdrawsIt) {
  static Time suspend_returned = 0;
  m_.run_until_time(210 * kMillisecond);
  m_.spawn([] {
    spi_comm_suspend();
    suspend_returned = vm::cpu().now();
  });
  m_.run_until_time(220 * kMillisecond);
  m_.spawn([] { spi_comm_resume(); });
  m_.run_until_time(410 * kMillisecond);
  ASSERT_FALSE(m_.halted()) << m_.halt_reason();
  // The suspender stops waiting; the link never parked and kept its pace.
  EXPECT_GT(suspend_returned, 0u);
  EXPECT_LE(suspend_returned, 222 * kMillisecond + kSlack);
  EXPECT_EQ(8u, co().frames().size());
}

}  // namespace
