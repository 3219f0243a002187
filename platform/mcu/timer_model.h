// The timers TIM1 to TIM14, one model described per instance by a table:
// counter width, channels, clock, interrupt lines, DMA requests, and the
// pins of its channel outputs.
//
// Modelled: the up-counter with its prescaler and auto-reload, both
// preloaded at the update event (ARR when ARPE is set), the update event
// at overflow or by UG (UDIS, URS, one-pulse mode), output compare on every
// channel with its preload (OCxPE) and the frozen, active, inactive,
// toggle, forced and PWM modes of the reference output OCxREF, the status
// flags (cleared by writing 0), interrupt and DMA requests, the master mode
// trigger output TRGO, and the channel outputs on pins routed to them.
// External clock mode 1 on TI1 (SMS 111, TS 100 or 101, CC1S 01) where the
// board wires a clock net to channel 1 (TIM9): the counter counts that
// clock's rising edges, and channel 2 in PWM mode puts the divided clock on
// its clock net, as a period and an edge rather than edge by edge; the
// counter and flags are then not advanced by events.
// A channel output on a pin that a device declares as its clock input (a
// camera's master clock) reports its square wave's frequency to the pin
// instead of each edge, so a clock of megahertz costs no events.
// Not modelled, and reported when used: down and centre-aligned counting,
// input capture, other slave modes, the repetition counter, complementary
// outputs and the break input, DMA bursts.
//
// Time moves by events only while something listens (an interrupt or DMA
// enable, a consumer of a reference or of TRGO, an output on a pin,
// one-pulse mode); otherwise the counter and the flags are brought up to
// date when the registers are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "board_interface.h"
#include "dma_requests.h"
#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "trigger_signal.h"
#include "stm32_tim.h"
#include "timeline.h"

namespace mcu {

struct TimerSpec {
  int number;
  bool wide;     // 32-bit counter (TIM2, TIM5)
  int channels;  // 0 (basic), 1, 2 or 4
  bool advanced;
  std::uint32_t clock;  // the timer kernel clock, Hz
  struct Irq {
    int irq;  // -1: none
    std::uint32_t flags;
  };
  std::array<Irq, 4> irqs;
  DmaRequest update;
  std::array<DmaRequest, 4> channel;  // kCount where there is none
  DmaRequest trigger;
  // Pins of each channel's output: port, pad, alternate function.
  struct Pin {
    std::int8_t port = -1, pad = -1, af = 0;
  };
  std::array<std::array<Pin, 3>, 4> pins;
  // Clock nets on channel 1's input and channel 2's output, if wired.
  vm::ClockNet* (*ch1_clock_in)() = nullptr;
  vm::ClockNet* (*ch2_clock_out)() = nullptr;
};

class Timer final : public RegisterModel {
 public:
  explicit Timer(const TimerSpec& spec);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // Trigger outputs for other peripherals.
  Signal& reference(int channel) { return ref_signal_[static_cast<std::size_t>(channel)]; }
  Signal& trgo() { return trgo_; }

  const TimerSpec& spec() const { return spec_; }
  const ModelLog& log() const { return log_; }
  TIM_TypeDef* regs() { return &regs_; }

 private:
  using Cycles = std::int64_t;  // timer clock cycles since base_

  // Time <-> cycles at the timer clock, exact in both directions.
  vm::Time time_of(Cycles c) const;
  Cycles cycles_at(vm::Time t) const;
  Cycles now_cycles() const;

  std::uint32_t max_count() const { return spec_.wide ? 0xFFFFFFFFu : 0xFFFFu; }
  Cycles tick() const { return static_cast<Cycles>(psc_active_) + 1; }
  Cycles period() const { return (static_cast<Cycles>(arr_active_) + 1) * tick(); }
  std::uint32_t counter_at(Cycles c) const;
  int ocm(int ch) const { return static_cast<int>((ccmr_[ch / 2] >> (4 + 8 * (ch % 2))) & 7u); }
  bool preloaded(int ch) const { return (ccmr_[ch / 2] >> (3 + 8 * (ch % 2))) & 1u; }
  bool output_enabled(int ch) const;

  // Brings the counter, the flags and the outputs up to cycle `c`.
  void catch_up(Cycles c);
  void update_event(Cycles at, bool by_software);
  void compare_match(int ch, Cycles at);
  void load_shadows();
  void set_reference(int ch, bool level, vm::Time at);
  void drive_pins(int ch);
  // Channel outputs on a device's clock input report a frequency, not edges.
  bool clock_output(int ch) const;
  double clock_hz(int ch) const;
  void publish_clocks();
  void trgo_level(bool level, vm::Time at);
  void trgo_pulse(vm::Time at);
  void start();
  void stop();

  bool external_clock() const;
  std::uint32_t external_count(vm::Time t) const;
  void update_clock_output();

  bool needs_events() const;
  void rearm();
  static void event_due(void* self);
  void update_lines();
  void check_unmodelled();

  const TimerSpec spec_;
  std::uint64_t ns_num_, ns_den_;  // nanoseconds per cycle, reduced

  std::uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccer_ = 0, rcr_ = 0, bdtr_ = 0, dcr_ = 0,
                or_ = 0;
  std::array<std::uint32_t, 2> ccmr_{};
  std::uint32_t psc_ = 0, psc_active_ = 0;
  std::uint32_t arr_, arr_active_;
  std::array<std::uint32_t, 4> ccr_{}, ccr_active_{};

  bool running_ = false;
  vm::Time base_ = 0;
  Cycles period_start_ = 0;  // the cycle at which the counter was 0
  Cycles synced_ = 0;        // flags are up to date to here
  std::uint32_t stopped_count_ = 0;
  std::array<bool, 4> ref_{};
  bool trgo_high_ = false;

  std::array<Signal, 4> ref_signal_;
  Signal trgo_;
  ModelEvent event_;
  ModelLog log_;
  TIM_TypeDef regs_;
};

Timer& timer(int number);

}  // namespace mcu
