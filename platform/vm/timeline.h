// The timeline: every delayed effect of the virtual board is an Event with a
// time. Events due at the same instant run in (priority, order) order, so a
// run never depends on host timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vm_time.h"

namespace vm {

class Timeline;

// An event owned by its model (like a hardware timer's compare unit): it is
// armed and disarmed in place and never allocated by the timeline.
class Event {
 public:
  using Callback = void (*)(void* arg);

  Event() = default;
  Event(Callback fn, void* arg, int priority = 0) : fn_(fn), arg_(arg), priority_(priority) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void bind(Callback fn, void* arg, int priority = 0) {
    fn_ = fn;
    arg_ = arg;
    priority_ = priority;
  }
  bool armed() const { return index_ != kNotArmed; }
  Time when() const { return when_; }

 private:
  friend class Timeline;
  static constexpr std::size_t kNotArmed = static_cast<std::size_t>(-1);

  Callback fn_ = nullptr;
  void* arg_ = nullptr;
  int priority_ = 0;
  Time when_ = 0;
  // The priority and the arming order in one number: among equal times the
  // lower runs first.
  std::int64_t order_ = 0;
  std::size_t index_ = kNotArmed;
  Timeline* owner_ = nullptr;
};

// Lower priority values run first among events due at the same time.
namespace event_priority {
inline constexpr int kKernelTimer = -10;  // tick-driven kernel timers
inline constexpr int kDevice = 0;         // peripheral and device models
inline constexpr int kHost = 10;          // host endpoints, pacing
}  // namespace event_priority

class Timeline {
 public:
  // Arms `e` for time `when` (re-arms if already armed). Among equal times
  // and priorities, events run in arming order, or in reverse arming order
  // when `lifo` is set (the kernel's timer list).
  void schedule(Event& e, Time when, bool lifo = false);
  void cancel(Event& e);

  bool empty() const { return heap_.empty(); }
  Time next_time() const { return heap_.empty() ? kNever : heap_.front().when; }

  // Disarms and returns the earliest event if due at or before `now`.
  Event* pop_due(Time now);
  static void fire(Event& e) { e.fn_(e.arg_); }

  static constexpr Time kNever = ~Time{0};

 private:
  // The keys sit in the heap itself, so that ordering it reads no event.
  struct Slot {
    Time when;
    std::int64_t order;
    Event* event;
  };
  static bool before(const Slot& a, const Slot& b) {
    return a.when != b.when ? a.when < b.when : a.order < b.order;
  }
  void sift_up(std::size_t i);
  void sift_down(std::size_t i);
  void remove_at(std::size_t i);
  void place(std::size_t i, const Slot& s) {
    heap_[i] = s;
    s.event->index_ = i;
  }

  std::vector<Slot> heap_;
  std::int64_t seq_ = 0;
};

}  // namespace vm
