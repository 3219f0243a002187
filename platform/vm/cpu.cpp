/*
 * Runs the firmware on fibers against a virtual clock, which moves as code is charged, waits or
 * idles. The host calls reset() and then run_until(), which switches into the current fiber until
 * time reaches stop_at_ or the CPU halts. On the way, advance_to() and idle() take ticks and
 * timeline events as interrupts. A separate host thread ends the process when the guest makes no
 * progress.
 */
#include "cpu.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "trace.h"

namespace vm {

namespace {
// Host stack of each guest fiber: the firmware's working-area sizes are only
// accounted; host code (formatting, device models) needs far more.
constexpr std::size_t kGuestStack = 256 * 1024;

// Adding half the divisor rounds to the nearest nanosecond: 7 cycles at 168 MHz are 41.67 ns and
// give 42.
constexpr Time cycles_to_ns_rounded(std::uint32_t c) {
  return (static_cast<Time>(c) * kSecond + kCoreHz / 2) / kCoreHz;
}
}  // namespace

Cpu::Cpu() { detail::charged_cpu = this; }

void Cpu::reset(void (*entry)()) {
  reset_entry_ = entry;
  reset_fiber_ = new Fiber(&Cpu::guest_main, this, kGuestStack);  // lives for the process
  current_ = reset_fiber_;
}

void Cpu::guest_main(void* arg) {
  auto* self = static_cast<Cpu*>(arg);
  self->reset_entry_();
  // Reached only if the firmware's entry returns; stop() then leaves the fiber for good, so this
  // function never returns.
  self->halt("main returned");
  self->stop();
}

CostsNs::CostsNs(const Costs& c)
    : block(cycles_to_ns_rounded(c.block)),
      exception_entry(cycles_to_ns_rounded(c.exception_entry)),
      exception_exit(cycles_to_ns_rounded(c.exception_exit)),
      irq_wrapper(cycles_to_ns_rounded(c.irq_wrapper)),
      tick(cycles_to_ns_rounded(c.tick)),
      context_switch(cycles_to_ns_rounded(c.context_switch)),
      lock(cycles_to_ns_rounded(c.lock)),
      unlock(cycles_to_ns_rounded(c.unlock)),
      kernel_call(cycles_to_ns_rounded(c.kernel_call)),
      kernel_op(cycles_to_ns_rounded(c.kernel_op)),
      x_call(cycles_to_ns_rounded(c.x_call)),
      register_read(cycles_to_ns_rounded(c.register_read)),
      register_read_ahb(cycles_to_ns_rounded(c.register_read_ahb)),
      register_write(cycles_to_ns_rounded(c.register_write)),
      cycle_counter_read(cycles_to_ns_rounded(c.cycle_counter_read)) {}

void Cpu::run_until(Time t) {
  if (halted_ || current_ == nullptr || t <= now_) return;
  stop_at_ = t;
  refresh_deadline();
  start_watchdog();
  set_in_guest(true);
  watching_.store(true);
  // Comes back when the guest pauses at stop_at_ or stops; current_ may by then be another fiber.
  Fiber::switch_to(host_, *current_);
  watching_.store(false);
  set_in_guest(false);
}

void Cpu::pause_to_host() {
  Fiber* me = current_;
  watching_.store(false);
  set_in_guest(false);
  // The fiber sleeps inside this call until the next run_until() switches back to it.
  Fiber::switch_to(*me, host_);
  set_in_guest(true);
  watching_.store(true);
}

void Cpu::refresh_deadline() {
  deadline_ = stop_at_;
  // While interrupts are masked no event or tick can be taken, so only the host's stop bounds the
  // deadline.
  if (!masked()) deadline_ = std::min({deadline_, timeline_.next_time(), next_tick_});
}

void Cpu::start_tick(Time period) {
  tick_period_ = period;
  // The next multiple of the period strictly after now: with period 1000, now 2500 gives 3000 and
  // now 3000 gives 4000.
  next_tick_ = (now_ / period + 1) * period;
  refresh_deadline();
}

// Moves time to `target` in steps, stopping at each interrupt or host stop on the way. With 1000
// ns to go and an interrupt taking 300, a relative advance ends 1300 ns on, an absolute one still
// at 1000.
void Cpu::advance_to(Time target, bool absolute) {
  for (;;) {
    if (halted_) stop();
    const Time limit = std::min(target, stop_at_);
    const Time irq = masked() ? Timeline::kNever : std::min(timeline_.next_time(), next_tick_);
    if (irq <= limit) {
      // An interrupt that came due while masked lies in the past; max() keeps the clock from
      // running backwards.
      now_ = std::max(now_, irq);
      const Time interrupted = now_;
      if (next_tick_ <= now_) {
        // One tick per pass: if several are overdue, the loop returns here for each, serving due
        // events in between.
        next_tick_ += tick_period_;
        ++ticks_;
        now_ += costs_.tick;
        isr_time_ += costs_.tick;
        if (hooks_.irq_entered != nullptr) hooks_.irq_entered(1);
        if (hooks_.tick != nullptr) hooks_.tick();
      }
      service_due();
      // Interrupted code finishes that much later; a wait for an instant
      // does not.
      if (!absolute) target += now_ - interrupted;
      continue;
    }
    if (stop_at_ <= target) {
      // The host gets control even when the target is exactly stop_at_; once resumed, the loop
      // covers whatever is left.
      now_ = std::max(now_, stop_at_);
      pause_to_host();
      refresh_deadline();
      continue;
    }
    now_ = std::max(now_, target);
    refresh_deadline();
    return;
  }
}

void Cpu::take_ticks_idle(Time upto) {
  // Only ticks whose handler ends by `upto` fit in the idle stretch; a later
  // one is taken when time next moves.
  if (tick_period_ == 0 || next_tick_ + costs_.tick > upto) return;
  // Counts the ticks in one step: with next tick 1000, period 1000, cost 100 and `upto` 3500, n =
  // 2400 / 1000 + 1 = 3. The check above keeps the subtraction from going below zero.
  const std::uint64_t n = (upto - costs_.tick - next_tick_) / tick_period_ + 1;
  next_tick_ += n * tick_period_;
  ticks_ += n;
  isr_time_ += n * costs_.tick;
  if (hooks_.irq_entered != nullptr) hooks_.irq_entered(static_cast<std::uint32_t>(n));
}

void Cpu::service_due() {
  // Interrupts are progress too: an idle CPU serving events is not stuck.
  progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const Time start = now_;
  ++isr_depth_;
  // now_ is read afresh for each pop, so an event that falls due while earlier handlers spend time
  // is served in this pass too.
  while (Event* e = timeline_.pop_due(now_)) {
    as_model([e] { Timeline::fire(*e); });
    if (halted_) break;
  }
  --isr_depth_;
  isr_time_ += now_ - start;
  if (halted_) stop();
  refresh_deadline();
  // Runs last, with isr_depth_ back at the interrupted level and the deadline up to date.
  if (hooks_.irq_epilogue != nullptr) hooks_.irq_epilogue();
}

void Cpu::enter_exception(bool check_lock) {
  if (check_lock && locked_) halt_from_core("SV#8");
  ++isr_depth_;
  if (hooks_.irq_entered != nullptr) hooks_.irq_entered(1);
  charge(costs_.exception_entry + costs_.irq_wrapper / 2);
}

void Cpu::leave_exception() {
  if (locked_) halt_from_core("SV#9");
  // Charges what enter_exception() left of the wrapper; subtracting the half loses no odd
  // nanosecond: 179 splits into 89 and 90.
  charge(costs_.exception_exit + costs_.irq_wrapper - costs_.irq_wrapper / 2);
  --isr_depth_;
}

void Cpu::halt_from_core(const char* reason) {
  if (hooks_.halt != nullptr) hooks_.halt(reason);
  halt(reason);
  stop();
}

void Cpu::busy_wait(Time duration) {
  if (!charging_) return;
  // Waits for an instant, so interrupts taken meanwhile use up part of the wait instead of
  // lengthening it.
  advance_to(now_ + duration, true);
}

void Cpu::stall(Time duration) {
  if (!in_guest_) return;
  const bool was_locked = locked_;
  // The lock holds interrupts off for the whole stall; those that came due run afterwards, unless
  // the caller held the lock or is itself a handler.
  set_locked(true);
  advance_to(now_ + duration, true);
  set_locked(was_locked);
  if (!locked_ && isr_depth_ == 0) run_pending_interrupts();
}

void Cpu::switch_fiber(Fiber& from, Fiber& to) {
  // Set before the switch, since code after it runs only when `from` is resumed, and
  // pause_to_host() and stop() rely on current_.
  current_ = &to;
  Fiber::switch_to(from, to);
}

void Cpu::exit_fiber(Fiber& from, Fiber& to) {
  current_ = &to;
  Fiber::exit_to(from, to);
}

void Cpu::idle() {
  const Time next = timeline_.next_time();
  const Time to = std::min(next, stop_at_);
  take_ticks_idle(to);
  now_ = std::max(now_, to);
  // An event due exactly at stop_at_ is not served here: the host gets control first.
  if (next >= stop_at_) {
    pause_to_host();
    refresh_deadline();
    return;
  }
  service_due();
}

void Cpu::halt(const char* reason) {
  // The first halt wins: later calls change neither the reason nor the trace.
  if (halted_) return;
  locked_ = true;
  halted_ = true;
  update_charging();
  halt_reason_ = reason != nullptr ? reason : "";
  trace().line("halt", "%s", halt_reason_.c_str());
}

void Cpu::stop() {
  if (!halted_) halt("stopped");
  watching_.store(false);
  set_in_guest(false);
  // With no fiber to leave there is no host context to return to, so the process ends.
  if (current_ == nullptr) {
    std::fprintf(stderr, "halt outside the virtual CPU: %s\n", halt_reason_.c_str());
    std::exit(3);
  }
  Fiber* me = current_;
  Fiber::exit_to(*me, host_);
}

void Cpu::start_watchdog() {
  if (watchdog_started_) return;
  watchdog_started_ = true;
  // The detached thread loops for the life of the process and uses this object, which must live as
  // long.
  std::thread([this] { watchdog_loop(); }).detach();
}

void Cpu::watchdog_loop() {
  using namespace std::chrono;
  std::uint64_t last = progress_.load();
  auto since = steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(milliseconds(20));
    const std::uint64_t p = progress_.load();
    const auto now = steady_clock::now();
    // The clock restarts on any progress and whenever the guest is not running, so time spent in
    // the host never counts against it.
    if (p != last || !watching_.load()) {
      last = p;
      since = now;
      continue;
    }
    if (now - since >= milliseconds(watchdog_ms_.load())) {
      const char* name = hooks_.current_thread_name != nullptr ? hooks_.current_thread_name() : nullptr;
      std::fprintf(stderr,
                   "tarlo2: watchdog: thread \"%s\" ran %u ms without reaching a charging point"
                   " (a model that never returns, or a loop with an empty body)\n",
                   name != nullptr ? name : "?", watchdog_ms_.load());
      std::fflush(stderr);
      // _exit() skips exit handlers and static destructors, which could clash with the guest
      // thread still running.
      _exit(3);
    }
  }
}

}  // namespace vm
