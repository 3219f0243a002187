/*
 * Turns sound options into sources in the world's sound field and wires the simulated microphones
 * to the board interface. build() runs the constructor, which hooks up the two data lines, then
 * adds the arena's sources and the options' sounds. Samples are pulled: the microphone array calls
 * back into the field, which renders them for the robot's pose at that call.
 */
#include "devices/board_microphones.h"

#include <charconv>
#include <cmath>

namespace sim {

namespace {
// Which microphone of a pair drives the line while the clock is high
// decides which one the firmware sees as first (even bits) of its pair.
struct Wiring {
  int i2s_high, i2s_low, spi_high, spi_low;  // firmware channels
};
constexpr Wiring kWiring = {0, 1, 2, 3};
constexpr double kDefaultAhead = 300;  // mm
}  // namespace

std::optional<SoundOption> parse_sound_option(const std::string& text, std::string* error) {
  SoundOption o;
  const auto at = text.rfind('@');
  o.file = text.substr(0, at);
  if (o.file.empty()) {
    if (error != nullptr) *error = "--sound needs a WAV file";
    return std::nullopt;
  }
  if (at == std::string::npos) return o;
  const std::string pos = text.substr(at + 1);
  double x = 0, y = 0;
  const auto comma = pos.find(',');
  const char* b = pos.data();
  const char* e = b + pos.size();
  bool ok = comma != std::string::npos;
  if (ok) {
    auto [p1, e1] = std::from_chars(b, b + comma, x);
    auto [p2, e2] = std::from_chars(b + comma + 1, e, y);
    // Each number must use up its whole text, so 10,20mm is refused; from_chars accepts inf and
    // nan, hence the finite tests.
    ok = e1 == std::errc() && p1 == b + comma && e2 == std::errc() && p2 == e && std::isfinite(x) &&
         std::isfinite(y) && std::abs(x) <= 1e6 && std::abs(y) <= 1e6;
  }
  if (!ok) {
    if (error != nullptr) *error = "--sound " + text + ": the position is X,Y in millimetres";
    return std::nullopt;
  }
  o.at = world::Vec2{x, y};
  return o;
}

BoardMicrophones::BoardMicrophones(world::World& w, std::uint64_t seed) : world_(w) {
  // The callback captures this, so the object must stay at one address. The lines borrow the array
  // and are declared after it, so they are destroyed first.
  mics_ = std::make_unique<Mp45dt02Array>(
      [this](int m, double t0, double dt, std::size_t n, double* out) {
        field_.render(world_.to_world(kPositions[static_cast<std::size_t>(m)]), world_.pose(), t0, dt, n, out);
      },
      seed);
  vm::BoardInterface& b = vm::board_interface();
  i2s_line_ = std::make_unique<Mp45dt02Line>(*mics_, kWiring.i2s_high, kWiring.i2s_low, b.tim9_ch2_out);
  spi_line_ = std::make_unique<Mp45dt02Line>(*mics_, kWiring.spi_high, kWiring.spi_low, b.tim9_ch2_out);
  b.i2s2_sd = i2s_line_.get();
  b.spi3_mosi = spi_line_.get();
  // I2S2's clock pin is tied to SPI3's clock pin and TIM9's channel 1.
  b.i2s2_ck.watchers.push_back([&b] {
    b.spi3_sck_in.set(b.i2s2_ck.running, b.i2s2_ck.edge, b.i2s2_ck.period);
    b.tim9_ch1_in.set(b.i2s2_ck.running, b.i2s2_ck.edge, b.i2s2_ck.period);
  });
}

BoardMicrophones::~BoardMicrophones() {
  vm::BoardInterface& b = vm::board_interface();
  // A pointer is cleared only if it is still this object's, and before the line it points to is
  // destroyed.
  if (b.i2s2_sd == i2s_line_.get()) b.i2s2_sd = nullptr;
  if (b.spi3_mosi == spi_line_.get()) b.spi3_mosi = nullptr;
}

std::unique_ptr<BoardMicrophones> BoardMicrophones::build(world::World& w, const std::vector<SoundOption>& sounds,
                                                          std::uint64_t seed, std::string* error) {
  std::unique_ptr<BoardMicrophones> m(new BoardMicrophones(w, seed));
  if (!m->field_.add_arena_sources(w.arena(), seed, error)) return nullptr;
  const world::Pose& s = w.arena().start;
  for (const SoundOption& o : sounds) {
    auto sig = world::wav_signal(o.file, o.db, error);
    if (!sig) {
      if (error != nullptr) *error = "--sound " + *error;
      return nullptr;
    }
    // With the start at (100, 50) and heading 0, the default position is (400, 50).
    const world::Vec2 at = o.at ? *o.at
                                : world::Vec2{s.x + kDefaultAhead * std::cos(s.heading),
                                              s.y + kDefaultAhead * std::sin(s.heading)};
    m->field_.add_source(at, std::move(sig));
  }
  return m;
}

}  // namespace sim
