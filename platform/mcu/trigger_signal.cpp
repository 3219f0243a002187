/*
 * Keeps the sinks in a small fixed table keyed by their argument pointer, and tells the source
 * when the first connects or the last leaves.
 */
#include "trigger_signal.h"

#include <cstdio>
#include <cstdlib>

namespace mcu {

void Signal::connect(Sink sink, void* arg) {
  for (int i = 0; i < count_; ++i) {
    if (sinks_[static_cast<std::size_t>(i)].arg == arg) {
      sinks_[static_cast<std::size_t>(i)].fn = sink;
      return;
    }
  }
  if (count_ == kSinks) {
    // The chip has fewer consumers of one trigger than this.
    std::fputs("mcu: too many consumers of one trigger signal\n", stderr);
    std::abort();
  }
  sinks_[static_cast<std::size_t>(count_++)] = {sink, arg};
  if (count_ == 1 && on_change_) on_change_();
}

void Signal::disconnect(void* arg) {
  for (int i = 0; i < count_; ++i) {
    if (sinks_[static_cast<std::size_t>(i)].arg != arg) continue;
    // The last entry fills the gap, so entries stay contiguous for edge(), but delivery order can
    // change.
    sinks_[static_cast<std::size_t>(i)] = sinks_[static_cast<std::size_t>(count_ - 1)];
    --count_;
    if (count_ == 0 && on_change_) on_change_();
    return;
  }
}

}  // namespace mcu
