// The virtual CPU: one thing runs at a time (a firmware thread, an interrupt
// handler or nothing). Firmware code is charged per basic block and the
// platform by the Cortex-M4 cost table, so any loop lets time pass; events
// of the timeline run in interrupt context when their time comes and the
// CPU is not masked; the kernel tick is an interrupt taken at every
// millisecond boundary the running code crosses, and skipped in one jump
// when the CPU idles.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "costs.h"
#include "fiber.h"
#include "timeline.h"
#include "vm_time.h"

namespace vm {

// What the kernel provides to the virtual CPU.
struct KernelHooks {
  // Runs after interrupts in thread context: the kernel reschedules as the
  // IRQ epilogue would.
  void (*irq_epilogue)() = nullptr;
  // Counts interrupt entries (several at once for ticks skipped while idle).
  void (*irq_entered)(std::uint32_t count) = nullptr;
  // The tick handler's work on the running thread (its round-robin slice),
  // for every tick taken while a thread runs.
  void (*tick)() = nullptr;
  // Name of the running thread, for the watchdog and halt reports.
  const char* (*current_thread_name)() = nullptr;
  // The kernel's halt, for the checks the CPU makes itself. Never returns.
  void (*halt)(const char* reason) = nullptr;
};

class Cpu {
 public:
  Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  Time now() const { return now_; }
  const CostsNs& costs() const { return costs_; }
  void set_costs(const Costs& c) { costs_ = CostsNs(c); }

  // ---- Costs (guest side). Outside the guest (host code) and inside
  // models they do nothing: only code that runs on the core takes time.
  __attribute__((always_inline)) void charge(Time cost) {
    if (!charging_) return;
    progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const Time target = now_ + cost;
    if (target < deadline_) now_ = target;
    else advance_to(target, false);
  }
  void charge_block() { charge(costs_.block); }
  // What can be charged now before anything must be served (an event, a
  // tick, the end of the run slice): a charge below it only moves time.
  Time charge_room() const { return charging_ && deadline_ > now_ ? deadline_ - now_ : 0; }
  // A polled delay on the cycle counter: it ends `duration` from now,
  // whatever interrupts run meanwhile.
  void busy_wait(Time duration);
  // The whole core stalls (a flash erase): time passes, interrupts wait.
  void stall(Time duration);

  // ---- Interrupt and lock state.
  bool in_guest() const { return in_guest_; }
  // Running code of the core (charged): not host code, not a model.
  bool in_core_code() const { return charging_; }
  bool in_isr() const { return isr_depth_ > 0; }
  Fiber* current_fiber() const { return current_; }
  bool locked() const { return locked_; }
  void set_locked(bool on) {
    locked_ = on;
    refresh_deadline();
  }
  // Runs the interrupts that fell due while they were held off.
  void run_pending_interrupts() {
    if (in_guest_ && now_ >= deadline_) advance_to(now_, true);
  }
  // Runs `handler` as an exception of the core: entry and exit charged and
  // counted, the kernel's IRQ checks applied (entered while locked: SV#8;
  // left locked: SV#9). Called from events, which run in interrupt context.
  template <typename F>
  void exception(F&& handler) {
    enter_exception(true);
    as_core(handler);
    leave_exception();
  }
  // A fault of the core: taken whatever the kernel masks, and its handler
  // never returns to the faulting code.
  template <typename F>
  [[noreturn]] void fault(F&& handler) {
    enter_exception(false);
    as_core(handler);
    halt_from_core("fault handler returned");
  }
  // Runs `f` as a model of the hardware: in zero time, whatever it calls.
  template <typename F>
  void as_model(F&& f) {
    ++model_depth_;
    update_charging();
    f();
    --model_depth_;
    update_charging();
  }
  // Runs `f` as code of the core (a handler a model calls): charged.
  template <typename F>
  void as_core(F&& f) {
    const int saved = model_depth_;
    model_depth_ = 0;
    update_charging();
    f();
    model_depth_ = saved;
    update_charging();
  }

