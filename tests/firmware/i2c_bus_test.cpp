// The shared bus module: what the register primitives return and store on a
// stopped bus, to an absent device and after a timeout; the recovery clocking
// on SCL; the error record; and several threads sharing the bus without
// their transfers ever overlapping.
#include "i2c_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/i2c_bus_model.h"
#include "devices/register_file.h"
#include "hal.h"
#include "harness/machine.h"
#include "harness/watched_i2c_bus.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

constexpr uint8_t kFileA = 0x50;
constexpr uint8_t kFileB = 0x51;
constexpr uint8_t kFileC = 0x52;
constexpr uint8_t kNobody = 0x33;

std::array<uint8_t, 256> pattern(uint8_t seed) {
  std::array<uint8_t, 256> b{};
  for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

sim::RegisterFile g_a(pattern(1)), g_b(pattern(2)), g_c(pattern(3));
sim::I2cBusModel g_model({{kFileA, &g_a}, {kFileB, &g_b}, {kFileC, &g_c}});

// Every transfer as the bus saw it, at the module's 200 kHz.
harness::WatchedI2cBus g_bus(g_model, 5 * kMicrosecond);
using Seen = harness::WatchedI2cBus::Transfer;

Time g_body_started;

Machine boot(std::function<void()> body) {
  vm::board().i2c1 = &g_bus;
  return Machine::hal([body = std::move(body)] {
    g_body_started = vm::cpu().now();
    body();
  });
}

using TimedLine = harness::TraceLine;

// SCL's changes after the HAL's start-up (the line idles high once the pin
// table hands it to the peripheral).
std::vector<TimedLine> scl_changes(const Machine& m) {
  std::vector<TimedLine> out;
  for (const TimedLine& l : m.timed_lines("pin", "PB8 "))
    if (l.us * kMicrosecond >= g_body_started) out.push_back(l);
  return out;
}

// 32 inversions of SCL from `from` on, one tick apart (the first sleep only
// runs to the next tick).
void expect_toggles(const std::vector<TimedLine>& scl, size_t from) {
  ASSERT_GE(scl.size(), from + 32);
  for (size_t i = from + 1; i < from + 32; ++i) {
    EXPECT_NE(scl[i].text, scl[i - 1].text);
    const uint64_t gap = scl[i].us - scl[i - 1].us;
    EXPECT_LE(gap, 1002u) << "toggle " << i - from;
    if (i > from + 1) {
      EXPECT_GE(gap, 998u) << "toggle " << i - from;
    }
  }
}

TEST(I2cBus, AStoppedBusTransfersNothingAndReadsAsZero) {
  static uint8_t before_start = 0xAA, after_stop = 0xAA;
  static std::vector<int> status;
  static uint8_t burst[4] = {9, 9, 9, 9};
  Machine m = boot([] {
    status.push_back(read_reg(kFileA, 0x10, &before_start));
    status.push_back(write_reg(kFileA, 0x10, 0x55));
    i2c_start();
    i2c_stop();
    status.push_back(read_reg(kFileA, 0x10, &after_stop));
    status.push_back(read_reg_multi(kFileA, 0x10, burst, 4));
    status.push_back(write_reg_multi(kFileA, 0x10, burst, 4));
  });
  m.run_for(50 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), status);
  EXPECT_EQ(0, before_start);
  EXPECT_EQ(0, after_stop);
  EXPECT_EQ(9, burst[0]) << "a burst read on a stopped bus leaves the buffer";
  EXPECT_TRUE(g_bus.transfers().empty());
  EXPECT_EQ(pattern(1)[0x10], g_a.at(0x10));
}

TEST(I2cBus, AnAbsentDeviceGivesMinusOneAndKeepsTheAcknowledgeFailure) {
  static int8_t status = 0;
  static uint8_t value = 0xAA;
  static i2cflags_t errors = 0;
  Machine m = boot([] {
    i2c_start();
    status = read_reg(kNobody, 0x00, &value);
    errors = get_last_i2c_error();
  });
  m.run_for(50 * kMillisecond);
  EXPECT_EQ(-1, status);
  EXPECT_EQ(0xAA, value);
  EXPECT_EQ(I2C_ACK_FAILURE, errors);
}

