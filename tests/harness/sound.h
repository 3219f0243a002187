// Sound for tests of the speaker and the WAV player: WAV files made and
// read, what the converter put on its pin, the frequency of a recording by
// its zero crossings, and sox as a peer that measures one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm_time.h"

namespace harness {

// A mono 16-bit PCM WAV file: its 44-byte header and `samples`.
std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, uint32_t rate);

struct Wav {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};
// Reads a mono 16-bit WAV file; false if it is not one.
bool read_wav(const std::string& path, Wav* out);

// The frequency of a sine in samples [from, to) by its rising zero
// crossings: the crossings' count over the time between the first and
// the last, interpolated within a sample.
double zero_crossing_hz(const Wav& w, std::size_t from, std::size_t to);

// sox's `stat` figures of a stretch of a file (seconds from, for).
struct SoxStat {
  bool ok = false;
  double rough_frequency = 0;
  double maximum_amplitude = 0;
  double minimum_amplitude = 0;
  double rms_amplitude = 0;
};
SoxStat sox_stat(const std::string& path, double from_s, double for_s);

// Every conversion of the converter's channel 2 (the speaker's), from the
// moment this is made (the board's listener shares the record).
class DacTap {
 public:
  struct Conversion {
    vm::Time at;
    uint16_t value;
  };
  DacTap();
  const std::vector<Conversion>& conversions() const { return *conversions_; }
  void clear() { conversions_->clear(); }

 private:
  std::shared_ptr<std::vector<Conversion>> conversions_;
};

}  // namespace harness
