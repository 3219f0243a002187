/*
 * Puts argument checks, a state machine and a bus mutex around the low-level I2C transfers. A
 * transfer needs I2C_READY, marks the driver active, waits in the low-level call and leaves the
 * driver ready again, or locked after a timeout. Threads sharing a bus take the mutex around their
 * transfers, since the transfer functions do not check it.
 */
#include "hal_i2c.h"

#include "debug_trace.h"
#include "hal_i2c_lld.h"

namespace {

constexpr uint32_t kMaxStandardHz = 100000;
constexpr uint32_t kMaxFastHz = 400000;

// The duty cycle has to match the speed: 100000 Hz passes with STD_DUTY_CYCLE alone, 100001 to
// 400000 Hz with either fast one, and 0 is refused.
bool config_valid(const I2CConfig* c) {
  if (c->op_mode < OPMODE_I2C || c->op_mode > OPMODE_SMBUS_HOST) return false;
  if (c->clock_speed == 0 || c->clock_speed > kMaxFastHz) return false;
  if (c->clock_speed <= kMaxStandardHz) return c->duty_cycle == STD_DUTY_CYCLE;
  return c->duty_cycle == FAST_DUTY_CYCLE_2 || c->duty_cycle == FAST_DUTY_CYCLE_16_9;
}

void after_transfer(I2CDriver* i2cp, msg_t msg) {
  // Other results, MSG_RESET included, leave the driver ready, so a refused address needs no
  // restart.
  if (msg == MSG_TIMEOUT) {
    i2cp->state = I2C_LOCKED;
    debug_trace("driver", "%s locked", i2cp->name);
  } else {
    i2cp->state = I2C_READY;
  }
}

}  // namespace

void i2cInit(void) { i2c_lld_init(); }

void i2cObjectInit(I2CDriver* i2cp) {
  i2cp->state = I2C_STOP;
  i2cp->config = nullptr;
  i2cp->errors = I2C_NO_ERROR;
  chMtxObjectInit(&i2cp->mutex);
  i2cp->name = "I2C";
  i2cp->thread = nullptr;
}

void i2cStart(I2CDriver* i2cp, const I2CConfig* config) {
  chDbgCheck(i2cp != nullptr && config != nullptr && config_valid(config));
  chSysLock();
  chDbgAssert(i2cp->state == I2C_STOP || i2cp->state == I2C_READY || i2cp->state == I2C_LOCKED,
              "invalid state");
  // Kept by pointer, so the configuration must stay valid while the driver uses it.
  i2cp->config = config;
  i2c_lld_start(i2cp);
  i2cp->state = I2C_READY;
  debug_trace("driver", "%s start %u Hz", i2cp->name, static_cast<unsigned>(config->clock_speed));
  chSysUnlock();
}

void i2cStop(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  chSysLock();
  chDbgAssert(i2cp->state == I2C_STOP || i2cp->state == I2C_READY || i2cp->state == I2C_LOCKED,
              "invalid state");
  // Resetting the peripheral abandons whatever a locked transfer left on the wire.
  i2c_lld_stop(i2cp);
  // Tested before the state changes, so stopping a stopped driver traces nothing.
  if (i2cp->state != I2C_STOP) debug_trace("driver", "%s stop", i2cp->name);
  i2cp->state = I2C_STOP;
  chSysUnlock();
}

i2cflags_t i2cGetErrors(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  // Read these before releasing the bus, as another thread's transfer would reset them.
  return i2cp->errors;
}

msg_t i2cMasterTransmitTimeout(I2CDriver* i2cp, i2caddr_t addr, const uint8_t* txbuf, size_t txbytes,
                               uint8_t* rxbuf, size_t rxbytes, systime_t timeout) {
  // The call has to wait for the transfer, so TIME_IMMEDIATE is refused. rxbuf may be null if
  // nothing is to be read.
  chDbgCheck(i2cp != nullptr && addr <= 0x7FU && txbytes > 0U && txbuf != nullptr &&
             (rxbytes == 0U || rxbuf != nullptr) && timeout != TIME_IMMEDIATE);
  chDbgAssert(i2cp->state == I2C_READY, "not ready");
  chSysLock();
  i2cp->errors = I2C_NO_ERROR;
  i2cp->state = I2C_ACTIVE_TX;
  // Entered with the system lock held and must return with it held, since after_transfer and
  // chSysUnlock follow.
  const msg_t msg = i2c_lld_master_transmit_timeout(i2cp, addr, txbuf, txbytes, rxbuf, rxbytes, timeout);
  after_transfer(i2cp, msg);
  chSysUnlock();
  return msg;
}

msg_t i2cMasterReceiveTimeout(I2CDriver* i2cp, i2caddr_t addr, uint8_t* rxbuf, size_t rxbytes,
                              systime_t timeout) {
  // Address 0 is the I2C general call, which can be written but not read, so it is refused here
  // and accepted when transmitting.
  chDbgCheck(i2cp != nullptr && addr != 0U && addr <= 0x7FU && rxbytes > 0U && rxbuf != nullptr &&
             timeout != TIME_IMMEDIATE);
  chDbgAssert(i2cp->state == I2C_READY, "not ready");
  chSysLock();
  i2cp->errors = I2C_NO_ERROR;
  i2cp->state = I2C_ACTIVE_RX;
  // Zero transmit bytes make the shared low-level call a plain read.
  const msg_t msg = i2c_lld_master_transmit_timeout(i2cp, addr, nullptr, 0, rxbuf, rxbytes, timeout);
  after_transfer(i2cp, msg);
  chSysUnlock();
  return msg;
}

void i2cAcquireBus(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  // Holding the mutex across several transfers keeps them together as one sequence.
  chMtxLock(&i2cp->mutex);
}

void i2cReleaseBus(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  // Must be called by the thread that acquired the bus.
  chMtxUnlock(&i2cp->mutex);
}
