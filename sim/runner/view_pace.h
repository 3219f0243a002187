// The page's time controls, as the one-robot view and the swarm's view both
// keep them: paused, the end of a step, the pace, and whether the runner
// has a new pace to take.
#pragma once

#include <optional>

#include "view/view_server.h"
#include "vm_time.h"

namespace runner {

struct ViewPace {
  bool fast;
  double speed;
  bool paused = false;
  bool changed = false;
  std::optional<vm::Time> step_until;

  // Applies a pause, step, speed or fast control given at `now`.
  void apply(const view::Command& c, vm::Time now) {
    switch (c.kind) {
      case view::Command::Kind::kPause:
        paused = c.value != 0;
        step_until.reset();
        break;
      case view::Command::Kind::kStep:
        paused = true;
        step_until = now + static_cast<vm::Time>(c.value) * vm::kMillisecond;
        break;
      case view::Command::Kind::kSpeed:
        fast = false;
        speed = c.value;
        break;
      case view::Command::Kind::kFast:
        fast = true;
        break;
      default:
        return;
    }
    changed = true;
  }
};

}  // namespace runner
