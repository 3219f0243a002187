/*
 * Follows eight output pins and turns their patterns into wheel motion. A pin change updates the
 * motor's levels and schedules its settle event; when that fires, the decoder compares the pattern
 * with the row it last held, and the difference moves the wheel in the world. Motion then asks for
 * a pose trace line, which is limited in rate. Events and pin watchers point into this object, so
 * it must stay at one address.
 */
#include "devices/stepper_motors.h"

#include <cstdlib>

#include "cpu.h"
#include "trace.h"

namespace sim {

int PhaseDecoder::row_of(std::uint8_t pattern) {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i] == pattern) return static_cast<int>(i);
  return -1;
}

int PhaseDecoder::settle(std::uint8_t pattern) {
  const int r = row_of(pattern);
  if (r < 0) return 0;
  // The difference is taken round the table: row 7 to row 0 gives 1, while row 0 to row 7 gives 7,
  // which becomes -1 below.
  int d = (r - row_ + 8) % 8;
  row_ = r;
  if (d == 4) return 0;
  return d > 4 ? d - 8 : d;
}

StepperMotors::StepperMotors(vm::PinBus& pins, world::World& world) : world_(world) {
  trace_event_.bind(&StepperMotors::trace_due, this, vm::event_priority::kDevice);
  // The watchers hold only a weak pointer, so it expires as soon as the destructor drops the one
  // owner.
  const std::weak_ptr<bool> alive = alive_;
  for (std::size_t i = 0; i < motors_.size(); ++i) {
    Motor& m = motors_[i];
    m.owner = this;
    m.wiring = &kWiring[i];
    m.settle.bind(&StepperMotors::settle_due, &m, vm::event_priority::kDevice);
    for (int phase = 0; phase < 4; ++phase) {
      const int pad = m.wiring->phase_pad[phase];
      if (pins.level(kPort, pad)) m.levels |= static_cast<std::uint8_t>(1u << phase);
      pins.watch(kPort, pad, [this, &m, phase, alive](bool level) {
        if (!alive.expired()) on_phase(m, phase, level);
      });
    }
    // Whatever the coils hold at power-on is where the rotor rests.
    m.decoder.settle(m.levels);
  }
}

StepperMotors::~StepperMotors() { alive_.reset(); }

void StepperMotors::on_phase(Motor& m, int phase, bool level) {
  const auto bit = static_cast<std::uint8_t>(1u << phase);
  m.levels = level ? (m.levels | bit) : (m.levels & ~bit);
  vm::cpu().schedule_in(m.settle, kPhaseSettle);  // the last change of a burst counts
}

void StepperMotors::settle_due(void* motor) {
  Motor& m = *static_cast<Motor*>(motor);
  m.owner->move(m, m.decoder.settle(m.levels));
}

void StepperMotors::move(Motor& m, int rows) {
  if (rows == 0) return;
  // The mirrored wheel has forward -1, so two rows up the table there count as two half-steps
  // back.
  const int direction = rows > 0 ? m.wiring->forward : -m.wiring->forward;
  const vm::Time now = vm::cpu().now();
  for (int k = std::abs(rows); k > 0; --k) world_.half_step(m.wiring->wheel, direction, now);
  m.decoded += direction * std::abs(rows);
  note_motion();
}

// The pose is traced on change, at most once per period, and always after
// the last change.
void StepperMotors::note_motion() {
  // A trace already pending covers this move too, because the pose is read when the event fires.
  if (trace_event_.armed() || !vm::trace().enabled()) return;
  const vm::Time now = vm::cpu().now();
  vm::Time when = now;
  // With a line at 250 ms and motion at 300 ms, the next line waits until 350 ms.
  if (last_trace_ && *last_trace_ + kPoseTracePeriod > now) when = *last_trace_ + kPoseTracePeriod;
  vm::cpu().schedule_at(trace_event_, when);
}

void StepperMotors::trace_due(void* self) {
  auto& s = *static_cast<StepperMotors*>(self);
  s.last_trace_ = vm::cpu().now();
  const world::Pose& p = s.world_.pose();
  vm::trace().line("pose", "x=%.1f y=%.1f th=%.3f", p.x, p.y, p.heading);
}

int StepperMotors::energised_phases() const {
  int n = 0;
  for (const Motor& m : motors_) n += __builtin_popcount(m.levels);
  return n;
}

}  // namespace sim
