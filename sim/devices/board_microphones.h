// The board's four microphones and the sound they hear: two MP45DT02 pairs,
// one on I2S2's data line and one on SPI3's, clocked by TIM9's channel 2,
// whose channel-1 input (and SPI3's clock) is I2S2's bit clock; and the
// world's sound field, with the arena's sources and those of the options.
//
// Body-frame positions (mm, x forward, y left), named by the channel the
// firmware gives each: 0 right, 1 left, 2 back, 3 front.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/mp45dt02.h"
#include "world/sound_field.h"
#include "world/world.h"

namespace sim {

// A WAV file played in a loop at a point (default: 300 mm in front of the
// robot's start), `db` SPL at 1 m for its full scale.
struct SoundOption {
  std::string file;
  std::optional<world::Vec2> at;
  double db = world::SoundSpec::kDefaultDb;
};
// "FILE.wav[@X,Y]"; nullopt with a reason on a malformed position.
std::optional<SoundOption> parse_sound_option(const std::string& text, std::string* error);

class BoardMicrophones {
 public:
  static constexpr std::array<world::Vec2, 4> kPositions = {{{0, -31}, {0, 31}, {-31, 0}, {31, 0}}};

  // Fails (with a reason) on a sound file that cannot be played.
  static std::unique_ptr<BoardMicrophones> build(world::World& w, const std::vector<SoundOption>& sounds,
                                                 std::uint64_t seed, std::string* error);
  ~BoardMicrophones();

  // Where other sound makers (the speaker) add their sources.
  world::SoundField& sound_field() { return field_; }
  Mp45dt02Array& mics() { return *mics_; }

 private:
  BoardMicrophones(world::World& w, std::uint64_t seed);

  world::World& world_;
  world::SoundField field_;
  std::unique_ptr<Mp45dt02Array> mics_;
  std::unique_ptr<Mp45dt02Line> i2s_line_, spi_line_;
};

}  // namespace sim
