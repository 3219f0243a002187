/*
 * Sends camera frames on the simulated camera bus and paints their bytes on demand. The
 * constructor schedules one event, which next_frame() re-arms: as a poll while the clock is
 * missing, otherwise for the next frame. A frame carries its timing and a callback to render(),
 * which draws the arena, applies light, gains and tone, and packs the pixels. render() also
 * adjusts the automatic exposure, from which next_frame() works out the length of later frames.
 */
#include "devices/camera_sensor.h"

#include <algorithm>
#include <cmath>

#include "cpu.h"

namespace sim {

namespace {

constexpr float kShadeFloor = 0.55f;  // a face seen edge-on
constexpr float kShadeSpan = 0.45f;   // added for a face seen head-on
constexpr float kFloorShade = 0.9f;

std::array<float, 3> albedo_of(world::Colour c) {
  return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f};
}

// Adding 0.5 before the cut rounds to nearest: 0.5 gives 128, and 1.0 gives 255.5, cut to 255.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

}  // namespace

void CameraView::render(const world::World& w, const Window& win, std::vector<Rgb>& out) {
  out.assign(static_cast<std::size_t>(win.width) * static_cast<std::size_t>(win.height), kRoom);
  // Focal length in pixels: 320 / tan(22.5 degrees), about 772.5.
  const double f = (kColumns / 2.0) / std::tan(kFieldOfView / 2.0);
  const world::Vec2 eye = w.to_world(kMount);
  const world::Arena& arena = w.arena();
  for (int i = 0; i < win.width; ++i) {
    // The centre of the block of array columns this output column bins.
    const double u = win.col0 + (i + 0.5) * win.sx;
    const double a = std::atan2(kColumns / 2.0 - u, f);
    const double cos_a = std::cos(a);
    const double heading = w.to_world_angle(a);
    const world::Vec2 dir = {std::cos(heading), std::sin(heading)};
    const auto hit = w.cast_from_body(kMount, a, kMaxRange);
    double top = kRows, bottom = kRows;  // rows of the solid's top and foot
    Rgb solid = kRoom;
    if (hit) {
      // Depth runs along the viewing axis, not the ray, so a wall facing the camera keeps straight
      // edges. At 100 mm its top is at row 240 - 193.1 = 46.9 and its foot at 433.1. The 1 mm
      // minimum keeps the divisions finite.
      const double depth = std::max(hit->distance * cos_a, 1.0);
      top = kRows / 2.0 - f * (kSolidHeight - kHeight) / depth;
      bottom = kRows / 2.0 + f * kHeight / depth;
      const float shade = kShadeFloor + kShadeSpan * static_cast<float>(std::abs(hit->cos_incidence));
      const Rgb c = albedo_of(hit->surface->colour);
      solid = {c[0] * shade, c[1] * shade, c[2] * shade};
    }
    for (int j = 0; j < win.height; ++j) {
      const double v = win.row0 + (j + 0.5) * win.sy;
      Rgb& px = out[static_cast<std::size_t>(j) * static_cast<std::size_t>(win.width) + static_cast<std::size_t>(i)];
      // With no hit, top and bottom are both 480, so no row of the array is solid and the floor
      // starts just below the horizon at row 240. Pixels that neither branch paints keep the room
      // colour.
      if (v >= top && v < bottom) {
        px = solid;
      } else if (v >= bottom || (!hit && v > kRows / 2.0)) {
        // The floor point this row sees along the column's ray.
        const double depth = f * kHeight / (v - kRows / 2.0);
        // Dividing by cos_a turns depth along the axis back into distance along the ray; row 340
        // sees the floor at a depth of 193 mm.
        const world::Vec2 p = eye + dir * (depth / cos_a);
        const Rgb c = albedo_of(arena.floor_at(p).colour);
        px = {c[0] * kFloorShade, c[1] * kFloorShade, c[2] * kFloorShade};
      }
    }
  }
}

CameraSensor::CameraSensor(const world::World& world, const char* name) : world_(world), log_(name) {
  frame_.bind(&CameraSensor::frame_event, this, vm::event_priority::kDevice);
  vm::board_interface().pins.declare_clock_input(kClockPort, kClockPad);
  // The first look comes one poll later, not here, because next_frame() calls setup(), which the
  // derived class cannot provide during this constructor.
  vm::cpu().schedule_in(frame_, kClockPoll);
}

