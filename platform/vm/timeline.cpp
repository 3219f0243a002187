#include "timeline.h"

#include <utility>

namespace vm {

Event::~Event() {
  if (armed() && owner_ != nullptr) owner_->cancel(*this);
}

namespace {
// Arming orders stay below 2^47 (a million a second for four years); the
// priority sits above them.
constexpr int kOrderBits = 48;
}  // namespace

void Timeline::schedule(Event& e, Time when, bool lifo) {
  ++seq_;
  e.when_ = when;
  e.order_ = static_cast<std::int64_t>(e.priority_) * (std::int64_t{1} << kOrderBits) + (lifo ? -seq_ : seq_);
  if (e.armed() && e.owner_ == this) {
    // Moved in place: the order of events depends on their keys only, which
    // are all distinct, not on where the heap holds them.
    const std::size_t i = e.index_;
    heap_[i].when = e.when_;
    heap_[i].order = e.order_;
    sift_up(i);
    if (e.index_ == i) sift_down(i);
    return;
  }
  if (e.armed()) e.owner_->cancel(e);
  e.owner_ = this;
  heap_.push_back(Slot{e.when_, e.order_, &e});
  e.index_ = heap_.size() - 1;
  sift_up(e.index_);
}

void Timeline::cancel(Event& e) {
  if (!e.armed()) return;
  remove_at(e.index_);
}

Event* Timeline::pop_due(Time now) {
  if (heap_.empty() || heap_.front().when > now) return nullptr;
  Event* e = heap_.front().event;
  remove_at(0);
  return e;
}

void Timeline::remove_at(std::size_t i) {
  Event* gone = heap_[i].event;
  const Slot last = heap_.back();
  heap_.pop_back();
  gone->index_ = Event::kNotArmed;
  if (i < heap_.size()) {
    place(i, last);
    if (i > 0) sift_up(i);
    sift_down(last.event->index_);
  }
}

void Timeline::sift_up(std::size_t i) {
  const Slot s = heap_[i];
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (!before(s, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, s);
}

void Timeline::sift_down(std::size_t i) {
  const Slot s = heap_[i];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], s)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, s);
}

}  // namespace vm
