/*
 * Builds the board's devices around a world made from the chosen arena, and returns null with a
 * reason when the arena cannot be had.
 */
#include "tarlo2_board.h"

#include "board.h"
#include "world/arena_file.h"

namespace sim {

std::unique_ptr<Tarlo2Board> Tarlo2Board::build(const BoardOptions& options, std::string* error) {
  world::ArenaResult r = options.world_file.empty()
                             ? world::ArenaResult{world::default_arena(), {}}
                             : world::load_arena(options.world_file);
  if (!r.arena) {
    if (error != nullptr) *error = r.error;
    return nullptr;
  }
  auto w = std::make_unique<world::World>(std::move(*r.arena));
  return std::unique_ptr<Tarlo2Board>(new Tarlo2Board(options, std::move(w)));
}

Tarlo2Board::Tarlo2Board(const BoardOptions& options, std::unique_ptr<world::World> world)
    : world_(std::move(world)), selector_(options.selector), uart_(vm::board().usart3) {
  // Both devices are given the world by reference; world_ is declared before them, so it is
  // destroyed after them.
  motors_ = std::make_unique<StepperMotors>(vm::board().pins, *world_);
  proximity_ = std::make_unique<ProximitySensors>(vm::board().pins, vm::board().analog, *world_, options.seed);
}

}  // namespace sim
