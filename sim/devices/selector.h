// The 16-position rotary selector: four contacts to the supply, read on
// PC13 (weight 1), PC14 (2), PC15 (4) and PD4 (8) against pull-downs.
#pragma once

namespace sim {

class Selector {
 public:
  explicit Selector(int position);
  // Turns the knob; an open contact leaves the pin to its pull-down.
  void set(int position);
  int position() const { return position_; }

 private:
  int position_ = 0;
};

}  // namespace sim
