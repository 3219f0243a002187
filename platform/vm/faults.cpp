#include "faults.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cpu.h"

namespace vm {

namespace {

CoreFaultEntry g_core = nullptr;
constexpr int kMaxTraps = 4;
PageTrap g_traps[kMaxTraps] = {};
int g_trap_count = 0;
MemoryFault g_pending{};
bool g_installed = false;
// The handler runs here, so that a fiber whose stack is exhausted still
// gets its report.
alignas(16) unsigned char g_alt_stack[64 * 1024];

// x86-64 page-fault error code bits.
constexpr greg_t kErrWrite = 1 << 1;
constexpr greg_t kErrFetch = 1 << 4;

[[noreturn]] void enter_core() {
  g_core(g_pending);
  __builtin_trap();
}

void report_and_exit(const MemoryFault& f, int sig) {
  // Only async-signal-safe calls from here on.
  char text[256];
  const int n = std::snprintf(text, sizeof text,
                              "tarlo2: simulator fault (signal %d): %s %#lx at pc %#lx, outside the "
                              "firmware's code: a bug of the virtual board\n",
                              sig, f.execute ? "jump to" : f.write ? "write to" : "read of",
                              static_cast<unsigned long>(f.address), static_cast<unsigned long>(f.pc));
  if (n > 0) (void)!write(STDERR_FILENO, text, static_cast<std::size_t>(n));
  _exit(kSimulatorFaultStatus);
}

void on_fault(int sig, siginfo_t* si, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  MemoryFault f{};
  f.address = reinterpret_cast<std::uintptr_t>(si->si_addr);
  f.pc = static_cast<std::uintptr_t>(regs[REG_RIP]);
  f.write = (regs[REG_ERR] & kErrWrite) != 0;
  f.execute = (regs[REG_ERR] & kErrFetch) != 0;
  f.context = context;
  if (f.execute) {
    // A call pushed its return address before the fetch failed.
    std::memcpy(&f.lr, reinterpret_cast<const void*>(regs[REG_RSP]), sizeof f.lr);
  }
  for (int i = 0; i < g_trap_count; ++i)
    if (g_traps[i](f)) return;
  if (g_core == nullptr || !cpu().in_core_code()) report_and_exit(f, sig);
  // Resume the faulting context in the core's fault entry, below the
  // interrupted frame and its red zone, aligned as after a call.
  g_pending = f;
  g_pending.context = nullptr;  // gone once the handler returns
  std::uintptr_t sp = static_cast<std::uintptr_t>(regs[REG_RSP]) - 512;
  sp = (sp & ~std::uintptr_t{15}) - 8;
  regs[REG_RSP] = static_cast<greg_t>(sp);
  regs[REG_RIP] = reinterpret_cast<greg_t>(&enter_core);
}

}  // namespace

void install_fault_handling(CoreFaultEntry core) {
  g_core = core;
  if (g_installed) return;
  g_installed = true;
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = &on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

void add_page_trap(PageTrap trap) {
  if (g_trap_count < kMaxTraps) g_traps[g_trap_count++] = trap;
}

}  // namespace vm
