#include "timeline.h"

#include <utility>

namespace vm {

Event::~Event() {
  if (armed() && owner_ != nullptr) owner_->cancel(*this);
}

bool Timeline::before(const Event* a, const Event* b) {
  if (a->when_ != b->when_) return a->when_ < b->when_;
  if (a->priority_ != b->priority_) return a->priority_ < b->priority_;
  return a->order_ < b->order_;
}

void Timeline::schedule(Event& e, Time when, bool lifo) {
  if (e.armed()) cancel(e);
  e.when_ = when;
  ++seq_;
  e.order_ = lifo ? -seq_ : seq_;
  e.owner_ = this;
  heap_.push_back(&e);
  e.index_ = heap_.size() - 1;
  sift_up(e.index_);
}

void Timeline::cancel(Event& e) {
  if (!e.armed()) return;
  remove_at(e.index_);
}

Event* Timeline::pop_due(Time now) {
  if (heap_.empty() || heap_.front()->when_ > now) return nullptr;
  Event* e = heap_.front();
  remove_at(0);
  return e;
}

void Timeline::remove_at(std::size_t i) {
  Event* gone = heap_[i];
  Event* last = heap_.back();
  heap_.pop_back();
  gone->index_ = Event::kNotArmed;
  if (i < heap_.size()) {
    place(i, last);
    sift_up(i);
    sift_down(last->index_);
  }
}

void Timeline::sift_up(std::size_t i) {
  Event* e = heap_[i];
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!before(e, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, e);
}

void Timeline::sift_down(std::size_t i) {
  Event* e = heap_[i];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], e)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, e);
}

}  // namespace vm
