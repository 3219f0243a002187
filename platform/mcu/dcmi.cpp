/*
 * Captures the board camera's frames as 32-bit words and passes them through a FIFO to the DMA
 * stream. frame_begins() accepts a frame and schedules end_ at its end and block_ at a word picked
 * by arm_next(), so that one event can stand for many words. When block_ fires, deliver_until()
 * pushes every word that has arrived by then and the next block is armed. An overrun stops
 * delivery for the rest of the frame, but frame_end() still closes it. Flags gather in ris_, and
 * update_line() derives the interrupt level from them and IER.
 */
#include <algorithm>

#include "bus_map.h"
#include "cpu.h"
#include "dcmi_model.h"
#include "dma_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_irq.h"
#include "trace.h"

namespace {
enum : int { kCr, kSr, kRisr, kIer, kMisr, kIcr, kEscr, kEsur, kCwstrtr, kCwsizer, kDr };

constexpr std::uint32_t kCrWritable = 0x4FFFu;
// The five flags have the same positions in RISR, IER, MISR and ICR, so ris_ and ier_ can be
// combined directly.
constexpr std::uint32_t kFlags = 0x1Fu;
constexpr std::uint32_t kUnmodelledCr = DCMI_CR_CROP | DCMI_CR_JPEG | DCMI_CR_ESS | DCMI_CR_EDM;
}  // namespace

DCMI_TypeDef::DCMI_TypeDef(mcu::Dcmi* d)
    : CR(d, kCr), SR(d, kSr), RISR(d, kRisr), IER(d, kIer), MISR(d, kMisr), ICR(d, kIcr), ESCR(d, kEscr),
      ESUR(d, kEsur), CWSTRTR(d, kCwstrtr), CWSIZER(d, kCwsizer), DR(d, kDr) {}

