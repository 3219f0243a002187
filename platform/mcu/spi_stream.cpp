// The SPI controllers as clocked receivers of a board data line: I2S
// master receive (SPI2, SPI3) and slave receive. See spi_model.h.
#include <cmath>

#include "board_interface.h"
#include "cpu.h"
#include "debug_trace_names.h"
#include "dma_model.h"
#include "spi_model.h"
#include "stm32_clock_tree.h"
#include "trace.h"

namespace mcu {

namespace {
constexpr std::uint32_t kI2sOn = SPI_I2SCFGR_I2SMOD | SPI_I2SCFGR_I2SE;
constexpr std::uint32_t kI2sMasterRx = 3U << SPI_I2SCFGR_I2SCFG_Pos;
}  // namespace

// Derives the mode from registers and wiring alone, without side effects. I2S enabled in another
// configuration gives kOff and never falls through to the slave test.
Spi::StreamMode Spi::stream_mode() const {
  if (spec_.line == nullptr) return StreamMode::kOff;
  if ((i2scfgr_ & kI2sOn) == kI2sOn) {
    if ((i2scfgr_ & SPI_I2SCFGR_I2SCFG) == kI2sMasterRx && spec_.clock_out != nullptr) return StreamMode::kI2sMasterRx;
    return StreamMode::kOff;
  }
  // A stopped clock also ends slave mode, so the stream has no event pending while no bits arrive.
  if ((i2scfgr_ & SPI_I2SCFGR_I2SMOD) == 0 && (cr1_ & (SPI_CR1_SPE | SPI_CR1_MSTR)) == SPI_CR1_SPE &&
      spec_.clock_in != nullptr && spec_.clock_in()->running)
    return StreamMode::kSlaveRx;
  return StreamMode::kOff;
}

// Bit k counts from 0 at the stream's start. Multiplying from there keeps rounding from adding up
// over a long stream: first bit at 1000 and a period of 325.5 put bit 3 at 1976.5, rounded up to
// 1977.
vm::Time Spi::bit_time(std::uint64_t k) const {
  return static_cast<vm::Time>(std::ceil(stream_first_ + static_cast<double>(k) * stream_period_));
}

// Brings the running stream in line with the registers and may be called at any time: with nothing
// changed it leaves the pending block alone. I2SPR is read only when a stream starts, so a new
// divider waits for the next start.
void Spi::stream_update() {
  const StreamMode want = stream_mode();
  const vm::Time now = vm::cpu().now();
  const char* name = trace_name(&regs_, spec_.name);
  // A slave follows its clock: any change of it restarts the stream.
  const bool restart = want == StreamMode::kSlaveRx && streaming_ == want &&
                       (spec_.clock_in()->period != stream_period_);
  if (want == streaming_ && !restart) {
    // Reached when a register write arrives while a finished block is being delivered, after its
    // event has fired.
    if (want != StreamMode::kOff && !stream_done_.armed()) stream_schedule();
    return;
  }
  if (streaming_ != StreamMode::kOff) {
    // The block under way is dropped whole, since its bits would have been sampled only at its
    // end.
    vm::cpu().cancel(stream_done_);
    if (streaming_ == StreamMode::kI2sMasterRx) {
      spec_.clock_out()->set(false, now, 0);
      vm::trace().line("i2s", "%s off", name);
    } else {
      vm::trace().line("spi", "%s slave off", name);
    }
  }
  streaming_ = want;
  stream_bits_ = 0;
  if (want == StreamMode::kI2sMasterRx) {
    const std::uint32_t div = i2spr_ & SPI_I2SPR_I2SDIV;
    const std::uint32_t odd = (i2spr_ & SPI_I2SPR_ODD) != 0 ? 1 : 0;
    if (div < 2) log_.guest_error(6, "I2SDIV %u is forbidden", div);
    const std::uint32_t datlen = (i2scfgr_ & SPI_I2SCFGR_DATLEN) >> SPI_I2SCFGR_DATLEN_Pos;
    // Only formats whose frames follow each other without padding bits.
    if (!(datlen == 2 || (datlen == 0 && (i2scfgr_ & SPI_I2SCFGR_CHLEN) == 0)))
      log_.unimplemented(7, "I2S data shorter than its channel (I2SCFGR 0x%X)", i2scfgr_);
    if (i2scfgr_ & SPI_I2SCFGR_PCMSYNC) log_.unimplemented(8, "I2S PCM standard");
    // The divider is 2 * I2SDIV + ODD: 12 with ODD set gives 25, or 260.4 ns per bit from a 96 MHz
    // kernel clock. A forbidden I2SDIV below 2 counts as 2, which keeps the period above zero.
    stream_period_ = 1e9 * static_cast<double>(2 * std::max<std::uint32_t>(div, 2) + odd) / STM32_PLLI2SCLK;
    // CK rises now; with CKPOL set the receiver samples on falling edges.
    spec_.clock_out()->set(true, now, stream_period_);
    // Started at 1000 with a 500 ns period, the first sample falls at 1250 with CKPOL set,
    // otherwise at the next rising edge, 1500.
    stream_first_ = static_cast<double>(now) + ((i2scfgr_ & SPI_I2SCFGR_CKPOL) ? stream_period_ / 2 : stream_period_);
    vm::trace().line("i2s", "%s on bck=%.0fHz", name, 1e9 / stream_period_);
  } else if (want == StreamMode::kSlaveRx) {
    const vm::ClockNet& ck = *spec_.clock_in();
    stream_period_ = ck.period;
    // The sampling edge: rising for modes 0 and 3, falling for 1 and 2.
    const bool falling = ((cr1_ & SPI_CR1_CPOL) != 0) != ((cr1_ & SPI_CR1_CPHA) != 0);
    double first = static_cast<double>(ck.edge) + (falling ? ck.period / 2 : 0);
    // Moves on by whole periods, keeping the phase, to an edge strictly after now. With first =
    // 100, a period of 500 and now = 1100 the quotient is exactly 2; the small addend lifts it to
    // 3, giving 1600.
    if (first <= static_cast<double>(now)) first += std::ceil((static_cast<double>(now) - first) / ck.period + 1e-9) * ck.period;
    stream_first_ = first;
    vm::trace().line("spi", "%s slave on sck=%.0fHz", name, 1e9 / stream_period_);
  } else {
    return;
  }
  stream_schedule();
}

void Spi::stream_schedule() {
  DmaStream* rx = (cr2_ & SPI_CR2_RXDMAEN) != 0 ? dma_stream_for(spec_.rx) : nullptr;
  std::uint32_t frames = rx != nullptr ? rx->requests_to_flag() : 1;
  // A block needs at least one frame: with none, the index of its last bit would lie before the
  // block and wrap below zero at the stream's start.
  if (frames == 0) frames = 1;
  // Kept for stream_block_done(), which must sample the length that was timed here even if the DMA
  // setup has changed since.
  block_frames_ = frames;
  const std::uint64_t width = streaming_ == StreamMode::kI2sMasterRx || wide() ? 16 : 8;
  // With 128 bits done and 4 frames of 16 bits to come, the event falls on bit 191, the last of
  // the block.
  vm::cpu().schedule_at(stream_done_, bit_time(stream_bits_ + frames * width - 1));
}

void Spi::stream_block_done(void* self) {
  auto* s = static_cast<Spi*>(self);
  const bool i2s = s->streaming_ == StreamMode::kI2sMasterRx;
  const std::size_t width = i2s || s->wide() ? 16 : 8;
  const std::size_t frames = s->block_frames_;
  const std::size_t bits = frames * width;
  // Zeroed first, so a missing data line reads as zeros.
  s->block_bits_.assign(bits / 8, 0);
  if (vm::BitLine* line = s->spec_.line())
    line->sample(s->bit_time(s->stream_bits_), s->stream_period_, bits, s->block_bits_.data());
  // Advanced before the words are delivered, because a register write during delivery can schedule
  // the next block from this count.
  s->stream_bits_ += bits;
  // Frames as the shift register assembles them: first bit into the MSB,
  // or into the LSB with LSBFIRST (SPI only).
  const bool lsb_first = !i2s && (s->cr1_ & SPI_CR1_LSBFIRST) != 0;
  s->block_words_.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    std::uint16_t v = width == 16 ? static_cast<std::uint16_t>(s->block_bits_[2 * f] << 8 | s->block_bits_[2 * f + 1])
                                  : s->block_bits_[f];
    if (lsb_first) {
      std::uint16_t r = 0;
      // Mirrors the frame within its width: in 8 bits, 0x01 becomes 0x80.
      for (std::size_t b = 0; b < width; ++b) r = static_cast<std::uint16_t>(r | ((v >> b) & 1u) << (width - 1 - b));
      v = r;
    }
    s->block_words_[f] = v;
  }
  DmaStream* rx = (s->cr2_ & SPI_CR2_RXDMAEN) != 0 ? dma_stream_for(s->spec_.rx) : nullptr;
  // The stream may take the whole block in one step, bypassing RXNE. If it declines, the words go
  // through the data register one at a time.
  if (rx != nullptr && rx->receive_block(s->block_words_.data(), frames)) {
    s->rxbuf_ = s->block_words_[frames - 1];
  } else {
    for (std::size_t f = 0; f < frames; ++f) {
      // On an overrun the unread word stays in the buffer and the new one is lost.
      if (s->sr_ & SPI_SR_RXNE) s->sr_ |= SPI_SR_OVR;
      else s->rxbuf_ = s->block_words_[f];
      s->sr_ |= SPI_SR_RXNE;
      if (rx != nullptr) rx->request();
    }
  }
  // A slave sends what its transmit stream gives; nothing on this board
  // listens to it.
  if (!i2s && (s->cr2_ & SPI_CR2_TXDMAEN) != 0) {
    if (DmaStream* tx = dma_stream_for(s->spec_.tx)) {
      // The transmit stream moves on by as many frames as were received, since a slave shifts one
      // out for each one in.
      if (!tx->transmit_block(frames))
        for (std::size_t f = 0; f < frames; ++f) tx->request();
    }
  }
  s->update();
  // Delivery may already have stopped the stream or scheduled its next block, so both are checked
  // to avoid a second event.
  if (s->streaming_ != StreamMode::kOff && !s->stream_done_.armed()) s->stream_schedule();
}

}  // namespace mcu
