// The distance sensor's service on the booted robot: bring-up in the
// long-range mode, the measuring cycle, distances against the arena, start
// and stop, the accuracy modes, the port layer's byte order and limits,
// faults on the sensor's address, and the blanking of proximity sensors 0
// and 7 while it measures.
#include "sensors/VL53L0X/VL53L0X.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/sense_move_util.h"
#include "harness/robot.h"
#include "messagebus/messagebus.h"
#include "motors.h"
#include "sensors/imu.h"
#include "sensors/proximity.h"
#include "vl53l0x/vl53l0x_platform.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using harness::TraceLine;
using sense_move::Guest;

// The firmware's message bus, on which watch_imu looks up its topic.
extern messagebus_t bus;

namespace {

constexpr double kSensorAhead = 33;  // mm from the body's centre
// The sensor's 7-bit address as the I2C trace prints it. The driver's device record holds the same
// address shifted left by one, 0x52.
constexpr char kTof[] = "addr=0x29";

// The sensor's transfers in trace order, each with its time in microseconds. The cast is there
// because the helpers take a const Robot while machine() is called on a mutable one.
std::vector<TraceLine> tof_lines(const Robot& r) {
  return const_cast<Robot&>(r).machine().timed_lines("i2c", kTof);
}

// When each ranging measurement started (µs): the single-shot start whose
// result block is read next.
std::vector<std::uint64_t> measurement_starts(const Robot& r) {
  // A start stays pending until a read from register 0x14 completes it. A later start replaces one
  // that no such read followed, and the reset to 0 keeps a second read of the block from counting
  // the same start twice.
  std::vector<std::uint64_t> out;
  std::uint64_t start = 0;
  for (const TraceLine& l : tof_lines(r)) {
    if (l.text.find("w=[00 01]") != std::string::npos) start = l.us;
    if (l.text.find("w=[14] r=") != std::string::npos && start != 0) {
      out.push_back(start);
      start = 0;
    }
  }
  return out;
}

// Counts naming lines over the whole trace, so a thread that has ended still counts: after a stop
// and a new start the result is 2, not 1.
int threads_named(const Robot& r, const std::string& name) {
  int n = 0;
  for (const std::string& l : const_cast<Robot&>(r).machine().trace_lines("thread"))
    if (l.find("name ") == 0 && l.find(name) != std::string::npos) ++n;
  return n;
}

// Looks at the trace's history as well, so it stays true once a thread of that name has ended,
// even if another has started since.
bool ended(const Robot& r, const std::string& name) {
  for (const std::string& l : const_cast<Robot&>(r).machine().trace_lines("thread"))
    if (l.find("end ") == 0 && l.find(name) != std::string::npos) return true;
  return false;
}

// Distance from the sensor's face to the east wall of the default arena,
// straight ahead of a robot facing +x.
double to_east_wall(const Robot& r) {
  // With the body's centre at x = 200, the face is 1000 - 200 - 33 = 767 mm from the wall.
  return 1000 - const_cast<Robot&>(r).board().world().pose().x - kSensorAhead;
}

// A device record of the test's own, on a sensor the service has let go.
VL53L0X_Dev_t& own_device() {
  // Static, so that every guest body in a test works on the same record: what VL53L0X_init stores
  // there is still present for VL53L0X_configAccuracy. The service must be stopped first, or two
  // records would drive one sensor.
  static VL53L0X_Dev_t dev;
  dev.I2cDevAddr = 0x52;
  return dev;
}

TEST(Tof, BringsUpInLongRangeAndMeasuresAboutSevenTimesASecond) {
  Robot r;
  // The distance reads 0 until the first measurement is in, so a value other than 0 marks the end
  // of bring-up.
  ASSERT_TRUE(r.run_until([] { return VL53L0X_get_dist_mm() != 0; }, 3 * kSecond));
  EXPECT_EQ(1, threads_named(r, "VL53L0x Thd"));
  EXPECT_NE(std::string::npos, r.machine().trace().find("prio=74 stack=512"));
  r.run_for(2 * kSecond);

  // Long range: 18 and 14 pclks, the 0.1 MCPS limit, 33 ms.
  sim::Vl53l0x& tof = r.board().tof();
  // measurement_time() is in nanoseconds.
  EXPECT_NEAR(33.0, tof.measurement_time() / 1e6, 0.1);
  const auto regs = r.machine().trace();
  // The periods are written as half their length less one: 18 / 2 - 1 = 8 and 14 / 2 - 1 = 6. The
  // rate limit counts in 1/128 MCPS, so 0x0d is 13 / 128, about 0.10.
  for (const char* w : {"w=[50 08]", "w=[70 06]", "w=[44 00 0d]"})
    EXPECT_NE(std::string::npos, regs.find(std::string(kTof) + " " + w)) << w;

  // A measurement of 33 ms, then 100 ms of rest; the polls and the bus
  // shared with the IMU add a little.
  const auto starts = measurement_starts(r);
  // At no more than 140 ms a cycle, two seconds hold 2000 / 140 = 14 whole cycles.
  ASSERT_GE(starts.size(), 14u);
  for (size_t k = 1; k < starts.size(); ++k) {
    EXPECT_GE((starts[k] - starts[k - 1]) / 1e3, 133.0) << k;
    EXPECT_LE((starts[k] - starts[k - 1]) / 1e3, 140.0) << k;
  }
  // At 767 mm the tolerance is 0.04 * 767 + 10, about 41 mm.
  EXPECT_NEAR(to_east_wall(r), VL53L0X_get_dist_mm(), 0.04 * to_east_wall(r) + 10);
}

TEST(Tof, DistanceFollowsTheArenaAsTheRobotDrivesToAWall) {
  Robot r;
  Guest guest(r);
  ASSERT_TRUE(r.run_until([] { return VL53L0X_get_dist_mm() != 0; }, 3 * kSecond));
  // About 39 mm/s straight at the east wall, 767 mm ahead.
  guest.run([] {
    left_motor_set_speed(300);
    right_motor_set_speed(300);
  });
  int readings = 0;
  uint16_t last = VL53L0X_get_dist_mm();
  double nearest = 1e9;
  // Steps a millisecond at a time so that a new distance is compared with the pose at the moment
  // it appears. At 39 mm/s the robot covers about 5 mm in one measuring cycle. The 30 s limit ends
  // the loop if the robot fails to get near the wall.
  while (to_east_wall(r) > 120 && r.now() < 30 * kSecond) {
    r.run_for(kMillisecond);
    const uint16_t d = VL53L0X_get_dist_mm();
    // Two equal distances in a row can't be told from no new measurement, so only changes count as
    // readings.
    if (d == last) continue;
    last = d;
    ++readings;
    const double truth = to_east_wall(r);
    nearest = std::min(nearest, truth);
    // The sensor's stated accuracy indoors on a white wall.
    EXPECT_NEAR(truth, d, 0.04 * truth + 10) << "at " << r.now() / kMillisecond << " ms";
  }
  // From 767 to 120 mm takes about 16.6 s, or some 125 cycles of 133 ms; the margin leaves room
  // for repeated values that were skipped.
  EXPECT_GT(readings, 100);
  // The last change has to come within 10 mm of the stopping distance, about two cycles of travel,
  // which shows that readings went on right up to the wall.
  EXPECT_LT(nearest, 130);
}

// Parameter of TofStart: the instance's name and whether the board carries the sensor.
struct Restart {
  const char* name;
  bool fitted;
};

class TofStart : public ::testing::TestWithParam<Restart> {};

// The thread outlives a failed bring-up, so in both cases the second start meets a running thread
// and must leave it alone.
TEST_P(TofStart, ASecondStartMakesNoSecondThread) {
  sim::BoardOptions o;
  o.tof = GetParam().fitted;
  Robot r(o);
  Guest guest(r);
  r.run_for(3 * kSecond);
  ASSERT_EQ(1, threads_named(r, "VL53L0x Thd"));
  ASSERT_TRUE(guest.run([] { VL53L0X_start(); }));
  r.run_for(kSecond);
  EXPECT_EQ(1, threads_named(r, "VL53L0x Thd"));
  EXPECT_FALSE(ended(r, "VL53L0x Thd"));
  // A sensor that never came up never measures.
  if (!GetParam().fitted) {
    EXPECT_EQ(0, VL53L0X_get_dist_mm());
    // The one transfer is the failed first access. A second would mean that the repeated start had
    // tried the bring-up again.
    EXPECT_EQ(1u, tof_lines(r).size());
    EXPECT_FALSE(tof_measuring);
  }
}

INSTANTIATE_TEST_SUITE_P(Sensors, TofStart,
                         ::testing::Values(Restart{"Working", true}, Restart{"FailedBringUp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tof, StopThenStartBringsTheSensorUpAgainAndMeasuringResumes) {
  Robot r;
  Guest guest(r);
  r.run_for(3 * kSecond);
  // Each bring-up reads register 0xC0 once, so the number of these reads tells how often the
  // sensor was brought up: 1 here, 2 after the restart.
  const size_t identity_reads = [&] {
    size_t n = 0;
    for (const TraceLine& l : tof_lines(r)) n += l.text.find("w=[c0]") != std::string::npos;
    return n;
  }();
  ASSERT_EQ(1u, identity_reads);
  ASSERT_TRUE(guest.run([] { VL53L0X_stop(); }, 500 * kMillisecond));
  // Checked with no further run in between: by the time VL53L0X_stop returns, the thread has
  // already ended.
  EXPECT_TRUE(ended(r, "VL53L0x Thd"));
  const uint16_t kept = VL53L0X_get_dist_mm();
  const size_t transfers = tof_lines(r).size();
  r.run_for(kSecond);
  // A stopped service leaves the bus alone, and the last distance stays readable.
  EXPECT_EQ(transfers, tof_lines(r).size());
  EXPECT_EQ(kept, VL53L0X_get_dist_mm());

  // The robot moved meanwhile: the new distance shows measuring again.
  r.board().world().place({500, 400, 0});
  const size_t measured = measurement_starts(r).size();
  ASSERT_TRUE(guest.run([] { VL53L0X_start(); }));
  // At x = 500 the wall is 467 mm away. The distance kept from before the move is far outside the
  // 20 mm allowed, so only a fresh measurement can satisfy this.
  ASSERT_TRUE(r.run_until([&] { return std::abs(VL53L0X_get_dist_mm() - to_east_wall(r)) < 20; }, 2 * kSecond));
  EXPECT_EQ(2, threads_named(r, "VL53L0x Thd"));
  size_t n = 0;
  for (const TraceLine& l : tof_lines(r)) n += l.text.find("w=[c0]") != std::string::npos;
  EXPECT_EQ(2u, n);
  EXPECT_GT(measurement_starts(r).size(), measured);
}

// Checks the order of the shutdown in this selector position: the sensor's thread ends, its
// transfers cease, and the last thing the driver reports is the I2C bus stopping.
TEST(Tof, PositionTenStopsTheSensorBeforeTheBusGoesDown) {
  sim::BoardOptions o;
  o.selector = 10;
  Robot r(o);
  ASSERT_TRUE(r.run_until([&] { return ended(r, "VL53L0x Thd"); }, 6 * kSecond));
  const size_t transfers = tof_lines(r).size();
  r.run_for(kSecond);
  EXPECT_EQ(transfers, tof_lines(r).size());
  EXPECT_EQ("I2CD1 stop", r.machine().trace_lines("driver").back());
  EXPECT_FALSE(r.board().tof().ranging());
}

// What one accuracy mode must leave behind. sigma and signal are 16.16 fixed point: 0x120000 is
// 18, 0x3C0000 is 60 and 0x200000 is 32, while 0x4000 is 0.25 and 0x1999 about 0.1.
struct Accuracy {
  const char* name;
  uint8_t mode;
  uint32_t budget_us;  // 0: as after bring-up
  FixPoint1616_t sigma, signal;
};

class TofAccuracy : public ::testing::TestWithParam<Accuracy> {};

TEST_P(TofAccuracy, EachModeSetsItsLimitsAndTheSensorTakesItsTimingBudget) {
  static const Accuracy* mode = nullptr;
  // Both start at 1, a value no expected result has, so a call that did not run can't pass for
  // success.
  static VL53L0X_Error init_status = 1, status = 1;
  mode = &GetParam();
  Robot r;
  Guest guest(r);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(guest.run([] {
    // Stopping the service leaves the sensor to the test's own record, which then needs a full
    // init before a mode can be set.
    VL53L0X_stop();
    init_status = VL53L0X_init(&own_device());
    status = VL53L0X_configAccuracy(&own_device(), static_cast<VL53L0X_AccuracyMode>(mode->mode));
  }));
  ASSERT_EQ(VL53L0X_ERROR_NONE, init_status);
  EXPECT_EQ(VL53L0X_ERROR_NONE, status);
  const VL53L0X_DeviceParameters_t& p = own_device().Data.CurrentParameters;
  EXPECT_EQ(1, p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE]);
  EXPECT_EQ(1, p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE]);
  EXPECT_EQ(GetParam().sigma, p.LimitChecksValue[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE]);
  EXPECT_EQ(GetParam().signal, p.LimitChecksValue[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE]);
  // Of the four modes, only Default leaves the range-ignore check enabled.
  EXPECT_EQ(GetParam().mode == 0 ? 1 : 0, p.LimitChecksEnable[VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD]);
  // Default sets no budget of its own, so the one in the record after init stands in, and the
  // comparison with the simulated sensor below covers that mode too.
  const uint32_t budget = GetParam().budget_us ? GetParam().budget_us : p.MeasurementTimingBudgetMicroSeconds;
  EXPECT_EQ(budget, p.MeasurementTimingBudgetMicroSeconds);
  // What was asked, to the resolution of the final range's timeout register.
  EXPECT_NEAR(budget, r.board().tof().measurement_time() / 1e3, 70 + budget / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TofAccuracy,
    ::testing::Values(Accuracy{"Default", 0, 0, 18 << 16, 0x4000}, Accuracy{"HighAccuracy", 1, 200000, 0x120000, 0x4000},
                      Accuracy{"LongRange", 2, 33000, 0x3C0000, 0x1999},
                      Accuracy{"HighSpeed", 3, 30000, 0x200000, 0x4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TofAccuracy, ModeFourReturnsMinusFourAndChangesNothingAfterTheTwoEnables) {
  static VL53L0X_Error status = 1;
  static VL53L0X_DeviceParameters_t before;
  Robot r;
  Guest guest(r);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(guest.run([] {
    VL53L0X_stop();
    VL53L0X_init(&own_device());
    // Both enables are cleared in the record first; otherwise the call setting them to 1 would
    // leave no visible change.
    own_device().Data.CurrentParameters.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE] = 0;
    own_device().Data.CurrentParameters.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] = 0;
    before = own_device().Data.CurrentParameters;
  }));
  // Marks the trace so that only transfers made by the rejected call are counted.
  const size_t mark = tof_lines(r).size();
  ASSERT_TRUE(guest.run([] { status = VL53L0X_configAccuracy(&own_device(), static_cast<VL53L0X_AccuracyMode>(4)); }));
  EXPECT_EQ(-4, status);
  const auto lines = tof_lines(r);
  // Only the signal check's enable reaches the sensor: its limit, 0.25 MCPS.
  ASSERT_EQ(mark + 1, lines.size());
  // 0x0020 is 32 / 128 = 0.25 MCPS. The sigma check's enable changes only the record and causes no
  // transfer.
  EXPECT_EQ("addr=0x29 w=[44 00 20] ok", lines.back().text);
  VL53L0X_DeviceParameters_t after = own_device().Data.CurrentParameters;
  EXPECT_EQ(1, after.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE]);
  EXPECT_EQ(1, after.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE]);
  // Takes back the two expected changes, so that the byte comparison covers everything else in the
  // parameters.
  after.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE] = 0;
  after.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] = 0;
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

