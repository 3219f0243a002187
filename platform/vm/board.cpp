/*
 * Records what drives each pin from outside, lets a resolver settle the level when one is set, and
 * tells watchers only of real changes.
 */
#include "board.h"

#include "trace.h"

namespace vm {

Board& board() {
  static Board instance;
  return instance;
}

std::string pin_name(int port, int pad) {
  return std::string("P") + static_cast<char>('A' + port) + std::to_string(pad);
}

void PinBus::drive(int port, int pad, std::optional<bool> level) {
  // Stored before the resolver runs, because that call passes it only the port and pad.
  external_[port][pad] = level;
  if (resolver_) resolver_(port, pad);
  else if (level) resolved(port, pad, *level);
}

void PinBus::watch(int port, int pad, Watcher w) { watches_[port][pad].push_back(std::move(w)); }

void PinBus::resolved(int port, int pad, bool level) {
  if (level_[port][pad] == level) return;
  level_[port][pad] = level;
  trace().line("pin", "%s %d", pin_name(port, pad).c_str(), level ? 1 : 0);
  for (const Watcher& w : watches_[port][pad]) w(level);
}

}  // namespace vm
