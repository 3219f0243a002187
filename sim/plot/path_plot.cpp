/*
 * Draws an arena and the robot's path through it as a picture 800 pixels wide. draw_path has build
 * turn both into a Scene, a list of shapes in millimetres painted in order, so that later ones
 * cover earlier ones, and hands it to write_svg or write_png. Both writers scale the Scene's
 * extent to the picture's width and flip y, which grows upwards in the arena and downwards in the
 * picture. PathRecorder gathers the poses beforehand and thins them.
 */
#include "path_plot.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "world/body.h"

namespace plot {

namespace {

using world::Vec2;

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb rgb(world::Colour c) { return {c.r, c.g, c.b}; }

// One shape of the picture, in arena millimetres.
struct Shape {
  std::vector<Vec2> points;  // a closed outline when `filled`, else a line
  bool filled = true;
  Rgb colour{0, 0, 0};
  double width = 0;  // mm, for lines
  bool closed = false;  // a line that returns to its first point
};

struct Scene {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the arena's extent, mm
  std::vector<Shape> shapes;
};

// The circle becomes 48 chords between points on its rim, so it falls short by at most about 0.2 %
// of the radius: 0.2 mm at 100 mm.
std::vector<Vec2> circle(Vec2 c, double r) {
  std::vector<Vec2> p;
  constexpr int kSides = 48;
  for (int i = 0; i < kSides; ++i) p.push_back(c + world::unit(2 * world::kPi * i / kSides) * r);
  return p;
}

// The rectangle around the segment from a to b. From (0, 0) to (10, 0) at width 6, n is (0, 3) and
// the corners are (0, 3), (10, 3), (10, -3) and (0, -3). When a equals b there is no direction to
// divide by, and the result has no area.
std::vector<Vec2> band(Vec2 a, Vec2 b, double width) {
  const Vec2 d = b - a;
  const double len = world::length(d);
  const Vec2 n = len > 0 ? Vec2{-d.y / len, d.x / len} * (width / 2) : Vec2{0, width / 2};
  return {a + n, b + n, b - n, a - n};
}

Scene build(const world::Arena& arena, const std::vector<world::Pose>& path) {
  Scene s;
  // The extent starts inside out, so the first point taken sets all four sides.
  double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  const auto take = [&](Vec2 p, double r) {
    x0 = std::min(x0, p.x - r), y0 = std::min(y0, p.y - r);
    x1 = std::max(x1, p.x + r), y1 = std::max(y1, p.y + r);
  };
  if (arena.size) {
    take({0, 0}, 0);
    take(*arena.size, 0);
  }
  for (const world::Wall& w : arena.walls) take(w.a, 0), take(w.b, 0);
  for (const world::Box& b : arena.boxes)
    for (Vec2 c : b.corners()) take(c, 0);
  for (const world::Cylinder& c : arena.cylinders) take(c.centre, c.radius);
  for (const world::Pose& p : path) take(p.position(), world::body::kRadius);
  // Taken even with no path and no walls, so the extent is never empty and the writers can divide
  // by its width.
  take(arena.start.position(), world::body::kRadius);
  const double margin = 20;
  s.x0 = x0 - margin, s.y0 = y0 - margin, s.x1 = x1 + margin, s.y1 = y1 + margin;

  const Rgb floor = rgb(arena.floor_colour);
  if (arena.size)
    s.shapes.push_back({{{0, 0}, {arena.size->x, 0}, *arena.size, {0, arena.size->y}}, true, floor, 0});
  else
    s.shapes.push_back({{{s.x0, s.y0}, {s.x1, s.y0}, {s.x1, s.y1}, {s.x0, s.y1}}, true, floor, 0});
  // Zones go down in list order, over the floor and under everything else; size is a radius for a
  // disc and a width for a stripe.
  for (const world::FloorZone& z : arena.zones) {
    switch (z.shape) {
      case world::FloorZone::Shape::kRect:
        s.shapes.push_back({{z.a, {z.b.x, z.a.y}, z.b, {z.a.x, z.b.y}}, true, rgb(z.colour), 0});
        break;
      case world::FloorZone::Shape::kDisc: s.shapes.push_back({circle(z.a, z.size), true, rgb(z.colour), 0}); break;
      case world::FloorZone::Shape::kStripe: s.shapes.push_back({band(z.a, z.b, z.size), true, rgb(z.colour), 0}); break;
    }
  }
  // Obstacles with an outline, so that a white one still shows.
  for (const world::Box& b : arena.boxes) {
    const auto c = b.corners();
    s.shapes.push_back({{c.begin(), c.end()}, true, rgb(b.surface.colour), 0});
    s.shapes.push_back({{c.begin(), c.end()}, false, {90, 90, 90}, 1.5, true});
  }
  for (const world::Cylinder& c : arena.cylinders) {
    s.shapes.push_back({circle(c.centre, c.radius), true, rgb(c.surface.colour), 0});
    s.shapes.push_back({circle(c.centre, c.radius), false, {90, 90, 90}, 1.5, true});
  }
  for (const world::Wall& w : arena.walls) s.shapes.push_back({band(w.a, w.b, 6), true, {60, 60, 60}, 0});

  // The start: a ring where the body stood.
  const world::Pose& start = path.empty() ? arena.start : path.front();
  s.shapes.push_back({circle(start.position(), world::body::kRadius), false, {40, 120, 40}, 2, true});
  std::vector<Vec2> line;
  for (const world::Pose& p : path) line.push_back(p.position());
  // A single pose has no segment to draw; the ring and the body still mark it.
  if (line.size() >= 2) s.shapes.push_back({line, false, {20, 90, 200}, 3});
  // The end: the body and a line along its heading.
  const world::Pose& end = path.empty() ? arena.start : path.back();
  s.shapes.push_back({circle(end.position(), world::body::kRadius), true, {250, 250, 250}, 0});
  s.shapes.push_back({circle(end.position(), world::body::kRadius), false, {30, 30, 30}, 2, true});
  s.shapes.push_back(
      {{end.position(), end.position() + world::unit(end.heading) * world::body::kRadius}, false, {200, 30, 30}, 4});
  return s;
}

constexpr double kPixelsWide = 800;

bool write_svg(const Scene& s, std::FILE* f) {
  // Pixels per millimetre: an extent 1600 mm wide gives 0.5, so a 6 mm wall is 3 pixels thick. The
  // height uses the same factor, which keeps the proportions.
  const double k = kPixelsWide / (s.x1 - s.x0);
  const double h = (s.y1 - s.y0) * k;
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.2f %.2f\">\n"
               "<title>robot path</title>\n<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
               kPixelsWide, h, kPixelsWide, h);
  for (const Shape& sh : s.shapes) {
    std::fprintf(f, "<%s points=\"", sh.filled || sh.closed ? "polygon" : "polyline");
    for (Vec2 p : sh.points) std::fprintf(f, "%.2f,%.2f ", (p.x - s.x0) * k, (s.y1 - p.y) * k);
    const char* hex = "#%02x%02x%02x";
    char colour[8];
    std::snprintf(colour, sizeof colour, hex, sh.colour.r, sh.colour.g, sh.colour.b);
    if (sh.filled)
      std::fprintf(f, "\" fill=\"%s\"/>\n", colour);
    else
      std::fprintf(f, "\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.2f\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n",
                   colour, sh.width * k);
  }
  std::fprintf(f, "</svg>\n");
  return std::ferror(f) == 0;
}

// A small rasteriser: filled polygons by scanline (even-odd), lines as
// bands with round joints, at twice the size and averaged down.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 3, 255) {}

