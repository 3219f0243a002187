// The I2C controllers as bus masters: START and repeated START, the address
// byte, data bytes written and read, STOP, each at the SCL period CCR gives
// from the bus clock (a condition one period, a byte nine with its
// acknowledge), byte by byte on the board's bus. The event flags (SB, ADDR,
// BTF, TxE, RxNE) and their clearing sequences (SR1 then DR, SR1 then
// SR2), the error flags (AF on a refused address or byte, ARLO when another
// master wins, BERR), clock stretching while software or DMA is late, the
// ACK bit and DMA's LAST that refuse the final byte read, the event and
// error interrupt lines and the DMA requests.
//
// A START needs SCL and SDA routed to the controller; otherwise it never
// reaches the bus. A device that holds the clock stalls the transfer until
// the controller is disabled (PE cleared or SWRST), which releases the bus.
// After an arbitration loss or a bus error the controller has left the
// bus: MSL and BUSY clear at once. The pins themselves are not driven:
// SCL and SDA idle high throughout. Slave mode, SMBus, PEC, 10-bit
// addressing and POS are reported when used.
#pragma once

#include <cstdint>
#include <optional>

#include "board_interface.h"
#include "dma_requests.h"
#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_i2c.h"
#include "timeline.h"

namespace mcu {

class I2c final : public RegisterModel {
 public:
  struct Pin {
    int port, pad;
  };
  struct Spec {
    int number;
    const char* name;
    std::uint32_t pclk;
    int ev_irq, er_irq;
    DmaRequest rx, tx;
    Pin scl[3], sda[3];           // where each line can be routed (port -1: none)
    vm::I2cBusPort* (*port)();  // what the board wires to it
  };
  explicit I2c(const Spec& spec);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // One SCL period at the present configuration.
  vm::Time bit_time() const;
  // A device holds SCL low under the transfer.
  bool clock_held() const { return held_; }
  I2C_TypeDef* regs() { return &regs_; }
  const ModelLog& log() const { return log_; }

 private:
  // What the wire is doing: the step under way ends with it.
  enum class Phase { kIdle, kStart, kAddress, kWrite, kRead, kStop };

  bool master() const { return (sr2_ & I2C_SR2_MSL) != 0; }
  bool transmitter() const { return (sr2_ & I2C_SR2_TRA) != 0; }
  bool lines_routed() const;
  bool refuse_next_read() const;
  void begin(Phase phase, unsigned bits);
  void proceed();
  static void step_done(void* self);
  void step(Phase phase);
  void failed(vm::I2cAck answer);
  void leave_bus();
  void disable();
  void ask_for_byte();
  void update();

  const Spec spec_;
  vm::I2cBusPort* port_ = nullptr;  // the bus of the transfer under way
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 2, fltr_ = 0;
  std::uint32_t sr1_ = 0, sr2_ = 0;
  std::uint8_t dr_ = 0;
  std::uint8_t address_ = 0;  // the address byte, R/W in bit 0
  std::uint8_t shift_ = 0;    // the byte being written
  std::optional<std::uint8_t> received_;  // a byte read while DR was still full
  Phase phase_ = Phase::kIdle;
  bool session_ = false;  // the bus has seen our START and no STOP yet
  bool held_ = false;     // a device holds SCL low
  bool refused_ = false;  // the last byte read was not acknowledged
  std::uint32_t sr1_read_ = 0;  // SB or ADDR as the last SR1 read showed: half of their clearing
  ModelEvent done_;
  ModelLog log_;
  I2C_TypeDef regs_;
};

I2c& i2c(int number);
// Whether the controller with the register block `regs` has its clock held.
bool i2c_clock_held(const void* regs);

}  // namespace mcu
