/*
 * Turns register accesses into timed runs of frames and delivers their results. A data register
 * write fills the transmit buffer, start_run() moves that frame into a run and may have the
 * transmit DMA stream append more, and an event ends the run when its last bit is due. run_done()
 * then exchanges the bytes with the device, hands the received frames over one by one and starts
 * whatever is waiting. Control register writes also reach stream_update(), which runs the clocked
 * receivers. The status bits are shared by both paths, and update() derives the interrupt level
 * from them.
 */
#include <array>
#include <cstdio>
#include <string>

#include "bus_map.h"
#include "cpu.h"
#include "debug_trace_names.h"
#include "dma_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "probe.h"
#include "spi_model.h"
#include "stm32_clock_tree.h"
#include "stm32_irq.h"
#include "trace.h"

namespace {
enum : int { kCr1, kCr2, kSr, kDr, kCrcpr, kRxcrcr, kTxcrcr, kI2scfgr, kI2spr };

using mcu::DmaRequest;
// Indexed by controller number minus one. The wiring limits the modes: SPI1 has no data line, so
// it is master only; SPI2 has a clock output and can be I2S master receiver; SPI3 has a clock
// input and can be SPI slave.
const mcu::Spi::Spec kSpecs[3] = {
    {1, "SPI1", STM32_PCLK2, SPI1_IRQn, DmaRequest::kSpi1Rx, DmaRequest::kSpi1Tx,
     [] { return vm::board_interface().spi1; }},
    {2, "SPI2", STM32_PCLK1, SPI2_IRQn, DmaRequest::kSpi2Rx, DmaRequest::kSpi2Tx,
     []() -> vm::SpiPort* { return nullptr; }, [] { return vm::board_interface().i2s2_sd; },
     [] { return &vm::board_interface().i2s2_ck; }, nullptr},
    {3, "SPI3", STM32_PCLK1, SPI3_IRQn, DmaRequest::kSpi3Rx, DmaRequest::kSpi3Tx,
     []() -> vm::SpiPort* { return nullptr; }, [] { return vm::board_interface().spi3_mosi; }, nullptr,
     [] { return &vm::board_interface().spi3_sck_in; }},
};

// At most 16 bytes are printed: 18 bytes give 16 hex pairs, the closing bracket and "+2".
std::string hex_list(const std::vector<std::uint8_t>& bytes) {
  std::string s = "[";
  const std::size_t shown = std::min(bytes.size(), mcu::Spi::kTraceMaxBytes);
  char b[4];
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", bytes[i]);
    s += b;
  }
  s += "]";
  if (bytes.size() > shown) s += "+" + std::to_string(bytes.size() - shown);
  return s;
}
}  // namespace

SPI_TypeDef::SPI_TypeDef(mcu::Spi* s)
    : CR1(s, kCr1), CR2(s, kCr2), SR(s, kSr), DR(s, kDr), CRCPR(s, kCrcpr), RXCRCR(s, kRxcrcr), TXCRCR(s, kTxcrcr),
      I2SCFGR(s, kI2scfgr), I2SPR(s, kI2spr) {}

