// --mic-out FILE.wav: the four PCM channels the firmware produced, each
// completed buffer once (160 frames, every 10.24 ms), as a 4-channel 16-bit
// WAV at 15625 samples/s. It looks at the firmware's last completed buffer
// every millisecond of virtual time; a buffer stays for 10.24 ms, so none
// is missed or taken twice.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "timeline.h"

namespace runner {

class MicRecorder {
 public:
  static constexpr std::uint32_t kRate = 15625;
  static constexpr int kChannels = 4;

  // Opens the file; false with a reason in error().
  bool open(const std::string& path);
  // Starts looking at the firmware's buffers.
  void start();
  // Completes the header; false with a reason on a write failure.
  bool finish();
  const std::string& error() const { return error_; }
  std::uint64_t frames() const { return frames_; }

 private:
  static void poll(void* self);
  bool write_header();

  std::FILE* file_ = nullptr;
  std::string error_;
  const std::int16_t* last_ = nullptr;
  std::uint64_t frames_ = 0;
  bool failed_ = false;
  vm::Event event_{&MicRecorder::poll, this};
};

}  // namespace runner
