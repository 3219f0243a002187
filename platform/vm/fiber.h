// Fibers: the execution contexts of the virtual CPU. Switching saves only the
// callee-saved registers on the fiber's own stack, so a switch costs a few
// nanoseconds and never enters the host kernel.
#pragma once

#include <cstddef>

namespace vm {

class Fiber {
 public:
  using Entry = void (*)(void* arg);

  // The host context: the stack the process started on.
  Fiber();
  // A new context that starts in `entry(arg)` at its first switch-in.
  // `entry` must never return; a finished fiber switches away for good.
  Fiber(Entry entry, void* arg, std::size_t stack_size);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Saves the running context into `from` and resumes `to`.
  static void switch_to(Fiber& from, Fiber& to);
  // Like switch_to for a fiber that will never run again (its stack may be
  // released once another fiber runs).
  [[noreturn]] static void exit_to(Fiber& from, Fiber& to);

  bool is_host() const { return stack_ == nullptr; }

 private:
  static void start(Fiber* self);
  friend void fiber_start_trampoline(Fiber* self);

  void* sp_ = nullptr;
  void* stack_ = nullptr;
  std::size_t stack_size_ = 0;
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
  // AddressSanitizer's view of the stack this fiber runs on.
  const void* asan_bottom_ = nullptr;
  std::size_t asan_size_ = 0;
  void* asan_fake_stack_ = nullptr;
};

}  // namespace vm
