// The whole firmware on the board with and without the ground-sensor module:
// what "/ground" carries as the robot is put over the floor's dark track, its
// 25 Hz cadence, a bus timeout recovered on SCL while the service runs, and
// a scenario's device layout with nothing answering at 0x20.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/i2c_bus_model.h"
#include "hal.h"
#include "harness/robot.h"
#include "i2c_bus.h"
#include "messagebus/messagebus.h"
#include "sensors/ground.h"

extern messagebus_t bus;

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

// Counts the module gives with the default arena's light: the bare floor
// (reflectance 0.8) and the dark track (0.1).
constexpr int kWhite = 800;
constexpr int kDark = 100;

struct Publication {
  Time at;
  ground_msg_t msg;
};
std::vector<Publication> g_published;

// Other services share the bus (the IMU polls it every 4 ms), so a poll
// may wait for a transfer under way: single periods vary by about a
// transfer, their mean does not.
void expect_cadence(const std::vector<uint64_t>& us) {
  ASSERT_GE(us.size(), 3u);
  for (size_t i = 1; i < us.size(); ++i) EXPECT_NEAR(40000.0, double(us[i] - us[i - 1]), 2000.0) << i;
  EXPECT_NEAR(40000.0, double(us.back() - us.front()) / double(us.size() - 1), 50.0);
}

// Subscribes a thread of the running firmware to "/ground" (after boot).
void listen_to_ground(Robot& r) {
  r.run_for(kMillisecond);
  r.machine().spawn([] {
    messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/ground");
    for (;;) {
      ground_msg_t m;
      messagebus_topic_wait(topic, &m, sizeof m);
      g_published.push_back({vm::cpu().now(), m});
    }
  }, NORMALPRIO + 1);
}

// Runs until the service has looked for the module (main starts it after
// the services before it, the USB port's one-second wait among them), then
// `after` more.
void boot_past_ground_start(Robot& r, Time after) {
  size_t scanned = 0;
  ASSERT_TRUE(r.run_until([&] {
    const std::string& t = r.machine().trace();
    const bool found = t.find(" i2c addr=0x60 ", scanned) != std::string::npos;
    scanned = t.size() > 64 ? t.size() - 64 : 0;
    return found;
  }, 5 * kSecond));
  r.run_for(after);
}

bool traced(Robot& r, const std::string& kind, const std::string& text) {
  for (const std::string& l : r.machine().trace_lines(kind))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(GroundSensors, TheTopicFollowsTheFloorUnderTheRobot) {
  struct Case {
    const char* where;
    world::Pose pose;
    std::array<int, 5> delta;
  };
  // The stripe runs along y = 100 from x = 100 to 900, 20 mm wide; the
  // sensors sit 30 mm ahead of the centre, 8 mm apart, sensor 0 on the left.
  const Case kCases[] = {
      {"bare floor", {200, 400, 0}, {kWhite, kWhite, kWhite, kWhite, kWhite}},
      {"across the track", {500, 75, world::kPi / 2}, {kDark, kDark, kDark, kDark, kDark}},
      {"along the track", {500, 100, 0}, {kWhite, kDark, kDark, kDark, kWhite}},
      {"left half on it", {500, 84, 0}, {kDark, kDark, kWhite, kWhite, kWhite}},
      {"back on the floor", {500, 300, 1.0}, {kWhite, kWhite, kWhite, kWhite, kWhite}},
  };
  Robot r;
  listen_to_ground(r);
  boot_past_ground_start(r, 100 * kMillisecond);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    r.board().world().place(c.pose);
    r.run_for(100 * kMillisecond);  // a measurement and a poll at least
    ASSERT_FALSE(g_published.empty());
    const ground_msg_t& last = g_published.back().msg;
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(c.delta[i], last.delta[i]) << "sensor " << i;
      EXPECT_EQ(c.delta[i], get_ground_prox(i)) << "sensor " << i;
      EXPECT_EQ(last.ambient[i], get_ground_ambient_light(i));
      // The dark track also reflects less of the room light.
      EXPECT_EQ(c.delta[i] == kWhite ? 6 : 1, last.ambient[i]) << "sensor " << i;
    }
  }
  ASSERT_GT(g_published.size(), 10u);
  std::vector<uint64_t> at;
  for (size_t i = 1; i < g_published.size(); ++i) at.push_back(g_published[i].at / harness::kMicrosecond);
  expect_cadence(at);
  EXPECT_TRUE(traced(r, "thread", "ground_thd"));
}

