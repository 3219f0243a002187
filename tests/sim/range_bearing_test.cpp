// The range-and-bearing board: the message queue behind register 0, the
// layout and units of a received message, and transmission.
#include "devices/range_bearing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::be16;
using bus_test::ManualClock;
using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;

constexpr std::uint8_t kAddr = RangeBearing::kAddress;
constexpr double kPi = std::numbers::pi;

// Members are built in declaration order, and each needs the one before it: the board takes its
// clock from time, and the bus holds the board's address. Reordering them would hand out objects
// that are not yet constructed.
struct Fixture {
  ManualClock time;
  RangeBearing board{time.clock()};
  I2cBusModel bus{{kAddr, &board}};

  // As the demonstration modes read a message: register 0, then 1-2, 3-4,
  // 5-6 and 9, one register per transfer.
  struct Read {
    std::uint8_t waiting;
    std::uint16_t data;
    std::int16_t bearing;
    std::uint16_t range;
    std::uint8_t sensor;
  };
  Read read_message() {
    Read r{};
    // Register 0 has to come first, because reading it is what moves the next queued message into
    // the registers read below. The count it returns still includes that message: with two queued
    // it reads 2, then 1, then 0.
    r.waiting = read_reg(bus, kAddr, 0);
    // The high byte sits at the lower register number, so 0x12 and 0x34 combine to 0x1234. The
    // shift is done in int, hence the cast back to 16 bits.
    auto pair = [&](std::uint8_t reg) {
      return static_cast<std::uint16_t>(read_reg(bus, kAddr, reg) << 8 |
                                        read_reg(bus, kAddr, reg + 1));
    };
    r.data = pair(1);
    // The bearing travels as two's complement: -7854 arrives as 0xE152 and only turns negative
    // again through this cast.
    r.bearing = static_cast<std::int16_t>(pair(3));
    r.range = pair(5);
    r.sensor = read_reg(bus, kAddr, 9);
    return r;
  }
};

TEST(RangeBearing, MessagesComeOutOldestFirstThroughRegisterZero) {
  Fixture f;
  EXPECT_EQ(read_reg(f.bus, kAddr, 0), 0);
  f.board.receive({0x1234, kPi / 2, 900, 3});
  f.board.receive({0xBEEF, -kPi / 4, 40, 11});

  const auto a = f.read_message();
  EXPECT_EQ(a.waiting, 2);
  EXPECT_EQ(a.data, 0x1234);
  // pi/2 is 1.570796 rad, which is 15707.96 counts and rounds to 15708.
  EXPECT_EQ(a.bearing, 15708);
  EXPECT_EQ(a.range, 900);
  EXPECT_EQ(a.sensor, 3);

  const auto b = f.read_message();
  EXPECT_EQ(b.waiting, 1);
  EXPECT_EQ(b.data, 0xBEEF);
  EXPECT_EQ(b.bearing, -7854);
  EXPECT_EQ(b.sensor, 11);

  // Nothing left: register 0 reads 0 and the last message stays readable.
  const auto c = f.read_message();
  EXPECT_EQ(c.waiting, 0);
  EXPECT_EQ(c.data, 0xBEEF);
  EXPECT_EQ(f.board.waiting(), 0u);
}

TEST(RangeBearing, BearingInTenThousandthsOfARadian) {
  struct Case {
    double rad;
    std::int16_t counts;
  };
  const Case cases[] = {
      {0.0, 0},
      {0.00005, 1},
      {-0.00005, -1},  // halves round away from zero
      {kPi, 31416},
      {-kPi / 2, -15708},
      {1.0, 10000},
      {kPi + 0.1, -30416},  // wraps into -pi..pi
      {-3 * kPi / 2, 15708},
      {4 * kPi + 0.5, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rad);
    EXPECT_EQ(RangeBearing::bearing_counts(c.rad), c.counts);
    // And what the firmware makes of it, against a double reference.
    const double degrees = RangeBearing::bearing_counts(c.rad) * 0.0001 * 180 / kPi;
    // Rounding costs at most half a count, so a tolerance of one whole count, converted to
    // degrees, leaves room for floating-point error. std::remainder brings the reference into the
    // same -pi..pi span as the counts.
    EXPECT_NEAR(degrees, std::remainder(c.rad, 2 * kPi) * 180 / kPi, 0.0001 * 180 / kPi);
  }
}

