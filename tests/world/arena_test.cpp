// Arena files: what a good file gives, and a clear line-numbered refusal of
// each kind of mistake.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "world/arena_file.h"
#include "world/body.h"

namespace world {
namespace {

// Arena files give angles in degrees; the parsed Arena holds them in radians.
constexpr double kDeg = kPi / 180;

// Parses text that should be valid. A refusal fails the test with the parser's message but does
// not stop it: the caller gets a default Arena, so check sizes with ASSERT before indexing.
Arena parse_ok(std::string_view text) {
  ArenaResult r = parse_arena(text, "test.arena");
  EXPECT_TRUE(r.arena.has_value()) << r.error;
  return r.arena ? *r.arena : Arena{};
}

TEST(ArenaFile, GoodFileGivesEveryElement) {
  // Besides one line of each kind, the text mixes both spellings of colour, trailing comments,
  // tabs and runs of spaces, and leaves out options on some lines to show their defaults.
  const Arena a = parse_ok(R"(# a test arena
arena 1200 900 ir=0.5 colour=102030
wall 100 100 100 300   # inner wall
box 600 450 80 40 90 ir=0.3 color=ff0000
cylinder 900 200 30
floor 0.7 colour=00ff00
patch 0 0 200 100 0.2
spot 500 500 50 0.9 colour=abcdef
stripe 0 800 1200 800 15 0.05
ambient 1000
north 45
	start   300.5  200   -90   # tabs and spaces
)");
  ASSERT_TRUE(a.size.has_value());
  EXPECT_EQ(*a.size, (Vec2{1200, 900}));
  // Four border walls made from the arena line, then the one wall line. The border takes its ir
  // and colour from the arena line.
  ASSERT_EQ(a.walls.size(), 5u);
  // The border comes first, counter-clockwise from the origin.
  EXPECT_EQ(a.walls[0].a, (Vec2{0, 0}));
  EXPECT_EQ(a.walls[0].b, (Vec2{1200, 0}));
  EXPECT_EQ(a.walls[2].b, (Vec2{0, 900}));
  EXPECT_EQ(a.walls[3].b, (Vec2{0, 0}));
  EXPECT_EQ(a.walls[0].surface, (Surface{0.5, {0x10, 0x20, 0x30}}));
  EXPECT_EQ(a.walls[4].a, (Vec2{100, 100}));
  EXPECT_EQ(a.walls[4].surface, Surface{});

  ASSERT_EQ(a.boxes.size(), 1u);
  EXPECT_EQ(a.boxes[0].centre, (Vec2{600, 450}));
  EXPECT_DOUBLE_EQ(a.boxes[0].width, 80);
  EXPECT_DOUBLE_EQ(a.boxes[0].depth, 40);
  EXPECT_DOUBLE_EQ(a.boxes[0].angle, 90 * kDeg);
  EXPECT_EQ(a.boxes[0].surface, (Surface{0.3, {255, 0, 0}}));
  ASSERT_EQ(a.cylinders.size(), 1u);
  EXPECT_DOUBLE_EQ(a.cylinders[0].radius, 30);

  EXPECT_DOUBLE_EQ(a.floor_reflectance, 0.7);
  EXPECT_EQ(a.floor_colour, (Colour{0, 255, 0}));
  // Patch, spot and stripe share one list in file order, which fixes the indices below.
  ASSERT_EQ(a.zones.size(), 3u);
  EXPECT_EQ(a.zones[0].shape, FloorZone::Shape::kRect);
  // No colour was given, so each channel is 0.2 * 255 = 51.
  EXPECT_EQ(a.zones[0].colour, (Colour{51, 51, 51}));  // grey of its reflectance
  EXPECT_EQ(a.zones[1].shape, FloorZone::Shape::kDisc);
  EXPECT_EQ(a.zones[1].colour, (Colour{0xab, 0xcd, 0xef}));
  EXPECT_EQ(a.zones[2].shape, FloorZone::Shape::kStripe);
  EXPECT_DOUBLE_EQ(a.zones[2].size, 15);

  EXPECT_DOUBLE_EQ(a.ambient_lux, 1000);
  EXPECT_DOUBLE_EQ(a.north, 45 * kDeg);
  EXPECT_EQ(a.start.position(), (Vec2{300.5, 200}));
  // A negative heading is kept as written, not wrapped to 270 degrees.
  EXPECT_DOUBLE_EQ(a.start.heading, -90 * kDeg);
}

TEST(ArenaFile, DefaultsWithoutOptionalLines) {
  const Arena empty = parse_ok("arena 500 500\n");
  EXPECT_EQ(4u, empty.walls.size());
  EXPECT_DOUBLE_EQ(empty.ambient_lux, Arena::kDefaultAmbientLux);
  EXPECT_DOUBLE_EQ(empty.floor_reflectance, Arena::kDefaultFloorReflectance);
  // Without a start line the robot starts in the middle of the arena.
  EXPECT_EQ(empty.start, (Pose{250, 250, 0}));
}

// Ties the shipped file to the text compiled in: an edit to either one alone fails here. The file
// is opened in binary mode so that the comparison is byte for byte.
TEST(ArenaFile, ShippedDefaultIsTheBuiltInOne) {
  std::ifstream in(TARLO2_SOURCE_DIR "/sim/world/arenas/default.arena", std::ios::binary);
  ASSERT_TRUE(in) << "sim/world/arenas/default.arena missing";
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, default_arena_text());