namespace mcu {

Dcmi& dcmi() {
  static Dcmi* instance = build_model([] { return new Dcmi; });
  return *instance;
}

DCMI_TypeDef* dcmi_regs() { return dcmi().regs(); }

Dcmi::Dcmi() : RegisterModel(Bus::kAhb), log_("DCMI"), regs_(this) {
  block_.bind(&Dcmi::block_due, this, vm::event_priority::kDevice);
  end_.bind(&Dcmi::frame_end, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
  vm::board_interface().camera.on_frame = [this](const vm::CameraFrame& f) { frame_begins(f); };
}

// While the interface is enabled VSYNC is flagged even for a frame that is not captured. A frame
// without lines or bytes goes no further than that.
void Dcmi::frame_begins(const vm::CameraFrame& f) {
  if ((cr_ & DCMI_CR_ENABLE) == 0) return;
  ris_ |= DCMI_RISR_VSYNC_RIS;
  if (!capturing() || in_frame_ || f.bytes_per_line == 0 || f.lines == 0) {
    update_line();
    return;
  }
  // Frame capture rate: every frame, one in two, one in four.
  const unsigned fcrc = (cr_ & DCMI_CR_FCRC) >> DCMI_CR_FCRC_Pos;
  const unsigned every = fcrc == 0 ? 1u : fcrc == 1 ? 2u : 4u;
  // With FCRC 1 the counts 0, 1, 2, 3 capture frames 0 and 2; with FCRC 2 the next after frame 0
  // is frame 4. Only frames that got past the test above are counted.
  if (skip_count_++ % every != 0) {
    update_line();
    return;
  }
  frame_ = f;
  // The pixels are not asked for yet; deliver_until() fetches them at the first delivery.
  bytes_ = nullptr;
  in_frame_ = true;
  lost_ = false;
  total_bytes_ = static_cast<std::uint64_t>(f.lines) * f.bytes_per_line;
  next_word_ = 0;
  fifo_count_ = 0;
  vm::cpu().schedule_at(end_, f.end);
  arm_next();
  update_line();
}

// Picks the time of the next block event. Only whole words count: a frame of 10 bytes gives 2
// words and its last 2 bytes are not delivered.
void Dcmi::arm_next() {
  const std::uint64_t words = total_bytes_ / 4;
  if (!in_frame_ || lost_ || next_word_ >= words) {
    vm::cpu().cancel(block_);
    return;
  }
  // Up to the stream's next flag; without a stream, up to the word that
  // overflows the FIFO.
  std::uint64_t k = kFifoWords + 1 - fifo_count_;
  // At least one word ahead: with 0 the target would be a word already delivered, and the event
  // would arm itself for the present time over and over.
  if (DmaStream* s = dma_stream_for(DmaRequest::kDcmi)) k = std::max<std::uint64_t>(1, s->requests_to_flag());
  // The target is a count of words, so its last byte is 4 * target - 1: from next_word_ 8 with k 4
  // it is 12, and the event falls on byte 47, the end of word 11.
  const std::uint64_t target = std::min(words, next_word_ + k);
  const vm::Time at = std::max(vm::cpu().now(), frame_.byte_time(4 * target - 1));
  vm::cpu().schedule_at(block_, at);
}

void Dcmi::deliver_until(vm::Time t) {
  const std::uint64_t words = total_bytes_ / 4;
  if (bytes_ == nullptr && frame_.bytes) bytes_ = frame_.bytes();
  // A word is due at the instant of its last byte, inclusive. arm_next() schedules for exactly
  // that instant, so a strict comparison would leave the target word behind.
  while (!lost_ && next_word_ < words && frame_.byte_time(4 * next_word_ + 3) <= t) {
    // Without pixel data the words are zero but still flow, so requests and FIFO behave as for a
    // real picture. The first byte goes lowest: 11 22 33 44 in hex becomes 0x44332211.
    const std::uint8_t* b = bytes_ != nullptr ? bytes_ + 4 * next_word_ : nullptr;
    const std::uint32_t w = b == nullptr ? 0u
                                         : static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                               static_cast<std::uint32_t>(b[2]) << 16 |
                                               static_cast<std::uint32_t>(b[3]) << 24;
    ++next_word_;
    push_word(w);
  }
}

void Dcmi::push_word(std::uint32_t w) {
  if (fifo_count_ == kFifoWords) {
    overrun();
    return;
  }
  fifo_[fifo_count_++] = w;
  // Each word is a request; the stream reads DR, which pops the FIFO.
  while (fifo_count_ > 0) {
    // Stops also when the stream took the request without reading DR; the loop would not end
    // otherwise. Words left from earlier pushes are drained here too.
    const unsigned before = fifo_count_;
    if (!dma_request(DmaRequest::kDcmi) || fifo_count_ == before) break;
  }
}

// Discards the FIFO and sets lost_, which holds off further words until the next accepted frame.
// The end_ event stays scheduled, since frame_end() has to close the frame.
void Dcmi::overrun() {
  ris_ |= DCMI_RISR_OVR_RIS;
  lost_ = true;
  fifo_count_ = 0;
  vm::cpu().cancel(block_);
  vm::trace().line("dcmi", "overrun");
  update_line();
}

void Dcmi::inject_overrun() {
  if (in_frame_) {
    overrun();
    return;
  }
  ris_ |= DCMI_RISR_OVR_RIS;
  update_line();
}

void Dcmi::block_due(void* self) {
  // Delivery comes first because arm_next() counts from the next_word_ it leaves.
  auto* d = static_cast<Dcmi*>(self);
  d->deliver_until(vm::cpu().now());
  d->arm_next();
  d->update_line();
}

void Dcmi::frame_end(void* self) {
  auto* d = static_cast<Dcmi*>(self);
  if (!d->in_frame_) return;
  // Words since the last block are delivered before the frame closes, so it does not matter which
  // event runs first when both fall on the same instant.
  d->deliver_until(d->frame_.end);
  vm::cpu().cancel(d->block_);
  d->in_frame_ = false;
  d->bytes_ = nullptr;
  d->ris_ |= DCMI_RISR_VSYNC_RIS;
  // A frame with an overrun ends with VSYNC only: no FRAME flag, and it is not counted.
  if (!d->lost_) {
    d->ris_ |= DCMI_RISR_FRAME_RIS;
    ++d->frames_captured_;
    vm::trace().line("dcmi", "frame n=%llu", static_cast<unsigned long long>(d->next_word_));
  }
  // CAPTURE drops after one frame in snapshot mode, or when the firmware asked to stop during the
  // frame. Otherwise it stays set for the next one.
  if ((d->cr_ & DCMI_CR_CM) != 0 || d->stop_at_end_) d->cr_ &= ~DCMI_CR_CAPTURE;
  d->stop_at_end_ = false;
  d->update_line();
}

void Dcmi::update_line() { nvic().set_line(DCMI_IRQn, (ris_ & ier_) != 0); }

std::uint32_t Dcmi::read_reg(int id) {
  switch (id) {
    case kCr: return cr_;
    case kSr: return (in_frame_ ? 0u : DCMI_SR_VSYNC) | (fifo_count_ > 0 ? DCMI_SR_FNE : 0u);
    case kRisr: return ris_;
    case kIer: return ier_;
    case kMisr: return ris_ & ier_;
    case kIcr: return 0;  // write-only
    case kEscr: return escr_;
    case kEsur: return esur_;
    case kCwstrtr: return cwstrt_;
    case kCwsizer: return cwsize_;
    // Reading DR takes the oldest word and moves the rest down, which is how a DMA request empties
    // the FIFO. An empty FIFO repeats the last word read.
    default: {
      if (fifo_count_ == 0) return dr_;
      dr_ = fifo_[0];
      for (unsigned i = 1; i < fifo_count_; ++i) fifo_[i - 1] = fifo_[i];
      --fifo_count_;
      return dr_;
    }
  }
}

void Dcmi::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  const auto merge = [&](std::uint32_t reg) { return (reg & ~mask) | v; };
  switch (id) {
    case kCr: {
      const std::uint32_t next = merge(cr_) & kCrWritable;
      if (next & kUnmodelledCr) log_.unimplemented(1, "crop, JPEG, embedded synchronisation or extended data modes");
      if ((next & DCMI_CR_ENABLE) == 0 && in_frame_) {
        // Disabled mid-frame: the capture is abandoned.
        in_frame_ = false;
        stop_at_end_ = false;
        fifo_count_ = 0;
        // Both events go, so nothing of the abandoned frame is delivered or flagged later.
        vm::cpu().cancel(block_);
        vm::cpu().cancel(end_);
        cr_ = next;
        break;
      }
      if (in_frame_ && (cr_ & DCMI_CR_CAPTURE) != 0 && (next & DCMI_CR_CAPTURE) == 0) {
        // The frame under way completes; the bit reads 1 until then.
        stop_at_end_ = true;
        cr_ = next | DCMI_CR_CAPTURE;
        break;
      }
      // Writing CAPTURE as 1 while a stop is outstanding withdraws the stop.
      if ((next & DCMI_CR_CAPTURE) != 0) stop_at_end_ = false;
      // Only the change from 0 to 1 restarts the count, so the first frame after a start is
      // captured and other CR writes do not shift the rhythm.
      if ((next & DCMI_CR_CAPTURE) != 0 && (cr_ & DCMI_CR_CAPTURE) == 0) skip_count_ = 0;
      cr_ = next;
      break;
    }
    case kIer: ier_ = merge(ier_) & kFlags; break;
    case kIcr: ris_ &= ~(v & kFlags); break;
    case kEscr: escr_ = merge(escr_); break;
    case kEsur: esur_ = merge(esur_); break;
    case kCwstrtr: cwstrt_ = merge(cwstrt_) & 0x1FFF3FFFu; break;
    case kCwsizer: cwsize_ = merge(cwsize_) & 0x3FFF3FFFu; break;
    default: log_.guest_error(2, "write to a read-only register"); return;
  }
  update_line();
}

}  // namespace mcu
