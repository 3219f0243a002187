// The speaker and its amplifier: the converter's channel 2 (PA5) heard
// while the output stage is enabled (PD7 low). A recording starts at the
// first conversion heard and goes on to the end of the run, silent while
// the stage is off, at the rate of the first conversions heard (the
// converter's trigger rate then): each recorded sample is the level on the
// pin at its instant, the 12-bit count around mid-scale scaled to 16 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/speaker_sound.h"
#include "vm_time.h"

namespace sim {

class Speaker {
 public:
  // Listens to the board from now on; records into `wav_path` when given.
  explicit Speaker(std::string wav_path = {});
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Opens the file: false with a reason in `error` when it cannot.
  bool open(std::string* error);
  // Records up to `at` and completes the file.
  void finish(vm::Time at);

  bool enabled() const { return enabled_; }
  // The converter's level on the pin (12 bits).
  std::uint16_t level() const { return level_; }
  // Conversions heard while the stage was on, and the instants of the
  // stage's changes (for tests).
  std::uint64_t conversions_heard() const { return heard_; }
  std::uint32_t rate() const { return rate_; }
  std::uint64_t samples_written() const { return written_; }

  // What it plays, as a source of the arena's sound.
  std::shared_ptr<const SpeakerSound> sound() const { return sound_; }

  static std::int16_t to_pcm(std::uint16_t level) { return static_cast<std::int16_t>((static_cast<int>(level) - 2048) * 16); }

 private:
  void on_pin(bool level, vm::Time at);
  void on_conversion(std::uint16_t value, vm::Time at);
  void record_until(vm::Time at);
  void put(std::int16_t sample);
  void flush();
  void write_header(std::uint32_t data_bytes);

  std::string path_;
  std::FILE* file_ = nullptr;
  bool enabled_ = false;
  std::uint16_t level_ = 2048;
  std::shared_ptr<SpeakerSound> sound_ = std::make_shared<SpeakerSound>();
  std::uint64_t heard_ = 0;
  // Recording: the instant of the first conversion, the rate once known,
  // the samples done.
  bool started_ = false;
  vm::Time first_ = 0, second_ = 0;
  std::uint32_t rate_ = 0;
  std::uint64_t written_ = 0;
  bool finished_ = false;
  std::vector<std::int16_t> pending_;
};

}  // namespace sim