  const ArenaResult loaded = load_arena(TARLO2_SOURCE_DIR "/sim/world/arenas/default.arena");
  ASSERT_TRUE(loaded.arena.has_value()) << loaded.error;
  const Arena a = default_arena();
  EXPECT_EQ(*loaded.arena, a);

  // About a metre by 0.8 m, walled, with obstacles, the robot clear of them.
  ASSERT_TRUE(a.size.has_value());
  EXPECT_NEAR(a.size->x, 1000, 200);
  EXPECT_NEAR(a.size->y, 800, 200);
  EXPECT_GE(a.walls.size(), 4u);
  EXPECT_GE(a.boxes.size(), 2u);
  // Measured from the robot's centre, so the distance to the nearest solid must exceed its radius.
  EXPECT_GT(a.distance_to_solid(a.start.position()), body::kRadius);
}

// One faulty arena text and the message it must produce. The message is compared whole, so any
// rewording in the parser has to be repeated here. The what text also becomes the test's name and
// must stay unique once its punctuation is turned into underscores.
struct BadFile {
  const char* what;
  const char* text;
  const char* error;  // the whole message, source and line included
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.what; }

class ArenaFileRefuses : public testing::TestWithParam<BadFile> {};

// A refusal yields no arena at all, not a partial one, and the message begins with the source name
// handed to parse_arena.
TEST_P(ArenaFileRefuses, WithLineAndReason) {
  const ArenaResult r = parse_arena(GetParam().text, "t.arena");
  EXPECT_FALSE(r.arena.has_value());
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ArenaFileRefuses,
    testing::Values(
        BadFile{"unknown keyword", "arena 100 100\n\nwal 0 0 1 1\n",
                "t.arena:3: unknown keyword 'wal'"},
        BadFile{"too few numbers", "wall 0 0 10\n",
                "t.arena:1: 'wall' takes X0 Y0 X1 Y1, got 3 numbers"},
        BadFile{"too many numbers", "box 1 2 3 4 5 6\n",
                "t.arena:1: 'box' takes CX CY WIDTH DEPTH [ANGLE], got 6 numbers"},
        BadFile{"no numbers", "ambient\n", "t.arena:1: 'ambient' takes LUX, got 0 numbers"},
        BadFile{"not a number", "wall 0 0 1x 5\n", "t.arena:1: '1x' is not a number"},
        BadFile{"not finite", "wall 0 0 nan 5\n", "t.arena:1: 'nan' is not a number"},
        BadFile{"control bytes shown safely", "wall 0 0 \x01\x02 5\n",
                "t.arena:1: '?"
                "?' is not a number"},
        BadFile{"huge", "wall 0 0 1e9 5\n",
                "t.arena:1: '1e9' is out of range (at most 1e6 in size)"},
        BadFile{"zero-length wall", "wall 5 5 5 5\n", "t.arena:1: wall has no length"},
        BadFile{"flat box", "box 500 500 0 10\n", "t.arena:1: box width must be positive"},
        BadFile{"negative radius", "cylinder 500 500 -3\n",
                "t.arena:1: cylinder radius must be positive"},
        BadFile{"negative arena", "arena 100 -5\n", "t.arena:1: arena height must be positive"},
        BadFile{"reflectance above 1", "floor 1.5\n",
                "t.arena:1: floor reflectance must lie between 0 and 1"},
        BadFile{"bad ir option", "wall 0 0 9 9 ir=-0.1\n",
                "t.arena:1: ir reflectance must lie between 0 and 1"},
        BadFile{"patch without area", "patch 0 0 0 10 0.5\n", "t.arena:1: patch has no area"},
        BadFile{"stripe without width", "stripe 0 0 10 0 0 0.5\n",
                "t.arena:1: stripe width must be positive"},
        BadFile{"negative light", "ambient -1\n",
                "t.arena:1: ambient light must lie between 0 and 200000 lux"},
        BadFile{"twice", "arena 500 500\nstart 100 100 0\n#\nstart 200 200 0\n",
                "t.arena:4: 'start' given twice (first on line 2)"},
        BadFile{"unknown option", "wall 0 0 9 9 shine=1\n",
                "t.arena:1: unknown option 'shine' for 'wall'"},
        BadFile{"option on the wrong line", "floor 0.5 ir=0.5\n",
                "t.arena:1: unknown option 'ir' for 'floor'"},
        BadFile{"option given twice", "wall 0 0 9 9 colour=000000 color=ffffff\n",
                "t.arena:1: option 'colour' given twice"},
        BadFile{"bad colour", "spot 1 1 5 0.5 colour=12345g\n",
                "t.arena:1: colour '12345g' is not six hex digits RRGGBB"},
        BadFile{"start outside", "arena 500 500\nstart 20 250 0\n",
                "t.arena:2: start position (20.0, 250.0) puts the robot outside the arena"},
        BadFile{"start in a box", "arena 500 500\nbox 100 100 50 50\nstart 120 100 0\n",
                "t.arena:3: start position (120.0, 100.0) puts the robot into a wall or obstacle"},
        BadFile{"empty", "", "t.arena: empty arena file (it needs at least an 'arena W H' line)"},
        BadFile{"only comments", "# nothing yet\n\n", "t.arena: empty arena file (it needs at least an 'arena W H' line)"},
        BadFile{"walls without a floor", "wall 0 0 500 0\nwall 0 0 0 500\nstart 100 100 0\n",
                "t.arena: no 'arena W H' line (every arena declares its floor)"},
        BadFile{
            "default start in a post", "arena 400 400\ncylinder 200 200 10\n",
            "t.arena: start position (200.0, 200.0) puts the robot into a wall or obstacle; add a "
            "'start' line"}),
    [](const testing::TestParamInfo<BadFile>& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so
      // "zero-length wall" becomes zero_length_wall. The cast to unsigned char is needed because
      // std::isalnum is undefined for negative values.
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(ArenaFile, LoadRefusesWhatIsNotAReadableFile) {
  const std::string missing = TARLO2_BINARY_DIR "/no-such.arena";
  // Failures to open come before any parsing, so the message has the path but no line number.
  EXPECT_EQ(load_arena(missing).error, missing + ": no such arena file");
  EXPECT_EQ(load_arena(TARLO2_SOURCE_DIR "/sim/world").error,
            TARLO2_SOURCE_DIR "/sim/world: a directory, not an arena file");
  // The path exists and can be opened, but it is a device; the loader insists on a regular file.
  EXPECT_EQ(load_arena("/dev/null").error, "/dev/null: not a regular file");

  // Errors in a loaded file carry its path.
  const std::string bad = TARLO2_BINARY_DIR "/arena_test_bad.arena";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load_arena reads it. Each run overwrites the file left by the last.
  std::ofstream(bad) << "arena 500 500\nwal 1 2 3 4\n";
  EXPECT_EQ(load_arena(bad).error, bad + ":2: unknown keyword 'wal'");
}

}  // namespace
}  // namespace world