TEST(GroundSensors, WithoutTheModuleThereIsNoThreadNoTopicAndTheGettersGiveZero) {
  static int topic_found = -1;
  sim::BoardOptions options;
  options.ground_module = false;
  Robot r(options);
  boot_past_ground_start(r, 500 * kMillisecond);
  r.machine().spawn([] { topic_found = messagebus_find_topic(&bus, "/ground") != nullptr; });
  r.run_for(10 * kMillisecond);
  EXPECT_EQ(0, topic_found);
  EXPECT_FALSE(traced(r, "thread", "ground_thd"));
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(0, get_ground_prox(i));
    EXPECT_EQ(0, get_ground_ambient_light(i));
  }
  // One look at start-up, no poll after it.
  EXPECT_EQ(std::vector<std::string>{"addr=0x60 w=[00] r=21 nak"}, [&] {
    std::vector<std::string> out;
    for (const auto& l : r.machine().timed_lines("i2c", "addr=0x60")) out.push_back(l.text);
    return out;
  }());
}

// The module holds the clock for one poll: that poll times out, the bus is
// clocked free on SCL, and the next poll reads the floor again without the
// service doing anything about it.
TEST(GroundSensors, ATimeoutIsRecoveredOnTheClockLineAndPollingGoesOn) {
  Robot r;
  listen_to_ground(r);
  boot_past_ground_start(r, 100 * kMillisecond);
  const uint64_t fault_at_us = r.now() / harness::kMicrosecond;
  {
    sim::ScopedI2cFault held(r.board().i2c_bus(), 0x60, sim::I2cFault::hold_clock().times(1));
    r.run_for(45 * kMillisecond);  // one poll
  }
  r.board().world().place({500, 75, world::kPi / 2});
  r.run_for(200 * kMillisecond);
  ASSERT_FALSE(r.machine().halted()) << r.machine().halt_reason();

  std::vector<harness::TraceLine> held, ok_after;
  for (const auto& l : r.machine().timed_lines("i2c", "addr=0x60")) {
    if (l.us < fault_at_us) continue;
    if (l.text.ends_with(" held")) held.push_back(l);
    else if (l.text.ends_with(" ok") && !held.empty()) ok_after.push_back(l);
  }
  ASSERT_EQ(1u, held.size());
  ASSERT_FALSE(ok_after.empty());
  std::vector<harness::TraceLine> scl;
  for (const auto& l : r.machine().timed_lines("pin", "PB8 "))
    if (l.us > held[0].us) scl.push_back(l);
  ASSERT_EQ(32u, scl.size()) << "the clocking after the timeout";
  for (size_t i = 1; i < scl.size(); ++i) {
    EXPECT_NE(scl[i].text, scl[i - 1].text);
    if (i > 1) {
      // A tick apart, give or take the other services' interrupts.
      EXPECT_NEAR(1000.0, double(scl[i].us - scl[i - 1].us), 6.0) << i;
    }
  }
  // The transfer's line comes at its timeout, four ticks after its start.
  EXPECT_GE(scl.front().us, held[0].us) << "after the timeout";
  EXPECT_EQ("PB8 1", scl.back().text);
  EXPECT_GT(ok_after.front().us, scl.back().us) << "the next poll runs on the recovered bus";
  EXPECT_TRUE(r.pin(vm::kPortB, 8));
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(kDark, g_published.back().msg.delta[i]);
}

