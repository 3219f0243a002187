/*
 * Resolves a converter's trigger-select code to the Signal that starts it: the code indexes a
 * constant table, and the row found there leads to a timer output or an external interrupt line.
 */
#include "interconnect.h"

#include "exti_model.h"
#include "timer_model.h"

namespace mcu {

namespace {
// A timer's compare reference (channel 0 to 3), or its TRGO (channel -1).
struct Source {
  int timer;
  int channel;
  const char* name;
};
constexpr Source kAdcSources[16] = {
    {1, 0, "TIM1_CC1"}, {1, 1, "TIM1_CC2"}, {1, 2, "TIM1_CC3"}, {2, 1, "TIM2_CC2"},
    {2, 2, "TIM2_CC3"}, {2, 3, "TIM2_CC4"}, {2, -1, "TIM2_TRGO"}, {3, 0, "TIM3_CC1"},
    {3, -1, "TIM3_TRGO"}, {4, 3, "TIM4_CC4"}, {5, 0, "TIM5_CC1"}, {5, 1, "TIM5_CC2"},
    {5, 2, "TIM5_CC3"}, {8, 0, "TIM8_CC1"}, {8, -1, "TIM8_TRGO"}, {0, 11, "EXTI11"},
};
constexpr int kDacTimers[6] = {6, 8, 7, 5, 2, 4};

Signal* of(const Source& s) {
  // Timer 0 marks an external line, with channel as the line number: code 15 finds {0, 11} and
  // yields EXTI trigger 11 without reaching timer().
  if (s.timer == 0) return &exti().trigger(s.channel);
  Timer& t = timer(s.timer);
  return s.channel < 0 ? &t.trgo() : &t.reference(s.channel);
}
}  // namespace

Signal* adc_trigger(unsigned extsel) { return extsel < 16 ? of(kAdcSources[extsel]) : nullptr; }
const char* adc_trigger_name(unsigned extsel) { return extsel < 16 ? kAdcSources[extsel].name : "?"; }

Signal* dac_trigger(unsigned tsel) {
  if (tsel < 6) return &timer(kDacTimers[tsel]).trgo();
  if (tsel == 6) return &exti().trigger(9);
  return nullptr;
}

}  // namespace mcu