TEST(TofPort, WordsAndDoubleWordsTravelMostSignificantByteFirst) {
  static uint16_t word = 0;
  static uint32_t dword = 0;
  static VL53L0X_Error status[3];
  Robot r;
  Guest guest(r);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(guest.run([] {
    VL53L0X_stop();
    status[0] = VL53L0X_WrWord(&own_device(), 0x44, 0x1234);
    status[1] = VL53L0X_RdWord(&own_device(), 0x44, &word);
    // Sent as four single bytes and read back as one double word, which ties the result to the
    // order on the wire: 01 first makes 0x01020304.
    uint8_t bytes[4] = {0x01, 0x02, 0x03, 0x04};
    VL53L0X_WriteMulti(&own_device(), 0x04, bytes, 4);
    status[2] = VL53L0X_RdDWord(&own_device(), 0x04, &dword);
  }));
  for (VL53L0X_Error s : status) EXPECT_EQ(VL53L0X_ERROR_NONE, s);
  const auto lines = tof_lines(r);
  bool seen = false;
  for (const TraceLine& l : lines) seen |= l.text == "addr=0x29 w=[44 12 34] ok";
  EXPECT_TRUE(seen);
  EXPECT_EQ(0x1234, word);
  EXPECT_EQ(0x01020304u, dword);
}

