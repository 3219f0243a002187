/*
 * Decodes RC5 frames from the times between receiver edges and drives the wheels from the decoded
 * keys. The receiving thread wakes on an edge event, measures the interval with timer 11,
 * classifies it as short or long and feeds it to a small state machine that collects bits. A
 * complete frame is published on the bus and kept in a global for the getters. The motion thread
 * knows the receiver only through that topic.
 */
#include "ir_remote.h"

#include "board_tarlo2.h"
#include "exti.h"
#include "hal.h"
#include "messagebus/messagebus.h"
#include "motors.h"

extern messagebus_t bus;

ir_remote_msg_t ir_remote_values;

namespace {

// The next state for each event, two bits per event, by state.
constexpr unsigned char trans[4] = {0x01, 0x91, 0x9B, 0xFB};

// Microseconds between edges: a half bit, or a whole one.
constexpr uint32_t kShortMin = 444, kShortMax = 1333;
// The two ranges meet without a gap: a half bit of 889 us and a whole one of 1778 us each sit
// mid-range.
constexpr uint32_t kLongMin = 1334, kLongMax = 2222;
constexpr unsigned kMessageBits = 14;
constexpr int kSpeed = 600;  // steps per second

// 1 MHz, so counts are microseconds. There is no callback: the receiving thread checks the
// overflow flag itself.
const GPTConfig gpt11cfg = {1000000, nullptr, 0, 0};

THD_WORKING_AREA(remote_cmd_recv_thd_wa, 256);
THD_WORKING_AREA(remote_motion_thd_wa, 128);

messagebus_topic_t ir_remote_topic;
MUTEX_DECL(ir_remote_topic_lock);
CONDVAR_DECL(ir_remote_topic_condvar);
ir_remote_msg_t ir_remote_topic_value;

THD_FUNCTION(remote_cmd_recv_thd, arg) {
  (void)arg;
  chRegSetThreadName("remote_cmd_recv_thd");
  event_listener_t remote_int;
  // The constant serves both as the thread's event mask and as the filter on the source's flags,
  // so an IMU interrupt alone does not wake this thread.
  chEvtRegisterMaskWithFlags(&exti_events, &remote_int, EXTI_EVENT_REMOTE_INT, EXTI_EVENT_REMOTE_INT);
  messagebus_topic_init(&ir_remote_topic, &ir_remote_topic_lock, &ir_remote_topic_condvar, &ir_remote_topic_value,
                        sizeof ir_remote_topic_value);
  messagebus_advertise_topic(&bus, &ir_remote_topic, "/ir_remote");
  RC5_t rc5;
  rc5.pin = 0;
  rc5.lastValue = 1;
  RC5_reset(&rc5);
  for (;;) {
    chEvtWaitAny(EXTI_EVENT_REMOTE_INT);
    chEvtGetAndClearFlags(&remote_int);
    const unsigned long value = palReadPad(GPIOD, GPIOD_REMOTE);
    // Two interrupts for one edge: the second finds the level unchanged.
    if (value == rc5.lastValue) continue;
    rc5.lastValue = value;
    const uint32_t t = gptGetCounterX(&GPTD11);
    // The 16-bit count wraps every 65.5 ms: a gap that long may read as a
    // short or long interval, so a wrap since the last edge ends any frame.
    const bool wrapped = (GPTD11.tim->SR & TIM_SR_UIF) != 0;
    GPTD11.tim->CNT = 0;
    // These flags are cleared by writing 0 and ignore a 1, so only the overflow flag goes.
    GPTD11.tim->SR = ~TIM_SR_UIF;
    unsigned char event;
    if (wrapped) {
      // The interval is useless, but the edge itself may open a new frame, which is the position
      // the reset assumes.
      RC5_reset(&rc5);
      continue;
    }
    if (t >= kShortMin && t <= kShortMax) {
      // The level after the edge tells what has just ended: high now means the line was low during
      // the interval.
      event = value != 0 ? RC5_EVENT_SHORT_PULSE : RC5_EVENT_SHORT_SPACE;
    } else if (t >= kLongMin && t <= kLongMax) {
      event = value != 0 ? RC5_EVENT_LONG_PULSE : RC5_EVENT_LONG_SPACE;
    } else {
      RC5_reset(&rc5);
      continue;
    }
    RC5_decodeEvent(&rc5, event);
    if (rc5.bits == kMessageBits) {
      const unsigned int message = rc5.command;
      rc5.bits = 0;
      rc5.command = 0;
      // Example: 0x3802 gives toggle 1, address 0 and data 2. With bit 12 clear, 0x2802 gives data
      // 0x82.
      ir_remote_values.toggle = static_cast<uint8_t>((message >> 11) & 1U);
      ir_remote_values.address = static_cast<uint8_t>((message >> 6) & 0x1FU);
      ir_remote_values.data = static_cast<uint8_t>((message & 0x3FU) | (((message >> 12) & 1U) == 0 ? 0x80U : 0U));
      messagebus_topic_publish(&ir_remote_topic, &ir_remote_values, sizeof ir_remote_values);
    }
  }
}

THD_FUNCTION(remote_motion_thd, arg) {
  (void)arg;
  chRegSetThreadName("remote_motion_thd");
  // Blocks until the receiving thread has advertised the topic, so the start order of the two
  // threads does not matter.
  messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/ir_remote");
  ir_remote_msg_t msg;
  for (;;) {
    const systime_t time = chVTGetSystemTime();
    messagebus_topic_wait(topic, &msg, sizeof msg);
    // Codes not listed, including those with bit 7 set, leave the wheel speeds as they are.
    switch (msg.data) {
      case 2: case 32: left_motor_set_speed(kSpeed); right_motor_set_speed(kSpeed); break;
      case 8: case 33: left_motor_set_speed(-kSpeed); right_motor_set_speed(-kSpeed); break;
      case 4: case 17: left_motor_set_speed(-kSpeed); right_motor_set_speed(kSpeed); break;
      case 6: case 16: left_motor_set_speed(kSpeed); right_motor_set_speed(-kSpeed); break;
      case 5: case 12: left_motor_set_speed(0); right_motor_set_speed(0); break;
      case 1: left_motor_set_speed(0); right_motor_set_speed(kSpeed); break;
      case 3: left_motor_set_speed(kSpeed); right_motor_set_speed(0); break;
      case 7: left_motor_set_speed(0); right_motor_set_speed(-kSpeed); break;
      case 9: left_motor_set_speed(-kSpeed); right_motor_set_speed(0); break;
      default: break;
    }
    // Counted from before the wait: a message after 50 ms leaves 150 ms to sleep, one after 300 ms
    // none.
    chThdSleepUntilWindowed(time, time + MS2ST(200));
  }
}

}  // namespace

