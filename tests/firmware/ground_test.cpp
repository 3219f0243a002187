// The ground-sensor service against a device whose 21-byte block the test
// writes byte by byte: the decoding of the block, start-up detection, the
// 25 Hz "/ground" topic, and what a failed poll publishes.
#include "sensors/ground.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/i2c_bus_model.h"
#include "devices/register_file.h"
#include "hal.h"
#include "harness/machine.h"
#include "harness/watched_i2c_bus.h"
#include "messagebus/messagebus.h"

extern messagebus_t bus;
extern mutex_t bus_lock;
extern condition_variable_t bus_condvar;

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

constexpr uint8_t kGround = 0x60;

// The block as bytes 0..20, each distinct, byte 12 unused by the service.
std::array<uint8_t, 256> block_bytes() {
  std::array<uint8_t, 256> b{};
  for (int i = 0; i < 21; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
  b[12] = 0xEE;
  return b;
}
const ground_msg_t kDecoded = {{0x1617, 0x1819, 0x1A1B, 0x2122, 0x2324},
                               {0x1011, 0x1213, 0x1415, 0x1D1E, 0x1F20}};

sim::RegisterFile g_module(block_bytes());
sim::I2cBusModel g_fitted({{kGround, &g_module}});
sim::I2cBusModel g_empty;

Machine boot(vm::I2cBusPort* i2c, std::function<void()> body) {
  vm::board().i2c1 = i2c;
  return Machine::hal([body = std::move(body)] {
    messagebus_init(&bus, &bus_lock, &bus_condvar);
    body();
  });
}

bool same(const ground_msg_t& a, const ground_msg_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
std::string show(const ground_msg_t& m) {
  std::string s;
  for (int i = 0; i < 5; ++i) s += std::to_string(m.delta[i]) + "/" + std::to_string(m.ambient[i]) + " ";
  return s;
}

// Every publication on "/ground", with its time.
struct Publication {
  Time at;
  ground_msg_t msg;
};
std::vector<Publication> g_published;
THD_WORKING_AREA(listener_wa, 512);
void start_listener() {
  chThdCreateStatic(listener_wa, sizeof listener_wa, NORMALPRIO + 1, [](void*) {
    messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/ground");
    for (;;) {
      ground_msg_t m;
      messagebus_topic_wait(topic, &m, sizeof m);
      g_published.push_back({vm::cpu().now(), m});
    }
  }, nullptr);
}

bool thread_named(const char* name) {
  for (thread_t* tp = chRegFirstThread(); tp != nullptr; tp = chRegNextThread(tp))
    if (tp->p_name != nullptr && std::strcmp(tp->p_name, name) == 0) return true;
  return false;
}

TEST(Ground, StartDecodesTheBlockMostSignificantByteFirst) {
  static ground_msg_t got{};
  Machine m = boot(&g_fitted, [] {
    ground_start();
    for (unsigned i = 0; i < 5; ++i) {
      got.delta[i] = static_cast<uint16_t>(get_ground_prox(i));
      got.ambient[i] = static_cast<uint16_t>(get_ground_ambient_light(i));
    }
  });
  m.run_for(100 * kMillisecond);
  EXPECT_TRUE(same(kDecoded, got)) << show(got);
}

TEST(Ground, TheSpareByteNeverShowsAndEachValueComesFromItsTwoBytes) {
  struct Case {
    uint8_t offset, high, low;
  };
  static const Case kCases[] = {{0, 0x12, 0x34}, {12, 0x00, 0x00}, {12, 0xFF, 0xFF}, {19, 0xAB, 0xCD}};
  static std::vector<ground_msg_t> seen;
  Machine m = boot(&g_fitted, [] {
    ground_start();
    start_listener();
    for (const Case& c : kCases) {
      g_module.set(c.offset, c.high);
      if (c.offset != 12) g_module.set(static_cast<uint8_t>(c.offset + 1), c.low);
      chThdSleep(80);  // two polls
      seen.push_back(g_published.back().msg);
    }
  });
  m.run_for(400 * kMillisecond);
  ASSERT_EQ(std::size(kCases), seen.size());
  EXPECT_EQ(0x1234, seen[0].delta[0]);
  ground_msg_t expected = kDecoded;
  expected.delta[0] = 0x1234;
  EXPECT_TRUE(same(expected, seen[1])) << show(seen[1]);
  EXPECT_TRUE(same(expected, seen[2])) << show(seen[2]);
  expected.ambient[4] = 0xABCD;
  EXPECT_TRUE(same(expected, seen[3])) << show(seen[3]);
}

TEST(Ground, SensorNumbersAboveFourReadAsZero) {
  static std::vector<int> got;
  Machine m = boot(&g_fitted, [] {
    ground_start();
    for (unsigned n : {5u, 6u, 255u, UINT_MAX}) {
      got.push_back(get_ground_prox(n));
      got.push_back(get_ground_ambient_light(n));
    }
  });
  m.run_for(50 * kMillisecond);
  EXPECT_EQ(std::vector<int>(8, 0), got);
}

TEST(Ground, PublishesEveryFortyMillisecondsFromItsOwnThread) {
  static bool thread_there = false;
  Machine m = boot(&g_fitted, [] {
    start_listener();
    ground_start();
    chThdSleep(10);
    thread_there = thread_named("ground_thd");
  });
  m.run_for(1000 * kMillisecond);
  EXPECT_TRUE(thread_there);
  ASSERT_GE(g_published.size(), 20u);
  // The first poll runs as the thread starts; the cadence counts from there.
  for (size_t i = 2; i < g_published.size(); ++i)
    EXPECT_NEAR(40.0, (g_published[i].at - g_published[i - 1].at) / 1e6, 0.005) << i;
  EXPECT_TRUE(same(kDecoded, g_published.back().msg));
  // Priority 64, an 888-byte working area (512 bytes of stack).
  bool created = false;
  for (const std::string& l : m.trace_lines("thread"))
    if (l.find("prio=64 stack=512") != std::string::npos) created = true;
  EXPECT_TRUE(created);
}

TEST(Ground, WithoutTheModuleNothingRunsAndTheGettersGiveZero) {
  static std::vector<int> got;
  static bool thread_there = true, topic_there = true;
  Machine m = boot(&g_empty, [] {
    ground_start();
    ground_start();
    chThdSleep(200);
    for (unsigned n = 0; n < 6; ++n) {
      got.push_back(get_ground_prox(n));
      got.push_back(get_ground_ambient_light(n));
    }
    thread_there = thread_named("ground_thd");
    topic_there = messagebus_find_topic(&bus, "/ground") != nullptr;
  });
  m.run_for(300 * kMillisecond);
  EXPECT_EQ(std::vector<int>(12, 0), got);
  EXPECT_FALSE(thread_there);
  EXPECT_FALSE(topic_there);
  // Each start looks once more: the module is absent, not yet configured.
  EXPECT_EQ((std::vector<std::string>{"addr=0x60 w=[00] r=21 nak", "addr=0x60 w=[00] r=21 nak"}),
            m.trace_lines("i2c"));
}

TEST(Ground, StartingAgainOnceConfiguredDoesNothing) {
  Machine m = boot(&g_fitted, [] {
    ground_start();
    ground_start();
  });
  m.run_for(100 * kMillisecond);
  int created = 0;
  for (const std::string& l : m.trace_lines("thread"))
    if (l.find("stack=512") != std::string::npos) ++created;
  EXPECT_EQ(1, created);
}

// A poll that fails publishes the previous block again, on time; the poll
// after it brings the new values. A timeout costs the bus its recovery but
// not the 25 Hz cadence.
TEST(Ground, AFailedPollRepublishesThePreviousValuesOnTime) {
  struct Case {
    const char* what;
    sim::I2cFault fault;
  };
  static const Case kCases[] = {
      {"refused", sim::I2cFault::nak().times(1)},
      {"absent", sim::I2cFault::absent().times(1)},
      {"clock held", sim::I2cFault::hold_clock().times(1)},
  };
  static std::vector<std::array<ground_msg_t, 3>> around;  // before, failed poll, next
  static harness::WatchedI2cBus watched(g_fitted, 5 * kMicrosecond);
  Machine m = boot(&watched, [] {
    start_listener();
    ground_start();
    for (uint8_t k = 0; k < std::size(kCases); ++k) {
      // Halfway between two polls: new values on the module, and the next
      // poll fails.
      const size_t seen = g_published.size();
      while (g_published.size() == seen) chThdSleep(1);
      chThdSleep(20);
      const size_t before = g_published.size();
      g_module.set(0, static_cast<uint8_t>(0x40 + k));
      g_fitted.set_fault(kGround, kCases[k].fault);
      while (g_published.size() < before + 2) chThdSleep(1);
      around.push_back({g_published[before - 1].msg, g_published[before].msg, g_published[before + 1].msg});
    }
  });
  m.run_for(1000 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(std::size(kCases), around.size());
  for (size_t k = 0; k < around.size(); ++k) {
    SCOPED_TRACE(kCases[k].what);
    EXPECT_TRUE(same(around[k][0], around[k][1])) << show(around[k][1]);
    EXPECT_EQ(0x40 + k, around[k][2].delta[0] >> 8u);
  }
  // Polls start every 40 ms whatever the previous one cost (the start-up
  // read and the thread's first poll come before the cadence).
  const std::vector<Time> polls = watched.starts(kGround);
  ASSERT_GE(polls.size(), 15u);
  for (size_t i = 3; i < polls.size(); ++i)
    EXPECT_NEAR(40000.0, double(polls[i] - polls[i - 1]) / kMicrosecond, 2.0) << i;
  EXPECT_EQ((std::vector<std::string>{"I2CD1 start 200000 Hz", "I2CD1 locked", "I2CD1 stop",
                                      "I2CD1 start 200000 Hz"}),
            m.trace_lines("driver"));
}

}  // namespace
