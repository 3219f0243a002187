/*
 * Plays the slave side of an SPI link where meaning depends on how the master groups bytes into
 * chip-select periods. Selecting prepares the reply, exchanges then move bytes while a running
 * offset counts them, and deselecting classifies the period by that count and by whether an image
 * is under way. The button reaches the master only through the reply, and is moved either directly
 * or by scheduled transitions on the virtual clock.
 */
#include "devices/coprocessor_spi.h"

#include <algorithm>

#include "cpu.h"
#include "trace.h"

namespace sim {

CoprocessorSpi::CoprocessorSpi() { next_transition_.bind(&transition_event, this, vm::event_priority::kHost); }

void CoprocessorSpi::select(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  if (selected) {
    // The slave's transmit buffer is prepared before the master clocks.
    offset_ = 0;
    head_.fill(0);
    answer_.fill(0);
    // The reply is fixed here, so a press during the period is first reported in the next one.
    answer_[0] = pressed_ ? 1 : 0;
    answer_[1] = image_ready_ ? kImageReady : kNotReady;
  } else {
    end_of_period();
  }
}

void CoprocessorSpi::exchange(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) {
  const std::size_t n = std::min(tx.size(), rx.size());
  if (!selected_) {
    // MISO is not driven while the chip select is high.
    std::fill(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
    return;
  }
  // Stored before the period's length is known; if it proves to be a control frame, these bytes
  // are discarded when the next image starts.
  if (receiving_) assembling_.bytes.insert(assembling_.bytes.end(), tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i, ++offset_) {
    if (offset_ < kControlFrameSize) {
      head_[offset_] = tx[i];
      rx[i] = answer_[offset_];
    } else {
      rx[i] = 0;
    }
  }
}

void CoprocessorSpi::image_period() {
  ++image_packets_;
  image_bytes_ += offset_;
  ++assembling_.packets;
  const std::size_t want = format_.bytes();
  const std::size_t have = assembling_.bytes.size();
  // By default 160 x 120 x 2 = 38400 bytes are due: nine full packets give 36828 and a tenth of
  // 1572 completes them. A short packet ends the image whatever the total, and reaching or passing
  // the total ends it even on a full packet.
  if (have < want && offset_ == kPacketSize) return;  // more to come
  receiving_ = false;
  if (have != want) {
    ++dropped_;
    vm::trace().line("image", "dropped n=%zu", have);
    return;
  }
  assembling_.at = vm::cpu().now();
  assembling_.format = format_;
  ++images_;
  vm::trace().line("image", "n=%zu packets=%zu", have, assembling_.packets);
  last_image_ = std::move(assembling_);
  if (on_image_) on_image_(*last_image_);
}

void CoprocessorSpi::end_of_period() {
  // A selection in which no byte was clocked leaves an image in progress waiting.
  if (offset_ == 0) return;
  // A control frame where the first packet was due: no image came.
  if (receiving_ && !(assembling_.packets == 0 && offset_ == kControlFrameSize)) {
    image_period();
    return;
  }
  receiving_ = false;
  if (offset_ != kControlFrameSize) {
    ++image_packets_;
    image_bytes_ += offset_;
    return;
  }
  // Judged by the reply prepared at selection, since image_ready_ may have changed during the
  // period.
  if (answer_[1] == kImageReady) {
    receiving_ = true;
    assembling_ = Image{};
    assembling_.bytes.reserve(format_.bytes());
  }
  ++control_frames_;
  frames_.push_back({vm::cpu().now(), head_});
  if (frames_.size() > kKeptFrames) frames_.pop_front();
  const bool sent = answer_[0] == 1;
  if (sent != last_sent_) {
    last_sent_ = sent;
    vm::trace().line("button", "sent %d", sent ? 1 : 0);
  }
  // Such a frame has already been counted and kept above, but it leaves rgb_received_ untouched.
  if (std::all_of(head_.begin(), head_.end(), [](std::uint8_t b) { return b == kNoRgb; })) return;
  Rgb rgb;
  for (std::size_t led = 0; led < 4; ++led)
    for (std::size_t c = 0; c < 3; ++c) rgb[led][c] = head_[3 * led + c];
  rgb_received_ = true;
  show(rgb);
}

void CoprocessorSpi::show(const Rgb& rgb) {
  if (rgb == rgb_) return;
  rgb_ = rgb;
  vm::trace().line("rgb", "LED2 %u %u %u LED4 %u %u %u LED6 %u %u %u LED8 %u %u %u", rgb[0][0], rgb[0][1],
                   rgb[0][2], rgb[1][0], rgb[1][1], rgb[1][2], rgb[2][0], rgb[2][1], rgb[2][2], rgb[3][0],
                   rgb[3][1], rgb[3][2]);
}

void CoprocessorSpi::press() {
  if (pressed_) return;
  pressed_ = true;
  vm::trace().line("button", "pressed");
}

void CoprocessorSpi::release() {
  if (!pressed_) return;
  pressed_ = false;
  vm::trace().line("button", "released");
}

void CoprocessorSpi::schedule_press(vm::Time at, std::optional<vm::Time> duration) {
  transitions_.emplace(at, +1);
  if (duration) transitions_.emplace(at + *duration, -1);
  arm_next();
}

void CoprocessorSpi::arm_next() {
  if (transitions_.empty()) vm::cpu().cancel(next_transition_);
  else vm::cpu().schedule_at(next_transition_, transitions_.begin()->first);
}

void CoprocessorSpi::transition_event(void* self) {
  auto* c = static_cast<CoprocessorSpi*>(self);
  const vm::Time now = vm::cpu().now();
  while (!c->transitions_.empty() && c->transitions_.begin()->first <= now) {
    const int step = c->transitions_.begin()->second;
    c->transitions_.erase(c->transitions_.begin());
    // Two presses lasting 20, at times 10 and 20, take holds_ through 1, 2, 1, 0, so the button is
    // down from 10 to 40.
    c->holds_ += step;
    if (step > 0 && c->holds_ == 1) c->press();
    if (step < 0 && c->holds_ == 0) c->release();
  }
  c->arm_next();
}

}  // namespace sim