TEST(TofPort, BurstsBeyondTheLimitsAreRefusedBeforeAnyTransferAndFailuresAreControlInterfaceErrors) {
  // One port-layer call with the results due from a healthy sensor and from one that does not
  // acknowledge. -4 is a refused parameter, -20 a failed transfer. A refused burst gives -4 in
  // both cases, because its length is checked before the bus is touched.
  struct Call {
    const char* name;
    VL53L0X_Error (*op)();
    VL53L0X_Error healthy, faulty;
  };
  // As long as the longest burst in the table.
  static uint8_t buf[64];
  static const Call calls[] = {
      {"WriteMulti31", [] { return VL53L0X_WriteMulti(&own_device(), 0xB0, buf, 6); }, 0, -20},
      {"WriteMulti32", [] { return VL53L0X_WriteMulti(&own_device(), 0xB0, buf, 32); }, -4, -4},
      {"WriteMulti64", [] { return VL53L0X_WriteMulti(&own_device(), 0xB0, buf, 64); }, -4, -4},
      {"ReadMulti63", [] { return VL53L0X_ReadMulti(&own_device(), 0x14, buf, 63); }, 0, -20},
      {"ReadMulti64", [] { return VL53L0X_ReadMulti(&own_device(), 0x14, buf, 64); }, -4, -4},
      {"WrByte", [] { return VL53L0X_WrByte(&own_device(), 0x0B, 1); }, 0, -20},
      {"RdByte", [] { return VL53L0X_RdByte(&own_device(), 0xC0, buf); }, 0, -20},
      {"RdWord", [] { uint16_t w; return VL53L0X_RdWord(&own_device(), 0x51, &w); }, 0, -20},
      {"RdDWord", [] { uint32_t d; return VL53L0X_RdDWord(&own_device(), 0x04, &d); }, 0, -20},
      {"UpdateByte", [] { return VL53L0X_UpdateByte(&own_device(), 0x89, 0xFE, 0x01); }, 0, -20},
  };
  static std::vector<VL53L0X_Error> got;
  Robot r;
  Guest guest(r);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(guest.run([] { VL53L0X_stop(); }));
  for (bool faulty : {false, true}) {
    // Left empty in the first pass. In the second it holds the fault for all the calls and lifts
    // it when the pass ends.
    std::optional<sim::ScopedI2cFault> fault;
    if (faulty) fault.emplace(r.board().i2c_bus(), 0x29, sim::I2cFault::nak());
    for (const Call& c : calls) {
      SCOPED_TRACE(testing::Message() << c.name << (faulty ? " faulty" : ""));
      const size_t mark = tof_lines(r).size();
      got.clear();
      ASSERT_TRUE(guest.run([&c] { got.push_back(c.op()); }));
      EXPECT_EQ(faulty ? c.faulty : c.healthy, got.at(0));
      if (c.healthy == -4) {
        // An unchanged count proves that the refusal came before any transfer, with or without the
        // fault.
        EXPECT_EQ(mark, tof_lines(r).size());
      }
    }
  }
}

