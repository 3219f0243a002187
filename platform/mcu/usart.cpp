/*
 * Models six serial ports a frame at a time. A byte written to DR waits in tdr_ until the shifter
 * is free, and an event one frame time later hands it to the wired line and starts the next.
 * Received bytes land in rdr_ one by one, later ones queueing until DR is read. Both directions
 * share sr_, from which update() derives the level of the interrupt line.
 */
#include <array>
#include <numeric>

#include "bus_map.h"
#include "cpu.h"
#include "debug_trace_names.h"
#include "dma_model.h"
#include "model_support.h"
#include "probe.h"
#include "nvic_model.h"
#include "stm32_clock_tree.h"
#include "stm32_irq.h"
#include "trace.h"
#include "usart_model.h"

namespace {
enum : int { kSr, kDr, kBrr, kCr1, kCr2, kCr3, kGtpr };
// These flags are cleared by reading SR and then DR, the next set by writing 0 to SR. TC also
// clears on an SR read followed by a DR write.
constexpr std::uint32_t kErrors = USART_SR_PE | USART_SR_FE | USART_SR_NE | USART_SR_ORE | USART_SR_IDLE;
constexpr std::uint32_t kWriteZeroToClear = USART_SR_CTS | USART_SR_LBD | USART_SR_TC | USART_SR_RXNE;

using mcu::DmaRequest;
const mcu::Usart::Spec kSpecs[6] = {
    {1, "USART1", STM32_PCLK2, USART1_IRQn, DmaRequest::kUsart1Rx, DmaRequest::kUsart1Tx},
    {2, "USART2", STM32_PCLK1, USART2_IRQn, DmaRequest::kUsart2Rx, DmaRequest::kUsart2Tx},
    {3, "USART3", STM32_PCLK1, USART3_IRQn, DmaRequest::kUsart3Rx, DmaRequest::kUsart3Tx},
    {4, "UART4", STM32_PCLK1, UART4_IRQn, DmaRequest::kUart4Rx, DmaRequest::kUart4Tx},
    {5, "UART5", STM32_PCLK1, UART5_IRQn, DmaRequest::kUart5Rx, DmaRequest::kUart5Tx},
    {6, "USART6", STM32_PCLK2, USART6_IRQn, DmaRequest::kUsart6Rx, DmaRequest::kUsart6Tx},
};
}  // namespace

USART_TypeDef::USART_TypeDef(mcu::Usart* u)
    : SR(u, kSr), DR(u, kDr), BRR(u, kBrr), CR1(u, kCr1), CR2(u, kCr2), CR3(u, kCr3), GTPR(u, kGtpr) {}

