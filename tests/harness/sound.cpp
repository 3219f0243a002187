/*
 * Makes and parses mono 16-bit WAV data, measures tones and records what the DAC puts out.
 * wav_bytes and read_wav share one fixed layout, a 44-byte header followed by the samples. A tone
 * can be measured directly from the samples by its zero crossings, or by running sox on the file
 * and picking figures out of its report. DacTap instead listens to the virtual board and stores
 * each conversion of one channel with its virtual time.
 */
#include "sound.h"

#include <cstdio>
#include <cstring>

#include "board_interface.h"
#include "fat_tools.h"

namespace harness {

namespace {
void le(std::vector<uint8_t>& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t get(const std::vector<uint8_t>& b, std::size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
// Takes the number after the first colon that follows the label; a missing label or colon gives 0,
// so callers need a separate sign of success.
double field(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(name);
  if (at == std::string::npos) return 0;
  const std::size_t colon = out.find(':', at);
  return colon == std::string::npos ? 0 : std::strtod(out.c_str() + colon + 1, nullptr);
}
}  // namespace

std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> b;
  const auto data = static_cast<uint32_t>(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes, so it is 44 - 8 = 36 plus the data: 100 samples are
  // 200 bytes and give 236.
  le(b, 36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(b, 16, 4);
  le(b, 1, 2);
  le(b, 1, 2);
  le(b, rate, 4);
  // Bytes per second: one channel of two-byte samples.
  le(b, rate * 2, 4);
  le(b, 2, 2);
  le(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le(b, data, 4);
  for (int16_t s : samples) le(b, static_cast<uint16_t>(s), 2);
  return b;
}

bool read_wav(const std::string& path, Wav* out) {
  std::vector<uint8_t> b;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  // The length is tested first so that the fixed offsets can be read. Only format 1 (PCM), one
  // channel and 16 bits pass.
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 ||
      get(b, 20, 2) != 1 || get(b, 22, 2) != 1 || get(b, 34, 2) != 16)
    return false;
  out->rate = get(b, 24, 4);
  // The stated data size is capped by what the file really holds, so a truncated file yields fewer
  // samples; an odd last byte is dropped.
  const std::size_t data = std::min<std::size_t>(get(b, 40, 4), b.size() - 44);
  out->samples.resize(data / 2);
  for (std::size_t i = 0; i < out->samples.size(); ++i)
    out->samples[i] = static_cast<int16_t>(get(b, 44 + 2 * i, 2));
  return true;
}

double zero_crossing_hz(const Wav& w, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to && i < w.samples.size(); ++i) {
    const double a = w.samples[i - 1], b = w.samples[i];
    if (a < 0 && b >= 0) {
      // Interpolates the crossing between two samples: -1 at index 10 and 3 at index 11 cross at
      // 10.25.
      const double t = static_cast<double>(i - 1) + (-a) / (b - a);
      if (first < 0) first = t;
      else ++crossings;
      // The first crossing only starts the measurement, so the count is of whole periods. At 8000
      // Hz, ten periods between positions 10 and 90 give 10 * 8000 / 80 = 1000 Hz.
      last = t;
    }
  }
  // Fewer than two rising crossings span no period, and the division would have no length to use.
  if (crossings == 0) return 0;
  return crossings * static_cast<double>(w.rate) / (last - first);
}

SoxStat sox_stat(const std::string& path, double from_s, double for_s) {
  char range[64];
  std::snprintf(range, sizeof range, " trim %.6f %.6f stat", from_s, for_s);
  const CommandResult r = run_command("sox " + shell_quote(path) + " -n" + range);
  SoxStat s;
  // The label must be present as well, since field returns 0 both for a missing figure and for a
  // real zero.
  s.ok = r.status == 0 && r.out.find("Rough   frequency") != std::string::npos;
  s.rough_frequency = field(r.out, "Rough   frequency");
  s.maximum_amplitude = field(r.out, "Maximum amplitude");
  s.minimum_amplitude = field(r.out, "Minimum amplitude");
  s.rms_amplitude = field(r.out, "RMS     amplitude");
  return s;
}

DacTap::DacTap() : conversions_(std::make_shared<std::vector<Conversion>>()) {
  // The listener holds its own share of the vector, so it can still append after the DacTap is
  // destroyed.
  auto c = conversions_;
  vm::board_interface().dac.listen([c](int channel, uint16_t value, vm::Time at) {
    if (channel == 2) c->push_back({at, value});
  });
}

}  // namespace harness
