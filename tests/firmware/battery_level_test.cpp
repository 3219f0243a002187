// The battery service: ADC3 converts channel 1 without pause, the thread
// filters the latest mean twice a second, converts it and publishes it.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "ch.h"
#include "harness/machine.h"
#include "messagebus/messagebus.h"
#include "sensors/battery_level.h"

extern messagebus_t bus;
extern mutex_t bus_lock;
extern condition_variable_t bus_condvar;

using harness::kMillisecond;
using harness::kSecond;
using harness::Machine;
using harness::Time;

namespace {

std::uint16_t g_counts = 0;

struct Publication {
  Time at;
  battery_msg_t msg;
};
std::vector<Publication> g_published;

Machine boot() {
  vm::board().analog.connect(1, [](Time) { return g_counts; });
  Machine m = Machine::hal([] {
    messagebus_init(&bus, &bus_lock, &bus_condvar);
    battery_level_start();
  });
  m.spawn([] {
    messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/battery_level");
    for (;;) {
      battery_msg_t msg;
      messagebus_topic_wait(topic, &msg, sizeof msg);
      g_published.push_back({vm::cpu().now(), msg});
    }
  }, NORMALPRIO + 1);
  return m;
}

struct Level {
  std::uint16_t counts;
  float volts, percent;
};

class BatteryLevels : public ::testing::TestWithParam<Level> {};

TEST_P(BatteryLevels, VoltsAndPercentageFromTheCounts) {
  const Level& c = GetParam();
  g_counts = c.counts;
  Machine m = boot();
  m.run_for(2 * kSecond);
  ASSERT_FALSE(g_published.empty());
  const battery_msg_t& b = g_published.back().msg;
  EXPECT_EQ(c.counts, b.raw_value);
  EXPECT_NEAR(c.volts, b.voltage, 0.0005);
  EXPECT_NEAR(c.percent, b.percentage, 0.1);
  EXPECT_EQ(b.raw_value, get_battery_raw());
  EXPECT_FLOAT_EQ(b.percentage, get_battery_percentage());
}

// Full, empty, and below empty: the percentage is not clamped.
INSTANTIATE_TEST_SUITE_P(Counts, BatteryLevels,
                         ::testing::Values(Level{3440, 4.199f, 99.9f}, Level{2785, 3.400f, 0.0f},
                                           Level{2458, 3.0f, -50.0f}));

TEST(BatteryLevel, AStepMovesTheFilteredValueByAFifthEachHalfSecond) {
  g_counts = 3000;
  Machine m = boot();
  m.run_for(1200 * kMillisecond);
  ASSERT_FALSE(g_published.empty());
  EXPECT_EQ(3000, g_published.back().msg.raw_value);
  g_counts = 3500;
  const size_t before = g_published.size();
  m.run_for(1000 * kMillisecond);
  ASSERT_GE(g_published.size(), before + 2);
  EXPECT_EQ(3100, g_published[before].msg.raw_value);
  EXPECT_EQ(3180, g_published[before + 1].msg.raw_value);
}

TEST(BatteryLevel, PublishedEvery500MsFromTheFirstRun) {
  g_counts = 3200;
  Machine m = boot();
  m.run_for(3 * kSecond);
  ASSERT_GE(g_published.size(), 5u);
  // The first run of 32 conversions of 492 ADC cycles at 21 MHz takes
  // 0.75 ms; its publication comes before the listener waits, the next
  // half a second later.
  EXPECT_LT(g_published[0].at, 505 * kMillisecond);
  for (size_t i = 1; i < g_published.size(); ++i) {
    const Time gap = g_published[i].at - g_published[i - 1].at;
    EXPECT_GE(gap, 500 * kMillisecond) << i;
    EXPECT_LT(gap, 502 * kMillisecond) << i;
  }
}

}  // namespace
