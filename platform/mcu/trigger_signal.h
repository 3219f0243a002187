// A trigger signal between peripherals (a timer's compare reference or
// trigger output, an external interrupt line): its edges reach whoever is
// connected, each at its exact instant, without interrupt latency.
#pragma once

#include <array>
#include <functional>

#include "vm_time.h"

namespace mcu {

class Signal {
 public:
  using Sink = void (*)(void* arg, bool rising, vm::Time at);
  static constexpr int kSinks = 3;

  // The source hears when the first sink connects or the last leaves: it
  // need not compute edges nobody listens to.
  void set_on_change(std::function<void()> f) { on_change_ = std::move(f); }

  void connect(Sink sink, void* arg);
  void disconnect(void* arg);
  bool connected() const { return count_ > 0; }

  void edge(bool rising, vm::Time at) const {
    for (int i = 0; i < count_; ++i) sinks_[static_cast<std::size_t>(i)].fn(sinks_[static_cast<std::size_t>(i)].arg, rising, at);
  }
  // A pulse one source clock wide.
  void pulse(vm::Time at, vm::Time width) const {
    edge(true, at);
    edge(false, at + width);
  }

 private:
  struct Entry {
    Sink fn = nullptr;
    void* arg = nullptr;
  };
  std::array<Entry, kSinks> sinks_{};
  int count_ = 0;
  std::function<void()> on_change_;
};

}  // namespace mcu
