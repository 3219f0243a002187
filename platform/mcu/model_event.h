// A model's own event (a frame's end, a conversion's, a compare match):
// the interrupt lines its handler raises are taken as soon as the handler
// is done, at the same instant, as the core takes them; no dispatch of
// their own.
#pragma once

#include "timeline.h"

namespace mcu {

class ModelEvent : public vm::Event {
 public:
  void bind(vm::Event::Callback fn, void* arg, int priority = 0) {
    handler_ = fn;
    handler_arg_ = arg;
    vm::Event::bind(&ModelEvent::fire, this, priority);
  }

 private:
  static void fire(void* self);

  vm::Event::Callback handler_ = nullptr;
  void* handler_arg_ = nullptr;
};

}  // namespace mcu