TEST(RangeBearing, FullQueueDropsTheNewcomer) {
  Fixture f;
  for (std::size_t i = 0; i < RangeBearing::kQueueDepth; ++i)
    EXPECT_TRUE(f.board.receive({static_cast<std::uint16_t>(i), 0, 0, 0}));
  EXPECT_FALSE(f.board.receive({999, 0, 0, 0}));
  EXPECT_EQ(f.board.dropped(), 1u);
  // Data 0 is the first message queued, so the refused 999 has pushed nothing out.
  EXPECT_EQ(f.read_message().data, 0);
  // Sensors are numbered from 0, so kSensors itself is one past the last. The read above has
  // already freed a slot, which means the exception comes from the sensor number and not from a
  // full queue.
  EXPECT_THROW(f.board.receive({1, 0, 0, RangeBearing::kSensors}), std::invalid_argument);
}

TEST(RangeBearing, WritingTheLowDataByteSendsOnce) {
  Fixture f;
  std::vector<RangeBearing::Transmission> heard;
  f.board.set_on_transmit([&](const RangeBearing::Transmission& t) { heard.push_back(t); });

  f.time.now = 5 * vm::kMillisecond;
  // Register 12 holds the range setting. It is written once here, yet both transmissions below
  // carry 150, so it persists from one send to the next.
  write_reg(f.bus, kAddr, 12, 150);
  EXPECT_EQ(read_reg(f.bus, kAddr, 12), 150);
  // The high data byte is only stored. The send waits for register 14, so a guest has to write 13
  // before 14 for both bytes to belong to the same message.
  write_reg(f.bus, kAddr, 13, 0x00);
  EXPECT_TRUE(heard.empty());
  write_reg(f.bus, kAddr, 14, 170);
  f.time.now = 7 * vm::kMillisecond;
  write_reg(f.bus, kAddr, 13, 0x27);
  write_reg(f.bus, kAddr, 14, 0x0F);

  // Each entry is data, range and time of sending: 0x00 and 170 give 170 at 5 ms, then 0x27 and
  // 0x0F give 0x270F at 7 ms.
  const std::vector<RangeBearing::Transmission> expected = {{170, 150, 5 * vm::kMillisecond},
                                                            {0x270F, 150, 7 * vm::kMillisecond}};
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(f.board.transmissions().size(), 2u);
}

TEST(RangeBearing, OptionsOtherThanTheDefaultsAreNotModelled) {
  Fixture f;
  write_reg(f.bus, kAddr, 16, 0);
  write_reg(f.bus, kAddr, 17, 0);
  EXPECT_EQ(f.board.log().count(DeviceLog::Kind::kUnimplemented), 0u);
  write_reg(f.bus, kAddr, 17, 1);
  EXPECT_EQ(f.board.log().count(DeviceLog::Kind::kUnimplemented), 1u);
  // The unsupported value is logged but still stored, so it reads back as written.
  EXPECT_EQ(read_reg(f.bus, kAddr, 17), 1);
}

TEST(RangeBearing, MisuseIsLoggedNotObeyed) {
  Fixture f;
  f.board.receive({7, 0, 0, 0});
  write_reg(f.bus, kAddr, 0, 0);  // read-only: the message must survive
  read_reg(f.bus, kAddr, 7);      // unassigned
  EXPECT_EQ(f.board.log().count(DeviceLog::Kind::kGuestError), 2u);
  // The count is still 1, so the rejected write to register 0 did not advance the queue as a read
  // would have.
  EXPECT_EQ(read_reg(f.bus, kAddr, 0), 1);
}

TEST(RangeBearing, AbsentBoardDoesNotAnswer) {
  Fixture f;
  // The board stays in the bus's address map. Being unfitted is enough to have its address
  // refused.
  f.board.set_fitted(false);
  std::uint8_t rx[1];
  const std::uint8_t tx[] = {0};
  EXPECT_EQ(f.bus.transfer(kAddr, tx, rx).status, vm::I2cStatus::kAddressNak);
}

}  // namespace
}  // namespace sim