  // Finds where the outline crosses each pixel row's centre line, sorts the crossings and paints
  // between them in pairs. Rows and columns are clamped here, as set does not check them.
  void fill(const std::vector<Vec2>& pts, Rgb c) {
    if (pts.size() < 3) return;
    double ymin = pts[0].y, ymax = pts[0].y;
    for (Vec2 p : pts) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    const int r0 = std::max(0, static_cast<int>(std::floor(ymin))), r1 = std::min(h_ - 1, static_cast<int>(std::ceil(ymax)));
    std::vector<double> xs;
    for (int row = r0; row <= r1; ++row) {
      const double y = row + 0.5;
      xs.clear();
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[(i + 1) % pts.size()];
        // An end lying on the line counts as below it, so a corner there counts once: at y = 2.5,
        // an edge from 0 to 2.5 is skipped and the next, from 2.5 to 5, is taken. Level edges
        // never pass, so the division is never by zero.
        if ((a.y <= y) != (b.y <= y)) xs.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
      }
      std::sort(xs.begin(), xs.end());
      for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
        // Rounding picks the pixels whose centres lie within the span: 1.4 to 3.6 gives columns 1
        // to 3. The end is exclusive, so shapes that share an edge do not overlap.
        const int c0 = std::max(0, static_cast<int>(std::lround(xs[i])));
        const int c1 = std::min(w_, static_cast<int>(std::lround(xs[i + 1])));
        for (int col = c0; col < c1; ++col) set(col, row, c);
      }
    }
  }

  // Needs at least one point, as an open line has one segment fewer than it has points. Each
  // segment is a band of its own, and the disc at its start fills the notch a bend would leave.
  void line(const std::vector<Vec2>& pts, double width, bool closed, Rgb c) {
    const std::size_t n = closed ? pts.size() : pts.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
      fill(band(pts[i], pts[(i + 1) % pts.size()], width), c);
      fill(circle(pts[i], width / 2), c);
    }
    if (!closed) fill(circle(pts.back(), width / 2), c);
  }

  // Halves the size, each pixel the mean of four.
  std::vector<std::uint8_t> reduced(int* w, int* h) const {
    *w = w_ / 2, *h = h_ / 2;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(*w) * *h * 3);
    for (int y = 0; y < *h; ++y)
      for (int x = 0; x < *w; ++x)
        for (int k = 0; k < 3; ++k) {
          const auto at = [&](int xx, int yy) { return px_[(static_cast<std::size_t>(yy) * w_ + xx) * 3 + k]; };
          // Adding 2 rounds to the nearest: 255, 255, 0 and 0 give 128 rather than 127.
          out[(static_cast<std::size_t>(y) * *w + x) * 3 + k] =
              static_cast<std::uint8_t>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
        }
    return out;
  }

 private:
  void set(int x, int y, Rgb c) {
    std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
  }
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