void RC5_reset(RC5_t* p) {
  // The first start bit is always 1, and the first edge is its mid-bit.
  p->state = RC5_STATE_MID1;
  p->bits = 1;
  p->command = 1;
  p->time0 = 0;
}

void RC5_decodeEvent(RC5_t* p, unsigned char event) {
  // Event values are even, 0 to 6, so an event is itself the shift to its two-bit entry.
  const unsigned char next = static_cast<unsigned char>((trans[p->state] >> event) & 3U);
  // An entry equal to the current state marks an event that is invalid there, and the frame is
  // dropped.
  if (next == p->state) {
    RC5_reset(p);
    return;
  }
  p->state = next;
  // Only the mid-bit states add a bit: from command 1, MID0 then MID1 gives binary 101 and a count
  // of 3.
  if (next == RC5_STATE_MID0) {
    p->command = p->command * 2;
    p->bits++;
  } else if (next == RC5_STATE_MID1) {
    p->command = p->command * 2 + 1;
    p->bits++;
  }
}

void ir_remote_start(void) {
  // The timer must run before the receiving thread measures its first interval.
  gptStart(&GPTD11, &gpt11cfg);
  gptStartContinuous(&GPTD11, 0xFFFF);
  chThdCreateStatic(remote_cmd_recv_thd_wa, sizeof remote_cmd_recv_thd_wa, NORMALPRIO, remote_cmd_recv_thd, nullptr);
  chThdCreateStatic(remote_motion_thd_wa, sizeof remote_motion_thd_wa, NORMALPRIO, remote_motion_thd, nullptr);
}

// Zero until the first message. Separate getter calls may straddle a new message and return fields
// of different ones.
uint8_t ir_remote_get_toggle(void) { return ir_remote_values.toggle; }
uint8_t ir_remote_get_address(void) { return ir_remote_values.address; }
uint8_t ir_remote_get_data(void) { return ir_remote_values.data; }
