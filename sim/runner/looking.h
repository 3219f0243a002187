// The ways of looking at a run that its options ask for: the waveforms
// (--vcd), the path picture (--plot-path) and the live view (--view). The
// runner calls in between slices of virtual time; with none asked for,
// nothing is attached to the board and each call returns at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "view_pace.h"
#include "vm_time.h"

namespace sim {
class BoardModel;
}
namespace view {
struct Command;
}

namespace runner {

class Looking {
 public:
  // Opens what the options ask for; nullptr, a one-line reason and the
  // exit status (2 a refused file, 1 a port that cannot be had) on failure.
  static std::unique_ptr<Looking> open(const Options& o, sim::BoardModel& board, std::string* error, int* status);
  ~Looking();
  Looking(const Looking&) = delete;
  Looking& operator=(const Looking&) = delete;

  // Serves the page and applies its controls.
  void poll();
  // After a slice of virtual time: waveforms out, the path sampled, a
  // snapshot to the page when one is due.
  void after_slice();

  // The pace the page asks for. pace_changed() is true once after a change.
  bool pace_changed() { return std::exchange(pace_.changed, false); }
  bool fast() const { return pace_.fast; }
  double speed() const { return pace_.speed; }
  // Virtual time stands still (paused, and no step under way).
  bool holding() const;
  // `target` cut short at the end of a step under way.
  vm::Time limit(vm::Time target) const;
  // Waits a little for the page while time stands still.
  void wait(std::chrono::milliseconds limit);

  // The USB serial port: an open page holds it open like a terminal
  // program, sees what the robot sends, and types into it.
  bool holds_usb_port() const;
  void usb_output(std::span<const std::uint8_t> bytes);
  // At most `room` bytes of what the page typed, in order.
  std::string take_usb_input(std::size_t room);

  // A swarm's robot whose page the coordinator serves (--view in a swarm):
  // at each quantum boundary the coordinator's wishes and the page's
  // controls come in, the robot's snapshot, USB output and camera image go
  // out. Nothing of it touches the board unless a page sends a control.
  bool relaying() const { return o_.view_robot >= 0; }
  void relay_in(std::uint8_t look, std::span<const std::uint8_t> controls);
  std::string relay_detail();
  std::string relay_usb() { return std::exchange(relay_usb_, {}); }
  // The camera image, when it changed since the last one and a few times
  // a second at most; empty otherwise.
  std::string camera_update();

  // Writes the waveforms and the path picture at the end of the run; false
  // and a one-line reason on failure.
  bool finish(std::string* error);

 private:
  struct Parts;
  Looking(const Options& o, sim::BoardModel& board);
  void apply_controls();
  void apply(const std::vector<view::Command>& commands);
  void publish();

  const Options& o_;
  sim::BoardModel& board_;
  std::unique_ptr<Parts> parts_;
  ViewPace pace_;
  std::optional<vm::Time> release_at_;  // the button's release, held back to a full press
  vm::Time pressed_at_ = 0;
  std::string usb_input_;
  bool relay_holds_usb_ = false;
  std::string relay_usb_;
  std::uint64_t camera_frames_ = 0;  // frames_rendered() at the last image sent
  std::chrono::steady_clock::time_point camera_wall_{};
  // Virtual seconds per wall second, over the last snapshots.
  std::chrono::steady_clock::time_point rate_wall_{};
  vm::Time rate_virtual_ = 0;
  double rate_ = 0;
};

}  // namespace runner