CameraSensor::~CameraSensor() { vm::cpu().cancel(frame_); }

bool CameraSensor::clocked() const {
  return vm::board_interface().pins.clock(kClockPort, kClockPad) >= kMinClockHz;
}

void CameraSensor::frame_event(void* self) { static_cast<CameraSensor*>(self)->next_frame(); }

void CameraSensor::next_frame() {
  if (!clocked()) {
    vm::cpu().schedule_in(frame_, kClockPoll);
    return;
  }
  const double hz = vm::board_interface().pins.clock(kClockPort, kClockPad);
  const Setup s = setup();
  const double clock_ns = 1e9 / hz;
  // An exposure of 600.2 lines needs 601 + 4 = 605 lines, which lengthens a 500-line frame.
  const double exposure = s.auto_exposure ? auto_exposure_ : s.exposure_lines;
  // An exposure longer than the frame stretches it.
  const std::uint32_t lines = std::max<std::uint32_t>(s.frame_lines, static_cast<std::uint32_t>(std::ceil(exposure)) + 4);
  // Clock counts are multiplied out before rounding. At 12 MHz a 1600-clock line is 133333 ns, but
  // a frame of 500 lines is 66666667 ns, not 500 times the rounded line.
  const auto ns = [&](double clocks) { return static_cast<vm::Time>(std::llround(clocks * clock_ns)); };
  const std::uint32_t bpl = static_cast<std::uint32_t>(s.window.width) * bytes_per_pixel(s.format);

  vm::CameraFrame f;
  f.start = vm::cpu().now();
  f.first_line = ns(static_cast<double>(s.first_row + static_cast<std::uint32_t>(std::max(0, s.window.row0))) *
                    s.line_clocks);
  f.line_period = ns(static_cast<double>(s.window.sy) * s.line_clocks);
  f.byte_period = std::max<vm::Time>(1, ns(s.clocks_per_byte));
  f.bytes_per_line = bpl;
  f.lines = static_cast<std::uint32_t>(std::max(0, s.window.height));
  // VSYNC comes a line after the window's last line; the blanking lines
  // follow until the next frame.
  const vm::Time next = f.start + ns(static_cast<double>(lines) * s.line_clocks);
  // The test for an empty window keeps the - 1 from wrapping round.
  const vm::Time last_byte =
      f.lines > 0 && bpl > 0 ? f.byte_time(static_cast<std::uint64_t>(f.lines) * bpl - 1) : f.start;
  f.end = std::min(next, last_byte + ns(s.line_clocks));
  // The callback may run after this function has returned, so the setup is kept in a member;
  // register changes made meanwhile wait for the next frame.
  pending_ = s;
  f.bytes = [this] { return render(pending_); };
  ++frames_sent_;
  vm::board_interface().camera.send_frame(f);
  vm::cpu().schedule_at(frame_, std::max(next, f.end));
}