// Every "/imu" publication's time, taken above the reader's priority.
std::vector<Time>& imu_times() {
  static std::vector<Time> t;
  return t;
}
// Starts a thread that records the time of each "/imu" message, so that the tests can tell whether
// trouble on the sensor's address holds up the IMU on the same bus.
void watch_imu(Robot& r) {
  r.machine().spawn(
      [] {
        // Blocks until the topic exists, so the watcher may be started before the firmware has
        // advertised it.
        messagebus_topic_t* t = messagebus_find_topic_blocking(&bus, "/imu");
        static imu_msg_t m;
        for (;;) {
          messagebus_topic_wait(t, &m, sizeof m);
          imu_times().push_back(vm::cpu().now());
        }
      },
      NORMALPRIO + 3);
}

TEST(TofFaults, AnAbsentSensorNeverMeasuresAndTheRobotRunsOn) {
  sim::BoardOptions o;
  o.i2c_faults.push_back(*sim::parse_i2c_fault("0x29:absent"));
  Robot r(o);
  watch_imu(r);
  ASSERT_TRUE(r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
  const Time t0 = r.now();
  const size_t published = imu_times().size();
  r.run_for(2 * kSecond);
  // The thread lives on, unconfigured: one failed access, then silence.
  EXPECT_EQ(1, threads_named(r, "VL53L0x Thd"));
  EXPECT_FALSE(ended(r, "VL53L0x Thd"));
  ASSERT_EQ(1u, tof_lines(r).size());
  // The bring-up gives up at its very first access, a one-byte read of register 0x89.
  EXPECT_EQ("addr=0x29 w=[89] r=1 nak", tof_lines(r)[0].text);
  EXPECT_EQ(0, VL53L0X_get_dist_mm());
  EXPECT_FALSE(tof_measuring);
  // 500 messages in 2 s are one every 4 ms, the IMU's normal pace.
  EXPECT_NEAR(500.0, static_cast<double>(imu_times().size() - published), 2.0);
  // The last message lies within 5 ms of the end, so publishing was still going on then and had
  // not merely run ahead earlier.
  EXPECT_GE(imu_times().back(), t0 + 2 * kSecond - 5 * kMillisecond);
}

TEST(TofFaults, AHeldClockIsRecoveredAndANakingSensorKeepsItsLastDistance) {
  Robot r;
  watch_imu(r);
  ASSERT_TRUE(r.run_until([] { return VL53L0X_get_dist_mm() != 0; }, 3 * kSecond));
  r.run_for(500 * kMillisecond);

  // One transfer held: 50 ms of timeout, the bus clocked free and started
  // again, and measuring goes on.
  const size_t driver_lines = r.machine().trace_lines("driver").size();
  const size_t measured = measurement_starts(r).size();
  const Time held_from = r.now();
  {
    // times(1) limits the fault to a single transfer. The loop below waits until it has been used
    // up, so what follows shows the recovery alone.
    sim::ScopedI2cFault held(r.board().i2c_bus(), 0x29, sim::I2cFault::hold_clock().times(1));
    r.run_until([&] { return r.board().i2c_bus().fault(0x29).kind == sim::I2cFault::Kind::kNone; }, kSecond);
  }
  r.run_for(kSecond);
  const auto driver = r.machine().trace_lines("driver");
  // Keeps only the driver lines written since the fault, leaving out the bus start at boot.
  const std::vector<std::string> after(driver.begin() + static_cast<long>(driver_lines), driver.end());
  ASSERT_GE(after.size(), 2u);
  // The restart has to be the last driver event; the stop before it may stand anywhere in the new
  // lines.
  EXPECT_EQ("I2CD1 start 200000 Hz", after.back());
  EXPECT_NE(std::find(after.begin(), after.end(), "I2CD1 stop"), after.end());
  // A second holds about seven cycles of 133 to 140 ms; one may be lost to the stall.
  EXPECT_GE(measurement_starts(r).size(), measured + 6);
  // The reader missed the stall's cycles only.
  size_t late = 0;
  // Messages normally come 4 ms apart, so a gap above 5 ms means missed cycles. One stall may
  // cause one such gap.
  for (size_t k = 1; k < imu_times().size(); ++k)
    if (imu_times()[k] > held_from && imu_times()[k] - imu_times()[k - 1] > 5 * kMillisecond) ++late;
  EXPECT_LE(late, 1u);

  // A sensor that stops answering: the service does not notice, the last
  // distance stays.
  r.board().world().place({500, 400, 0});
  // Two measuring cycles, enough for the distance to settle at the new place, 467 mm from the
  // wall.
  r.run_for(300 * kMillisecond);
  const uint16_t kept = VL53L0X_get_dist_mm();
  sim::ScopedI2cFault nak(r.board().i2c_bus(), 0x29, sim::I2cFault::nak());
  const size_t failing = tof_lines(r).size();
  const size_t published = imu_times().size();
  // The true distance becomes 667 mm, so a measurement that got through would show as a change
  // from the kept value.
  r.board().world().place({300, 400, 0});
  r.run_for(2 * kSecond);
  EXPECT_EQ(kept, VL53L0X_get_dist_mm());
  // It keeps trying about every 100 ms: two failed transfers a cycle.
  EXPECT_NEAR(2 * 20.0, static_cast<double>(tof_lines(r).size() - failing), 3.0);
  // A refused transfer ends quickly, unlike the held clock above, so the IMU keeps its full pace
  // beside the failing sensor.
  EXPECT_NEAR(500.0, static_cast<double>(imu_times().size() - published), 2.0);
}

TEST(ProximityBlanking, EachMeasurementFreezesSensorsZeroAndSevenForExactlyFiveScans) {
  Robot r;
  sense_move::ProximityInputs in;
  // Every scan reads a new delta on every sensor.
  in.set_delta_fn([](int sensor, long k) { return 100 + 10 * sensor + int(k % 1000); });
  ASSERT_TRUE(r.run_until([] { return VL53L0X_get_dist_mm() != 0; }, 3 * kSecond));
  sense_move::subscribe(r);
  r.run_for(1500 * kMillisecond);

  const auto& rec = sense_move::records();
  std::vector<uint64_t> starts;
  // Skips measurements begun before the recording or in its first 20 ms, whose frozen run might
  // have started before the first record. Record times are nanoseconds, trace times microseconds.
  for (uint64_t s : measurement_starts(r))
    if (s > rec.front().at / 1000 + 20000) starts.push_back(s);
  ASSERT_GE(starts.size(), 9u);
  // Runs of frozen scans: where each begins, and how long it lasts.
  struct Run {
    Time first;
    int scans;
  };
  std::vector<Run> runs;
  bool in_run = false;
  for (size_t k = 1; k < rec.size(); ++k) {
    const auto& prev = rec[k - 1].msg;
    const auto& m = rec[k].msg;
    // Sensors 1 to 6 must change in every scan, blanked or not.
    for (int i = 1; i < 7; ++i) ASSERT_NE(prev.delta[i], m.delta[i]) << "sensor " << i << " scan " << k;
    const bool same0 = prev.delta[0] == m.delta[0] && prev.ambient[0] == m.ambient[0];
    const bool same7 = prev.delta[7] == m.delta[7] && prev.ambient[7] == m.ambient[7];
    // The two blanked sensors freeze and thaw in the same scan, so from here on sensor 0 speaks
    // for both.
    ASSERT_EQ(same0, same7) << k;
    // A run opens at the first record that equals the one before it, and scans counts the repeats:
    // six equal records in a row make a run of 5.
    if (same0 && !in_run) runs.push_back({rec[k].at, 0});
    if (same0) ++runs.back().scans;
    in_run = same0;
  }
  size_t matched = 0;
  for (const Run& run : runs) {
    // Drops runs that belong to measurements left out above, so that run and start can be paired
    // one to one in order.
    if (run.first / 1000 < starts.front() - 1000) continue;
    // The first scan after the flag went up, just before the start.
    EXPECT_GT(run.first / 1000 + 3000, starts[matched]);
    // Together the two bounds place the first frozen scan between 3 ms before the start and 10 ms
    // after it.
    EXPECT_LT(run.first / 1000, starts[matched] + 10000);
    // A run that begins in the last 50 ms may be cut off by the end of the recording, so its
    // length is not checked.
    if (run.first / 1000 + 50000 < rec.back().at / 1000) {
      EXPECT_EQ(5, run.scans);
    }
    ++matched;
    // Ends before matched can index past the last start; a further run may belong to a measurement
    // whose result was not read yet.
    if (matched == starts.size()) break;
  }
  EXPECT_EQ(starts.size(), matched);
}

}  // namespace
