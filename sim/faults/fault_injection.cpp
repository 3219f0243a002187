#include "fault_injection.h"

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "cpu.h"

namespace sim {

namespace {

THD_WORKING_AREA(g_fault_wa, 512);
FaultKind g_kind = FaultKind::kNullRead;
vm::Event g_start;
semaphore_t g_never_signalled;
volatile std::uint32_t g_sink;

// A jump into this buffer runs from RAM; it would be a bare return.
std::uint8_t g_ram_code[16] = {0xC3};

// The address comes through a volatile, as a bad pointer would, so the
// compiler cannot see it.
volatile std::uintptr_t g_null_field = 8;

void read_null() {
  g_sink = *reinterpret_cast<volatile const std::uint32_t*>(g_null_field);
}

void jump_to_ram() {
  void (*volatile target)() = reinterpret_cast<void (*)()>(reinterpret_cast<std::uintptr_t>(g_ram_code));
  target();
}

// Left alone by the address sanitizer, so that the guard, not it, meets the
// overrun.
__attribute__((noinline, no_sanitize_address)) void overrun_frame(std::size_t n) {
  char buf[16];
  char* volatile p = buf;
  for (std::size_t i = 0; i < n; ++i) p[i] = 'x';
  g_sink = static_cast<std::uint32_t>(p[0]);
}

void commit(void*) {
  chRegSetThreadName("fault");
  switch (g_kind) {
    case FaultKind::kNullRead: read_null(); break;
    case FaultKind::kJumpToRam: jump_to_ram(); break;
    case FaultKind::kStackSmash: overrun_frame(48); break;
    case FaultKind::kKernelCheck: chSemSignalI(&g_never_signalled); break;
  }
}

void start(void*) {
  // Before the kernel runs there is no thread to commit it in.
  if (currp == nullptr) {
    vm::cpu().schedule_in(g_start, vm::kMillisecond);
    return;
  }
  chSemObjectInit(&g_never_signalled, 0);
  chSysLockFromISR();
  chSchReadyI(chThdCreateI(g_fault_wa, sizeof g_fault_wa, HIGHPRIO, &commit, nullptr));
  chSysUnlockFromISR();
}

}  // namespace

std::optional<FaultKind> parse_fault_kind(std::string_view name) {
  if (name == "null-read") return FaultKind::kNullRead;
  if (name == "jump-to-ram") return FaultKind::kJumpToRam;
  if (name == "stack-smash") return FaultKind::kStackSmash;
  if (name == "kernel-check") return FaultKind::kKernelCheck;
  return std::nullopt;
}

void inject_fault(FaultKind kind, vm::Time at) {
  g_kind = kind;
  g_start.bind(&start, nullptr);
  vm::cpu().schedule_at(g_start, at);
}

}  // namespace sim
