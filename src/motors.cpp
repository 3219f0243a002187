#include "motors.h"

#include "behaviors.h"
#include "board_tarlo2.h"

struct stepper_motor_s left_motor;
struct stepper_motor_s right_motor;

namespace {

// Half-step sequence: levels of phases 0..3 for each row.
constexpr uint8_t step_table[8][4] = {
    {1, 0, 1, 0}, {0, 0, 1, 0}, {0, 1, 1, 0}, {0, 1, 0, 0},
    {0, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 0},
};
constexpr uint8_t step_halt[4] = {0, 0, 0, 0};

// GPIOE pads of phases 0..3.
constexpr uint8_t kRightPhasePads[4] = {GPIOE_MOT_R_IN1, GPIOE_MOT_R_IN2, GPIOE_MOT_R_IN3, GPIOE_MOT_R_IN4};
constexpr uint8_t kLeftPhasePads[4] = {GPIOE_MOT_L_IN1, GPIOE_MOT_L_IN2, GPIOE_MOT_L_IN3, GPIOE_MOT_L_IN4};

constexpr uint32_t kTimerHz = 100000;  // one tick = 10 us
constexpr pwmcnt_t kInitialPeriod = 65535;
constexpr pwmcnt_t kHaltPeriod = 1000;  // 10 ms while stopped
constexpr pwmcnt_t kTopSpeedInterval = kTimerHz / (2 * MOTOR_SPEED_LIMIT);
// Power save cuts the coils 1.53 ms into each half-step, so it is only used
// at half-step rates whose interval is longer than that.
constexpr pwmcnt_t kPowerSaveWidth = 153;
constexpr int kPowerSaveMaxHalfStepRate = 649;
static_assert(kTimerHz / kPowerSaveMaxHalfStepRate > kPowerSaveWidth);
static_assert(kTopSpeedInterval == 45);

// All four phases in one write of the set/reset register: set bits in its
// low half, reset bits in its high half, so the pattern changes at once.
void write_phases(const uint8_t* pads, const uint8_t* out) {
  uint32_t bsrr = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t bit = 1U << pads[i];
    bsrr |= out[i] != 0 ? bit : bit << 16;
  }
  GPIOE->BSRR.W = bsrr;
}

void right_motor_update(const uint8_t* out) { write_phases(kRightPhasePads, out); }
void left_motor_update(const uint8_t* out) { write_phases(kLeftPhasePads, out); }

// One half-step in interrupt context. `up` is the table direction of a
// forward half-step for this motor: the two motors are mirrored.
void step(struct stepper_motor_s* m, int up) {
  int delta;
  switch (m->direction) {
    case FORWARD: delta = 1; break;
    case BACKWARD: delta = -1; break;
    default: m->update(step_halt); return;
  }
  const auto index = static_cast<uint8_t>((m->step_index + up * delta) & 7);
  m->update(step_table[index]);
  m->step_index = index;
  m->count += delta;
}

void right_motor_timer_callback(PWMDriver* pwmp) {
  (void)pwmp;
  step(&right_motor, -1);
}

void left_motor_timer_callback(PWMDriver* pwmp) {
  (void)pwmp;
  step(&left_motor, +1);
}

// Compare of channel 0: end of the powered part of the half-step.
void right_motor_pwm_ch1_cb(PWMDriver* pwmp) {
  (void)pwmp;
  right_motor.update(step_halt);
}

void left_motor_pwm_ch1_cb(PWMDriver* pwmp) {
  (void)pwmp;
  left_motor.update(step_halt);
}

void right_motor_enable_power_save(void) {
  pwmEnableChannel(&PWMD3, 0, kPowerSaveWidth);
  pwmEnableChannelNotification(&PWMD3, 0);
}

void right_motor_disable_power_save(void) { pwmDisableChannel(&PWMD3, 0); }

void left_motor_enable_power_save(void) {
  pwmEnableChannel(&PWMD4, 0, kPowerSaveWidth);
  pwmEnableChannelNotification(&PWMD4, 0);
}

void left_motor_disable_power_save(void) { pwmDisableChannel(&PWMD4, 0); }

constexpr PWMConfig make_pwmcfg(pwmcallback_t period_cb, pwmcallback_t power_save_cb) {
  return PWMConfig{
      kTimerHz,
      kInitialPeriod,
      period_cb,
      {
          {PWM_OUTPUT_ACTIVE_HIGH, power_save_cb},
          {PWM_OUTPUT_DISABLED, nullptr},
          {PWM_OUTPUT_DISABLED, nullptr},
          {PWM_OUTPUT_DISABLED, nullptr},
      },
      0,
      0,
  };
}

const PWMConfig pwmcfg_right_motor = make_pwmcfg(right_motor_timer_callback, right_motor_pwm_ch1_cb);
const PWMConfig pwmcfg_left_motor = make_pwmcfg(left_motor_timer_callback, left_motor_pwm_ch1_cb);

}  // namespace

void motors_init(void) {
  right_motor = {HALT, 0, 0, right_motor_update, right_motor_enable_power_save,
                 right_motor_disable_power_save, &PWMD3, 0};
  left_motor = {HALT, 0, 0, left_motor_update, left_motor_enable_power_save,
                left_motor_disable_power_save, &PWMD4, 0};
  right_motor.update(step_halt);
  left_motor.update(step_halt);
  pwmStart(&PWMD3, &pwmcfg_right_motor);
  pwmEnablePeriodicNotification(&PWMD3);
  pwmStart(&PWMD4, &pwmcfg_left_motor);
  pwmEnablePeriodicNotification(&PWMD4);
}

void motor_set_speed(struct stepper_motor_s* m, int speed) {
  // Before motors_init there is no timer to drive: refuse loudly.
  chDbgCheck(m != nullptr && m->timer != nullptr);
  if (speed > MOTOR_SPEED_LIMIT) speed = MOTOR_SPEED_LIMIT;
  else if (speed < -MOTOR_SPEED_LIMIT) speed = -MOTOR_SPEED_LIMIT;
  m->desired_speed = speed;

  int h = 2 * speed;  // half-steps per second
  if (h == 0) {
    m->direction = HALT;
    m->disable_power_save();
    pwmChangePeriod(m->timer, kHaltPeriod);
    return;
  }
  if (h > 0) {
    m->direction = FORWARD;
  } else {
    m->direction = BACKWARD;
    h = -h;
  }
  const auto interval = static_cast<uint16_t>(kTimerHz / static_cast<uint32_t>(h));
  if (h <= kPowerSaveMaxHalfStepRate) m->enable_power_save();
  else m->disable_power_save();
  pwmChangePeriod(m->timer, interval);
}

void left_motor_set_speed(int speed) {
  if (obstacle_avoidance_enabled()) obstacle_avoidance_set_speed_left(speed);
  else motor_set_speed(&left_motor, speed);
}

void right_motor_set_speed(int speed) {
  if (obstacle_avoidance_enabled()) obstacle_avoidance_set_speed_right(speed);
  else motor_set_speed(&right_motor, speed);
}

int32_t left_motor_get_pos(void) { return left_motor.count / 2; }
int32_t right_motor_get_pos(void) { return right_motor.count / 2; }

void left_motor_set_pos(int32_t counter_value) { left_motor.count = 2 * counter_value; }
void right_motor_set_pos(int32_t counter_value) { right_motor.count = 2 * counter_value; }
