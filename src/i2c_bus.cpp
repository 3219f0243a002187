#include "i2c_bus.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "board_tarlo2.h"

static const I2CConfig i2c_cfg1 = {OPMODE_I2C, 200000, FAST_DUTY_CYCLE_2};

// Every transfer of this module ends within 4 ticks (4 ms).
static constexpr systime_t kTransferTimeout = 4;

// 32 inversions of SCL, one tick apart: 16 clock pulses at about 500 Hz,
// enough for any device stuck in the middle of a byte to finish it.
static constexpr int kRecoveryToggles = 32;

static constexpr iomode_t kSclAlternate =
    PAL_MODE_ALTERNATE(4) | PAL_STM32_OTYPE_OPENDRAIN | PAL_STM32_OSPEED_HIGHEST;

// Flags of the last failed transfer; a success leaves them.
static i2cflags_t errors = 0;

// Clocks the bus free with SCL as a plain output, then gives the line back
// to the peripheral and starts the driver.
static void recover_and_start(void) {
  palSetPadMode(GPIOB, GPIOB_I2C1_SCL, PAL_MODE_OUTPUT_OPENDRAIN);
  for (int i = 0; i < kRecoveryToggles; i++) {
    palTogglePad(GPIOB, GPIOB_I2C1_SCL);
    chThdSleep(1);
  }
  palSetPad(GPIOB, GPIOB_I2C1_SCL);
  palSetPadMode(GPIOB, GPIOB_I2C1_SCL, kSclAlternate);
  i2cStart(&I2CD1, &i2c_cfg1);
}

// A transfer that timed out leaves the driver locked and the bus possibly
// hung: stop, clock free, restart, all before anyone else gets the lock.
static void restart_if_locked(void) {
  if (I2CD1.state != I2C_LOCKED) return;
  i2cStop(&I2CD1);
  if (I2CD1.state == I2C_STOP) recover_and_start();
}

// Start and stop may come while another thread is in the middle of a
// transfer (a selector mode stops the bus under a polling service, which
// would trip the driver's state check): they wait for it, unless the caller
// already holds the lock (a port layer's own recovery).
static bool lock_unless_held(void) {
  if (I2CD1.mutex.m_owner == chThdGetSelfX()) return false;
  i2cAcquireBus(&I2CD1);
  return true;
}

void i2c_start(void) {
  const bool locked = lock_unless_held();
  if (I2CD1.state == I2C_STOP) recover_and_start();
  if (locked) i2cReleaseBus(&I2CD1);
}

void i2c_stop(void) {
  const bool locked = lock_unless_held();
  i2cStop(&I2CD1);
  if (locked) i2cReleaseBus(&I2CD1);
}

void i2c_update_last_error(void) { errors = i2cGetErrors(&I2CD1); }

i2cflags_t get_last_i2c_error(void) { return errors; }

// One combined transfer under the bus lock; nothing moves while the driver
// is stopped, and the status then stays 0.
static int8_t transfer(uint8_t addr, const uint8_t* tx, size_t txlen, uint8_t* rx, size_t rxlen) {
  msg_t status = MSG_OK;
  i2cAcquireBus(&I2CD1);
  // Someone calling the HAL directly may have left a timeout unrecovered;
  // a transfer on a locked driver would trip its checks.
  restart_if_locked();
  if (I2CD1.state != I2C_STOP) {
    status = i2cMasterTransmitTimeout(&I2CD1, addr, tx, txlen, rx, rxlen, kTransferTimeout);
    if (status != MSG_OK) {
      errors = i2cGetErrors(&I2CD1);
      restart_if_locked();
    }
  }
  i2cReleaseBus(&I2CD1);
  return static_cast<int8_t>(status);
}

int8_t read_reg(uint8_t addr, uint8_t reg, uint8_t* value) {
  if (value == NULL) return MSG_RESET;
  uint8_t rx = 0;
  const int8_t status = transfer(addr, &reg, 1, &rx, 1);
  if (status == MSG_OK) *value = rx;
  return status;
}

int8_t write_reg(uint8_t addr, uint8_t reg, uint8_t value) {
  const uint8_t tx[2] = {reg, value};
  return transfer(addr, tx, sizeof tx, NULL, 0);
}

// A negative length, or data missing, is refused without touching the bus.
int8_t read_reg_multi(uint8_t addr, uint8_t reg, uint8_t* buf, int8_t len) {
  if (len < 0 || (len > 0 && buf == NULL)) return MSG_RESET;
  return transfer(addr, &reg, 1, buf, static_cast<size_t>(len));
}

int8_t write_reg_multi(uint8_t addr, uint8_t reg, uint8_t* buf, int8_t len) {
  if (len < 0 || (len > 0 && buf == NULL)) return MSG_RESET;
  // The register and at most INT8_MAX data bytes: the frame is bounded by
  // the length's type and lives on the caller's stack.
  std::array<uint8_t, 1 + INT8_MAX> frame;
  frame[0] = reg;
  if (len > 0) std::memcpy(&frame[1], buf, static_cast<size_t>(len));
  return transfer(addr, frame.data(), 1 + static_cast<size_t>(len), NULL, 0);
}
