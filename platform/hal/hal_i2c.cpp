#include "hal_i2c.h"

#include <span>

#include "board.h"
#include "board_tarlo2.h"
#include "stm32_clock_tree.h"
#include "cpu.h"
#include "stm32_gpio.h"
#include "trace.h"

I2CDriver I2CD1;

namespace {

// What a byte costs on the wire: eight data bits and the acknowledge.
constexpr uint32_t kBitsPerByte = 9;
// START (or repeated START) and STOP, one SCL period each.
constexpr uint32_t kStartBits = 1;
constexpr uint32_t kStopBits = 1;

constexpr uint32_t kMaxStandardHz = 100000;
constexpr uint32_t kMaxFastHz = 400000;

// I2C1's clock and data lines and the alternate function that connects them
// to the peripheral.
constexpr int kSclPad = GPIOB_I2C1_SCL;
constexpr int kSdaPad = GPIOB_I2C1_SDA;
constexpr uint32_t kI2c1Af = 4;

bool config_valid(const I2CConfig* c) {
  if (c->op_mode < OPMODE_I2C || c->op_mode > OPMODE_SMBUS_HOST) return false;
  if (c->clock_speed == 0 || c->clock_speed > kMaxFastHz) return false;
  if (c->clock_speed <= kMaxStandardHz) return c->duty_cycle == STD_DUTY_CYCLE;
  return c->duty_cycle == FAST_DUTY_CYCLE_2 || c->duty_cycle == FAST_DUTY_CYCLE_16_9;
}

// The SCL period the peripheral actually produces: the clock control value
// is the bus clock's divider truncated, as the register takes it.
vm::Time scl_period(const I2CConfig* c) {
  uint32_t periods_per_ccr = 2;  // standard mode: low and high each CCR cycles
  if (c->duty_cycle == FAST_DUTY_CYCLE_2) periods_per_ccr = 3;
  else if (c->duty_cycle == FAST_DUTY_CYCLE_16_9) periods_per_ccr = 25;
  uint32_t ccr = STM32_PCLK1 / (periods_per_ccr * c->clock_speed);
  if (ccr == 0) ccr = 1;
  const uint64_t cycles = static_cast<uint64_t>(ccr) * periods_per_ccr;
  return (cycles * vm::kSecond + STM32_PCLK1 / 2) / STM32_PCLK1;
}

// Whether a line is routed to I2C1 (during bus recovery it is a GPIO).
bool routed_to_i2c1(int pad) {
  const uint32_t moder = GPIOB->MODER;
  const uint32_t afrh = GPIOB->AFRH;
  const bool alternate = ((moder >> (2 * pad)) & 3U) == PAL_STM32_MODE_ALTERNATE;
  return alternate && ((afrh >> (4 * (pad - 8))) & 15U) == kI2c1Af;
}

// Bit times of a transfer up to its STOP, from how far it got.
uint64_t wire_bits(const vm::I2cResult& r, size_t txbytes, size_t rxbytes) {
  switch (r.status) {
    case vm::I2cStatus::kOk: {
      uint64_t bits = kStartBits + kStopBits;
      if (txbytes > 0) bits += kBitsPerByte * (1 + txbytes);
      if (rxbytes > 0) bits += kBitsPerByte * (1 + rxbytes);
      if (txbytes > 0 && rxbytes > 0) bits += kStartBits;  // the repeated START
      return bits;
    }
    case vm::I2cStatus::kAddressNak:
      // The address byte; refused after a write part, it is the read
      // address after the repeated START.
      if (r.written == 0) return kStartBits + kBitsPerByte + kStopBits;
      return kStartBits + kBitsPerByte * (1 + r.written) + kStartBits + kBitsPerByte + kStopBits;
    default:
      // The byte that failed is clocked whole before the STOP.
      return kStartBits + kBitsPerByte * (1 + r.written + 1) + kStopBits;
  }
}

i2cflags_t error_flags(vm::I2cStatus s) {
  switch (s) {
    case vm::I2cStatus::kAddressNak:
    case vm::I2cStatus::kDataNak: return I2C_ACK_FAILURE;
    case vm::I2cStatus::kArbitrationLost: return I2C_ARBITRATION_LOST;
    case vm::I2cStatus::kBusError: return I2C_BUS_ERROR;
    default: return I2C_NO_ERROR;
  }
}

// End of a transfer on the wire (interrupt context).
void transfer_done(void* p) {
  auto* i2cp = static_cast<I2CDriver*>(p);
  vm::cpu().exception([i2cp] {
    chSysLockFromISR();
    chThdResumeI(&i2cp->thread, i2cp->result);
    chSysUnlockFromISR();
  });
}

// Runs one transfer with the kernel locked: the bus sees it at once, the
// caller sleeps until it would end on the wire or its timeout expires.
msg_t lld_transfer(I2CDriver* i2cp, i2caddr_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx,
                   systime_t timeout) {
  const bool on_wire = routed_to_i2c1(kSclPad) && routed_to_i2c1(kSdaPad);
  if (on_wire) {
    vm::I2cBusPort* bus = vm::board().i2c1;
    vm::I2cResult r;
    // The peripheral and the devices on the bus: hardware, no core time.
    if (bus != nullptr) vm::cpu().as_model([&] { r = bus->transfer(static_cast<uint8_t>(addr), tx, rx); });
    else r.status = vm::I2cStatus::kAddressNak;  // nothing fitted answers
    if (r.status != vm::I2cStatus::kClockHeld) {
      i2cp->result_errors = error_flags(r.status);
      i2cp->result = i2cp->result_errors == I2C_NO_ERROR ? MSG_OK : MSG_RESET;
      vm::cpu().schedule_in(i2cp->done, wire_bits(r, tx.size(), rx.size()) * i2cp->bit_time);
    }
  }
  // Off the wire or with the clock held, the transfer never ends.
  const msg_t msg = chThdSuspendTimeoutS(&i2cp->thread, timeout);
  vm::cpu().cancel(i2cp->done);
  if (msg == MSG_RESET) i2cp->errors = i2cp->result_errors;
  return msg;
}

void after_transfer(I2CDriver* i2cp, msg_t msg) {
  if (msg == MSG_TIMEOUT) {
    i2cp->state = I2C_LOCKED;
    vm::trace().line("driver", "%s locked", i2cp->name);
  } else {
    i2cp->state = I2C_READY;
  }
}

}  // namespace