// The returned pointer leads into bytes_ and holds until the next render. Frames whose bytes are
// not taken leave the automatic exposure and gains as they were.
const std::uint8_t* CameraSensor::render(const Setup& s) {
  ++frames_rendered_;
  CameraView::render(world_, s.window, albedo_);
  if (s.format == PixelFormat::kUnsupported) log_.unimplemented(1, "output format");

  // Light on the array, then the gains: automatic ones balance the mean
  // colour to grey.
  const double exposure = s.auto_exposure ? auto_exposure_ : s.exposure_lines;
  const double light = world_.ambient_lux() / kReferenceLux * exposure / kReferenceExposure;
  std::array<double, 3> mean{0, 0, 0};
  for (const auto& px : albedo_)
    for (std::size_t c = 0; c < 3; ++c) mean[c] += px[c];
  const double n = std::max<double>(1, static_cast<double>(albedo_.size()));
  for (double& m : mean) m = std::max(m / n, 1e-3);
  // The gains bring red and blue to green's mean: means of 0.4, 0.5 and 0.25 at equal responses
  // give 1.25, 1 and 2. The lower limit of 1e-3 above keeps an absent colour from causing a
  // division by zero.
  if (s.auto_white_balance)
    auto_gains_ = {mean[1] * s.response[1] / (mean[0] * s.response[0]), 1.0,
                   mean[1] * s.response[1] / (mean[2] * s.response[2])};
  const std::array<double, 3> gains = s.auto_white_balance ? auto_gains_ : s.gains;
  std::array<double, 3> k{};
  for (std::size_t c = 0; c < 3; ++c) k[c] = light * s.response[c] * gains[c];

  const int w = s.window.width, h = s.window.height;
  const std::uint32_t bpp = bytes_per_pixel(s.format);
  bytes_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bpp, 0);
  double luma_sum = 0;
  for (int j = 0; j < h; ++j) {
    // Flip and mirror choose the source pixel, so the output is still written in order and the
    // chroma sequence below stays the same.
    const int sj = s.flip ? h - 1 - j : j;
    for (int i = 0; i < w; ++i) {
      const int si = s.mirror ? w - 1 - i : i;
      const auto& a = albedo_[static_cast<std::size_t>(sj) * static_cast<std::size_t>(w) + static_cast<std::size_t>(si)];
      double rgb[3];
      for (std::size_t c = 0; c < 3; ++c) {
        const double lin = a[c] * k[c];
        rgb[c] = std::clamp((lin - 0.5) * s.contrast + 0.5 + s.brightness, 0.0, 1.0);
      }
      // Luminance is summed before contrast, brightness and clamping, so overexposure counts in
      // full and the tone settings do not steer the exposure.
      luma_sum += 0.299 * a[0] * k[0] + 0.587 * a[1] * k[1] + 0.114 * a[2] * k[2];
      std::uint8_t* out = &bytes_[(static_cast<std::size_t>(j) * static_cast<std::size_t>(w) + static_cast<std::size_t>(i)) * bpp];
      const auto r5 = static_cast<unsigned>(to_byte(rgb[0]) >> 3), g6 = static_cast<unsigned>(to_byte(rgb[1]) >> 2),
                 b5 = static_cast<unsigned>(to_byte(rgb[2]) >> 3);
      // Even output pixels carry one chroma component and odd ones the other, each worked out from
      // its own pixel's colour.
      const bool even = (i % 2) == 0;
      const bool yuv = s.format == PixelFormat::kY8 || s.format == PixelFormat::kYcbycr ||
                       s.format == PixelFormat::kYcrycb || s.format == PixelFormat::kCbycry ||
                       s.format == PixelFormat::kCrycby;
      std::uint8_t y = 0, cb = 0, cr = 0;
      if (yuv) {
        y = to_byte(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
        cb = to_byte(0.5 - 0.168736 * rgb[0] - 0.331264 * rgb[1] + 0.5 * rgb[2]);
        cr = to_byte(0.5 + 0.5 * rgb[0] - 0.418688 * rgb[1] - 0.081312 * rgb[2]);
      }
      switch (s.format) {
        case PixelFormat::kY8: out[0] = y; break;
        case PixelFormat::kYcbycr: out[0] = y; out[1] = even ? cb : cr; break;
        case PixelFormat::kYcrycb: out[0] = y; out[1] = even ? cr : cb; break;
        case PixelFormat::kCbycry: out[0] = even ? cb : cr; out[1] = y; break;
        case PixelFormat::kCrycby: out[0] = even ? cr : cb; out[1] = y; break;
        case PixelFormat::kBgr565:
        case PixelFormat::kBgr565Swapped: {
          const unsigned v = b5 << 11 | g6 << 5 | r5;
          const bool swapped = s.format == PixelFormat::kBgr565Swapped;
          out[swapped ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
          out[swapped ? 0 : 1] = static_cast<std::uint8_t>(v);
          break;
        }
        // Also takes kUnsupported, which is thus sent as RGB565, high byte first.
        default: {
          const unsigned v = r5 << 11 | g6 << 5 | b5;
          const bool swapped = s.format == PixelFormat::kRgb565Swapped;
          out[swapped ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
          out[swapped ? 0 : 1] = static_cast<std::uint8_t>(v);
          break;
        }
      }
    }
  }
  // Automatic exposure brings the mean luminance to its target over frames.
  const double mean_luma = luma_sum / n;
  // A mean of 0.9, twice the target, turns 512 lines into 256, used from the next render on. A
  // nearly black picture leaves the exposure alone, as the ratio would grow without bound.
  if (s.auto_exposure && mean_luma > 1e-4)
    auto_exposure_ = std::clamp(auto_exposure_ * kAutoExposureTarget / mean_luma, 1.0, kMaxAutoExposure);
  return bytes_.data();
}

}  // namespace sim