TEST(I2cBus, ASuccessLeavesTheErrorsOfTheLastFailure) {
  static std::vector<i2cflags_t> errors;
  static uint8_t value = 0;
  Machine m = boot([] {
    i2c_start();
    errors.push_back(get_last_i2c_error());
    {
      sim::ScopedI2cFault nak(g_model, kFileB, sim::I2cFault::nak());
      write_reg(kFileB, 0x01, 0x02);
    }
    errors.push_back(get_last_i2c_error());
    read_reg(kFileA, 0x03, &value);
    write_reg(kFileB, 0x01, 0x02);
    errors.push_back(get_last_i2c_error());
    i2c_update_last_error();  // from the driver's latest (successful) transfer
    errors.push_back(get_last_i2c_error());
  });
  m.run_for(50 * kMillisecond);
  EXPECT_EQ((std::vector<i2cflags_t>{0, I2C_ACK_FAILURE, I2C_ACK_FAILURE, I2C_NO_ERROR}), errors);
  EXPECT_EQ(pattern(1)[0x03], value);
}

TEST(I2cBus, AfterATimeoutTheBusIsClockedFreeAndTheNextTransferWorks) {
  static int8_t timed_out = 0, next = 1;
  static uint8_t value = 0xAA, next_value = 0;
  static Time failed_at = 0, returned_at = 0;
  Machine m = boot([] {
    i2c_start();
    g_model.set_fault(kFileA, sim::I2cFault::hold_clock().times(1));
    const Time t0 = vm::cpu().now();
    timed_out = read_reg(kFileA, 0x20, &value);
    returned_at = vm::cpu().now();
    failed_at = t0;
    next = read_reg(kFileA, 0x21, &next_value);
  });
  m.run_for(200 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(-2, timed_out);
  EXPECT_EQ(0xAA, value);
  EXPECT_EQ(0, next);
  EXPECT_EQ(pattern(1)[0x21], next_value);
  // The failing call came back only once the bus was recovered: 3 to 4 ms of
  // timeout and 32 ms of clocking.
  EXPECT_GT(returned_at - failed_at, 34 * kMillisecond);
  EXPECT_LT(returned_at - failed_at, 37 * kMillisecond);

  // The start-up recovery begins from the output latch's reset level: the
  // switch to an output pulls SCL low, 32 toggles follow and the release
  // high is a change of its own. The one after the timeout starts and ends
  // high: just the 32 toggles.
  const auto scl = scl_changes(m);
  ASSERT_EQ(34u + 32u, scl.size());
  expect_toggles(scl, 1);
  expect_toggles(scl, 34);
  EXPECT_GT(scl[34].us * kMicrosecond, failed_at);
  EXPECT_EQ("PB8 1", scl.back().text);
  EXPECT_EQ((std::vector<std::string>{"I2CD1 start 200000 Hz", "I2CD1 locked", "I2CD1 stop",
                                      "I2CD1 start 200000 Hz"}),
            m.trace_lines("driver"));
}

TEST(I2cBus, StartingTwiceStartsAndRecoversOnce) {
  static int8_t status = 1;
  static uint8_t value = 0;
  Machine m = boot([] {
    i2c_start();
    i2c_start();
    status = read_reg(kFileC, 0x07, &value);
  });
  m.run_for(100 * kMillisecond);
  EXPECT_EQ(0, status);
  EXPECT_EQ(pattern(3)[0x07], value);
  EXPECT_EQ(std::vector<std::string>{"I2CD1 start 200000 Hz"}, m.trace_lines("driver"));
  const auto scl = scl_changes(m);
  ASSERT_EQ(34u, scl.size());
  EXPECT_EQ("PB8 0", scl[0].text) << "the output latch is low at reset";
  expect_toggles(scl, 1);
  EXPECT_EQ("PB8 1", scl.back().text);
}

TEST(I2cBus, MultiByteWritesSendTheRegisterThenTheData) {
  struct Case {
    int8_t len;
    int8_t status;
    const char* trace;  // "" for no transfer at all
  };
  static const Case kCases[] = {
      {0, 0, "addr=0x51 w=[40] ok"},
      {1, 0, "addr=0x51 w=[40 a0] ok"},
      {3, 0, "addr=0x51 w=[40 a0 a1 a2] ok"},
      {-1, -1, ""},
      {-128, -1, ""},
  };
  static std::vector<int8_t> got;
  Machine m = boot([] {
    i2c_start();
    uint8_t data[3] = {0xA0, 0xA1, 0xA2};
    for (const Case& c : kCases) got.push_back(write_reg_multi(kFileB, 0x40, data, c.len));
  });
  m.run_for(100 * kMillisecond);
  ASSERT_EQ(std::size(kCases), got.size());
  std::vector<std::string> expected;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(kCases[i].status, got[i]) << "len " << int{kCases[i].len};
    if (*kCases[i].trace) expected.push_back(kCases[i].trace);
  }
  EXPECT_EQ(expected, m.trace_lines("i2c"));
  EXPECT_EQ((std::vector<sim::RegisterFile::Write>{{0x40, 0xA0}, {0x40, 0xA0}, {0x41, 0xA1}, {0x42, 0xA2}}),
            g_b.writes());
}