void i2cInit(void) {
  i2cObjectInit(&I2CD1);
  I2CD1.name = "I2CD1";
}

void i2cObjectInit(I2CDriver* i2cp) {
  i2cp->state = I2C_STOP;
  i2cp->config = nullptr;
  i2cp->errors = I2C_NO_ERROR;
  chMtxObjectInit(&i2cp->mutex);
  i2cp->name = "I2C";
  i2cp->thread = nullptr;
  i2cp->done.bind(&transfer_done, i2cp, vm::event_priority::kDevice);
  i2cp->result = MSG_OK;
  i2cp->result_errors = I2C_NO_ERROR;
  i2cp->bit_time = 0;
}

void i2cStart(I2CDriver* i2cp, const I2CConfig* config) {
  chDbgCheck(i2cp != nullptr && config != nullptr && config_valid(config));
  chSysLock();
  chDbgAssert(i2cp->state == I2C_STOP || i2cp->state == I2C_READY || i2cp->state == I2C_LOCKED,
              "invalid state");
  i2cp->config = config;
  i2cp->bit_time = scl_period(config);
  i2cp->state = I2C_READY;
  vm::trace().line("driver", "%s start %u Hz", i2cp->name, static_cast<unsigned>(config->clock_speed));
  chSysUnlock();
}

void i2cStop(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  chSysLock();
  chDbgAssert(i2cp->state == I2C_STOP || i2cp->state == I2C_READY || i2cp->state == I2C_LOCKED,
              "invalid state");
  // Resetting the peripheral abandons whatever a locked transfer left on the wire.
  vm::cpu().cancel(i2cp->done);
  if (i2cp->state != I2C_STOP) vm::trace().line("driver", "%s stop", i2cp->name);
  i2cp->state = I2C_STOP;
  chSysUnlock();
}

i2cflags_t i2cGetErrors(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  return i2cp->errors;
}

msg_t i2cMasterTransmitTimeout(I2CDriver* i2cp, i2caddr_t addr, const uint8_t* txbuf, size_t txbytes,
                               uint8_t* rxbuf, size_t rxbytes, systime_t timeout) {
  chDbgCheck(i2cp != nullptr && addr <= 0x7FU && txbytes > 0U && txbuf != nullptr &&
             (rxbytes == 0U || rxbuf != nullptr) && timeout != TIME_IMMEDIATE);
  chDbgAssert(i2cp->state == I2C_READY, "not ready");
  chSysLock();
  i2cp->errors = I2C_NO_ERROR;
  i2cp->state = I2C_ACTIVE_TX;
  const msg_t msg = lld_transfer(i2cp, addr, {txbuf, txbytes}, {rxbuf, rxbytes}, timeout);
  after_transfer(i2cp, msg);
  chSysUnlock();
  return msg;
}

msg_t i2cMasterReceiveTimeout(I2CDriver* i2cp, i2caddr_t addr, uint8_t* rxbuf, size_t rxbytes,
                              systime_t timeout) {
  chDbgCheck(i2cp != nullptr && addr != 0U && addr <= 0x7FU && rxbytes > 0U && rxbuf != nullptr &&
             timeout != TIME_IMMEDIATE);
  chDbgAssert(i2cp->state == I2C_READY, "not ready");
  chSysLock();
  i2cp->errors = I2C_NO_ERROR;
  i2cp->state = I2C_ACTIVE_RX;
  const msg_t msg = lld_transfer(i2cp, addr, {}, {rxbuf, rxbytes}, timeout);
  after_transfer(i2cp, msg);
  chSysUnlock();
  return msg;
}

void i2cAcquireBus(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  chMtxLock(&i2cp->mutex);
}

void i2cReleaseBus(I2CDriver* i2cp) {
  chDbgCheck(i2cp != nullptr);
  chMtxUnlock(&i2cp->mutex);
}