namespace mcu {

// The number must be 1 to 3, as it is used unchecked as an index. The three controllers are built
// together on first use.
Spi& spi(int number) {
  static std::array<Spi*, 3>* all = build_model([] {
    auto* a = new std::array<Spi*, 3>;
    for (std::size_t i = 0; i < 3; ++i) (*a)[i] = new Spi(kSpecs[i]);
    return a;
  });
  return *(*all)[static_cast<std::size_t>(number - 1)];
}

SPI_TypeDef* spi_regs(int number) { return spi(number).regs(); }

Spi::Spi(const Spec& spec) : RegisterModel(Bus::kApb), spec_(spec), log_(spec.name), regs_(this) {
  done_.bind(&Spi::run_done, this, vm::event_priority::kDevice);
  stream_done_.bind(&Spi::stream_block_done, this, vm::event_priority::kDevice);
  // The watcher keeps this pointer, so a controller with a clock input must live as long as the
  // net can call it.
  if (spec_.clock_in != nullptr) spec_.clock_in()->watchers.push_back([this] { stream_update(); });
  bus_map(&regs_, sizeof regs_);
  // TXE is a level: a transmit stream enabled later is asked at once.
  dma_on_enable(spec_.tx, [](void* self) { static_cast<Spi*>(self)->ask_for_frame(); }, this);
}

// Asks only while a frame could be taken: the request is enabled and the buffer is empty. During
// collection start_run() issues the requests itself, and one from here would add a frame beyond
// its limit.
void Spi::ask_for_frame() {
  if ((cr2_ & SPI_CR2_TXDMAEN) != 0 && (sr_ & SPI_SR_TXE) != 0 && !txbuf_ && !collecting_) dma_request(spec_.tx);
}

// BR = 2 divides by 8, so one 8-bit frame takes 64 bus clocks: at 84 MHz that is 761.9 ns,
// returned as 762.
vm::Time Spi::frames_time(std::size_t frames) const {
  const std::uint64_t divider = 2ULL << ((cr1_ & SPI_CR1_BR) >> SPI_CR1_BR_Pos);
  const std::uint64_t bits = static_cast<std::uint64_t>(frames) * (wide() ? 16 : 8);
  // Rounded up: the last bit needs its whole clock period.
  return (bits * divider * vm::kSecond + spec_.pclk - 1) / spec_.pclk;
}

void Spi::start_run() {
  // A frame written before the controller is enabled stays in the buffer; the CR1 write that
  // enables it calls here again.
  if (!txbuf_ || done_.armed() || !enabled_master()) return;
  run_.clear();
  run_.push_back(*txbuf_);
  txbuf_.reset();
  sr_ |= SPI_SR_TXE | SPI_SR_BSY;
  // With both requests served, the frames the streams hold go together.
  DmaStream* tx = (cr2_ & SPI_CR2_TXDMAEN) != 0 ? dma_stream_for(spec_.tx) : nullptr;
  DmaStream* rx = (cr2_ & SPI_CR2_RXDMAEN) != 0 ? dma_stream_for(spec_.rx) : nullptr;
  if (tx != nullptr) {
    // Without a receive stream the run stays at one frame. With 8 requests left to the flag, the
    // frame already taken is joined by up to 7 more.
    const std::uint32_t more = rx != nullptr ? rx->requests_to_flag() : 1;
    // While this is set, a DR write appends to the run instead of filling the transmit buffer.
    collecting_ = true;
    while (run_.size() < more && tx->active()) {
      const std::size_t before = run_.size();
      tx->request();
      // A request that brought no frame ends the collection; the loop would otherwise spin without
      // progress.
      if (run_.size() == before) break;
    }
    collecting_ = false;
  }
  vm::cpu().schedule_in(done_, frames_time(run_.size()));
  update();
}

void Spi::run_done(void* self) {
  auto* s = static_cast<Spi*>(self);
  const bool w = s->wide();
  std::vector<std::uint8_t> tx, rx;
  for (std::uint16_t f : s->run_) {
    // Wide frames travel high byte first: 0x1234 becomes 12 34, and the receive side below joins
    // the pairs in the same order.
    if (w) tx.push_back(static_cast<std::uint8_t>(f >> 8));
    tx.push_back(static_cast<std::uint8_t>(f));
  }
  // A line nobody drives reads as zeros.
  rx.assign(tx.size(), 0);
  if (vm::SpiPort* port = s->spec_.device()) port->exchange(tx, rx);
  if (vm::Probe* p = vm::probe()) p->spi_frames(s->spec_.number, tx, rx, s->frames_time(1));
  vm::trace().line("spi", "%s n=%zu tx=%s rx=%s", trace_name(&s->regs_, s->spec_.name), tx.size(),
                   hex_list(tx).c_str(), hex_list(rx).c_str());
  const std::size_t frames = s->run_.size();
  // The run is closed before any DMA request goes out, because a request can come back into the
  // register functions.
  s->run_.clear();
  s->sr_ &= ~SPI_SR_BSY;
  DmaStream* stream = (s->cr2_ & SPI_CR2_RXDMAEN) != 0 ? dma_stream_for(s->spec_.rx) : nullptr;
  for (std::size_t k = 0; k < frames; ++k) {
    const std::uint16_t f = w ? static_cast<std::uint16_t>(rx[2 * k] << 8 | rx[2 * k + 1]) : rx[k];
    if (s->sr_ & SPI_SR_RXNE) {
      s->sr_ |= SPI_SR_OVR;  // the frame before was not read: this one is lost
    } else {
      s->rxbuf_ = f;
      s->sr_ |= SPI_SR_RXNE;
    }
    // The request comes after each frame, so that a stream reading DR clears RXNE before the next
    // frame lands; asking once at the end would overrun.
    if (stream != nullptr) stream->request();
  }
  // The TX stream (or the firmware) has the next frame ready.
  s->ask_for_frame();
  // Needed for a frame that software wrote during the run; if the request above has already
  // started a run, this does nothing.
  s->start_run();
  s->update();
}

// The line is a level computed afresh from status and enables, so a change to either must be
// followed by a call here.
void Spi::update() {
  std::uint32_t on = 0;
  if (cr2_ & SPI_CR2_TXEIE) on |= SPI_SR_TXE;
  if (cr2_ & SPI_CR2_RXNEIE) on |= SPI_SR_RXNE;
  if (cr2_ & SPI_CR2_ERRIE) on |= SPI_SR_OVR | SPI_SR_MODF | SPI_SR_CRCERR;
  nvic().set_line(spec_.irq, (sr_ & on) != 0);
}

std::uint32_t Spi::read_reg(int id) {
  switch (id) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSr: return sr_;
    case kDr:
      sr_ &= ~SPI_SR_RXNE;
      // Only RXNE changed: the line moves only if it interrupts.
      if (cr2_ & SPI_CR2_RXNEIE) update();
      return rxbuf_;
    case kCrcpr: return crcpr_;
    case kRxcrcr:
    case kTxcrcr: log_.unimplemented(1, "CRC calculation"); return 0;
    case kI2scfgr: return i2scfgr_;
    default: return i2spr_;
  }
}

