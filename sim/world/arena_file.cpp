/*
 * Turns arena text into an Arena, or into one message that says why it was refused. The loader
 * checks the path, reads the file within a size limit and hands the text to the parser. The parser
 * takes it line by line: it strips the comment, splits the rest into tokens, looks the first one
 * up in a table of directives, collects numbers and options, and applies them to the arena being
 * built. The first error is kept and ends the run. Checks that need the finished arena wait for
 * the last line, so a start may be written before the walls it is tested against.
 */
#include "world/arena_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "world/body.h"

namespace world {
namespace {

// Goes through the same parser as a user's file, so an edit must pass every check below or
// default_arena() has no arena to return.
constexpr std::string_view kDefaultArena =
    R"(# The default arena: a walled table 1 m by 0.8 m with two boxes and a post.
# Millimetres; angles in degrees counter-clockwise from +x.
# The format is described in sim/world/README.md.

arena    1000 800
box      700 250 120 80                        # a brick
box      620 600 100 100 30 colour=c04040      # a red crate, turned
cylinder 300 650 25 colour=4040c0              # a blue post
floor    0.8
stripe   100 100 900 100 20 0.1 colour=202020  # a dark track
ambient  300
start    200 400 0
)";

// Larger numbers are typing errors, not arenas.
constexpr double kMaxMagnitude = 1e6;
// The message in apply() spells this limit out in figures, so the two change together.
constexpr double kMaxLux = 200000;
// 16 MiB: 16 shifted left by 20 bits is 16777216 bytes.
constexpr std::size_t kMaxFileBytes = 16u << 20;

double radians(double deg) { return deg * kPi / 180; }

// A token quoted for a message: printable, and short.
std::string quoted(std::string_view t) {
  // Counts input characters: a token of 40 shows its first 32 and then three dots, inside the
  // quotes.
  constexpr std::size_t kMaxShown = 32;
  std::string s = "'";
  for (std::size_t i = 0; i < t.size() && i < kMaxShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // Each byte outside printable ASCII becomes one '?', so control codes in a file do not reach
    // the message.
    s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (t.size() > kMaxShown) s += "...";
  return s + "'";
}

// Which key=value options a directive takes: kSolid has ir and colour, kPaint colour alone, kSound
// file, kNone nothing.
enum class Options { kNone, kSolid, kPaint, kSound };

// One line, split into numbers and key=value options.
struct Line {
  std::string_view keyword;
  // The positional numbers in the order written; options may stand between them without shifting
  // them.
  std::vector<double> n;
  Surface surface;
  // A colour option is stored here and in surface.colour: solids read the surface, floor paint
  // reads this one.
  Colour colour;
  std::string file;
};

// One row of the grammar, which drives both the checks in parse_line() and their messages.
struct Directive {
  std::string_view keyword;
  std::string_view usage;  // the positional arguments, for messages
  std::size_t required;
  std::size_t optional;
  Options options;
  bool once;
};

// A keyword added here also needs a branch in apply(), or its lines are accepted without effect.
// In the kPaint rows the reflectance must stay the last number, because default_paint() reads it
// from there.
constexpr std::array kDirectives{
    Directive{"arena", "W H", 2, 0, Options::kSolid, true},
    Directive{"wall", "X0 Y0 X1 Y1", 4, 0, Options::kSolid, false},
    Directive{"box", "CX CY WIDTH DEPTH [ANGLE]", 4, 1, Options::kSolid, false},
    Directive{"cylinder", "CX CY RADIUS", 3, 0, Options::kSolid, false},
    Directive{"floor", "REFL", 1, 0, Options::kPaint, true},
    Directive{"patch", "X0 Y0 X1 Y1 REFL", 5, 0, Options::kPaint, false},
    Directive{"spot", "CX CY RADIUS REFL", 4, 0, Options::kPaint, false},
    Directive{"stripe", "X0 Y0 X1 Y1 WIDTH REFL", 6, 0, Options::kPaint, false},
    Directive{"ambient", "LUX", 1, 0, Options::kNone, true},
    Directive{"north", "ANGLE", 1, 0, Options::kNone, true},
    Directive{"start", "X Y HEADING", 3, 0, Options::kNone, true},
    Directive{"tone", "X Y HZ [DB]", 3, 1, Options::kNone, false},
    Directive{"noise", "X Y [DB]", 2, 1, Options::kNone, false},
    Directive{"sound", "X Y [DB] file=PATH", 2, 1, Options::kSound, false},
};

// Sound levels beyond these are no room's (dB SPL at 1 m).
constexpr double kMinDb = -20, kMaxDb = 130;

// Serves for one run: the counters are not reset, and a successful run moves the arena out.
class Parser {
 public:
  // Only a view is kept, so the caller's string must outlive the parser.
  explicit Parser(std::string_view source) : source_(source) {}

  ArenaResult run(std::string_view text) {
    std::size_t pos = 0;
    // After the last line pos is text.size() + 1, which ends the loop. The text "a\n" has size 2
    // and is read as two lines, with pos going 0, 2, 3; the second is blank and does nothing.
    while (pos <= text.size() && !failed()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++line_;
      parse_line(text.substr(pos, end - pos));
      pos = end + 1;
    }
    // The floor is checked first, since a missing start is derived from its size.
    if (!failed()) check_floor();
    if (!failed()) check_start();
    if (failed()) return {std::nullopt, *error_};
    return {std::move(arena_), {}};
  }

 private:
  bool failed() const { return error_.has_value(); }

  void fail(const std::string& message) { fail_at(line_, message); }
  void fail_at(int line, const std::string& message) {
    if (failed()) return;
    error_ = std::string(source_) + (line > 0 ? ":" + std::to_string(line) : "") + ": " + message;
  }

  void parse_line(std::string_view text) {
    // Cut before splitting, so '#' ends the line even inside an option: colour=#c04040 is left as
    // "colour=" and refused.
    if (const auto hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    auto blank = [](char c) {
      // With '\r' among the blanks, files with CRLF line ends read the same.
      return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size()) {
      while (i < text.size() && blank(text[i])) ++i;
      const std::size_t start = i;
      while (i < text.size() && !blank(text[i])) ++i;
      if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.empty()) return;
    // Taken out before the table lookup, because its trailing fields need be neither numbers nor
    // known options.
    if (tokens[0] == "robot") return parse_robot(tokens);

    const Directive* d = nullptr;
    for (const Directive& candidate : kDirectives)
      if (candidate.keyword == tokens[0]) d = &candidate;
    if (d == nullptr) return fail("unknown keyword " + quoted(tokens[0]));
    ++directives_;
    if (d->once) {
      for (const auto& [keyword, first] : seen_)
        if (keyword == d->keyword)
          return fail(quoted(d->keyword) + " given twice (first on line " + std::to_string(first) +
                      ")");
      seen_.push_back({d->keyword, line_});
    }

    Line l{d->keyword, {}, {}, {}};
    bool have_ir = false, have_colour = false;
    for (std::size_t t = 1; t < tokens.size(); ++t) {
      const std::string_view tok = tokens[t];
      // Split at the first '=', so a value may contain more of them: file=a=b.wav gives the path
      // a=b.wav.
      if (const auto eq = tok.find('='); eq != std::string_view::npos) {
        const std::string_view key = tok.substr(0, eq), value = tok.substr(eq + 1);
        // Key and option group are tested together, so ir on a floor line falls through to the
        // unknown option message.
        if (key == "ir" && d->options == Options::kSolid) {
          if (have_ir) return fail("option 'ir' given twice");
          have_ir = true;
          const auto v = number(value);
          // number() has already recorded the error, so a bare return is enough.
          if (!v) return;
          if (!reflectance(*v, "ir")) return;
          l.surface.ir = *v;
        } else if (key == "file" && d->options == Options::kSound) {
          // An empty path is refused below, so a non-empty l.file shows that the option was given
          // before.
          if (!l.file.empty()) return fail("option 'file' given twice");
          if (value.empty()) return fail("option 'file' needs a path");
          l.file = sound_path(value);
        } else if ((key == "colour" || key == "color") && d->options != Options::kNone && d->options != Options::kSound) {
          if (have_colour) return fail("option 'colour' given twice");
          have_colour = true;
          const auto c = colour(value);
          if (!c) return fail("colour " + quoted(value) + " is not six hex digits RRGGBB");
          l.surface.colour = l.colour = *c;
        } else {
          return fail("unknown option " + quoted(key) + " for " + quoted(d->keyword));
        }
      } else {
        const auto v = number(tok);
        if (!v) return;
        l.n.push_back(*v);
      }
    }
    // For box, 4 required and 1 optional allow 4 or 5 numbers. apply() relies on this check and
    // indexes n without one of its own.
    if (l.n.size() < d->required || l.n.size() > d->required + d->optional)
      return fail(quoted(d->keyword) + " takes " + std::string(d->usage) + ", got " +
                  std::to_string(l.n.size()) + " number" + (l.n.size() == 1 ? "" : "s"));
    if (d->options == Options::kSound && l.file.empty()) return fail("'sound' needs file=PATH (a WAV file)");
    // Must follow the count check, which guarantees a last number. Its range is tested only in
    // apply(), so a reflectance of 2 gets a meaningless grey here, but the line is then refused.
    if (!have_colour && d->options == Options::kPaint) l.colour = default_paint(l);
    apply(l);
  }

  // A sound file's path, relative to the arena file's folder.
  std::string sound_path(std::string_view value) const {
    // With the source maps/a.arena, file=hum.wav becomes maps/hum.wav. A source without a folder
    // part leaves the path relative to the working directory.
    const std::filesystem::path p(value);
    if (p.is_absolute()) return p.string();
    return (std::filesystem::path(source_).parent_path() / p).string();
  }

  // "robot X Y HEADING [FIELD...]": the fields are the runner's to read.
  void parse_robot(const std::vector<std::string_view>& tokens) {
    ++directives_;
    if (tokens.size() < 4) return fail("'robot' takes X Y HEADING [FIELD...]");
    RobotPlacement r;
    // All three are read before the test; if several are bad, the message is about the first.
    const auto x = number(tokens[1]), y = number(tokens[2]), h = number(tokens[3]);
    if (!x || !y || !h) return;
    r.pose = {*x, *y, wrap_angle(*h * kPi / 180)};
    for (std::size_t t = 4; t < tokens.size(); ++t) r.fields.emplace_back(tokens[t]);
    r.line = line_;
    arena_.robots.push_back(std::move(r));
  }

  std::optional<double> number(std::string_view tok) {
    double v = 0;
    const char* end = tok.data() + tok.size();
    // from_chars ignores the locale and stops at the first character that does not fit, so ptr !=
    // end makes "12mm" an error instead of 12. It does accept "inf" and "nan", hence the isfinite
    // test.
    auto [ptr, ec] = std::from_chars(tok.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) {
      fail(quoted(tok) + " is not a number");
      return std::nullopt;
    }
    if (std::abs(v) > kMaxMagnitude) {
      fail(quoted(tok) + " is out of range (at most 1e6 in size)");
      return std::nullopt;
    }
    return v;
  }

  static std::optional<Colour> colour(std::string_view hex) {
    // Needed because from_chars would also take a shorter run of digits such as "fff".
    if (hex.size() != 6) return std::nullopt;
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (ec != std::errc() || ptr != hex.data() + hex.size()) return std::nullopt;
    // For c04040 the shifts bring 0xC0, 0x40 and 0x40 into the low eight bits, which are all the
    // casts keep.
    return Colour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                  static_cast<std::uint8_t>(v)};
  }

  // Paint without a colour is grey of its own reflectance.
  static Colour default_paint(const Line& l) {
    // A reflectance of 0.8 gives 0.8 * 255 = 204 for each of the three channels.
    const auto g = static_cast<std::uint8_t>(std::lround(l.n.back() * 255));
    return {g, g, g};
  }

  // Like positive(), records the failure itself, so the caller only has to return.
  bool reflectance(double v, std::string_view what) {
    if (v >= 0 && v <= 1) return true;
    fail(std::string(what) + " reflectance must lie between 0 and 1");
    return false;
  }
  bool positive(double v, std::string_view what) {
    if (v > 0) return true;
    fail(std::string(what) + " must be positive");
    return false;
  }

  // Gives the checked numbers their meaning. Where a value can be refused, that happens before the
  // arena is changed.
  void apply(const Line& l) {
    const auto& n = l.n;
    const std::string_view k = l.keyword;
    if (k == "arena") {
      if (!positive(n[0], "arena width") || !positive(n[1], "arena height")) return;
      arena_.size = Vec2{n[0], n[1]};
      // Corners run counter-clockwise from the origin, and wall i joins corner i to the next; for
      // i = 3, (3 + 1) % 4 = 0 closes the ring. Inserted at position i, the four take indices 0 to
      // 3 and push walls read earlier up.
      const Vec2 c[4] = {{0, 0}, {n[0], 0}, {n[0], n[1]}, {0, n[1]}};
      // The border walls go first whatever the line order, so they are easy to find.
      for (int i = 0; i < 4; ++i)
        arena_.walls.insert(arena_.walls.begin() + i, Wall{c[i], c[(i + 1) % 4], l.surface});
    } else if (k == "wall") {
      const Wall w{{n[0], n[1]}, {n[2], n[3]}, l.surface};
      // With equal ends ray_segment() would find no direction to cross and never report a hit.
      if (w.a == w.b) return fail("wall has no length");
      arena_.walls.push_back(w);
    } else if (k == "box") {
      if (!positive(n[2], "box width") || !positive(n[3], "box depth")) return;
      arena_.boxes.push_back(
          {{n[0], n[1]}, n[2], n[3], n.size() > 4 ? radians(n[4]) : 0, l.surface});
    } else if (k == "cylinder") {
      if (!positive(n[2], "cylinder radius")) return;
      arena_.cylinders.push_back({{n[0], n[1]}, n[2], l.surface});
    } else if (k == "floor") {
      if (!reflectance(n[0], "floor")) return;
      arena_.floor_reflectance = n[0];
      arena_.floor_colour = l.colour;
    } else if (k == "patch") {
      if (!reflectance(n[4], "patch")) return;
      // Opposite corners may come in either order and are stored as written; only a shared x or y
      // is refused.
      if (n[0] == n[2] || n[1] == n[3]) return fail("patch has no area");
      arena_.zones.push_back(
          {FloorZone::Shape::kRect, {n[0], n[1]}, {n[2], n[3]}, 0, n[4], l.colour});
    } else if (k == "spot") {
      if (!positive(n[2], "spot radius") || !reflectance(n[3], "spot")) return;
      // A disc has one point, its centre, which fills both point fields.
      arena_.zones.push_back(
          {FloorZone::Shape::kDisc, {n[0], n[1]}, {n[0], n[1]}, n[2], n[3], l.colour});
    } else if (k == "stripe") {
      if (!positive(n[4], "stripe width") || !reflectance(n[5], "stripe")) return;
      arena_.zones.push_back(
          {FloorZone::Shape::kStripe, {n[0], n[1]}, {n[2], n[3]}, n[4], n[5], l.colour});
    } else if (k == "ambient") {
      if (n[0] < 0 || n[0] > kMaxLux)
        return fail("ambient light must lie between 0 and 200000 lux");
      arena_.ambient_lux = n[0];
    } else if (k == "north") {
      arena_.north = wrap_angle(radians(n[0]));
    } else if (k == "tone" || k == "noise" || k == "sound") {
      SoundSpec snd;
      snd.at = {n[0], n[1]};
      // Index of the optional level: 2 after X Y, but 3 for a tone, whose frequency sits at 2. So
      // "tone 100 100 440 60" has 4 numbers, 4 > 3, and sets 60 dB; without the 60, snd.db keeps
      // its default.
      std::size_t level = 2;
      if (k == "tone") {
        snd.kind = SoundSpec::Kind::kTone;
        if (!positive(n[2], "tone frequency")) return;
        if (n[2] > 100000) return fail("tone frequency must be at most 100000 Hz");
        snd.hz = n[2];
        level = 3;
      } else {
        snd.kind = k == "noise" ? SoundSpec::Kind::kNoise : SoundSpec::Kind::kWav;
        // Empty for noise, whose row in the table admits no file option.
        snd.file = l.file;
      }
      if (n.size() > level) {
        if (n[level] < kMinDb || n[level] > kMaxDb) return fail("sound level must lie between -20 and 130 dB SPL");
        snd.db = n[level];
      }
      arena_.sounds.push_back(std::move(snd));
    } else if (k == "start") {
      arena_.start = {n[0], n[1], wrap_angle(radians(n[2]))};
      // Lines count from 1, so 0 can mean that no start was given.
      start_line_ = line_;
    }
  }

  // Every arena declares its floor; an empty file is most likely the wrong one.
  void check_floor() {
    // Only recognised keywords are counted, so a file of nothing but comments gets this message
    // and not the next one.
    if (directives_ == 0) return fail_at(0, "empty arena file (it needs at least an 'arena W H' line)");
    if (!arena_.size) return fail_at(0, "no 'arena W H' line (every arena declares its floor)");
  }

  void check_start() {
    // Filled in before the tests, so a derived start is checked like a written one: 1000 by 800
    // gives (500, 400) with heading 0.
    if (start_line_ == 0 && arena_.size) arena_.start = {arena_.size->x / 2, arena_.size->y / 2, 0};
    const Pose& s = arena_.start;
    char where[64];
    std::snprintf(where, sizeof where, "start position (%.1f, %.1f)", s.x, s.y);
    // The centre must keep 35 mm from each edge, so a width of 1000 allows x from 35 to 965. The
    // clearance test below cannot replace this one: far outside the border no wall is near.
    if (arena_.size &&
        (s.x < body::kRadius || s.y < body::kRadius || s.x > arena_.size->x - body::kRadius ||
         s.y > arena_.size->y - body::kRadius))
      return fail_at(start_line_, std::string(where) + " puts the robot outside the arena");
    if (arena_.distance_to_solid(s.position()) < body::kRadius)
      return fail_at(start_line_, std::string(where) + " puts the robot into a wall or obstacle" +
                                      (start_line_ == 0 ? "; add a 'start' line" : ""));
  }

  std::string_view source_;
  int line_ = 0;
  int start_line_ = 0;
  Arena arena_;
  // Once-only keywords and the line that gave each, for the "given twice" message.
  std::vector<std::pair<std::string_view, int>> seen_;
  int directives_ = 0;
  // Its presence is what failed() tests, and so what stops the run.
  std::optional<std::string> error_;
};

}  // namespace

ArenaResult parse_arena(std::string_view text, std::string_view source) {
  return Parser(source).run(text);
}

ArenaResult load_arena(const std::string& path) {
  std::error_code ec;
  // The error-code form reports a missing path through the status instead of throwing.
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return {std::nullopt, path + ": no such arena file"};
  if (std::filesystem::is_directory(status)) return {std::nullopt, path + ": a directory, not an arena file"};
  // A pipe or device could block or never end when read.
  if (!std::filesystem::is_regular_file(status)) return {std::nullopt, path + ": not a regular file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot open arena file"};
  std::string text;
  char chunk[4096];
  // The last read comes up short and fails, yet gcount() still holds its bytes, so the second test
  // saves the tail. A file of 5000 bytes gives 4096, then 904, then 0.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return {std::nullopt, path + ": arena file is too large"};
  }
  // The loop ends in the same way at the end of the file and on a read error; bad() tells them
  // apart.
  if (in.bad()) return {std::nullopt, path + ": cannot read arena file"};
  // The path becomes the source, so it heads each message and sound files are looked up beside it.
  return parse_arena(text, path);
}

std::string_view default_arena_text() { return kDefaultArena; }

Arena default_arena() {
  ArenaResult r = parse_arena(kDefaultArena, "default arena");
  return std::move(*r.arena);  // the built-in text is tested to parse
}

}  // namespace world
