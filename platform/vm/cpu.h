// The virtual CPU: one thing runs at a time (a firmware thread, an interrupt
// callback or nothing), code runs in zero time except for fixed costs charged
// at kernel and HAL calls and at firmware function entries, and interrupts
// are timeline events run in interrupt context at the next charging point.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fiber.h"
#include "timeline.h"
#include "vm_time.h"

namespace vm {

// Execution costs, approximating the 168 MHz core. Configurable per run.
struct Costs {
  Time function_entry = 60;  // about ten cycles of prologue and epilogue
  Time platform_call = 250;  // a kernel or HAL entry point
  Time isr_entry = 150;      // exception entry, stacking and return
  Time context_switch = 400;
};

// What the kernel provides to the virtual CPU.
struct KernelHooks {
  // Runs after interrupts in thread context: the kernel reschedules as the
  // IRQ epilogue would.
  void (*irq_epilogue)() = nullptr;
  // Counts interrupt entries.
  void (*irq_entered)() = nullptr;
  // Name of the running thread, for the watchdog and halt reports.
  const char* (*current_thread_name)() = nullptr;
};

class Cpu {
 public:
  Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  Time now() const { return now_; }
  Timeline& timeline() { return timeline_; }
  Costs& costs() { return costs_; }

  // ---- Costs (guest side). Outside the guest (host code) they do nothing.
  void charge(Time cost) {
    if (!in_guest_) return;
    progress_.fetch_add(1, std::memory_order_relaxed);
    Time target = now_ + cost;
    if (timeline_.next_time() <= target || target >= stop_at_) advance_to(target);
    else now_ = target;
  }
  void charge_call() { charge(costs_.platform_call); }
  void charge_function() { charge(costs_.function_entry); }
  // A polled delay: time passes, interrupts run as they fall due.
  void busy_wait(Time duration) { charge(duration); }
  // The whole core stalls (a flash erase): time passes, interrupts wait.
  void stall(Time duration);

  // ---- Interrupt and lock state.
  bool in_guest() const { return in_guest_; }
  bool in_isr() const { return isr_depth_ > 0; }
  Fiber* current_fiber() const { return current_; }
  bool locked() const { return locked_; }
  void set_locked(bool on) { locked_ = on; }
  // Runs the interrupts that fell due while they were held off.
  void run_pending_interrupts() {
    if (timeline_.next_time() <= now_) advance_to(now_);
  }

  // ---- Events (both sides).
  void schedule_at(Event& e, Time when, bool lifo = false) { timeline_.schedule(e, when, lifo); }
  void schedule_in(Event& e, Time delay) { timeline_.schedule(e, now_ + delay); }
  void cancel(Event& e) { timeline_.cancel(e); }

  // ---- Kernel side.
  void set_kernel_hooks(const KernelHooks& hooks) { hooks_ = hooks; }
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
  const std::string& halt_reason() const { return halt_reason_; }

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
  void advance_to(Time target);
  void service_due();
  void pause_to_host();
  static void guest_main(void* arg);
  void start_watchdog();
  void watchdog_loop();

  Time now_ = 0;
  Time stop_at_ = 0;
  Timeline timeline_;
  Costs costs_;
  KernelHooks hooks_;

  bool in_guest_ = false;
  bool locked_ = false;
  int isr_depth_ = 0;
  bool halted_ = false;
  std::string halt_reason_;

  Fiber host_;
  Fiber* current_ = nullptr;  // the guest fiber running, or to resume
  Fiber* reset_fiber_ = nullptr;
  void (*reset_entry_)() = nullptr;

  std::atomic<std::uint64_t> progress_{0};
  std::atomic<bool> watching_{false};
  std::atomic<unsigned> watchdog_ms_{5000};
  bool watchdog_started_ = false;
};

// The one virtual CPU of this process. Never destroyed: kernel objects
// holding events outlive static destruction.
inline Cpu& cpu() {
  static Cpu* instance = new Cpu;
  return *instance;
}

}  // namespace vm
