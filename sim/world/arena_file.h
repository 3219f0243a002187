// Arena files: a small line-oriented text format, easy to write by hand.
//
//   # comment: '#' to the end of the line
//   arena    W H                      walled floor rectangle [0,W] x [0,H]
//   wall     X0 Y0 X1 Y1              a thin wall from (X0,Y0) to (X1,Y1)
//   box      CX CY WIDTH DEPTH [ANGLE] a block centred at (CX,CY), turned by ANGLE
//   cylinder CX CY RADIUS             a round post
//   floor    REFL                     the bare floor's reflectance
//   patch    X0 Y0 X1 Y1 REFL         a painted rectangle
//   spot     CX CY RADIUS REFL        a painted disc
//   stripe   X0 Y0 X1 Y1 WIDTH REFL   a painted line (a track to follow)
//   ambient  LUX                      room light, 0 (dark) .. 200000 (sunlight)
//   north    ANGLE                    direction of magnetic north
//   start    X Y HEADING              the robot's centre and heading at power-on
//   tone     X Y HZ [DB]              a sine tone, DB SPL at 1 m (default 70)
//   noise    X Y [DB]                 white noise
//   sound    X Y [DB] file=PATH       a WAV file played in a loop (PATH
//                                     relative to the arena file's folder)
//
// Lengths are millimetres, angles degrees counter-clockwise from +x,
// reflectances 0 (black) .. 1 (white). `arena`, `wall`, `box` and `cylinder`
// take the options `ir=REFL` (infrared reflectance of their sides) and
// `colour=RRGGBB`; the floor lines take `colour=RRGGBB`. Later paint covers
// earlier paint. `arena`, `floor`, `ambient`, `north` and `start` may appear
// once each; `arena` is required. Without `start` the robot starts at the
// arena's centre facing +x; the start disc must lie clear of every wall and
// obstacle, and inside the arena when one is declared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "world/arena.h"

namespace world {

// The arena, or the reason it was refused ("SOURCE:LINE: message").
struct ArenaResult {
  std::optional<Arena> arena;
  std::string error;
};

ArenaResult parse_arena(std::string_view text, std::string_view source = "arena");
ArenaResult load_arena(const std::string& path);

// The arena used when none is given; sim/world/arenas/default.arena holds
// the same text.
std::string_view default_arena_text();
Arena default_arena();

}  // namespace world