// A scenario's devices: the module fitted, nothing answering at 0x20 (no
// range-and-bearing board, or one made absent by the run's fault option).
// A user's program polls 0x20 as the range-and-bearing modes do; the module
// is polled as if nothing else happened.
TEST(GroundSensors, AnAbsentDeviceAt0x20DisturbsNothingElseOnTheBus) {
  struct Case {
    const char* layout;
    bool board_fitted;
  };
  static const Case kCases[] = {{"no board at 0x20", false}, {"board made absent", true}};
  for (const Case& c : kCases) {
    if (testing::Test::HasFailure()) break;
    // One virtual board per process: the second layout runs in a child.
    const std::string trace = harness::trace_of_child([&] {
      static std::vector<int> statuses;
      static std::vector<uint8_t> values;
      static std::vector<i2cflags_t> flags;
      sim::BoardOptions options;
      options.range_bearing = c.board_fitted;
      if (c.board_fitted) options.i2c_faults.push_back(*sim::parse_i2c_fault("0x20:absent"));
      Robot r(options);
      boot_past_ground_start(r, 100 * kMillisecond);
      r.machine().spawn([] {
        for (int i = 0; i < 50; ++i) {
          uint8_t v = 0xA5;
          statuses.push_back(read_reg(0x20, 0, &v));
          values.push_back(v);
          flags.push_back(get_last_i2c_error());
          chThdSleep(10);
        }
      });
      r.run_for(kSecond);
      bool all_refused = statuses.size() == 50;
      for (size_t i = 0; i < statuses.size(); ++i)
        all_refused = all_refused && statuses[i] == -1 && values[i] == 0xA5 && flags[i] == I2C_ACK_FAILURE;
      vm::trace().line("test", "0x20 refused every read: %d, ground %d", all_refused ? 1 : 0,
                       get_ground_prox(2));
    });
    SCOPED_TRACE(c.layout);
    EXPECT_NE(std::string::npos, trace.find("test 0x20 refused every read: 1, ground 800"));
    // Parse the child's trace for the bus and the clock line.
    std::vector<std::pair<uint64_t, std::string>> ground_polls;
    int absent = 0, others = 0, others_failed = 0, scl_changes = 0;
    bool driver_trouble = false;
    size_t pos = 0;
    while (pos < trace.size()) {
      size_t end = trace.find('\n', pos);
      if (end == std::string::npos) end = trace.size();
      const std::string line = trace.substr(pos, end - pos);
      pos = end + 1;
      const size_t sp = line.find(' ');
      const std::string rest = line.substr(sp + 1);
      if (rest.rfind("i2c addr=0x60 ", 0) == 0) ground_polls.push_back({std::stoull(line.substr(0, sp)), rest});
      else if (rest == "i2c addr=0x20 w=[00] r=1 nak") ++absent;
      else if (rest.rfind("i2c ", 0) == 0) {
        ++others;
        if (!rest.ends_with(" ok")) ++others_failed;
      }
      if (rest.rfind("pin PB8 ", 0) == 0) ++scl_changes;
      if (rest.rfind("driver I2CD1 ", 0) == 0 && rest != "driver I2CD1 start 200000 Hz") driver_trouble = true;
    }
    EXPECT_EQ(50, absent);
    EXPECT_EQ(0, others_failed) << "of " << others << " transfers to the other devices";
    EXPECT_FALSE(driver_trouble) << "no timeout, no restart";
    EXPECT_EQ(1 + 34, scl_changes) << "the reset and the start-up recovery only";
    ASSERT_GT(ground_polls.size(), 20u);
    std::vector<uint64_t> at;
    for (size_t i = 0; i < ground_polls.size(); ++i) {
      EXPECT_TRUE(ground_polls[i].second.ends_with(" ok")) << ground_polls[i].second;
      if (i >= 2) at.push_back(ground_polls[i].first);  // after the start-up read and first poll
    }
    expect_cadence(at);
  }
}

}  // namespace
