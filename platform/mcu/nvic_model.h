// The interrupt controller: every peripheral model raises its interrupt
// here, and this is the one place where a handler of the vector table runs
// as an exception of the core.
//
// A line is level-sensitive: while asserted it keeps its interrupt pending;
// a handler that returns with its line still asserted is entered again.
// An enabled pending line is taken when the core can take it: as soon as
// the hardware that raised it has finished what it was doing (a DMA stream
// its transfer, a peripheral its register access), at the same instant;
// from thread code at the next instruction; during a handler of lower
// priority at once (preemption); never while the kernel is locked (the
// kernel's BASEPRI level masks every line it serves), nor during a handler
// of the same or a more urgent priority. Among lines pending together the
// most urgent priority is taken first, then the lowest line number. An
// event that falls due while a handler runs is served when the handler
// returns: only a line raised by the handler itself (a register it writes)
// preempts it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cortex_nvic.h"
#include "model_log.h"
#include "register.h"
#include "timeline.h"

namespace mcu {

class Nvic final : public RegisterModel {
 public:
  using Handler = void (*)();
  static constexpr int kLines = STM32_IRQ_LINES;

  Nvic();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // After each register access of the core: a line the access raised is
  // taken now if it preempts.
  void after_access() {
    if (attention_) take_attention();
  }
  // A model's event handler runs between these: the lines it raises are
  // taken at its end.
  void begin_model_step() { ++model_steps_; }
  void end_model_step();

  // Hardware that holds a bus transaction open for the firmware's answer
  // (a USB core NAKing the host meanwhile) lets the lines pending now run.
  void serve_now() { take_pending(); }

  // A peripheral's interrupt request output; shared vectors OR their
  // sources, one bit each.
  void set_line(int irq, bool level, std::uint32_t source = 1);

  // ---- test face
  // Replaces the vector table's entry of a line.
  void set_vector(int irq, Handler handler) { vectors_.at(static_cast<std::size_t>(irq)) = handler; }
  bool enabled(int irq) const { return bit(enabled_, irq); }
  bool pending(int irq) const { return bit(pending_, irq); }
  bool active(int irq) const { return bit(active_, irq); }
  std::uint8_t priority(int irq) const { return priority_.at(static_cast<std::size_t>(irq)); }
  const ModelLog& log() const { return log_; }

  NVIC_Type* regs() { return &regs_; }

 private:
  using Bits = std::array<std::uint32_t, 3>;
  static bool bit(const Bits& b, int irq) { return (b[irq / 32] >> (irq % 32)) & 1u; }
  static void assign(Bits& b, int irq, bool on) {
    if (on) b[irq / 32] |= 1u << (irq % 32);
    else b[irq / 32] &= ~(1u << (irq % 32));
  }
  std::uint32_t word(const Bits& b, int k) const { return k < 3 ? b[static_cast<std::size_t>(k)] : 0; }
  void pend(int irq);
  // A line became takeable while hardware was busy: taken once it is done.
  void request();
  void take_attention();
  // Takes, one after the other, every line the core can take now.
  void take_pending();
  int most_urgent_pending(int below) const;
  void run(int irq);
  static void dispatch(void* self);

  std::array<Handler, kLines> vectors_{};
  std::array<std::uint32_t, kLines> sources_{};
  std::array<std::uint8_t, kLines> priority_{};
  Bits enabled_{}, pending_{}, active_{};
  // Priorities of the handlers running, innermost last.
  std::vector<int> running_;
  vm::Event dispatch_;
  bool attention_ = false;  // a request since the last look
  int model_steps_ = 0;     // model event handlers under way
  ModelLog log_{"NVIC"};
  NVIC_Type regs_;
};

namespace detail {
// Set once the controller is built: every register access reaches it.
inline Nvic* built_nvic = nullptr;
Nvic& build_nvic();
}  // namespace detail

inline Nvic& nvic() { return detail::built_nvic != nullptr ? *detail::built_nvic : detail::build_nvic(); }

// The default of every vector: the core halts with the line's number.
void unhandled_vector(unsigned offset);

}  // namespace mcu
