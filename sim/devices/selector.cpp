/*
 * Drives four pins with the knob's position in binary and traces reads of the port that holds the
 * weight-8 contact.
 */
#include "selector.h"

#include "board_interface.h"
#include "trace.h"

namespace sim {

namespace {
struct Contact {
  int port, pad;
};
constexpr Contact kContacts[4] = {{vm::kPortC, 13}, {vm::kPortC, 14}, {vm::kPortC, 15}, {vm::kPortD, 4}};
}  // namespace

Selector::Selector(int position) {
  set(position);
  // The firmware reads the weight-8 contact once per reading of the knob.
  vm::board_interface().pins.watch_reads(vm::kPortD, [this](std::uint32_t) {
    vm::trace().line("selector", "read %d", position_);
  });
}

void Selector::set(int position) {
  // Wraps into 0..15. Position 10 is binary 1010, so PC14 and PD4 close.
  position_ = position & 15;
  for (int bit = 0; bit < 4; ++bit) {
    const bool closed = (position_ >> bit) & 1;
    vm::board_interface().pins.drive(kContacts[bit].port, kContacts[bit].pad,
                           closed ? std::optional<bool>(true) : std::nullopt);
  }
}

}  // namespace sim
