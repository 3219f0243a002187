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
}  // namespace

Cpu::Cpu() = default;

void Cpu::reset(void (*entry)()) {
  reset_entry_ = entry;
  reset_fiber_ = new Fiber(&Cpu::guest_main, this, kGuestStack);  // lives for the process
  current_ = reset_fiber_;
}

void Cpu::guest_main(void* arg) {
  auto* self = static_cast<Cpu*>(arg);
  self->reset_entry_();
  self->halt("main returned");
  self->stop();
}

void Cpu::run_until(Time t) {
  if (halted_ || current_ == nullptr || t <= now_) return;
  stop_at_ = t;
  start_watchdog();
  in_guest_ = true;
  watching_.store(true);
  Fiber::switch_to(host_, *current_);
  watching_.store(false);
  in_guest_ = false;
}

void Cpu::pause_to_host() {
  Fiber* me = current_;
  watching_.store(false);
  in_guest_ = false;
  Fiber::switch_to(*me, host_);
  in_guest_ = true;
  watching_.store(true);
}

void Cpu::advance_to(Time target) {
  for (;;) {
    if (halted_) stop();
    const Time next = (locked_ || isr_depth_ > 0) ? Timeline::kNever : timeline_.next_time();
    const Time limit = std::min(target, stop_at_);
    if (next <= limit) {
      now_ = std::max(now_, next);
      service_due();
      continue;
    }
    if (stop_at_ <= target) {
      now_ = std::max(now_, stop_at_);
      pause_to_host();
      continue;
    }
    now_ = std::max(now_, target);
    return;
  }
}

void Cpu::service_due() {
  // Interrupts are progress too: an idle CPU serving events is not stuck.
  progress_.fetch_add(1, std::memory_order_relaxed);
  ++isr_depth_;
  while (Event* e = timeline_.pop_due(now_)) {
    now_ += costs_.isr_entry;
    if (hooks_.irq_entered != nullptr) hooks_.irq_entered();
    Timeline::fire(*e);
    if (halted_) break;
  }
  --isr_depth_;
  if (halted_) stop();
  if (hooks_.irq_epilogue != nullptr) hooks_.irq_epilogue();
}

void Cpu::stall(Time duration) {
  if (!in_guest_) return;
  const bool was_locked = locked_;
  locked_ = true;
  advance_to(now_ + duration);
  locked_ = was_locked;
  if (!locked_ && isr_depth_ == 0) run_pending_interrupts();
}

void Cpu::switch_fiber(Fiber& from, Fiber& to) {
  current_ = &to;
  Fiber::switch_to(from, to);
}

void Cpu::exit_fiber(Fiber& from, Fiber& to) {
  current_ = &to;
  Fiber::exit_to(from, to);
}

void Cpu::idle() {
  const Time next = timeline_.next_time();
  if (next >= stop_at_) {
    now_ = std::max(now_, stop_at_);
    pause_to_host();
    return;
  }
  now_ = std::max(now_, next);
  service_due();
}

void Cpu::halt(const char* reason) {
  if (halted_) return;
  locked_ = true;
  halted_ = true;
  halt_reason_ = reason != nullptr ? reason : "";
  trace().line("halt", "%s", halt_reason_.c_str());
}

void Cpu::stop() {
  if (!halted_) halt("stopped");
  watching_.store(false);
  in_guest_ = false;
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
    if (p != last || !watching_.load()) {
      last = p;
      since = now;
      continue;
    }
    if (now - since >= milliseconds(watchdog_ms_.load())) {
      const char* name = hooks_.current_thread_name != nullptr ? hooks_.current_thread_name() : nullptr;
      std::fprintf(stderr,
                   "tarlo2: watchdog: thread \"%s\" ran %u ms without reaching a charging point\n",
                   name != nullptr ? name : "?", watchdog_ms_.load());
      std::fflush(stderr);
      _exit(3);
    }
  }
}

}  // namespace vm
