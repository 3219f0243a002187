// The CAN bus that joins the robot's controller and whatever else is
// plugged in (the Aseba tools' dongle): one frame at a time, arbitration
// by identifier when the bus falls idle, each frame timed bit for bit from
// its sender's bit time (stuff bits, CRC, acknowledge, end of frame and the
// three-bit intermission), acknowledged when any other node took it.
//
// Nodes whose bit time differs from the sender's cannot read the frame:
// they neither take nor acknowledge it. A frame that nobody acknowledges
// costs an error frame and is repeated by its sender; once the sender is
// alone long enough to be error passive (16 attempts), repeating it changes
// nothing, so the bus waits for another node to join before trying again.
//
// Every frame is one `can` line in the trace, at its end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_interface.h"
#include "timeline.h"
#include "vm_time.h"

namespace sim {

class CanBus final : public vm::CanBusPort {
 public:
  // Bits of a frame after the CRC: delimiter, acknowledge slot and
  // delimiter, end of frame.
  static constexpr unsigned kTrailerBits = 1 + 1 + 1 + 7;
  static constexpr unsigned kIntermissionBits = 3;
  // After a missing acknowledge: six flag bits and the eight-bit delimiter,
  // in place of the end of frame.
  static constexpr unsigned kErrorFrameBits = 6 + 8;
  // Attempts after which a sender alone on the bus is error passive.
  static constexpr unsigned kAttemptsToPassive = 16;

  struct Record {
    std::string sender;
    vm::CanFrame frame;
    vm::Time start;
    vm::Time end;
    bool acked;
  };

  CanBus();
  ~CanBus() override;
  CanBus(const CanBus&) = delete;
  CanBus& operator=(const CanBus&) = delete;

  void attach(vm::CanNode* node, const char* name) override;
  void request(vm::CanNode* node) override;

  // Bits the frame takes on the wire from its start of frame to the end of
  // its end of frame, stuff bits included.
  static unsigned frame_bits(const vm::CanFrame& f);

  // ---- test face
  // Called for every frame at its end.
  void set_monitor(std::function<void(const Record&)> m) { monitor_ = std::move(m); }
  std::uint64_t frames() const { return frames_; }
  bool busy() const { return on_wire_ >= 0; }

 private:
  struct Attached {
    vm::CanNode* node;
    const char* name;
  };
  void arm_arbitration();
  static void on_arbitrate(void* self);
  static void on_frame_end(void* self);
  void arbitrate();
  void end_frame();

  std::vector<Attached> nodes_;
  vm::Event arbitrate_;
  vm::Event end_;
  vm::Time idle_from_ = 0;
  int on_wire_ = -1;  // index of the sender, while a frame is on the wire
  vm::CanFrame frame_{};
  vm::Time frame_start_ = 0;
  vm::Time bit_ = 0;
  std::vector<int> receivers_;
  unsigned unacked_alone_ = 0;
  bool waiting_for_company_ = false;
  std::uint64_t frames_ = 0;
  std::function<void(const Record&)> monitor_;
};

}  // namespace sim