TEST(I2cBus, BadArgumentsAreRefusedWithoutTouchingTheBus) {
  static std::vector<int8_t> got;
  static uint8_t buf[8];
  Machine m = boot([] {
    i2c_start();
    got.push_back(read_reg(kFileA, 0, nullptr));
    got.push_back(read_reg_multi(kFileA, 0, buf, -1));
    got.push_back(read_reg_multi(kFileA, 0, nullptr, 2));
    got.push_back(write_reg_multi(kFileA, 0, nullptr, 2));
    got.push_back(read_reg_multi(kFileA, 0, nullptr, 0));  // only the register goes out
  });
  m.run_for(100 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<int8_t>{-1, -1, -1, -1, 0}), got);
  EXPECT_EQ(std::vector<std::string>{"addr=0x50 w=[00] ok"}, m.trace_lines("i2c"));
  EXPECT_EQ(I2C_NO_ERROR, get_last_i2c_error());
}

// The frame is bounded by the length's type: 127 data bytes after the
// register. At 200 kHz such a burst (about 5.8 ms) outlasts the 4-tick
// timeout: it is reported as timed out, and the restart after the timeout
// cuts it short on the wire.
TEST(I2cBus, TheLongestBurstGoesOutInOneFrame) {
  static int8_t wrote = 1;
  static std::array<uint8_t, 128> frame{};
  Machine m = boot([] {
    i2c_start();
    std::array<uint8_t, 127> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xFF - i);
    frame[0] = 0x00;
    std::copy(out.begin(), out.end(), frame.begin() + 1);
    wrote = write_reg_multi(kFileC, 0x00, out.data(), 127);
  });
  m.run_for(100 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(-2, wrote);
  ASSERT_EQ(1u, g_bus.transfers().size());
  const std::vector<uint8_t>& written = g_bus.transfers()[0].written;
  ASSERT_GT(written.size(), 1u);
  EXPECT_LT(written.size(), frame.size()) << "the stop after the timeout ends the burst";
  EXPECT_TRUE(std::equal(written.begin(), written.end(), frame.begin())) << "one frame, in order";
  const std::string line = m.trace_lines("i2c").at(0);
  EXPECT_EQ(0u, line.find("addr=0x52 w=[00 ff fe fd")) << line;
  EXPECT_NE(std::string::npos, line.find(" +64] timeout")) << line;
}

