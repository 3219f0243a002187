/*
 * Follows the amplifier's enable pin and the converter's output, and passes the result to a sound
 * source and, given a path, to a 16-bit mono WAV file. Both callbacks bring the recording up to
 * the event before they change the enable flag or the level, so earlier samples keep the old
 * value. Samples are written only once the conversions heard have given a rate. The finish call
 * comes last, because it puts the real length and rate in the header.
 */
#include "devices/speaker.h"

#include <cerrno>
#include <cstring>

#include "board_interface.h"
#include "cpu.h"

namespace sim {

namespace {
constexpr int kAudioPort = vm::kPortD, kAudioPad = 7;
constexpr int kChannel = 2;
constexpr std::size_t kFlushSamples = 8192;
constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint64_t kRatePeriods = 4;

void le(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

Speaker::Speaker(std::string wav_path) : path_(std::move(wav_path)) {
  vm::BoardInterface& b = vm::board_interface();
  // The stage is off until the firmware drives its enable low.
  b.pins.watch(kAudioPort, kAudioPad, [this](bool level) { on_pin(level, vm::cpu().now()); });
  b.dac.listen([this](int channel, std::uint16_t value, vm::Time at) {
    if (channel == kChannel) on_conversion(value, at);
  });
}

Speaker::~Speaker() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Speaker::open(std::string* error) {
  if (path_.empty()) return true;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    if (error != nullptr) *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  write_header(0);
  return true;
}

void Speaker::on_pin(bool level, vm::Time at) {
  record_until(at);
  enabled_ = !level;
  sound_->set(static_cast<double>(at) / static_cast<double>(vm::kSecond), SpeakerSound::pressure(enabled_, level_));
}

void Speaker::on_conversion(std::uint16_t value, vm::Time at) {
  if (enabled_) {
    ++heard_;
    // The rate from the second to the sixth conversion: the first may come
    // early, from the trigger that started the timer.
    if (!started_) {
      started_ = true;
      first_ = at;
    } else if (rate_ == 0 && heard_ == 2) {
      second_ = at;
    } else if (rate_ == 0 && heard_ == 2 + kRatePeriods && at > second_) {
      // Four periods divided by the time they took, rounded to nearest by adding half the divisor.
      // Conversions 125 us apart span 500 us, which gives 8000 Hz.
      rate_ = static_cast<std::uint32_t>((kRatePeriods * vm::kSecond + (at - second_) / 2) / (at - second_));
    }
  }
  record_until(at);
  level_ = value;
  sound_->set(static_cast<double>(at) / static_cast<double>(vm::kSecond), SpeakerSound::pressure(enabled_, level_));
}

// Every sample whose instant is before `at` holds what was on the pin.
void Speaker::record_until(vm::Time at) {
  if (!started_ || rate_ == 0 || finished_ || file_ == nullptr) return;
  const std::int16_t v = enabled_ ? to_pcm(level_) : 0;
  for (;;) {
    // Each instant is worked out from the sample count, so rounding does not add up over a long
    // run; the 128-bit product cannot overflow. A sample falling exactly on the event waits for
    // the new level.
    const vm::Time t = first_ + static_cast<vm::Time>(static_cast<unsigned __int128>(written_) * vm::kSecond / rate_);
    if (t >= at) break;
    put(v);
  }
}

void Speaker::put(std::int16_t sample) {
  pending_.push_back(sample);
  ++written_;
  if (pending_.size() >= kFlushSamples) flush();
}

void Speaker::flush() {
  if (file_ == nullptr || pending_.empty()) return;
  std::vector<std::uint8_t> bytes(pending_.size() * 2);
  for (std::size_t i = 0; i < pending_.size(); ++i) le(&bytes[2 * i], static_cast<std::uint16_t>(pending_[i]), 2);
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  pending_.clear();
}

// Written twice: as a placeholder by open, which also leaves the file position where the samples
// begin, and again by finish. The size at offset 4 is the file's length less 8 bytes.
void Speaker::write_header(std::uint32_t data_bytes) {
  std::uint8_t h[kHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  le(h + 4, 36 + data_bytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le(h + 16, 16, 4);
  le(h + 20, 1, 2);  // PCM
  le(h + 22, 1, 2);  // mono
  const std::uint32_t rate = rate_ != 0 ? rate_ : 8000;
  le(h + 24, rate, 4);
  le(h + 28, rate * 2, 4);
  le(h + 32, 2, 2);
  le(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  le(h + 40, data_bytes, 4);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
}

void Speaker::finish(vm::Time at) {
  if (finished_) return;
  // Must precede finished_, which makes record_until do nothing.
  record_until(at);
  finished_ = true;
  if (file_ == nullptr) return;
  flush();
  const std::uint64_t bytes = written_ * 2;
  // The clamp leaves room for the 36 that write_header adds in 32 bits.
  write_header(static_cast<std::uint32_t>(bytes > 0xFFFFFFD0u ? 0xFFFFFFD0u : bytes));
  std::fflush(file_);
}

}  // namespace sim
