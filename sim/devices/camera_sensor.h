// What the three camera sensors (PO8030, PO6030, OV7670) share: the master
// clock they need, the frames they send on the camera bus at the pace that
// clock gives, and the picture in those frames.
//
// Clock: the sensor runs from the square wave on its clock pin (PA0, the
// board's TIM5_CH1). Without it the chip is dead: it does not acknowledge
// its address and sends no frames.
//
// Frames: free-running, one every frame period (the line period times the
// frame's lines, which a long exposure stretches). Each frame's output lines
// follow the window's first row, one every subsampling step of sensor lines,
// their bytes one per pixel clock. A frame is rendered only when the DCMI
// takes its bytes; automatic exposure and white balance learn from the
// frames rendered.
//
// Picture: the arena seen from the camera at the front of the body, kHeight
// above the floor, looking straight ahead with a horizontal field of view of
// kFieldOfView over the 640 columns of the array (square pixels). Walls,
// boxes and posts stand kSolidHeight tall in their colour, shaded by the
// angle they are seen at; the floor shows its paint; above the solids, the
// room. The light reaching the array is the ambient light times the
// exposure; gains, contrast and brightness follow; then the output format.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board_interface.h"
#include "devices/device_support.h"
#include "devices/register_bank.h"
#include "timeline.h"
#include "world/world.h"

namespace sim {

// The picture a camera sees, in albedo (0..1 per channel, before light),
// rendered for a window of the array.
struct CameraView {
  static constexpr int kColumns = 640, kRows = 480;
  static constexpr double kFieldOfView = 45.0 * world::kPi / 180.0;  // horizontal, rad
  static constexpr double kHeight = 25;                              // mm above the floor
  static constexpr double kSolidHeight = 50;                         // mm: walls, boxes, posts
  static constexpr world::Vec2 kMount = {33, 0};                     // body frame, mm
  static constexpr double kMaxRange = 5000;                          // mm
  static constexpr std::array<float, 3> kRoom = {0.35f, 0.37f, 0.42f};

  struct Window {
    int col0 = 0, row0 = 0;  // full-resolution pixel of the window's corner
    int sx = 1, sy = 1;      // subsampling steps
    int width = 0, height = 0;  // output pixels
  };
  using Rgb = std::array<float, 3>;

  // Row-major albedo image of `window`, top row first, left column first.
  static void render(const world::World& w, const Window& window, std::vector<Rgb>& out);
};

// Output formats the sensors' format registers select.
enum class PixelFormat {
  kRgb565,         // R5 G3 | G3 B5, high byte first
  kRgb565Swapped,  // low byte first
  kBgr565,
  kBgr565Swapped,
  kYcbycr,  // Y Cb Y Cr
  kYcrycb,
  kCbycry,
  kCrycby,
  kY8,      // one byte of luminance per pixel
  kUnsupported,
};

class CameraSensor : public RegisterPointerDevice {
 public:
  // What the chip's registers select, worked out by each chip.
  struct Setup {
    CameraView::Window window;
    PixelFormat format = PixelFormat::kRgb565;
    bool flip = false, mirror = false;  // the picture upside down, left for right
    bool auto_exposure = true, auto_white_balance = true;
    double exposure_lines = 256;         // integration time, in line times
    std::array<double, 3> gains{1, 1, 1};  // r, g, b
    // The array's own response per channel, which the gains make up for.
    std::array<double, 3> response{1, 1, 1};
    double brightness = 0;               // -1 .. 1 of full scale
    double contrast = 1;
    std::uint32_t line_clocks = 1600;    // master clocks per sensor line
    std::uint32_t frame_lines = 500;     // lines per frame at short exposures
    std::uint32_t first_row = 10;        // line of the array's row 0 in the frame
    std::uint32_t clocks_per_byte = 1;   // master clocks per pixel clock
  };
  static constexpr int kClockPort = vm::kPortA, kClockPad = 0;
  // Below this the chip does not run.
  static constexpr double kMinClockHz = 6e6;
  // Lit by kReferenceLux for kReferenceExposure lines, a white surface
  // fills the pixel.
  static constexpr double kReferenceLux = 300;
  static constexpr double kReferenceExposure = 512;
  // Automatic exposure aims the image's mean luminance here.
  static constexpr double kAutoExposureTarget = 0.45;
  static constexpr double kMaxAutoExposure = 2000;
  // While the clock is missing the chip looks again this often.
  static constexpr vm::Time kClockPoll = 10 * vm::kMillisecond;

  CameraSensor(const world::World& world, const char* name);
  ~CameraSensor() override;

  // ---- Test face.
  bool clocked() const;
  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t frames_rendered() const { return frames_rendered_; }
  // The last rendered frame's bytes as sent.
  const std::vector<std::uint8_t>& last_frame() const { return bytes_; }
  double auto_exposure_lines() const { return auto_exposure_; }
  const DeviceLog& log() const { return log_; }
  // The current setup as the registers select it.
  Setup current_setup() const { return setup(); }
  static std::uint32_t bytes_per_pixel(PixelFormat f) { return f == PixelFormat::kY8 ? 1u : 2u; }

 protected:
  virtual Setup setup() const = 0;
  bool present() const override { return clocked(); }
  DeviceLog& log() { return log_; }

 private:
  static void frame_event(void* self);
  void next_frame();
  const std::uint8_t* render(const Setup& s);

  const world::World& world_;
  DeviceLog log_;
  vm::Event frame_;
  std::uint64_t frames_sent_ = 0, frames_rendered_ = 0;
  double auto_exposure_ = kReferenceExposure;
  std::array<double, 3> auto_gains_{1, 1, 1};
  Setup pending_;  // the setup of the frame under way
  std::vector<CameraView::Rgb> albedo_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace sim
