/*
 * Runs master transfers as a chain of timed steps on the board's bus. proceed picks the next step
 * from the control bits and flags, begin schedules its end, and step_done carries out its effect,
 * calls proceed again and refreshes the interrupt lines. When the chain has to wait for software
 * or DMA it stops with phase_ idle, and the register access that removes the cause calls proceed
 * to go on. cr1_, sr1_, sr2_ and session_ are the state these methods share.
 */
#include <array>

#include "bus_map.h"
#include "cpu.h"
#include "dma_model.h"
#include "gpio_model.h"
#include "i2c_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "probe.h"
#include "stm32_clock_tree.h"
#include "stm32_irq.h"

namespace {
enum : int { kCr1, kCr2, kOar1, kOar2, kDr, kSr1, kSr2, kCcr, kTrise, kFltr };

// These flags keep proceed from sending or reading further bytes, raise the error interrupt, and
// are the SR1 bits a write can clear.
constexpr std::uint32_t kErrorFlags = I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_AF | I2C_SR1_OVR | I2C_SR1_PECERR |
                                      I2C_SR1_TIMEOUT | I2C_SR1_SMBALERT;
// TxE and RxNE are left out because update lets them interrupt only with ITBUFEN set as well.
constexpr std::uint32_t kEventFlags = I2C_SR1_SB | I2C_SR1_ADDR | I2C_SR1_ADD10 | I2C_SR1_STOPF | I2C_SR1_BTF;
// The alternate function that connects every I2C line.
constexpr int kAf = 4;
constexpr unsigned kByteBits = 9;  // eight data bits and the acknowledge
constexpr unsigned kConditionBits = 1;

using mcu::DmaRequest;
// Ordered by number, since i2c looks up entry number - 1. The second and third have no bus behind
// them, so an address sent there is not acknowledged.
const mcu::I2c::Spec kSpecs[3] = {
    {1, "I2C1", STM32_PCLK1, I2C1_EV_IRQn, I2C1_ER_IRQn, DmaRequest::kI2c1Rx, DmaRequest::kI2c1Tx,
     {{vm::kPortB, 6}, {vm::kPortB, 8}, {-1, 0}}, {{vm::kPortB, 7}, {vm::kPortB, 9}, {-1, 0}},
     [] { return vm::board_interface().i2c1; }},
    {2, "I2C2", STM32_PCLK1, I2C2_EV_IRQn, I2C2_ER_IRQn, DmaRequest::kI2c2Rx, DmaRequest::kI2c2Tx,
     {{vm::kPortB, 10}, {vm::kPortF, 1}, {vm::kPortH, 4}}, {{vm::kPortB, 11}, {vm::kPortF, 0}, {vm::kPortH, 5}},
     []() -> vm::I2cBusPort* { return nullptr; }},
    {3, "I2C3", STM32_PCLK1, I2C3_EV_IRQn, I2C3_ER_IRQn, DmaRequest::kI2c3Rx, DmaRequest::kI2c3Tx,
     {{vm::kPortA, 8}, {vm::kPortH, 7}, {-1, 0}}, {{vm::kPortC, 9}, {vm::kPortH, 8}, {-1, 0}},
     []() -> vm::I2cBusPort* { return nullptr; }},
};
}  // namespace

I2C_TypeDef::I2C_TypeDef(mcu::I2c* i)
    : CR1(i, kCr1), CR2(i, kCr2), OAR1(i, kOar1), OAR2(i, kOar2), DR(i, kDr), SR1(i, kSr1), SR2(i, kSr2),
      CCR(i, kCcr), TRISE(i, kTrise), FLTR(i, kFltr) {}

