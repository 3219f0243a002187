// The two wheel motors: steppers whose four coil phases hang directly on
// GPIOE outputs. The model watches those pins, decodes the phase patterns
// into half-steps of each wheel and moves the robot's body in the world.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "board.h"
#include "timeline.h"
#include "world/world.h"

namespace sim {

// One motor's phase patterns to half-steps. A pattern is the four phase
// levels, bit i = phase i. The rotor follows the energised row of the
// half-step table the short way round; half a turn of the field away it has
// no preferred way and stays. Patterns that are not a row (all coils off, or
// both ends of a coil) hold it where it is.
class PhaseDecoder {
 public:
  // The table rows in stepping order.
  static constexpr std::array<std::uint8_t, 8> kRows = {0x5, 0x4, 0x6, 0x2, 0xA, 0x8, 0x9, 0x1};

  // Row index of a pattern, or -1 when it is not a row.
  static int row_of(std::uint8_t pattern);

  // A pattern has stood long enough to pull the rotor: the rows it moved,
  // positive towards the next row of the table.
  int settle(std::uint8_t pattern);
  int row() const { return row_; }

 private:
  int row_ = 0;  // at power-on the rotor rests on row 0, where the stepping starts
};

// The board model of both motors. Construct it once the pins exist; it
// watches them for the rest of the run.
class StepperMotors {
 public:
  // A pattern must stand this long to move the rotor, so the passing mixes
  // of the firmware's one-pin-at-a-time writes do not count: far below the
  // 450 us of the fastest half-step, far above a few port writes.
  static constexpr vm::Time kPhaseSettle = 20 * vm::kMicrosecond;
  // At most one "pose" trace line per this much virtual time.
  static constexpr vm::Time kPoseTracePeriod = 100 * vm::kMillisecond;

  struct Wiring {
    world::Wheel wheel;
    int forward;                   // +1: forward walks the table up; -1: down
    std::array<int, 4> phase_pad;  // GPIOE pads of phases 0..3
  };
  static constexpr std::array<Wiring, 2> kWiring = {
      Wiring{world::Wheel::kLeft, +1, {9, 8, 11, 10}},
      Wiring{world::Wheel::kRight, -1, {13, 12, 14, 15}},
  };
  static constexpr int kPort = vm::kPortE;

  StepperMotors(vm::PinBus& pins, world::World& world);
  ~StepperMotors();
  StepperMotors(const StepperMotors&) = delete;
  StepperMotors& operator=(const StepperMotors&) = delete;

  // Half-steps decoded for a wheel, forward positive.
  std::int64_t half_steps(world::Wheel w) const { return motors_[static_cast<int>(w)].decoded; }
  // Coil phases driven high on both motors: what the motors draw.
  int energised_phases() const;

 private:
  struct Motor {
    StepperMotors* owner = nullptr;
    const Wiring* wiring = nullptr;
    std::uint8_t levels = 0;
    PhaseDecoder decoder;
    vm::Event settle;
    std::int64_t decoded = 0;
  };

  void on_phase(Motor& m, int phase, bool level);
  void move(Motor& m, int rows);
  void note_motion();
  static void settle_due(void* motor);
  static void trace_due(void* self);

  world::World& world_;
  std::array<Motor, 2> motors_;
  vm::Event trace_event_;
  std::optional<vm::Time> last_trace_;
  // Pin watchers cannot be removed: they check this before touching us.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
