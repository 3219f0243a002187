#include "sensors/ground.h"

#include "ch.h"
#include "i2c_bus.h"
#include "messagebus/messagebus.h"

extern messagebus_t bus;

static_assert(sizeof(ground_msg_t) == 20, "the topic carries a 20-byte record");

static constexpr uint8_t kGroundAddr = 0x60;
static constexpr int8_t kBlockLen = 21;
static constexpr systime_t kPeriod = MS2ST(40);  // 25 Hz

// Offset of each value's most significant byte in the module's block;
// byte 12 carries nothing of ours.
static constexpr uint8_t kDeltaAt[GROUND_NB_SENSORS] = {0, 2, 4, 13, 15};
static constexpr uint8_t kAmbientAt[GROUND_NB_SENSORS] = {6, 8, 10, 17, 19};

// The live values, also the topic's buffer.
static ground_msg_t ground_values;
static bool ground_configured = false;

// Kept across polls: a failed read leaves the last block here, and it is
// decoded and published again.
static uint8_t rx_block[kBlockLen];

static messagebus_topic_t ground_topic;
static MUTEX_DECL(ground_topic_lock);
static CONDVAR_DECL(ground_topic_condvar);

static THD_WORKING_AREA(ground_thd_wa, 512);

static void decode(const uint8_t* block, ground_msg_t* out) {
  for (int i = 0; i < GROUND_NB_SENSORS; i++) {
    out->delta[i] = static_cast<uint16_t>(block[kDeltaAt[i]] << 8 | block[kDeltaAt[i] + 1]);
    out->ambient[i] = static_cast<uint16_t>(block[kAmbientAt[i]] << 8 | block[kAmbientAt[i] + 1]);
  }
}

static THD_FUNCTION(ground_thd, arg) {
  (void)arg;
  chRegSetThreadName(__FUNCTION__);

  messagebus_topic_init(&ground_topic, &ground_topic_lock, &ground_topic_condvar, &ground_values,
                        sizeof(ground_values));
  messagebus_advertise_topic(&bus, &ground_topic, "/ground");

  while (!chThdShouldTerminateX()) {
    const systime_t time = chVTGetSystemTime();
    // The outcome is not tested: after a failure the previous block is
    // still in the buffer and goes out again.
    read_reg_multi(kGroundAddr, 0, rx_block, kBlockLen);
    // Decoded aside and published in one copy under the topic's lock, so a
    // reader of the topic never sees half of a poll.
    ground_msg_t values;
    decode(rx_block, &values);
    messagebus_topic_publish(&ground_topic, &values, sizeof(values));
    chThdSleepUntilWindowed(time, time + kPeriod);
  }
}

void ground_start(void) {
  if (ground_configured) return;
  ground_values = ground_msg_t{};
  i2c_start();
  if (read_reg_multi(kGroundAddr, 0, rx_block, kBlockLen) != MSG_OK) return;
  decode(rx_block, &ground_values);
  ground_configured = true;
  chThdCreateStatic(ground_thd_wa, sizeof(ground_thd_wa), NORMALPRIO, ground_thd, NULL);
}

int get_ground_prox(unsigned int sensor_number) {
  if (sensor_number >= GROUND_NB_SENSORS) return 0;
  return ground_values.delta[sensor_number];
}

int get_ground_ambient_light(unsigned int sensor_number) {
  if (sensor_number >= GROUND_NB_SENSORS) return 0;
  return ground_values.ambient[sensor_number];
}
