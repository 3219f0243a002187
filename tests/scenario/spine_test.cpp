// The board spine booted whole: start-up, the mode thread's frame, the
// selector, external interrupts and the co-processor UART's error record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "board_interface.h"
#include "button.h"
#include "exti.h"
#include "harness/robot.h"
#include "messagebus/messagebus.h"
#include "selector.h"
#include "sensors/imu.h"
#include "serial_comm.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

extern messagebus_t bus;
extern mutex_t bus_lock;
extern condition_variable_t bus_condvar;

namespace {

int count_of(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Time stamps (us) of the mode thread's readings of the selector.
std::vector<uint64_t> selector_reads(Robot& r) {
  std::vector<uint64_t> at;
  for (const auto& l : r.machine().timed_lines("selector", "read ")) at.push_back(l.us);
  return at;
}

// Runs until the mode thread has calibrated and read the selector once.
void run_to_first_read(Robot& r) {
  ASSERT_TRUE(r.run_until([&] { return !selector_reads(r).empty(); }, 10 * kSecond, 10 * kMillisecond));
}

TEST(Startup, UsbHoldsMainOneSecondThenTheServicesStartInOrderAndTheModeThreadLast) {
  Robot r;
  run_to_first_read(r);
  // Creation order of the named threads, and when each was created.
  std::vector<std::string> names;
  std::vector<uint64_t> created;
  const auto lines = r.machine().trace_lines("thread");
  std::map<std::string, uint64_t> create_time;
  for (const auto& l : r.machine().timed_lines("thread", "create ")) {
    const std::string uid = l.text.substr(7, l.text.find(' ', 7) - 7);
    create_time[uid] = l.us;
  }
  for (const auto& l : lines) {
    if (l.rfind("name ", 0) != 0) continue;
    const std::string uid = l.substr(5, l.find(' ', 5) - 5);
    names.push_back(l.substr(l.find(' ', 5) + 1));
    created.push_back(create_time[uid]);
  }
  const std::vector<std::string> expected = {"proximity_thd", "imu_reader_thd", "SPI thread", "ground_thd",
                                             "behaviors_thd", "selector_thd"};
  std::vector<std::string> services;
  for (const auto& n : names)
    if (std::find(expected.begin(), expected.end(), n) != expected.end()) services.push_back(n);
  EXPECT_EQ(expected, services);
  EXPECT_EQ("selector_thd", names.back());
  // Before usb_start's second nothing but main and idle exists, and the
  // host sees no device.
  for (uint64_t at : created) EXPECT_GE(at, 1000000u);
  const auto connects = r.machine().timed_lines("usb", "connect");
  ASSERT_FALSE(connects.empty());
  // At the second, once the code after the hold has run.
  EXPECT_GE(connects.front().us, 1000000u);
  EXPECT_LT(connects.front().us, 1000010u);
  EXPECT_EQ(1, count_of(r.machine().trace_lines("usb"), "configured"));
}

TEST(Startup, TheModeThreadWaitsForBothSensorTopicsBeforeCalibratingAndReading) {
  std::string error;
  auto board = sim::BoardModel::build({}, &error);
  ASSERT_TRUE(board) << error;
  static mutex_t lock;
  static condition_variable_t cv;
  static messagebus_topic_t proximity;
  static uint8_t buf[4];
  harness::Machine m = harness::Machine::hal([] {
    messagebus_init(&bus, &bus_lock, &bus_condvar);
    chThdCreateStatic(selector_thd_wa, sizeof selector_thd_wa, NORMALPRIO, selector_thd, nullptr);
  });
  m.run_for(1 * kSecond);
  // A stand-in advertises "/proximity"; "/imu" is still missing.
  m.spawn([] {
    chMtxObjectInit(&lock);
    chCondObjectInit(&cv);
    messagebus_topic_init(&proximity, &lock, &cv, buf, sizeof buf);
    messagebus_advertise_topic(&bus, &proximity, "/proximity");
  });
  m.run_for(2 * kSecond);
  EXPECT_TRUE(m.trace_lines("selector").empty());
  // The IMU service advertises "/imu": calibrations run, then the first read.
  m.spawn([] { imu_start(); });
  EXPECT_TRUE(m.run_until([&] { return !m.trace_lines("selector").empty(); }, 5 * kSecond, 10 * kMillisecond));
}

struct PositionCase {
  int position;
  int reads_in_one_second;
};

class ModeLoop : public ::testing::TestWithParam<PositionCase> {};

TEST_P(ModeLoop, LoopingPositionsReadTheSelectorEveryPeriodOthersNeverAgain) {
  sim::BoardOptions o;
  o.selector = GetParam().position;
  Robot r(o);
  run_to_first_read(r);
  const uint64_t first = selector_reads(r).front();
  r.run_for(1 * kSecond);
  // A second's reads, the window's end kept clear of where a read falls: the
  // code before each read takes a little longer or shorter each time.
  int in_window = 0;
  for (uint64_t at : selector_reads(r))
    if (at >= first && at < first + 1000000 - 2000) ++in_window;
  EXPECT_EQ(GetParam().reads_in_one_second, in_window);
}

// The remote-control loop of positions 8 and 15 reads the selector once more
// as it starts, to choose its channel.
INSTANTIATE_TEST_SUITE_P(Positions, ModeLoop,
                         ::testing::Values(PositionCase{2, 10}, PositionCase{11, 100}, PositionCase{14, 8},
                                           PositionCase{12, 20}, PositionCase{8, 2}, PositionCase{0, 1},
                                           PositionCase{6, 1}, PositionCase{15, 3}),
                         [](const auto& info) { return "position" + std::to_string(info.param.position); });

TEST(Selector, TurningTheKnobWhileLoopingSwitchesAtTheNextIteration) {
  sim::BoardOptions o;
  o.selector = 2;
  Robot r(o);
  run_to_first_read(r);
  r.run_for(500 * kMillisecond);
  r.board().selector().set(8);  // a position that ends the loop
  r.run_for(1 * kSecond);
  const auto reads = r.machine().trace_lines("selector");
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ("read 8", reads.back());
  // The mode thread's read, then the remote-control loop's own.
  EXPECT_EQ(2, count_of(reads, "read 8"));
}

TEST(Selector, PositionTenReleasesTheI2cBusForGood) {
  sim::BoardOptions o;
  o.selector = 10;
  Robot r(o);
  run_to_first_read(r);
  // The distance sensor's thread ends after its measurement and pause
  // (about 135 ms) before the bus goes down.
  ASSERT_TRUE(r.run_until([&] { return r.machine().trace_lines("driver").back() == "I2CD1 stop"; },
                          200 * kMillisecond));
  const std::size_t transfers = r.machine().trace_lines("i2c").size();
  r.run_for(1 * kSecond);
  // The IMU and ground services keep running but nothing reaches the wire.
  EXPECT_EQ(transfers, r.machine().trace_lines("i2c").size());
}

TEST(Selector, PinsGiveTheWeightedSumAndAllHighIsFifteen) {
  Robot r;
  r.run_for(10 * kMillisecond);
  struct Pin {
    int port, pad, weight;
  };
  const Pin pins[] = {{vm::kPortC, 13, 1}, {vm::kPortC, 14, 2}, {vm::kPortC, 15, 4}, {vm::kPortD, 4, 8}};
  for (int value = 0; value < 16; ++value) {
    for (const Pin& p : pins)
      vm::board_interface().pins.drive(p.port, p.pad, (value & p.weight) ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(value, get_selector()) << "pins for " << value;
  }
}

TEST(Exti, FlagTwoOnBothEdgesOfPd3AndFlagOneOnARisingEdgeOfPd15) {
  static std::vector<eventflags_t> got;
  Robot r;
  r.run_for(3 * kSecond);
  r.machine().spawn([] {
    static event_listener_t el;
    chEvtRegisterMaskWithFlags(&exti_events, &el, EVENT_MASK(0), 0xFFFFFFFF);
    for (;;) {
      chEvtWaitAny(EVENT_MASK(0));
      got.push_back(chEvtGetAndClearFlags(&el));
    }
  });
  r.run_for(kMillisecond);
  const struct {
    int port, pad;
    bool level;
  } steps[] = {{vm::kPortD, 3, false}, {vm::kPortD, 3, true}, {vm::kPortD, 15, true}, {vm::kPortD, 15, false}};
  for (const auto& s : steps) {
    vm::board_interface().pins.drive(s.port, s.pad, s.level);
    r.run_for(kMillisecond);
  }
  EXPECT_EQ((std::vector<eventflags_t>{EXTI_EVENT_REMOTE_INT, EXTI_EVENT_REMOTE_INT, EXTI_EVENT_IMU_INT}), got);
}

TEST(SerialErrors, EachEventReplacesTheRecordAndErrorsBeforeTheListenerRunAccumulate) {
  Robot r;
  r.run_for(3 * kSecond);
  r.board().coprocessor_uart().send_with_error(0x55, vm::line_error::kParity);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_PARITY_ERROR), serial_get_last_errors());
  r.board().coprocessor_uart().send_with_error(0x55, vm::line_error::kOverrun);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_OVERRUN_ERROR), serial_get_last_errors());
  // Two errored bytes land at the same instant: the listener sees both.
  serial_clear_last_errors();
  vm::board_interface().usart3.send_to_mcu(0x01, vm::line_error::kFraming);
  vm::board_interface().usart3.send_to_mcu(0x02, vm::line_error::kNoise);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_FRAMING_ERROR | SD_NOISE_ERROR), serial_get_last_errors());
  // Clean bytes leave the record alone.
  const uint8_t clean[] = {'h', 'i'};
  r.board().coprocessor_uart().send(clean);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_FRAMING_ERROR | SD_NOISE_ERROR), serial_get_last_errors());
}

