// The radio co-processor's end of SPI1: a slave behind the chip select on
// PA15 (the board file wires the pin to select()). It owns the four RGB LEDs
// and the user button.
//
// In each chip-select period its answer to the first 12 bytes is the control
// frame: byte 0 the button (1 pressed, 0 released), byte 1 kImageReady while
// it can take an image, the other ten 0. Of a 12-byte period it takes what it
// received as the RGB intensities (LED2 r g b, LED4 r g b, LED6 ..., LED8
// ...) and shows them, except a frame of twelve kNoRgb bytes, which the
// firmware sends before it sets any colour and which leaves the LEDs as they
// are.
//
// Images: after a control frame it answered with kImageReady, the periods
// that follow are image packets (kPacketSize bytes, the last one shorter),
// with no header: it knows the image's geometry (ImageFormat, by default the
// 160 x 120 colour image the firmware streams) and reassembles the packets
// until that many bytes have come. An image that ends short (a packet under
// kPacketSize) or runs long is dropped and counted; a control frame where the
// first packet was due means no image came.
//
// Trace:
//   rgb LED2 r g b LED4 r g b LED6 r g b LED8 r g b   the colours shown changed
//   button pressed | button released                  the user acted
//   button sent 1 | button sent 0                     the first control frame
//                                                     carrying a new state
//   image n=BYTES packets=N                           an image reassembled
//   image dropped n=BYTES                             a malformed image
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "board_interface.h"
#include "timeline.h"

namespace sim {

class CoprocessorSpi final : public vm::SpiPort {
 public:
  static constexpr std::size_t kControlFrameSize = 12;
  static constexpr std::uint8_t kImageReady = 0xB7;
  static constexpr std::uint8_t kNotReady = 0x00;
  static constexpr std::uint8_t kNoRgb = 0x65;
  // Control frames kept for tests to read back; older ones are dropped.
  static constexpr std::size_t kKeptFrames = 256;

  static constexpr std::size_t kPacketSize = 4092;
  using Rgb = std::array<std::array<std::uint8_t, 3>, 4>;  // [LED2, LED4, LED6, LED8][r, g, b]

  // The images it expects: RGB565 (two bytes a pixel, high byte first) or
  // greyscale (one byte).
  struct ImageFormat {
    int width = 160, height = 120;
    bool colour = true;
    std::size_t bytes() const {
      return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (colour ? 2u : 1u);
    }
  };
  struct Image {
    vm::Time at;  // end of its last packet
    ImageFormat format;
    std::vector<std::uint8_t> bytes;
    std::size_t packets = 0;
  };

  struct Frame {
    vm::Time at;  // end of the chip-select period
    std::array<std::uint8_t, kControlFrameSize> bytes;
  };

  CoprocessorSpi();
  CoprocessorSpi(const CoprocessorSpi&) = delete;
  CoprocessorSpi& operator=(const CoprocessorSpi&) = delete;

  // ---- Bus face.
  void select(bool selected) override;
  void exchange(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) override;

  // ---- User face: the button (tests, run options, the runner's keys).
  void press();
  void release();
  void set_pressed(bool pressed) { pressed ? press() : release(); }
  // Presses at `at` and releases `duration` later; no duration keeps it
  // pressed. Presses add up: the button is down while any of them holds it.
  void schedule_press(vm::Time at, std::optional<vm::Time> duration);
  bool pressed() const { return pressed_; }

  // ---- Test face.
  void set_image_ready(bool ready) { image_ready_ = ready; }
  void set_image_format(const ImageFormat& f) { format_ = f; }
  const ImageFormat& image_format() const { return format_; }
  // Hears every image reassembled (the runner saves them).
  void on_image(std::function<void(const Image&)> f) { on_image_ = std::move(f); }
  std::size_t images() const { return images_; }
  std::size_t images_dropped() const { return dropped_; }
  // The last image reassembled, if any.
  const std::optional<Image>& last_image() const { return last_image_; }
  const Rgb& rgb() const { return rgb_; }
  // Whether any colour frame has arrived since power-on.
  bool rgb_received() const { return rgb_received_; }
  const std::deque<Frame>& frames() const { return frames_; }
  std::size_t control_frames() const { return control_frames_; }
  std::size_t image_packets() const { return image_packets_; }
  std::size_t image_bytes() const { return image_bytes_; }

 private:
  static void transition_event(void* self);
  void arm_next();
  void end_of_period();
  void show(const Rgb& rgb);
  void image_period();

  bool selected_ = false;
  std::size_t offset_ = 0;  // bytes of the current chip-select period
  std::array<std::uint8_t, kControlFrameSize> head_{};
  std::array<std::uint8_t, kControlFrameSize> answer_{};

  bool pressed_ = false;
  bool last_sent_ = false;  // the firmware starts with the button released
  bool image_ready_ = false;

  Rgb rgb_{};
  bool rgb_received_ = false;
  std::deque<Frame> frames_;
  std::size_t control_frames_ = 0;
  std::size_t image_packets_ = 0;
  std::size_t image_bytes_ = 0;

  ImageFormat format_;
  bool receiving_ = false;  // packets of an image are due
  Image assembling_;
  std::optional<Image> last_image_;
  std::size_t images_ = 0, dropped_ = 0;
  std::function<void(const Image&)> on_image_;

  // Scheduled presses (+1) and releases (-1), and how many hold it now.
  std::multimap<vm::Time, int> transitions_;
  int holds_ = 0;
  vm::Event next_transition_;
};

}  // namespace sim