namespace mcu {

Usart& usart(int number) {
  static std::array<Usart*, 6>* all = build_model([] {
    auto* a = new std::array<Usart*, 6>;
    for (std::size_t i = 0; i < 6; ++i) (*a)[i] = new Usart(kSpecs[i]);
    // The board's one serial line: the radio co-processor on USART3.
    (*a)[2]->wire(&vm::board_interface().usart3);
    return a;
  });
  // The number must be 1 to 6; USART3 is entry 2.
  return *(*all)[static_cast<std::size_t>(number - 1)];
}

USART_TypeDef* usart_regs(int number) { return usart(number).regs(); }

Usart::Usart(const Spec& spec) : RegisterModel(Bus::kApb), spec_(spec), log_(spec.name), regs_(this) {
  shift_done_.bind(&Usart::shifted, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
}

void Usart::wire(vm::SerialLine* line) {
  line_ = line;
  line_->on_receive = [this](std::uint8_t byte, std::uint32_t errors) {
    vm::cpu().as_model([&] { received(byte, errors); });
  };
}

vm::Time Usart::frame_time() const {
  // Half bit times: start, data (and parity) bits, stop bits.
  const std::uint64_t data = (cr1_ & USART_CR1_M) != 0 ? 9 : 8;
  // Indexed by the STOP field, in half bits: 1, 0.5, 2 and 1.5 stop bits. With 8 data bits and
  // STOP 0, halves is 2 * 9 + 2 = 20, a frame of 10 bits.
  static constexpr std::uint64_t kStopHalves[4] = {2, 1, 4, 3};
  const std::uint64_t halves = 2 * (1 + data) + kStopHalves[(cr2_ & USART_CR2_STOP) >> USART_CR2_STOP_Pos];
  // Clock cycles of one bit: BRR with 16 samples a bit, or its 8-sample form.
  const std::uint64_t bit = (cr1_ & USART_CR1_OVER8) != 0 ? 8 * (brr_ >> 4) + (brr_ & 7u) : brr_;
  return halves * bit * vm::kSecond / (2 * static_cast<std::uint64_t>(spec_.pclk));
}

void Usart::start_shift() {
  // Does nothing without a waiting byte, during a frame, or unless UE and TE are both set; a
  // waiting byte then stays in tdr_.
  if (!tdr_ || busy_ || (cr1_ & (USART_CR1_UE | USART_CR1_TE)) != (USART_CR1_UE | USART_CR1_TE)) return;
  if (brr_ == 0) {
    log_.guest_error(1, "transmission with BRR 0");
    return;
  }
  shifting_ = *tdr_;
  tdr_.reset();
  busy_ = true;
  sr_ = (sr_ | USART_SR_TXE) & ~USART_SR_TC;
  vm::cpu().schedule_in(shift_done_, frame_time());
  // Comes after busy_ is set and tdr_ emptied, so a DR write made in answer would wait in tdr_ for
  // the next frame.
  if (cr3_ & USART_CR3_DMAT) dma_request(spec_.tx);
}

void Usart::shifted(void* self) {
  auto* u = static_cast<Usart*>(self);
  u->busy_ = false;
  vm::trace().line("uart", "%s tx %02x", trace_name(&u->regs_, u->spec_.name), u->shifting_);
  if (vm::Probe* p = vm::probe()) p->uart_frame(u->spec_.number, true, u->shifting_, u->frame_time());
  if (u->line_ != nullptr) u->line_->transmitted(u->shifting_);
  // TC rises only when no byte is waiting, so back-to-back bytes give one TC after the last frame.
  if (u->tdr_) u->start_shift();
  else u->sr_ |= USART_SR_TC;
  u->update();
}

void Usart::received(std::uint8_t byte, std::uint32_t errors) {
  // A byte arriving before the previous one is read is queued rather than raising ORE, which comes
  // only from the line's own error bits. Testing the queue as well keeps the order when RXNE was
  // cleared through SR.
  if ((sr_ & USART_SR_RXNE) != 0 || !waiting_.empty()) {
    waiting_.push_back({byte, errors});
    return;
  }
  land(byte, errors);
}

void Usart::land(std::uint8_t byte, std::uint32_t errors) {
  using namespace vm::line_error;
  vm::trace().line("uart", "%s rx %02x%s", trace_name(&regs_, spec_.name), byte, errors != 0 ? " error" : "");
  // With the receiver off the byte is traced and then dropped, with no flag and no DMA request.
  if ((cr1_ & (USART_CR1_UE | USART_CR1_RE)) != (USART_CR1_UE | USART_CR1_RE)) return;
  rdr_ = byte;
  sr_ |= USART_SR_RXNE;
  if (errors & kParity) sr_ |= USART_SR_PE;
  if (errors & kFraming) sr_ |= USART_SR_FE;
  if (errors & kNoise) sr_ |= USART_SR_NE;
  if (errors & kOverrun) sr_ |= USART_SR_ORE;
  if (cr3_ & USART_CR3_DMAR) dma_request(spec_.rx);
  update();
}

void Usart::update() {
  std::uint32_t on = 0;
  if (cr1_ & USART_CR1_TXEIE) on |= USART_SR_TXE;
  if (cr1_ & USART_CR1_TCIE) on |= USART_SR_TC;
  if (cr1_ & USART_CR1_RXNEIE) on |= USART_SR_RXNE | USART_SR_ORE;
  if (cr1_ & USART_CR1_IDLEIE) on |= USART_SR_IDLE;
  if (cr1_ & USART_CR1_PEIE) on |= USART_SR_PE;
  if (cr2_ & USART_CR2_LBDIE) on |= USART_SR_LBD;
  // FE and NE reach the interrupt only with both EIE and DMAR set, while ORE also does so through
  // RXNEIE.
  if ((cr3_ & (USART_CR3_EIE | USART_CR3_DMAR)) == (USART_CR3_EIE | USART_CR3_DMAR))
    on |= USART_SR_FE | USART_SR_NE | USART_SR_ORE;
  nvic().set_line(spec_.irq, (sr_ & on) != 0);
}

std::uint32_t Usart::read_reg(int id) {
  switch (id) {
    case kSr:
      // What this read saw is what the next DR access clears.
      sr_read_ = sr_ & (kErrors | USART_SR_TC);
      return sr_;
    case kDr: {
      // SR then DR clears the error flags SR showed; DR clears RXNE.
      sr_ &= ~(sr_read_ & kErrors);
      sr_read_ = 0;
      sr_ &= ~USART_SR_RXNE;
      // Copied before land() overwrites rdr_. With 0x41 here and 0x42 queued, the read returns
      // 0x41 and leaves 0x42 in rdr_ with RXNE set again.
      const std::uint16_t byte = rdr_;
      if (!waiting_.empty()) {
        const Waiting w = waiting_.front();
        waiting_.pop_front();
        land(w.byte, w.errors);
      }
      update();
      return byte;
    }
    case kBrr: return brr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kCr3: return cr3_;
    default: return gtpr_;
  }
}

void Usart::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Bits outside the mask keep their old value: 0x1234 written with 0x56 under mask 0xFF becomes
  // 0x1256.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | v) & valid; };
  switch (id) {
    case kSr:
      // Only a 0 inside the mask clears a flag; writing 1, or touching TXE or the error flags,
      // changes nothing.
      sr_ &= ~(mask & ~value & kWriteZeroToClear);
      break;
    case kDr:
      // SR then DR clears TC; DR takes the byte for the shift register.
      sr_ &= ~(sr_read_ & USART_SR_TC);
      sr_read_ = 0;
      tdr_ = static_cast<std::uint8_t>(v);
      // Must precede start_shift(), which sets TXE again at once if the shifter is idle. Otherwise
      // TXE stays clear until the current frame ends.
      sr_ &= ~USART_SR_TXE;
      start_shift();
      break;
    case kBrr: brr_ = merge(brr_, 0xFFFFu); break;
    case kCr1: {
      cr1_ = merge(cr1_, 0xBFFFu);
      if (cr1_ & (USART_CR1_RWU | USART_CR1_SBK | USART_CR1_WAKE))
        log_.unimplemented(2, "mute mode and break frames");
      // A byte written to DR before UE and TE were set starts here.
      start_shift();
      break;
    }
    case kCr2:
      cr2_ = merge(cr2_, 0x7F7Fu);
      if (cr2_ & (USART_CR2_CLKEN | USART_CR2_LINEN)) log_.unimplemented(3, "synchronous and LIN modes");
      break;
    case kCr3:
      cr3_ = merge(cr3_, 0x0FFFu);
      if (cr3_ & (USART_CR3_IREN | USART_CR3_HDSEL | USART_CR3_SCEN | USART_CR3_RTSE | USART_CR3_CTSE))
        log_.unimplemented(4, "IrDA, half-duplex, smartcard and flow control");
      break;
    default: gtpr_ = merge(gtpr_, 0xFFFFu); break;
  }
  update();
}

}  // namespace mcu
