/*
 * Simulates the fourteen STM32 timers without ticking them: the count is worked out from elapsed
 * time whenever it is needed. Time is held in timer clock cycles since base_, period_start_ is the
 * cycle at which the counter was 0, and synced_ is the last cycle whose matches and updates have
 * been carried out. Register accesses first call catch_up() to replay what has happened up to now,
 * and writes then refresh interrupt lines, the next event and clock outputs. A CPU event is
 * scheduled only while needs_events() finds a reason for exact timing. A timer clocked from
 * outside skips this replay and counts the edges of its input instead.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <numeric>

#include "board_interface.h"
#include "bus_map.h"
#include "cpu.h"
#include "dma_model.h"
#include "gpio_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "probe.h"
#include "stm32_clock_tree.h"
#include "stm32_irq.h"
#include "timer_model.h"

namespace {

// The order matters: CCMR1 and CCMR2, and CCR1 to CCR4, must stay consecutive because the register
// code subtracts the first of each run to get an index.
enum : int {
  kCr1, kCr2, kSmcr, kDier, kSr, kEgr, kCcmr1, kCcmr2, kCcer, kCnt, kPsc, kArr, kRcr,
  kCcr1, kCcr2, kCcr3, kCcr4, kBdtr, kDcr, kDmar, kOr
};

constexpr std::uint32_t ccif(int ch) { return TIM_SR_CC1IF << ch; }
constexpr std::uint32_t kAllCcie = TIM_DIER_CC1IE | TIM_DIER_CC2IE | TIM_DIER_CC3IE | TIM_DIER_CC4IE;
constexpr std::uint32_t kAllCcde = TIM_DIER_CC1DE | TIM_DIER_CC2DE | TIM_DIER_CC3DE | TIM_DIER_CC4DE;

using mcu::DmaRequest;
using mcu::TimerSpec;
// The end marker of the request list stands for "no request"; it is tested before dma_request() is
// called.
constexpr DmaRequest kNone = DmaRequest::kCount;
// update_lines() skips entries with a negative interrupt number.
constexpr TimerSpec::Irq kNoIrq{-1, 0};
constexpr std::uint32_t kAllFlags = 0xFFu;

using Pin = TimerSpec::Pin;
// Port numbers as gpio() takes them, so {A, 8, 1} is pad 8 of port 0 on alternate function 1.
constexpr std::int8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, H = 7;

// RM0090 and the STM32F407 datasheet's alternate function map.
const TimerSpec kSpecs[14] = {
    {1, false, 4, true, STM32_TIMCLK2,
     {{{TIM1_UP_TIM10_IRQn, TIM_SR_UIF},
       {TIM1_CC_IRQn, TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF | TIM_SR_CC4IF},
       {TIM1_TRG_COM_TIM11_IRQn, TIM_SR_TIF | TIM_SR_COMIF},
       {TIM1_BRK_TIM9_IRQn, TIM_SR_BIF}}},
     DmaRequest::kTim1Up, {DmaRequest::kTim1Ch1, DmaRequest::kTim1Ch2, DmaRequest::kTim1Ch3, DmaRequest::kTim1Ch4},
     DmaRequest::kTim1Trig,
     {{{{{A, 8, 1}, {E, 9, 1}}}, {{{A, 9, 1}, {E, 11, 1}}}, {{{A, 10, 1}, {E, 13, 1}}}, {{{A, 11, 1}, {E, 14, 1}}}}}},
    {2, true, 4, false, STM32_TIMCLK1, {{{TIM2_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim2Up, {DmaRequest::kTim2Ch1, DmaRequest::kTim2Ch2, DmaRequest::kTim2Ch3, DmaRequest::kTim2Ch4}, kNone,
     {{{{{A, 0, 1}, {A, 5, 1}, {A, 15, 1}}}, {{{A, 1, 1}, {B, 3, 1}}}, {{{A, 2, 1}, {B, 10, 1}}},
       {{{A, 3, 1}, {B, 11, 1}}}}}},
    {3, false, 4, false, STM32_TIMCLK1, {{{TIM3_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim3Up, {DmaRequest::kTim3Ch1, DmaRequest::kTim3Ch2, DmaRequest::kTim3Ch3, DmaRequest::kTim3Ch4},
     DmaRequest::kTim3Trig,
     {{{{{A, 6, 2}, {B, 4, 2}, {C, 6, 2}}}, {{{A, 7, 2}, {B, 5, 2}, {C, 7, 2}}}, {{{B, 0, 2}, {C, 8, 2}}},
       {{{B, 1, 2}, {C, 9, 2}}}}}},
    {4, false, 4, false, STM32_TIMCLK1, {{{TIM4_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim4Up, {DmaRequest::kTim4Ch1, DmaRequest::kTim4Ch2, DmaRequest::kTim4Ch3, kNone}, kNone,
     {{{{{B, 6, 2}, {D, 12, 2}}}, {{{B, 7, 2}, {D, 13, 2}}}, {{{B, 8, 2}, {D, 14, 2}}}, {{{B, 9, 2}, {D, 15, 2}}}}}},
    {5, true, 4, false, STM32_TIMCLK1, {{{TIM5_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim5Up, {DmaRequest::kTim5Ch1, DmaRequest::kTim5Ch2, DmaRequest::kTim5Ch3, DmaRequest::kTim5Ch4},
     DmaRequest::kTim5Trig, {{{{{A, 0, 2}}}, {{{A, 1, 2}}}, {{{A, 2, 2}}}, {{{A, 3, 2}}}}}},
    {6, false, 0, false, STM32_TIMCLK1, {{{TIM6_DAC_IRQn, TIM_SR_UIF}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim6Up, {kNone, kNone, kNone, kNone}, kNone, {}},
    {7, false, 0, false, STM32_TIMCLK1, {{{TIM7_IRQn, TIM_SR_UIF}, kNoIrq, kNoIrq, kNoIrq}},
     DmaRequest::kTim7Up, {kNone, kNone, kNone, kNone}, kNone, {}},
    {8, false, 4, true, STM32_TIMCLK2,
     {{{TIM8_UP_TIM13_IRQn, TIM_SR_UIF},
       {TIM8_CC_IRQn, TIM_SR_CC1IF | TIM_SR_CC2IF | TIM_SR_CC3IF | TIM_SR_CC4IF},
       {TIM8_TRG_COM_TIM14_IRQn, TIM_SR_TIF | TIM_SR_COMIF},
       {TIM8_BRK_TIM12_IRQn, TIM_SR_BIF}}},
     DmaRequest::kTim8Up, {DmaRequest::kTim8Ch1, DmaRequest::kTim8Ch2, DmaRequest::kTim8Ch3, DmaRequest::kTim8Ch4},
     DmaRequest::kTim8Trig, {{{{{C, 6, 3}}}, {{{C, 7, 3}}}, {{{C, 8, 3}}}, {{{C, 9, 3}}}}}},
    {9, false, 2, false, STM32_TIMCLK2, {{{TIM1_BRK_TIM9_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{A, 2, 3}, {E, 5, 3}}}, {{{A, 3, 3}, {E, 6, 3}}}}},
     [] { return &vm::board_interface().tim9_ch1_in; }, [] { return &vm::board_interface().tim9_ch2_out; }},
    {10, false, 1, false, STM32_TIMCLK2, {{{TIM1_UP_TIM10_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{B, 8, 3}, {F, 6, 3}}}}}},
    {11, false, 1, false, STM32_TIMCLK2, {{{TIM1_TRG_COM_TIM11_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{B, 9, 3}, {F, 7, 3}}}}}},
    {12, false, 2, false, STM32_TIMCLK1, {{{TIM8_BRK_TIM12_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{B, 14, 9}, {H, 6, 9}}}, {{{B, 15, 9}, {H, 9, 9}}}}}},
    {13, false, 1, false, STM32_TIMCLK1, {{{TIM8_UP_TIM13_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{A, 6, 9}, {F, 8, 9}}}}}},
    {14, false, 1, false, STM32_TIMCLK1, {{{TIM8_TRG_COM_TIM14_IRQn, kAllFlags}, kNoIrq, kNoIrq, kNoIrq}}, kNone,
     {kNone, kNone, kNone, kNone}, kNone, {{{{{A, 7, 9}, {F, 9, 9}}}}}},
};

}  // namespace

TIM_TypeDef::TIM_TypeDef(mcu::Timer* t)
    : CR1(t, kCr1), CR2(t, kCr2), SMCR(t, kSmcr), DIER(t, kDier), SR(t, kSr), EGR(t, kEgr), CCMR1(t, kCcmr1),
      CCMR2(t, kCcmr2), CCER(t, kCcer), CNT(t, kCnt), PSC(t, kPsc), ARR(t, kArr), RCR(t, kRcr), CCR1(t, kCcr1),
      CCR2(t, kCcr2), CCR3(t, kCcr3), CCR4(t, kCcr4), BDTR(t, kBdtr), DCR(t, kDcr), DMAR(t, kDmar), OR(t, kOr) {}

namespace mcu {

Timer& timer(int number) {
  static std::array<Timer*, 14>* timers = build_model([] {
    auto* a = new std::array<Timer*, 14>;
    for (std::size_t i = 0; i < 14; ++i) (*a)[i] = new Timer(kSpecs[i]);
    return a;
  });
  // Timers are numbered from 1 and the array from 0; a number outside 1 to 14 would index past it.
  return *(*timers)[static_cast<std::size_t>(number - 1)];
}

TIM_TypeDef* tim_regs(int number) { return timer(number).regs(); }

Timer::Timer(const TimerSpec& spec)
    : RegisterModel(Bus::kApb),
      spec_(spec),
      arr_(spec.wide ? 0xFFFFFFFFu : 0xFFFFu),
      arr_active_(arr_),
      log_("TIM" + std::to_string(spec.number)),
      regs_(this) {
  // Keeps the cycle length as a reduced fraction so that no rounding error builds up. With
  // 1,000,000,000 time units per second and an 84,000,000 Hz clock the divisor is 4,000,000, which
  // gives 250 units for 21 cycles.
  const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(vm::kSecond, spec.clock);
  ns_num_ = vm::kSecond / g;
  ns_den_ = spec.clock / g;
  event_.bind(&Timer::event_due, this, vm::event_priority::kDevice);
  // needs_events() asks whether these signals are connected, so a change on one may call for an
  // event or make it superfluous.
  for (Signal& s : ref_signal_) s.set_on_change([this] { rearm(); });
  trgo_.set_on_change([this] { rearm(); });
  // A change of the outside clock alters the derived output clock without any register access, so
  // it has to be followed from here.
  if (spec_.ch1_clock_in != nullptr) spec_.ch1_clock_in()->watchers.push_back([this] { update_clock_output(); });
  bus_map(&regs_, sizeof regs_);
}

// ------------------------------------------------------------------- time

vm::Time Timer::time_of(Cycles c) const {
  // Whole groups of ns_den_ cycles are converted first and the rest afterwards, which gives the
  // exact rounded-down result while keeping the products small. At 250/21, cycle 22 is 250 + 250 /
  // 21 = 261 units after base_. The cycle must not be negative, as the cast would turn it into a
  // huge number.
  const auto u = static_cast<std::uint64_t>(c);
  return base_ + (u / ns_den_) * ns_num_ + (u % ns_den_) * ns_num_ / ns_den_;
}

Timer::Cycles Timer::cycles_at(vm::Time t) const {
  // The last cycle that has begun by `t`.
  const std::uint64_t rel = t - base_ + 1;
  // The inverse of time_of(): at 250/21, 10 units after base_ is still cycle 0 and 11 units is
  // cycle 1, just where time_of(1) puts it. An event scheduled for a cycle therefore finds that
  // cycle reached. A remainder of 0 is taken apart because r * ns_den_ - 1 would wrap below zero.
  // The time must not lie before base_.
  const std::uint64_t q = rel / ns_num_, r = rel % ns_num_;
  return static_cast<Cycles>(r == 0 ? q * ns_den_ - 1 : q * ns_den_ + (r * ns_den_ - 1) / ns_num_);
}

Timer::Cycles Timer::now_cycles() const { return cycles_at(vm::cpu().now()); }

std::uint32_t Timer::counter_at(Cycles c) const {
  // While stopped, the count is a stored number and the cycle plays no part.
  if (!running_) return stopped_count_;
  if (external_clock()) return external_count(time_of(c));
  return static_cast<std::uint32_t>((c - period_start_) / tick()) & max_count();
}

bool Timer::output_enabled(int ch) const {
  // Each channel has four bits in CCER, so index 1 has its enable in bit 4. Advanced timers also
  // need the main output enable.
  const bool enabled = (ccer_ >> (4 * ch)) & 1u;
  return enabled && (!spec_.advanced || (bdtr_ & TIM_BDTR_MOE) != 0);
}

// ---------------------------------------------------------------- counting

void Timer::catch_up(Cycles c) {
  // With an outside clock no matches or updates are replayed; external_count() derives the count
  // on demand, and only the marker moves.
  if (external_clock()) {
    synced_ = c;
    return;
  }
  // Each pass handles one period: first the matches before its reload, then the reload itself. It
  // is a loop because an update can load a new period length or, in one-pulse mode, stop the
  // counter.
  while (running_) {
    const Cycles next_update = period_start_ + period();
    // Stops one cycle short of the reload, which update_event() handles separately.
    const Cycles until = std::min(c, next_update - 1);
    if (until > synced_) {
      // Compare matches of this period up to `until`, in time order.
      std::array<std::pair<Cycles, int>, 4> matches{};
      int n = 0;
      for (int ch = 0; ch < spec_.channels; ++ch) {
        const std::uint32_t v = ccr_active_[static_cast<std::size_t>(ch)];
        // A value of 0 matches at the reload and is dealt with there; one above the reload value
        // is never reached.
        if (v == 0 || v > arr_active_) continue;
        const Cycles m = period_start_ + static_cast<Cycles>(v) * tick();
        // The window leaves out synced_ and includes until, so a match is carried out once however
        // often time is caught up.
        if (m <= synced_ || m > until) continue;
        // Insertion in time order; channels matching together in channel order.
        int at = n++;
        // Only strictly later matches move up, which keeps channels with equal times in ascending
        // order.
        while (at > 0 && matches[static_cast<std::size_t>(at - 1)].first > m) {
          matches[static_cast<std::size_t>(at)] = matches[static_cast<std::size_t>(at - 1)];
          --at;
        }
        matches[static_cast<std::size_t>(at)] = {m, ch};
      }
      for (int i = 0; i < n; ++i) compare_match(matches[static_cast<std::size_t>(i)].second, matches[static_cast<std::size_t>(i)].first);
      synced_ = until;
    }
    if (c < next_update) return;
    update_event(next_update, false);
    synced_ = next_update;
    // With a listener the periods are replayed one at a time. The shortcut below comes after an
    // update on purpose: preloaded values are active by then, so the periods left are identical.
    if (!running_ || needs_events()) continue;
    // Nobody listens: whole periods, all alike now, at once.
    const Cycles k = (c - period_start_) / period();
    if (k == 0) continue;
    // With period 100 and c = 1050, the first pass updates at 100, nine periods are skipped to
    // 1000, and the next pass replays the matches from there to 1050.
    period_start_ += k * period();
    synced_ = period_start_;
    if ((cr1_ & TIM_CR1_UDIS) == 0) sr_ |= TIM_SR_UIF;
    for (int ch = 0; ch < spec_.channels; ++ch) {
      if (ccr_active_[static_cast<std::size_t>(ch)] > arr_active_) continue;
      // Sets the flags the skipped periods would have left behind. The references are written
      // directly, without edges, because needs_events() found nobody connected. PWM references
      // need no change: they stand as they did at the start of a period.
      sr_ |= ccif(ch);
      const int mode = ocm(ch);
      if (mode == TIM_OCM_ACTIVE_ON_MATCH) ref_[static_cast<std::size_t>(ch)] = true;
      else if (mode == TIM_OCM_INACTIVE_ON_MATCH) ref_[static_cast<std::size_t>(ch)] = false;
      else if (mode == TIM_OCM_TOGGLE && (k & 1)) ref_[static_cast<std::size_t>(ch)] = !ref_[static_cast<std::size_t>(ch)];
    }
  }
}

// The prescaler takes effect only here, whereas reload and compare values can also become active
// on writing when their preload is off.
void Timer::load_shadows() {
  psc_active_ = psc_;
  arr_active_ = arr_;
  for (int ch = 0; ch < spec_.channels; ++ch)
    if (preloaded(ch)) ccr_active_[static_cast<std::size_t>(ch)] = ccr_[static_cast<std::size_t>(ch)];
}

void Timer::update_event(Cycles at, bool by_software) {
  const vm::Time t = time_of(at);
  // The count restarts from 0 even when UDIS is set; that bit only holds back the new values, the
  // flag, the DMA request and the trigger.
  period_start_ = at;
  const bool disabled = (cr1_ & TIM_CR1_UDIS) != 0;
  if (!disabled) {
    load_shadows();
    // With URS set, an update forced by software still loads the new values but leaves no flag and
    // raises no DMA request.
    if (!by_software || (cr1_ & TIM_CR1_URS) == 0) {
      sr_ |= TIM_SR_UIF;
      if ((dier_ & TIM_DIER_UDE) != 0 && spec_.update != DmaRequest::kCount) dma_request(spec_.update);
    }
    const std::uint32_t mms = cr2_ & TIM_CR2_MMS;
    // In update mode both kinds of update give a trigger pulse, in reset mode only the one forced
    // by software.
    if (mms == TIM_CR2_MMS_UPDATE || (mms == TIM_CR2_MMS_RESET && by_software)) trgo_pulse(t);
  }
  if (!by_software && (cr1_ & TIM_CR1_OPM) != 0) {
    // One pulse: the counter stops at the update.
    cr1_ &= ~TIM_CR1_CEN;
    // Ends the loop in catch_up() and also keeps a compare value of 0 from matching below.
    running_ = false;
    stopped_count_ = 0;
    if ((cr2_ & TIM_CR2_MMS) == TIM_CR2_MMS_ENABLE) trgo_level(false, t);
  }
  for (int ch = 0; ch < spec_.channels; ++ch) {
    const std::uint32_t v = ccr_active_[static_cast<std::size_t>(ch)];
    const int mode = ocm(ch);
    // PWM1 starts a period high and falls at the match, PWM2 the reverse. A compare value above
    // the reload value never matches, so PWM1 then stays high throughout.
    if (mode == TIM_OCM_PWM1) set_reference(ch, v > 0, t);
    else if (mode == TIM_OCM_PWM2) set_reference(ch, v == 0, t);
    // A compare value of 0 matches at the reload itself.
    if (v == 0 && running_) compare_match(ch, at);
  }
}

void Timer::compare_match(int ch, Cycles at) {
  const vm::Time t = time_of(at);
  // The flag is set whatever the output mode and whether or not the output is enabled; forced
  // matches from EGR come through here too.
  sr_ |= ccif(ch);
  if ((dier_ & (TIM_DIER_CC1DE << ch)) != 0 && (cr2_ & TIM_CR2_CCDS) == 0 &&
      spec_.channel[static_cast<std::size_t>(ch)] != DmaRequest::kCount)
    dma_request(spec_.channel[static_cast<std::size_t>(ch)]);
  bool& ref = ref_[static_cast<std::size_t>(ch)];
  switch (ocm(ch)) {
    case TIM_OCM_ACTIVE_ON_MATCH: set_reference(ch, true, t); break;
    case TIM_OCM_INACTIVE_ON_MATCH: set_reference(ch, false, t); break;
    case TIM_OCM_TOGGLE: set_reference(ch, !ref, t); break;
    case TIM_OCM_PWM1: set_reference(ch, false, t); break;
    case TIM_OCM_PWM2: set_reference(ch, true, t); break;
    default: break;
  }
  // Only the first channel can give the compare pulse on the trigger output.
  if (ch == 0 && (cr2_ & TIM_CR2_MMS) == TIM_CR2_MMS_COMPARE_PULSE) trgo_pulse(t);
}

void Timer::set_reference(int ch, bool level, vm::Time at) {
  bool& ref = ref_[static_cast<std::size_t>(ch)];
  // Only real changes go on, so signals, probe, trigger and pins see edges and no repeats.
  if (ref == level) return;
  ref = level;
  ref_signal_[static_cast<std::size_t>(ch)].edge(level, at);
  if (vm::Probe* p = vm::probe()) p->timer_output(spec_.number, ch, level, at);
  // The modes that follow a reference are numbered in channel order from OC1REF, so adding the
  // channel index gives the mode for this channel.
  if ((cr2_ & TIM_CR2_MMS) == TIM_CR2_MMS_OC1REF + (static_cast<std::uint32_t>(ch) << TIM_CR2_MMS_Pos))
    trgo_level(level, at);
  drive_pins(ch);
}

void Timer::drive_pins(int ch) {
  // The level is the reference inverted by the polarity bit: a high reference with that bit set
  // drives low. An empty value means the timer does not drive the pad.
  const std::optional<bool> out =
      output_enabled(ch)
          ? std::optional<bool>(ref_[static_cast<std::size_t>(ch)] != (((ccer_ >> (4 * ch + 1)) & 1u) != 0))
          : std::nullopt;
  for (const TimerSpec::Pin& p : spec_.pins[static_cast<std::size_t>(ch)]) {
    if (p.port < 0) continue;
    // Pads that take a clock are given a frequency instead of single edges, which spares an event
    // for every edge of a fast clock.
    if (vm::board_interface().pins.clock_input(p.port, p.pad)) gpio(p.port).set_alternate_clock(p.pad, p.af, clock_hz(ch));
    else gpio(p.port).set_alternate_output(p.pad, p.af, out);
  }
}

bool Timer::clock_output(int ch) const {
  for (const TimerSpec::Pin& p : spec_.pins[static_cast<std::size_t>(ch)])
    if (p.port >= 0 && vm::board_interface().pins.clock_input(p.port, p.pad)) return true;
  return false;
}

double Timer::clock_hz(int ch) const {
  // A PWM output toggling once per period: a square wave. The programmed
  // values are taken, which the counter uses within one period.
  const int m = ocm(ch);
  const std::uint32_t ccr = ccr_[static_cast<std::size_t>(ch)];
  if (!running_ || !output_enabled(ch) || (m != TIM_OCM_PWM1 && m != TIM_OCM_PWM2)) return 0;
  // At 0 or above the reload value the output never toggles, so there is no clock.
  if (ccr == 0 || ccr > arr_) return 0;
  // An 84 MHz clock with prescaler 0 and reload 999 gives 84 kHz.
  return static_cast<double>(spec_.clock) / (static_cast<double>(psc_) + 1.0) / (static_cast<double>(arr_) + 1.0);
}

void Timer::publish_clocks() {
  // Prescaler, reload and compare writes change the frequency without an edge on the reference, so
  // clock pads are refreshed after register writes.
  for (int ch = 0; ch < spec_.channels; ++ch)
    if (clock_output(ch)) drive_pins(ch);
}

void Timer::trgo_level(bool level, vm::Time at) {
  if (trgo_high_ == level) return;
  trgo_high_ = level;
  trgo_.edge(level, at);
}

void Timer::trgo_pulse(vm::Time at) {
  // The pulse lasts one timer clock cycle, rounded down to whole time units.
  trgo_.pulse(at, time_of(1) - base_);
}

void Timer::start() {
  const vm::Time now = vm::cpu().now();
  // Cycles count from this moment, so conversions made against an earlier start no longer hold.
  base_ = now;
  running_ = true;
  // Set back before cycle 0 so that counting resumes where it stopped: a count of 5 with 4 cycles
  // per tick gives -20, and cycle 0 reads (0 + 20) / 4 = 5.
  period_start_ = -static_cast<Cycles>(stopped_count_) * tick();
  // A compare value equal to the count at the start lies at cycle 0 and is not matched again.
  synced_ = 0;
  const std::uint32_t cnt = stopped_count_;
  for (int ch = 0; ch < spec_.channels; ++ch) {
    const std::uint32_t v = ccr_active_[static_cast<std::size_t>(ch)];
    // Started in mid-period, a PWM reference must take the level that fits the count; in the other
    // modes it keeps what it had.
    if (ocm(ch) == TIM_OCM_PWM1) set_reference(ch, cnt < v, now);
    else if (ocm(ch) == TIM_OCM_PWM2) set_reference(ch, cnt >= v, now);
  }
  if ((cr2_ & TIM_CR2_MMS) == TIM_CR2_MMS_ENABLE) trgo_level(true, now);
}

void Timer::stop() {
  const Cycles c = now_cycles();
  catch_up(c);
  // A one-pulse timer may have ended during the catch-up, and its count of 0 must stand.
  if (!running_) return;
  // Read before running_ is cleared, since counter_at() would otherwise return the old stored
  // count.
  stopped_count_ = counter_at(c);
  running_ = false;
  if ((cr2_ & TIM_CR2_MMS) == TIM_CR2_MMS_ENABLE) trgo_level(false, vm::cpu().now());
}

// ------------------------------------------------------------------ events

bool Timer::external_clock() const {
  // This is the one slave mode that is modelled. It takes the outside-clock trigger selection,
  // channel 1 set as an input and a board clock for it, which only the table entry of timer 9
  // names.
  const std::uint32_t ts = (smcr_ & TIM_SMCR_TS) >> 4;
  return spec_.ch1_clock_in != nullptr && (smcr_ & TIM_SMCR_SMS) == TIM_SMCR_SMS && (ts == 4 || ts == 5) &&
         (ccmr_[0] & TIM_CCMR1_CC1S) == 1u;
}

std::uint32_t Timer::external_count(vm::Time t) const {
  const vm::ClockNet& in = *spec_.ch1_clock_in();
  // Without edges the count stays where it was when counting began.
  if (!in.running || in.period <= 0) return stopped_count_;
  // Rising edges in (base_, t].
  const auto edges_by = [&](vm::Time x) {
    // Numbers the edges from in.edge, so a difference counts those in between. With an edge at
    // 100, a period of 10 and a start at 105, time 130 gives 3 - 0 = 3: the edges at 110, 120 and
    // 130.
    return static_cast<std::int64_t>(std::floor((static_cast<double>(x) - static_cast<double>(in.edge)) / in.period));
  };
  const std::int64_t n = std::max<std::int64_t>(0, edges_by(t) - edges_by(base_));
  const std::uint64_t ticks = static_cast<std::uint64_t>(n) / (psc_active_ + 1ull);
  // The 64-bit 1 keeps a reload value of 0xFFFFFFFF from wrapping to a division by 0. With reload
  // 9, a start from 0 and 25 ticks, the count is 5.
  return static_cast<std::uint32_t>((stopped_count_ + ticks) % (arr_active_ + 1ull));
}

void Timer::update_clock_output() {
  if (spec_.ch2_clock_out == nullptr) return;
  vm::ClockNet& out = *spec_.ch2_clock_out();
  // Used without a null check: a table entry that names a channel 2 clock output must name a
  // channel 1 input as well.
  const vm::ClockNet& in = *spec_.ch1_clock_in();
  // Counting an outside clock, the counter overflows within a period of it:
  // the preloaded values are taken at once.
  if (running_ && external_clock() && in.running) load_shadows();
  const int mode = ocm(1);
  const std::uint32_t ccr = ccr_active_[1];
  // The output is a clock only if it toggles in each period, which takes a compare value from 1 to
  // the reload value.
  const bool on = running_ && external_clock() && in.running && in.period > 0 && output_enabled(1) &&
                  (mode == TIM_OCM_PWM1 || mode == TIM_OCM_PWM2) && arr_active_ >= 1 && ccr > 0 && ccr <= arr_active_;
  if (!on) {
    // Reported once, when a running clock ends; later calls find it stopped and say nothing.
    if (out.running) out.set(false, vm::cpu().now(), 0);
    return;
  }
  const double tick = in.period * (psc_active_ + 1.0);
  const double period = tick * (arr_active_ + 1.0);
  // The first input edge after the start, then the edge at which the
  // counter reaches 0 (PWM1 rises) or the compare value (PWM2 rises).
  const double b = static_cast<double>(base_) - static_cast<double>(in.edge);
  // The first input edge strictly after the start: edges at 100 plus multiples of 10 and a start
  // at 105 give 110.
  const double e0 = static_cast<double>(in.edge) + (std::floor(b / in.period) + 1) * in.period;
  // Ticks until the count is back at 0: 7 for reload 9 and a start from 3.
  const double to_zero = static_cast<double>(arr_active_ + 1 - stopped_count_ % (arr_active_ + 1));
  // One input period is taken off because e0 is itself the first counted edge. With prescaler 0
  // the seventh edge of the example falls at 110 + 60 = 170.
  double rise = e0 + (to_zero * (psc_active_ + 1.0) - 1) * in.period;
  if (mode == TIM_OCM_PWM2) rise += ccr * tick;
  const auto edge = static_cast<vm::Time>(std::llround(rise));
  // Register writes on this timer end up here, so an unchanged clock must not be announced again.
  if (out.running && out.edge == edge && out.period == period) return;
  out.set(true, edge, period);
}

bool Timer::needs_events() const {
  if (!running_) return false;
  if (external_clock()) return false;
  // Enabled interrupts and DMA requests have to come at the right moment, a one-pulse timer has to
  // stop on time, and a connected trigger needs its edges.
  if ((dier_ & 0x7FFFu) != 0 || (cr1_ & TIM_CR1_OPM) != 0 || trgo_.connected()) return true;
  for (int ch = 0; ch < spec_.channels; ++ch) {
    if (ref_signal_[static_cast<std::size_t>(ch)].connected()) return true;
    // An enabled output on an ordinary pad needs each edge; a pad that takes a frequency does not.
    if (output_enabled(ch) && spec_.pins[static_cast<std::size_t>(ch)][0].port >= 0 && !clock_output(ch)) return true;
  }
  return false;
}

void Timer::rearm() {
  if (!needs_events()) {
    vm::cpu().cancel(event_);
    return;
  }
  // The reload is the latest candidate; a compare match that is still ahead in this period
  // replaces it if it comes sooner.
  Cycles next = period_start_ + period();
  for (int ch = 0; ch < spec_.channels; ++ch) {
    const std::uint32_t v = ccr_active_[static_cast<std::size_t>(ch)];
    if (v == 0 || v > arr_active_) continue;
    const Cycles m = period_start_ + static_cast<Cycles>(v) * tick();
    // Matches up to synced_ are done already and must not be scheduled again.
    if (m > synced_ && m < next) next = m;
  }
  vm::cpu().schedule_at(event_, time_of(next));
}

void Timer::event_due(void* self) {
  auto* t = static_cast<Timer*>(self);
  // The order counts: catching up sets the flags, the interrupt lines follow from those, and the
  // next event is sought from the new synced_.
  t->catch_up(t->now_cycles());
  t->update_lines();
  t->rearm();
}

void Timer::update_lines() {
  const std::uint32_t pending = sr_ & dier_ & TIM_DIER_IRQ_MASK;
  // Timers share interrupt numbers, TIM1 updates and TIM10 for instance, so each passes a bit of
  // its own along with the level.
  for (const TimerSpec::Irq& irq : spec_.irqs)
    if (irq.irq >= 0) nvic().set_line(irq.irq, (pending & irq.flags) != 0, 1u << spec_.number);
}

void Timer::check_unmodelled() {
  if (cr1_ & (TIM_CR1_DIR | TIM_CR1_CMS)) log_.unimplemented(1, "down or centre-aligned counting");
  // In outside-clock mode the slave mode bits and the channel 1 input selection are in legitimate
  // use and are not reported.
  const bool ext = external_clock();
  if ((smcr_ & (TIM_SMCR_SMS | TIM_SMCR_MSM)) && !ext) log_.unimplemented(2, "slave mode (SMCR 0x%X)", smcr_);
  if (((ccmr_[0] & TIM_CCMR1_CC1S) && !ext) || (ccmr_[0] & TIM_CCMR1_CC2S) || (ccmr_[1] & (TIM_CCMR2_CC3S | TIM_CCMR2_CC4S)))
    log_.unimplemented(3, "input capture");
  if (rcr_ != 0) log_.unimplemented(4, "repetition counter");
  if (spec_.advanced && (ccer_ & 0x4444u)) log_.unimplemented(5, "complementary outputs");
  if (cr2_ & TIM_CR2_TI1S) log_.unimplemented(6, "TI1 selection");
}

// --------------------------------------------------------------- registers

std::uint32_t Timer::read_reg(int id) {
  // Flags and count may be behind when no event is scheduled, so they are brought up to date
  // before anything is returned.
  const Cycles c = now_cycles();
  catch_up(c);
  switch (id) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;  // write-only
    case kCcmr1: return ccmr_[0];
    case kCcmr2: return ccmr_[1];
    case kCcer: return ccer_;
    case kCnt: return counter_at(c);
    case kPsc: return psc_;
    case kArr: return arr_;
    case kRcr: return rcr_;
    case kCcr1: case kCcr2: case kCcr3: case kCcr4: return ccr_[static_cast<std::size_t>(id - kCcr1)];
    case kBdtr: return bdtr_;
    case kDcr: return dcr_;
    case kDmar: log_.unimplemented(7, "DMA burst register DMAR"); return 0;
    default: return or_;
  }
}

void Timer::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const Cycles c = now_cycles();
  // Time up to now is replayed with the old register values; merging first would apply the new
  // ones to the past.
  catch_up(c);
  const std::uint32_t v = value & mask;
  const auto merge = [&](std::uint32_t reg) { return (reg & ~mask) | v; };
  const vm::Time now = vm::cpu().now();
  switch (id) {
    case kCr1: {
      const std::uint32_t old = cr1_;
      cr1_ = merge(cr1_) & 0x3FFu;
      // Only a change of the enable bit starts or stops the counter, so rewriting CR1 with it
      // still set does not disturb the count.
      if ((cr1_ & TIM_CR1_CEN) && !(old & TIM_CR1_CEN)) start();
      else if (!(cr1_ & TIM_CR1_CEN) && (old & TIM_CR1_CEN)) stop();
      break;
    }
    case kCr2: {
      cr2_ = merge(cr2_) & 0xFFFFu;
      // A level output takes the level of what it now selects.
      const std::uint32_t mms = cr2_ & TIM_CR2_MMS;
      if (mms == TIM_CR2_MMS_ENABLE) trgo_level(running_, now);
      else if (mms >= TIM_CR2_MMS_OC1REF) trgo_level(ref_[(mms >> TIM_CR2_MMS_Pos) - 4], now);
      else trgo_level(false, now);
      break;
    }
    case kSmcr: smcr_ = merge(smcr_) & 0xFFFFu; break;
    case kDier: dier_ = merge(dier_) & 0x7FFFu; break;
    // Writing 0xFFFE with flags 0x3 clears bit 0 and leaves 0x2. Ones and bits outside the mask
    // have no effect.
    case kSr: sr_ &= ~(mask & ~value); break;  // written 0 clears
    case kEgr:
      if (v & TIM_EGR_UG) {
        // The counter restarts from 0 with the preloaded values.
        if (running_) {
          update_event(c, true);
          synced_ = c;
        } else {
          // A stopped counter has no period to restart, so the stored count is cleared and the
          // update is carried out by hand.
          stopped_count_ = 0;
          if ((cr1_ & TIM_CR1_UDIS) == 0) {
            load_shadows();
            if ((cr1_ & TIM_CR1_URS) == 0) sr_ |= TIM_SR_UIF;
            const std::uint32_t mms = cr2_ & TIM_CR2_MMS;
            if (mms == TIM_CR2_MMS_UPDATE || mms == TIM_CR2_MMS_RESET) trgo_pulse(now);
          }
        }
      }
      for (int ch = 0; ch < spec_.channels; ++ch)
        if (v & (TIM_EGR_CC1G << ch)) compare_match(ch, c);
      if (v & TIM_EGR_TG) sr_ |= TIM_SR_TIF;
      if (v & (TIM_EGR_COMG | TIM_EGR_BG)) log_.unimplemented(8, "commutation and break events");
      break;
    case kCcmr1:
    case kCcmr2: {
      std::uint32_t& reg = ccmr_[static_cast<std::size_t>(id - kCcmr1)];
      reg = merge(reg) & 0xFFFFu;
      for (int k = 0; k < 2; ++k) {
        // Each register covers two channels: CCMR1 those with index 0 and 1, CCMR2 those with 2
        // and 3.
        const int ch = 2 * (id - kCcmr1) + k;
        if (ch >= spec_.channels) continue;
        // Forced levels apply at once, while the other modes move the reference at a match, an
        // update or a start.
        if (ocm(ch) == TIM_OCM_FORCE_ACTIVE) set_reference(ch, true, now);
        else if (ocm(ch) == TIM_OCM_FORCE_INACTIVE) set_reference(ch, false, now);
      }
      break;
    }
    case kCcer:
      ccer_ = merge(ccer_) & 0xFFFFu;
      for (int ch = 0; ch < spec_.channels; ++ch) drive_pins(ch);
      break;
    case kCnt:
      if (running_) {
        // The start of the period is moved so that the count reads as written: 50 at cycle 1000
        // with 4 cycles per tick puts it at 800.
        period_start_ = c - static_cast<Cycles>(merge(counter_at(c)) & max_count()) * tick();
        // Compare values the new count has jumped over are not matched afterwards.
        synced_ = c;
      } else {
        stopped_count_ = merge(stopped_count_) & max_count();
      }
      break;
    case kPsc: psc_ = merge(psc_) & 0xFFFFu; break;
    case kArr:
      arr_ = merge(arr_) & max_count();
      // With preload off the new reload value counts immediately, otherwise from the next update
      // event.
      if ((cr1_ & TIM_CR1_ARPE) == 0) arr_active_ = arr_;
      break;
    case kRcr: rcr_ = merge(rcr_) & 0xFFu; break;
    case kCcr1: case kCcr2: case kCcr3: case kCcr4: {
      const int ch = id - kCcr1;
      if (ch >= spec_.channels) {
        log_.guest_error(9, "CCR%d of a timer with %d channels", ch + 1, spec_.channels);
        return;
      }
      std::uint32_t& reg = ccr_[static_cast<std::size_t>(ch)];
      reg = merge(reg) & max_count();
      if (!preloaded(ch)) ccr_active_[static_cast<std::size_t>(ch)] = reg;
      break;
    }
    case kBdtr:
      bdtr_ = merge(bdtr_) & 0xFFFFu;
      // The main output enable in this register gates all channels of an advanced timer, so their
      // pads are driven or released together.
      for (int ch = 0; ch < spec_.channels; ++ch) drive_pins(ch);
      break;
    case kDcr: dcr_ = merge(dcr_) & 0x1F1Fu; break;
    case kDmar: log_.unimplemented(7, "DMA burst register DMAR"); return;
    default: or_ = merge(or_); break;
  }
  check_unmodelled();
  // Clearing a flag or an enable bit must drop the interrupt line at once, not at the next event.
  update_lines();
  // A write may have moved the next match or reload, or changed whether events are needed, so the
  // schedule is worked out afresh.
  rearm();
  update_clock_output();
  publish_clocks();
}

}  // namespace mcu
