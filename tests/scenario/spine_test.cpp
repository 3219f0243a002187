// The board spine booted whole: start-up, the mode thread's frame, the
// selector, external interrupts and the co-processor UART's error record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "button.h"
#include "exti.h"
#include "harness/robot.h"
#include "messagebus/messagebus.h"
#include "selector.h"
#include "serial_comm.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

extern messagebus_t bus;

namespace {

int count_of(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Stands in for the sensor services until they publish their topics.
void advertise_sensor_topics(Robot& r) {
  r.machine().spawn([] {
    static mutex_t lock[2];
    static condition_variable_t cv[2];
    static messagebus_topic_t topic[2];
    static uint8_t buf[2][4];
    const char* names[2] = {"/proximity", "/imu"};
    for (int i = 0; i < 2; ++i) {
      chMtxObjectInit(&lock[i]);
      chCondObjectInit(&cv[i]);
      messagebus_topic_init(&topic[i], &lock[i], &cv[i], buf[i], sizeof buf[i]);
      if (messagebus_find_topic(&bus, names[i]) == nullptr) messagebus_advertise_topic(&bus, &topic[i], names[i]);
    }
  });
}

TEST(Startup, TheModeThreadIsCreatedLastAndWaitsForTheSensorTopics) {
  Robot r;
  r.run_for(3 * kSecond);
  const auto threads = r.machine().trace_lines("thread");
  ASSERT_FALSE(threads.empty());
  // The last thread created names itself selector_thd.
  std::string last_create;
  for (const auto& l : threads)
    if (l.rfind("create ", 0) == 0) last_create = l;
  const std::string uid = last_create.substr(7, last_create.find(' ', 7) - 7);
  EXPECT_NE(threads.end(), std::find(threads.begin(), threads.end(), "name " + uid + " selector_thd"));
  // Without the topics it never reads the selector.
  EXPECT_TRUE(r.machine().trace_lines("selector").empty());
  advertise_sensor_topics(r);
  r.run_for(10 * kMillisecond);
  EXPECT_EQ(1u, r.machine().trace_lines("selector").size());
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
  r.run_for(2 * kSecond);
  advertise_sensor_topics(r);
  r.run_for(1 * kSecond);
  const auto reads = r.machine().trace_lines("selector");
  EXPECT_EQ(GetParam().reads_in_one_second, static_cast<int>(reads.size()));
}

INSTANTIATE_TEST_SUITE_P(Positions, ModeLoop,
                         ::testing::Values(PositionCase{2, 10}, PositionCase{11, 100}, PositionCase{14, 8},
                                           PositionCase{12, 20}, PositionCase{8, 1}, PositionCase{0, 1},
                                           PositionCase{6, 1}, PositionCase{15, 2}),
                         [](const auto& info) { return "position" + std::to_string(info.param.position); });

TEST(Selector, TurningTheKnobWhileLoopingSwitchesAtTheNextIteration) {
  sim::BoardOptions o;
  o.selector = 2;
  Robot r(o);
  r.run_for(2 * kSecond);
  advertise_sensor_topics(r);
  r.run_for(500 * kMillisecond);
  r.board().selector().set(8);  // a position that ends the loop
  r.run_for(1 * kSecond);
  const auto reads = r.machine().trace_lines("selector");
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ("read 8", reads.back());
  EXPECT_EQ(1, count_of(reads, "read 8"));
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
      vm::board().pins.drive(p.port, p.pad, (value & p.weight) ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(value, get_selector()) << "pins for " << value;
  }
}

TEST(Exti, FlagTwoOnBothEdgesOfPd3AndFlagOneOnARisingEdgeOfPd15) {
  static std::vector<eventflags_t> got;
  Robot r;
  r.run_for(2 * kSecond);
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
    vm::board().pins.drive(s.port, s.pad, s.level);
    r.run_for(kMillisecond);
  }
  EXPECT_EQ((std::vector<eventflags_t>{EXTI_EVENT_REMOTE_INT, EXTI_EVENT_REMOTE_INT, EXTI_EVENT_IMU_INT}), got);
}

TEST(SerialErrors, EachEventReplacesTheRecordAndErrorsBeforeTheListenerRunAccumulate) {
  Robot r;
  r.run_for(2 * kSecond);
  r.board().coprocessor_uart().send_with_error(0x55, vm::line_error::kParity);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_PARITY_ERROR), serial_get_last_errors());
  r.board().coprocessor_uart().send_with_error(0x55, vm::line_error::kOverrun);
  r.run_for(kMillisecond);
  EXPECT_EQ(static_cast<uint32_t>(SD_OVERRUN_ERROR), serial_get_last_errors());
  // Two errored bytes land at the same instant: the listener sees both.
  serial_clear_last_errors();
  vm::board().usart3.send_to_mcu(0x01, vm::line_error::kFraming);
  vm::board().usart3.send_to_mcu(0x02, vm::line_error::kNoise);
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
  r.run_for(2 * kSecond);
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