bool write_png(const Scene& s, std::FILE* f, std::string* error) {
  // Twice the final resolution: reduced() brings the 1600 columns down to 800, which smooths the
  // edges.
  const double k = 2 * kPixelsWide / (s.x1 - s.x0);
  const int w = static_cast<int>(2 * kPixelsWide), h = static_cast<int>(std::ceil((s.y1 - s.y0) * k));
  Canvas canvas(w, h);
  for (const Shape& sh : s.shapes) {
    std::vector<Vec2> pts;
    for (Vec2 p : sh.points) pts.push_back({(p.x - s.x0) * k, (s.y1 - p.y) * k});
    if (sh.filled) canvas.fill(pts, sh.colour);
    else canvas.line(pts, sh.width * k, sh.closed, sh.colour);
  }
  int ow = 0, oh = 0;
  const std::vector<std::uint8_t> pixels = canvas.reduced(&ow, &oh);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  // libpng reports an error by jumping back here with a nonzero value. The vectors are all built
  // before this point, so the jump leaves no destructor unrun.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "write failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(ow), static_cast<png_uint_32>(oh), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < oh; ++y)
    png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<std::size_t>(y) * ow * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::ferror(f) == 0;
}

}  // namespace

// Compares with the last pose kept, not the last one seen, so slow movement adds up: in steps of
// 0.4 mm, 0.4 and 0.8 are dropped and 1.2 is kept. A turn on the spot counts from 0.05 rad, about
// 3 degrees.
void PathRecorder::sample(const world::Pose& p) {
  if (!poses_.empty()) {
    const world::Pose& last = poses_.back();
    if (std::hypot(p.x - last.x, p.y - last.y) < 1.0 && std::fabs(p.heading - last.heading) < 0.05) return;
  }
  poses_.push_back(p);
}

bool draw_path(const world::Arena& arena, const std::vector<world::Pose>& path, const std::string& file,
               std::string* error) {
  const Scene scene = build(arena, path);
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  // A name that does not end in a lower-case .png, with something before it, becomes SVG.
  const bool png = file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0;
  bool ok = png ? write_png(scene, f, error) : write_svg(scene, f);
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok && error->empty()) *error = "write failed";
  return ok;
}

}  // namespace plot