TEST(Uart, BytesCrossAtTheLineRateBothWays) {
  static std::string echoed;
  Robot r;
  r.run_for(3 * kSecond);
  r.machine().spawn([] {
    uint8_t buf[5];
    const size_t n = sdReadTimeout(&SD3, buf, sizeof buf, 100);
    echoed.assign(reinterpret_cast<char*>(buf), n);
    sdWrite(&SD3, buf, n);
  });
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  const harness::Time t0 = r.now();
  r.board().coprocessor_uart().send(hello);
  r.run_until([&] { return r.board().coprocessor_uart().received().size() == 5; }, 50 * kMillisecond,
              10 * harness::kMicrosecond);
  EXPECT_EQ("hello", echoed);
  ASSERT_EQ(5u, r.board().coprocessor_uart().received().size());
  // Ten bytes, each 10 bits at 115200 baud, about 868 us in all.
  const harness::Time took = r.now() - t0;
  EXPECT_GT(took, 860 * harness::kMicrosecond);
  EXPECT_LT(took, 900 * harness::kMicrosecond);
}

TEST(Button, ReportsWhatTheCoprocessorLastSaid) {
  const struct {
    uint8_t state, pressed;
  } cases[] = {{0, 0}, {1, 1}, {0, 0}, {2, 0}};
  for (const auto& c : cases) {
    button_set_state(c.state);
    EXPECT_EQ(c.state, button_get_state());
    EXPECT_EQ(c.pressed, button_is_pressed());
  }
}

}  // namespace