namespace mcu {

// number must be 1 to 3; it is not checked.
I2c& i2c(int number) {
  static std::array<I2c*, 3>* all = build_model([] {
    auto* a = new std::array<I2c*, 3>;
    for (std::size_t i = 0; i < 3; ++i) (*a)[i] = new I2c(kSpecs[i]);
    return a;
  });
  return *(*all)[static_cast<std::size_t>(number - 1)];
}

I2C_TypeDef* i2c_regs(int number) { return i2c(number).regs(); }

// A pointer that matches no controller gives false.
bool i2c_clock_held(const void* regs) {
  for (int n = 1; n <= 3; ++n)
    if (i2c(n).regs() == regs) return i2c(n).clock_held();
  return false;
}

I2c::I2c(const Spec& spec) : RegisterModel(Bus::kApb), spec_(spec), log_(spec.name), regs_(this) {
  done_.bind(&I2c::step_done, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
  // TxE is a level: a transmit stream enabled later is asked at once.
  dma_on_enable(spec_.tx, [](void* self) { static_cast<I2c*>(self)->ask_for_byte(); }, this);
}

// Example: standard mode with CCR = 210 and a 42 MHz clock takes 420 cycles, 10 microseconds. A
// CCR below the minimum is raised to it, so the period is never zero, and adding half of pclk
// rounds to the nearest time unit.
vm::Time I2c::bit_time() const {
  // Standard mode: SCL low and high CCR cycles each; fast mode 2:1 or 16:9.
  std::uint64_t periods = 2;
  std::uint32_t minimum = 4;
  if ((ccr_ & I2C_CCR_FS) != 0) {
    periods = (ccr_ & I2C_CCR_DUTY) != 0 ? 25 : 3;
    minimum = 1;
  }
  std::uint32_t ccr = ccr_ & I2C_CCR_CCR;
  if (ccr < minimum) ccr = minimum;
  const std::uint64_t cycles = periods * ccr;
  return (cycles * vm::kSecond + spec_.pclk / 2) / spec_.pclk;
}

// One routed pin is enough for each line, and the two may come from different pairs, such as PB6
// with PB9. Entries with port -1 are skipped before gpio is called, as it does not check its
// index.
bool I2c::lines_routed() const {
  const auto routed = [](const Pin (&pins)[3]) {
    for (const Pin& p : pins)
      if (p.port >= 0 && gpio(p.port).routed(p.pad, kAf)) return true;
    return false;
  };
  return routed(spec_.scl) && routed(spec_.sda);
}

// A cleared ACK refuses the byte whatever DMA does. Otherwise DMAEN and LAST must both be set and
// the receive stream have one item left; the test runs before this byte's own DMA request.
bool I2c::refuse_next_read() const {
  if ((cr1_ & I2C_CR1_ACK) == 0) return true;
  // LAST: the byte that ends the receive stream's transfer is refused.
  if ((cr2_ & (I2C_CR2_DMAEN | I2C_CR2_LAST)) != (I2C_CR2_DMAEN | I2C_CR2_LAST)) return false;
  const DmaStream* s = dma_stream_for(spec_.rx);
  return s != nullptr && s->remaining() == 1;
}

// The duration is fixed here, so a CCR write during a step affects the next one.
void I2c::begin(Phase phase, unsigned bits) {
  phase_ = phase;
  vm::cpu().schedule_in(done_, bits * bit_time());
}

// The wire is free: what the controller does next.
void I2c::proceed() {
  // A step under way or a held clock makes this a no-op, so callers need not check whether the bus
  // is free. held_ is cleared through disable.
  if (phase_ != Phase::kIdle || held_ || (cr1_ & I2C_CR1_PE) == 0) return;
  if (!session_) {
    // A STOP with nothing to stop is done at once.
    cr1_ &= ~I2C_CR1_STOP;
    // If the lines are not routed, START stays set in cr1_ and is tried again when proceed next
    // runs, for example on a CR1 write.
    if ((cr1_ & I2C_CR1_START) != 0 && lines_routed()) {
      port_ = spec_.port();
      begin(Phase::kStart, kConditionBits);
    }
    return;
  }
  if ((cr1_ & (I2C_CR1_STOP | I2C_CR1_START)) != 0) {
    // The conditions clear the stretched byte's flags as they begin.
    sr1_ &= ~(I2C_SR1_BTF | I2C_SR1_TXE);
    // STOP goes first when both are set. START stays pending, and the proceed after the STOP step
    // finds no session and begins it.
    begin((cr1_ & I2C_CR1_STOP) != 0 ? Phase::kStop : Phase::kStart, kConditionBits);
    return;
  }
  // Waiting for software: the address to send, ADDR to clear, an error.
  if ((sr1_ & (I2C_SR1_SB | I2C_SR1_ADDR | kErrorFlags)) != 0) return;
  if (transmitter()) {
    if ((sr1_ & I2C_SR1_TXE) != 0) return;  // nothing to send: SCL stretched
    shift_ = dr_;
    sr1_ |= I2C_SR1_TXE;
    // The phase is set before DMA is asked for a byte: a DR write made from inside the request
    // calls proceed, which must find the wire busy or it would start a second byte over this one.
    begin(Phase::kWrite, kByteBits);
    ask_for_byte();
  } else if (!refused_ && !received_) {
    // Reading goes on by itself until a byte is refused or one waits in received_; a refused byte
    // needs a STOP or START to follow.
    begin(Phase::kRead, kByteBits);
  }
}

void I2c::step_done(void* self) {
  auto* i = static_cast<I2c*>(self);
  const Phase phase = i->phase_;
  // Cleared before the step runs, because proceed starts nothing while a phase is set. update
  // comes last so the interrupt lines reflect the flags left by both calls.
  i->phase_ = Phase::kIdle;
  i->step(phase);
  i->proceed();
  i->update();
}

void I2c::step(Phase phase) {
  using vm::I2cAck;
  switch (phase) {
    case Phase::kIdle: return;
    case Phase::kStart:
      // Also serves the repeated START, so what the previous part of the transfer left in refused_
      // and received_ is dropped here.
      cr1_ &= ~I2C_CR1_START;
      session_ = true;
      refused_ = false;
      received_.reset();
      sr1_ |= I2C_SR1_SB;
      sr2_ = (sr2_ | I2C_SR2_MSL | I2C_SR2_BUSY) & ~I2C_SR2_TRA;
      if (vm::Probe* p = vm::probe()) p->i2c_start(spec_.number, bit_time());
      return;
    case Phase::kAddress: {
      // Bit 0 is the direction and the rest the address: 0xA1 is a read from device 0x50.
      const bool read = (address_ & 1u) != 0;
      // Nothing fitted: nobody answers.
      const I2cAck a = port_ != nullptr ? port_->start(static_cast<std::uint8_t>(address_ >> 1), read) : I2cAck::kNak;
      if (vm::Probe* p = vm::probe()) p->i2c_byte(spec_.number, address_, a == I2cAck::kAck, false, bit_time());
      if (a != I2cAck::kAck) return failed(a);
      sr1_ |= I2C_SR1_ADDR;
      if (read) {
        sr2_ &= ~I2C_SR2_TRA;
      } else {
        sr2_ |= I2C_SR2_TRA;
        // TxE opens DR for the first data byte while ADDR is still set. A byte written now waits
        // there, since proceed sends nothing until ADDR is cleared.
        sr1_ |= I2C_SR1_TXE;
        ask_for_byte();
      }
      return;
    }
    case Phase::kWrite: {
      const I2cAck a = port_->write(shift_);
      if (vm::Probe* p = vm::probe()) p->i2c_byte(spec_.number, shift_, a == I2cAck::kAck, false, bit_time());
      if (a != I2cAck::kAck) return failed(a);
      // TxE was set when this byte left DR; if it is still set, no next byte came in time and the
      // clock is stretched.
      if ((sr1_ & I2C_SR1_TXE) != 0) sr1_ |= I2C_SR1_BTF;
      return;
    }
    case Phase::kRead: {
      // Decided before the read, because the device is told with the byte whether it is
      // acknowledged.
      const bool refuse = refuse_next_read();
      std::uint8_t byte = 0xFF;
      const I2cAck a = port_->read(byte, !refuse);
      if (vm::Probe* p = vm::probe()) p->i2c_byte(spec_.number, byte, !refuse, true, bit_time());
      if (a != I2cAck::kAck) return failed(a);
      refused_ = refuse;
      if ((sr1_ & I2C_SR1_RXNE) != 0) {
        // DR still full: the byte stays in the shift register, SCL stretched.
        received_ = byte;
        sr1_ |= I2C_SR1_BTF;
        return;
      }
      dr_ = byte;
      sr1_ |= I2C_SR1_RXNE;
      // Requested after dr_ and RXNE are set, so a DR read made from inside the request finds the
      // byte.
      if ((cr2_ & I2C_CR2_DMAEN) != 0) dma_request(spec_.rx);
      return;
    }
    case Phase::kStop:
      cr1_ &= ~I2C_CR1_STOP;
      if (port_ != nullptr) port_->stop();
      if (vm::Probe* p = vm::probe()) p->i2c_stop(spec_.number, bit_time());
      session_ = false;
      refused_ = false;
      received_.reset();
      sr2_ &= ~(I2C_SR2_MSL | I2C_SR2_BUSY | I2C_SR2_TRA);
      return;
  }
}

// A refusal keeps the session open and a held clock stalls it; the two bus faults end it at once.
void I2c::failed(vm::I2cAck answer) {
  switch (answer) {
    case vm::I2cAck::kAck: return;
    case vm::I2cAck::kNak: sr1_ |= I2C_SR1_AF; return;  // the master decides: STOP or repeated START
    case vm::I2cAck::kHeld: held_ = true; return;
    case vm::I2cAck::kArbitrationLost: sr1_ |= I2C_SR1_ARLO; break;
    case vm::I2cAck::kBusError: sr1_ |= I2C_SR1_BERR; break;
  }
  leave_bus();
}

// The error flags in sr1_ are kept, so software can still see why the transfer ended. The device
// is told to stop before session_ is cleared, as that flag shows whether there is anything to end.
void I2c::leave_bus() {
  if (session_ && port_ != nullptr) port_->stop();
  if (vm::Probe* p = vm::probe(); p != nullptr && session_) p->i2c_stop(spec_.number, 0);
  session_ = false;
  held_ = false;
  refused_ = false;
  received_.reset();
  cr1_ &= ~(I2C_CR1_START | I2C_CR1_STOP);
  sr1_ &= ~(I2C_SR1_TXE | I2C_SR1_BTF);
  sr2_ &= ~(I2C_SR2_MSL | I2C_SR2_BUSY | I2C_SR2_TRA);
}

void I2c::disable() {
  // Without the cancel, the end of the abandoned step would still arrive and run step_done on a
  // disabled controller.
  vm::cpu().cancel(done_);
  phase_ = Phase::kIdle;
  leave_bus();
  sr1_ = 0;
  sr2_ = 0;
}

// Called wherever one of its conditions may have become true: TxE set, DMA enabled in CR2, or the
// transmit stream enabled.
void I2c::ask_for_byte() {
  if ((cr2_ & I2C_CR2_DMAEN) != 0 && transmitter() && (sr1_ & I2C_SR1_TXE) != 0) dma_request(spec_.tx);
}

// Recomputes both lines from the present flags, so it must run after any change to sr1_ or to the
// enable bits in cr2_.
void I2c::update() {
  const bool events = (cr2_ & I2C_CR2_ITEVTEN) != 0 &&
                      ((sr1_ & kEventFlags) != 0 ||
                       ((cr2_ & I2C_CR2_ITBUFEN) != 0 && (sr1_ & (I2C_SR1_TXE | I2C_SR1_RXNE)) != 0));
  nvic().set_line(spec_.ev_irq, events);
  nvic().set_line(spec_.er_irq, (cr2_ & I2C_CR2_ITERREN) != 0 && (sr1_ & kErrorFlags) != 0);
}

std::uint32_t I2c::read_reg(int id) {
  switch (id) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kOar1: return oar1_;
    case kOar2: return oar2_;
    case kDr: {
      // Saved first: the code below may move the stretched byte into dr_, and this read must
      // return the older one.
      const std::uint8_t v = dr_;
      if ((sr1_ & I2C_SR1_RXNE) != 0) {
        sr1_ &= ~I2C_SR1_RXNE;
        if (received_) {
          // The stretched byte moves up and the clock runs again.
          dr_ = *received_;
          received_.reset();
          sr1_ = (sr1_ & ~I2C_SR1_BTF) | I2C_SR1_RXNE;
          if ((cr2_ & I2C_CR2_DMAEN) != 0) dma_request(spec_.rx);
        }
        proceed();
        update();
      }
      return v;
    }
    case kSr1:
      // What this read saw is what the next step of its sequence clears.
      sr1_read_ = sr1_ & (I2C_SR1_SB | I2C_SR1_ADDR);
      return sr1_;
    case kSr2: {
      const std::uint32_t v = sr2_;
      // ADDR clears only if the last SR1 read showed it; an SR2 read on its own leaves the flag
      // set and the clock stretched.
      if ((sr1_ & sr1_read_ & I2C_SR1_ADDR) != 0) {
        sr1_read_ = 0;
        sr1_ &= ~I2C_SR1_ADDR;
        proceed();
        update();
      }
      return v;
    }
    case kCcr: return ccr_;
    case kTrise: return trise_;
    default: return fltr_;
  }
}

void I2c::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Takes the written bits inside mask, keeps the others, and drops those not in valid.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | v) & valid; };
  switch (id) {
    case kCr1: {
      const std::uint32_t old = cr1_;
      cr1_ = merge(cr1_, 0xBFFBu);
      if ((cr1_ & I2C_CR1_SWRST) != 0) {
        // Under reset every register returns to its reset value.
        disable();
        cr1_ = I2C_CR1_SWRST;
        cr2_ = oar1_ = oar2_ = ccr_ = fltr_ = 0;
        trise_ = 2;
        dr_ = 0;
        break;
      }
      if ((cr1_ & I2C_CR1_PE) == 0) {
        // Runs just on the change from 1 to 0. The bits below are cleared on every write without
        // PE, so ACK has to be set again once PE is on.
        if ((old & I2C_CR1_PE) != 0) disable();
        cr1_ &= ~(I2C_CR1_START | I2C_CR1_STOP | I2C_CR1_ACK | I2C_CR1_PEC);
        break;
      }
      if (cr1_ & I2C_CR1_SMBUS) log_.unimplemented(1, "SMBus mode");
      if (cr1_ & (I2C_CR1_ENPEC | I2C_CR1_PEC)) log_.unimplemented(2, "packet error checking");
      if (cr1_ & I2C_CR1_POS) log_.unimplemented(3, "POS (acknowledge of the next byte)");
      // Picks up a START or STOP set by this write; during a step it does nothing, and step_done
      // looks at the bits later.
      proceed();
      break;
    }
    case kCr2:
      cr2_ = merge(cr2_, 0x1F3Fu);
      if ((cr2_ & I2C_CR2_FREQ) < 2 || (cr2_ & I2C_CR2_FREQ) > 42)
        log_.guest_error(1, "FREQ %u MHz outside 2 to 42", static_cast<unsigned>(cr2_ & I2C_CR2_FREQ));
      ask_for_byte();
      break;
    case kOar1:
      oar1_ = merge(oar1_, 0x83FFu);
      break;
    case kOar2:
      oar2_ = merge(oar2_, 0xFFu);
      break;
    case kDr:
      // While SB is set a DR write is the address byte, and it goes straight to the wire without
      // passing through dr_.
      if ((sr1_ & I2C_SR1_SB) != 0) {
        if ((sr1_read_ & I2C_SR1_SB) == 0) {
          log_.guest_error(2, "address written without reading SR1 after SB: SB stays, nothing sent");
          return;
        }
        sr1_read_ = 0;
        sr1_ &= ~I2C_SR1_SB;
        address_ = static_cast<std::uint8_t>(v);
        if ((address_ & 0xF8u) == 0xF0u) log_.unimplemented(4, "10-bit addressing");
        begin(Phase::kAddress, kByteBits);
        break;
      }
      dr_ = static_cast<std::uint8_t>(v);
      // Outside a master transmission the value is just stored, with no flag changed and nothing
      // sent.
      if (master() && transmitter()) {
        sr1_ &= ~(I2C_SR1_TXE | I2C_SR1_BTF);
        proceed();
      }
      break;
    case kSr1:
      // The error flags clear when written 0; the others are read-only.
      sr1_ &= ~(kErrorFlags & mask & ~value);
      break;
    case kSr2: log_.guest_error(3, "write to the read-only SR2"); return;
    case kCcr:
      if ((cr1_ & I2C_CR1_PE) != 0) log_.guest_error(4, "CCR written with PE set");
      ccr_ = merge(ccr_, 0xCFFFu);
      break;
    case kTrise: trise_ = merge(trise_, 0x3Fu); break;
    default: fltr_ = merge(fltr_, 0x1Fu); break;
  }
  update();
}

}  // namespace mcu