  // ---- Events (both sides).
  void schedule_at(Event& e, Time when, bool lifo = false) {
    timeline_.schedule(e, when, lifo);
    if (when < deadline_) refresh_deadline();
  }
  void schedule_in(Event& e, Time delay) { schedule_at(e, now_ + delay); }
  // A cancelled event can only make the deadline later: it is recomputed
  // the next time it is reached.
  void cancel(Event& e) { timeline_.cancel(e); }

  // ---- Kernel side.
  void set_kernel_hooks(const KernelHooks& hooks) { hooks_ = hooks; }
  // Starts the tick interrupt with the given period.
  void start_tick(Time period);
  // Switches the running guest context; the kernel's scheduler decides.
  void switch_fiber(Fiber& from, Fiber& to);
  [[noreturn]] void exit_fiber(Fiber& from, Fiber& to);
  // Body of the idle thread: jumps to the next event, or pauses the run.
  void idle();
  // Marks the CPU halted: interrupts off for good, the reason recorded and
  // traced. The halt hook may still write pins; stop() then ends the guest.
  void halt(const char* reason);
  [[noreturn]] void stop();
  bool halted() const { return halted_; }
  // The kernel's halt, for the checks and faults the core raises itself.
  [[noreturn]] void halt_from_core(const char* reason);
  const std::string& halt_reason() const { return halt_reason_; }

  // ---- Statistics.
  // Time spent in interrupt context (handlers, events, ticks) since power-on.
  Time isr_time() const { return isr_time_; }
  // Ticks taken since the tick started.
  std::uint64_t ticks() const { return ticks_; }

  // ---- Host side.
  // Power-on: the first guest context starts in `entry`, at time 0.
  void reset(void (*entry)());
  // Runs the guest until virtual time `t` (or a halt). Returns at once when
  // halted or already past `t`.
  void run_until(Time t);
  void run_for(Time d) { run_until(now_ + d); }

  // A thread that runs this long (wall clock) without reaching a charging
  // point is reported and the process ends.
  void set_watchdog_ms(unsigned ms) { watchdog_ms_.store(ms); }

 private:
  bool masked() const { return locked_ || isr_depth_ > 0; }
  void set_in_guest(bool on) {
    in_guest_ = on;
    update_charging();
  }
  // Time stops at a halt: what the halt hook does takes none.
  void update_charging() { charging_ = in_guest_ && model_depth_ == 0 && !halted_; }
  void refresh_deadline();
  // Moves time to `target`, serving interrupts and ticks on the way. Time
  // they take pushes `target` back unless it is `absolute`.
  void advance_to(Time target, bool absolute);
  void take_ticks_idle(Time upto);
  void service_due();
  void enter_exception(bool check_lock);
  void leave_exception();
  void pause_to_host();
  static void guest_main(void* arg);
  void start_watchdog();
  void watchdog_loop();

  Time now_ = 0;
  Time stop_at_ = 0;
  // The first instant at which charging must leave the fast path: the next
  // event or tick when unmasked, the end of the run slice.
  Time deadline_ = 0;
  Timeline timeline_;
  CostsNs costs_;
  KernelHooks hooks_;

  Time tick_period_ = 0;
  Time next_tick_ = Timeline::kNever;
  std::uint64_t ticks_ = 0;
  Time isr_time_ = 0;

  bool in_guest_ = false;
  int model_depth_ = 0;
  bool charging_ = false;  // in the guest, not inside a model, not halted
  bool locked_ = false;
  int isr_depth_ = 0;
  bool halted_ = false;
  std::string halt_reason_;

  Fiber host_;
  Fiber* current_ = nullptr;  // the guest fiber running, or to resume
  Fiber* reset_fiber_ = nullptr;
  void (*reset_entry_)() = nullptr;

  // Read by the watchdog thread; the guest side only ever stores to it.
  std::atomic<std::uint64_t> progress_{0};
  std::atomic<bool> watching_{false};
  std::atomic<unsigned> watchdog_ms_{5000};
  bool watchdog_started_ = false;
};

namespace detail {
// The CPU, once constructed: what the per-block charge reaches.
inline Cpu* charged_cpu = nullptr;
}  // namespace detail

// The one virtual CPU of this process. Never destroyed: kernel objects
// holding events outlive static destruction.
inline Cpu& cpu() {
  static Cpu* instance = new Cpu;
  return *instance;
}

}  // namespace vm