void Spi::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Bits outside the access mask keep their value: 0xABCD written with 0x1234 under mask 0xFF00
  // becomes 0x12CD. Bits outside valid read back as zero.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | v) & valid; };
  switch (id) {
    case kCr1: {
      const std::uint32_t old = cr1_;
      cr1_ = merge(cr1_, 0xFFFFu);
      // The device sees bytes only in run_done(), so a cancelled run never reaches it, not even in
      // part.
      if ((old & SPI_CR1_SPE) && !(cr1_ & SPI_CR1_SPE) && done_.armed()) {
        log_.guest_error(1, "disabled while busy: the frames under way are lost");
        vm::cpu().cancel(done_);
        run_.clear();
        sr_ &= ~SPI_SR_BSY;
      }
      if ((cr1_ & SPI_CR1_SPE) && !(cr1_ & SPI_CR1_MSTR) && spec_.line == nullptr)
        log_.unimplemented(2, "slave mode");
      if (cr1_ & (SPI_CR1_BIDIMODE | SPI_CR1_RXONLY)) log_.unimplemented(3, "bidirectional and receive-only modes");
      if (cr1_ & SPI_CR1_CRCEN) log_.unimplemented(1, "CRC calculation");
      start_run();
      stream_update();
      break;
    }
    case kCr2:
      cr2_ = merge(cr2_, 0xF7u);
      if (cr2_ & SPI_CR2_FRF) log_.unimplemented(4, "TI frame format");
      ask_for_frame();
      stream_update();
      break;
    case kSr:
      // The bit must be inside the access mask and written as 0; a narrow write elsewhere in the
      // register leaves it alone.
      sr_ &= ~(mask & ~value & SPI_SR_CRCERR);  // only CRCERR is cleared by writing 0
      break;
    case kDr: {
      const std::uint16_t frame = static_cast<std::uint16_t>(wide() ? v & 0xFFFFu : v & 0xFFu);
      if (collecting_) {
        run_.push_back(frame);
        return;  // the run's flags and line move when it starts
      }
      // A second write before the buffer empties replaces the waiting frame. When the controller
      // is idle and enabled, start_run() takes the frame at once and sets TXE again.
      txbuf_ = frame;
      sr_ &= ~SPI_SR_TXE;
      start_run();
      break;
    }
    case kCrcpr: crcpr_ = merge(crcpr_, 0xFFFFu); break;
    case kI2scfgr:
      i2scfgr_ = merge(i2scfgr_, 0x0FBFu);
      if ((i2scfgr_ & SPI_I2SCFGR_I2SMOD) && spec_.line == nullptr) log_.unimplemented(5, "I2S mode");
      stream_update();
      break;
    case kI2spr: i2spr_ = merge(i2spr_, 0x03FFu); break;
    default: log_.guest_error(2, "write to a read-only CRC register"); return;
  }
  update();
}

}  // namespace mcu