// Three threads of different priorities hammer the bus: every transfer must
// reach the bus only after the previous one has ended on the wire, and every
// thread must get its own device's data.
TEST(I2cBus, ThreadsOfDifferentPrioritiesNeverOverlapOnTheWire) {
  static THD_WORKING_AREA(low_wa, 512);
  static THD_WORKING_AREA(mid_wa, 512);
  static THD_WORKING_AREA(high_wa, 512);
  static int bad_data = 0, failures = 0, rounds = 0;
  static std::vector<std::pair<Time, std::string>> asked;  // call times
  Machine m = boot([] {
    i2c_start();
    chThdCreateStatic(low_wa, sizeof low_wa, 10, [](void*) {
      chRegSetThreadName("low");
      for (int i = 0; i < 40; ++i) {
        uint8_t buf[32];
        asked.push_back({vm::cpu().now(), "low"});
        failures += read_reg_multi(kFileA, 0x00, buf, sizeof buf) != 0;
        if (!std::equal(buf, buf + sizeof buf, pattern(1).begin())) ++bad_data;
        ++rounds;
      }
    }, nullptr);
    chThdCreateStatic(mid_wa, sizeof mid_wa, NORMALPRIO, [](void*) {
      chRegSetThreadName("mid");
      for (int i = 0; i < 40; ++i) {
        uint8_t data[12], back[12];
        for (int k = 0; k < 12; ++k) data[k] = static_cast<uint8_t>(i + k);
        asked.push_back({vm::cpu().now(), "mid"});
        failures += write_reg_multi(kFileB, 0x80, data, sizeof data) != 0;
        asked.push_back({vm::cpu().now(), "mid"});
        failures += read_reg_multi(kFileB, 0x80, back, sizeof back) != 0;
        if (!std::equal(data, data + 12, back)) ++bad_data;
        chThdSleepMicroseconds(300);
      }
    }, nullptr);
    chThdCreateStatic(high_wa, sizeof high_wa, HIGHPRIO, [](void*) {
      chRegSetThreadName("high");
      for (int i = 0; i < 40; ++i) {
        uint8_t v = 0;
        asked.push_back({vm::cpu().now(), "high"});
        failures += read_reg(kFileC, static_cast<uint8_t>(i), &v) != 0;
        if (v != pattern(3)[static_cast<size_t>(i)]) ++bad_data;
        chThdSleep(1);
      }
    }, nullptr);
  });
  m.run_for(500 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(0, bad_data);
  EXPECT_EQ(40, rounds);

  const auto& seen = g_bus.transfers();
  ASSERT_EQ(40u + 80u + 40u, seen.size());
  int waited = 0;  // calls that found the bus busy on the wire
  for (size_t i = 1; i < seen.size(); ++i) {
    const Seen& p = seen[i - 1];
    const Time bits = 1 + 9 * (1 + p.written.size()) + (p.read ? 1 + 9 * (1 + p.read) : 0) + 1;
    const Time end = p.at + bits * 5 * kMicrosecond;
    EXPECT_GE(seen[i].at, end) << seen[i].thread << " started inside " << p.thread << "'s transfer";
  }
  for (const auto& [at, who] : asked) {
    for (const Seen& s : seen) {
      const Time bits = 1 + 9 * (1 + s.written.size()) + (s.read ? 1 + 9 * (1 + s.read) : 0) + 1;
      if (s.thread != who && at > s.at && at < s.at + bits * 5 * kMicrosecond) ++waited;
    }
  }
  EXPECT_GT(waited, 10) << "the threads hardly met on the bus: the test shows nothing";
}

// A selector mode stops the bus while a service polls it: the stop waits for
// the transfer under way instead of breaking into it.
TEST(I2cBus, StoppingWaitsForATransferUnderWay) {
  static THD_WORKING_AREA(poller_wa, 512);
  static int8_t polled = 1;
  static Time stop_returned = 0;
  Machine m = boot([] {
    i2c_start();
    chThdCreateStatic(poller_wa, sizeof poller_wa, NORMALPRIO - 1, [](void*) {
      uint8_t buf[21];
      polled = read_reg_multi(kFileA, 0, buf, sizeof buf);  // about 1.1 ms
    }, nullptr);
    chThdSleepMicroseconds(200);  // the next tick: mid-transfer
    i2c_stop();
    stop_returned = vm::cpu().now();
  });
  m.run_for(100 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0, polled);
  ASSERT_EQ(1u, g_bus.transfers().size());
  EXPECT_GT(stop_returned, g_bus.transfers()[0].at + (1 + 18 + 1 + 9 * 22 + 1) * 5 * kMicrosecond);
  EXPECT_EQ("I2CD1 stop", m.trace_lines("driver").back());
}

// The distance sensor's port layer recovers a timeout itself, holding the
// bus lock: stop and start must not try to take it again.
TEST(I2cBus, TheLockHolderMayStopAndRestartTheBus) {
  static int8_t status = 1;
  static uint8_t value = 0;
  Machine m = boot([] {
    i2c_start();
    i2cAcquireBus(&I2CD1);
    i2c_stop();
    i2c_start();
    i2cReleaseBus(&I2CD1);
    status = read_reg(kFileB, 0x05, &value);
  });
  m.run_for(200 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0, status);
  EXPECT_EQ(pattern(2)[0x05], value);
  EXPECT_EQ((std::vector<std::string>{"I2CD1 start 200000 Hz", "I2CD1 stop", "I2CD1 start 200000 Hz"}),
            m.trace_lines("driver"));
  EXPECT_EQ(34u + 32u, scl_changes(m).size()) << "each start clocks the bus free";
}

// A driver that calls the HAL directly and leaves a timeout unrecovered does
// not bring the next register access down.
TEST(I2cBus, ALockedDriverIsRecoveredBeforeTheNextTransfer) {
  static int8_t status = 1;
  static uint8_t value = 0;
  Machine m = boot([] {
    i2c_start();
    g_model.set_fault(kFileA, sim::I2cFault::hold_clock().times(1));
    const uint8_t reg = 0;
    i2cAcquireBus(&I2CD1);
    i2cMasterTransmitTimeout(&I2CD1, kFileA, &reg, 1, nullptr, 0, 4);
    i2cReleaseBus(&I2CD1);
    status = read_reg(kFileA, 0x09, &value);
  });
  m.run_for(100 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0, status);
  EXPECT_EQ(pattern(1)[0x09], value);
}

}  // namespace
