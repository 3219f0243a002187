// The kernel's port to the Cortex-M4F: threads on their own working areas,
// switched by PendSV; the tick on SysTick with the kernel timers' list.
#include "ch_internal.h"
#include "cortex_core.h"
#include "cortex_mpu.h"
#include "chip/cortex_systick.h"
#include "stm32_clock_tree.h"

namespace chk {

namespace {

// SysTick sits in the middle of the kernel's range, PendSV at the bottom so
// that a switch waits for every other handler.
constexpr uint32_t kSysTickPriority = 8;
constexpr uint32_t kPendSvPriority = 15;
constexpr uint32_t kPendSvException = 14;

// The thread whose registers the core holds; the kernel's current thread
// (currp) is ahead of it between a reschedule and the PendSV that follows.
thread_t* g_running = nullptr;
volatile uint64_t g_ticks = 0;
volatile bool g_halted = false;
port_timer_t g_timers;  // the list's head, never armed itself

void (*g_irq_epilogue)() = nullptr;
void (*g_irq_entered)(uint32_t) = nullptr;
void (*g_tick)() = nullptr;

// What PendSV restores into a thread that has not run yet: r4-r11 and the
// exception return (thread mode, process stack, no FPU frame), then the
// frame the core unstacks.
struct InitialFrame {
  uint32_t r4, r5, r6, r7, r8, r9, r10, r11, exc_return;
  uint32_t r0, r1, r2, r3, r12, lr, pc, xpsr;
};
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;
constexpr uint32_t kXpsrThumb = 0x01000000u;

void pend_switch() {
  SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
  __DSB();
}

}  // namespace

void port_unlocked_from_isr() { pend_switch(); }

bool port_halted() { return g_halted; }

uint64_t port_tick_now() {
  const uint32_t saved = port_get_basepri();
  port_set_locked(true);
  const uint64_t t = g_ticks;
  __asm__ volatile("msr basepri, %0" : : "r"(saved) : "memory");
  return t;
}

namespace {
constexpr uint32_t kTickCycles = STM32_SYSCLK / CH_CFG_ST_FREQUENCY;

// Ticks a lock held off beyond the one SysTick keeps pending, seen as the
// count going back; and the last value, which the count never goes below.
uint64_t g_lost_cycles = 0;
uint64_t g_last_cycles = 0;

// Cycles since the tick started: ticks taken, plus SysTick's progress in
// the current one, plus a tick whose interrupt is held off by a lock. A
// lock held over several ticks (a polled delay) keeps the count going as
// long as it is read at least once a tick.
uint64_t cycles_now() {
  const uint32_t saved = port_get_basepri();
  port_set_locked(true);
  uint64_t ticks = g_ticks;
  uint32_t val = SysTick->VAL;
  if (SCB->ICSR & SCB_ICSR_PENDSTSET_Msk) {
    // The counter wrapped before or after VAL was read: read it again
    // knowing the wrap is pending.
    val = SysTick->VAL;
    ticks++;
  }
  uint64_t c = ticks * kTickCycles + (kTickCycles - 1U - val) + g_lost_cycles;
  while (c < g_last_cycles) {
    g_lost_cycles += kTickCycles;
    c += kTickCycles;
  }
  g_last_cycles = c;
  __asm__ volatile("msr basepri, %0" : : "r"(saved) : "memory");
  return c;
}
}  // namespace

rtcnt_t port_rt_counter() { return static_cast<rtcnt_t>(cycles_now()); }

rttime_t port_thread_clock() { return cycles_now(); }

void port_started() { port_system_started(); }

void port_timer_arm(port_timer_t& t, uint64_t tick) {
  t.deadline_ = tick;
  port_timer_t* p = g_timers.next_;
  // Before any timer of the same tick: armed last, fired first.
  while (p != &g_timers && p->deadline_ < tick) p = p->next_;
  t.next_ = p;
  t.prev_ = p->prev_;
  p->prev_->next_ = &t;
  p->prev_ = &t;
}

void port_timer_cancel(port_timer_t& t) {
  if (!t.armed()) return;
  t.prev_->next_ = t.next_;
  t.next_->prev_ = t.prev_;
  t.next_ = t.prev_ = nullptr;
}

void port_init(void (*irq_epilogue)(), void (*irq_entered)(uint32_t), void (*tick)(),
               const char* (*)()) {
  g_irq_epilogue = irq_epilogue;
  g_irq_entered = irq_entered;
  g_tick = tick;
  g_timers.next_ = g_timers.prev_ = &g_timers;
  SCB->SHP[kShpPendSv] = NVIC_PRIORITY_MASK(kPendSvPriority);
  SCB->SHP[kShpSysTick] = NVIC_PRIORITY_MASK(kSysTickPriority);
  // The FPU's registers are stacked on exception entry only when the
  // handler uses the FPU (lazy stacking), and then by the core itself.
  FPU->FPCCR |= FPU_FPCCR_ASPEN_Msk | FPU_FPCCR_LSPEN_Msk;
}

void port_init_main_thread(thread_t* mp) {
  mp->p_ctx.r13 = nullptr;
  g_running = mp;
}

void port_create_thread(thread_t* tp, void (*start)(void*)) {
  auto top = reinterpret_cast<uintptr_t>(tp->p_stklimit) + tp->p_wasize;
  top &= ~static_cast<uintptr_t>(7);
  auto* f = reinterpret_cast<InitialFrame*>(top - sizeof(InitialFrame));
  // The stack's high-water mark is where the fill ends.
  for (auto* p = reinterpret_cast<uint8_t*>(tp->p_stklimit) + sizeof(thread_t); p < reinterpret_cast<uint8_t*>(f); p++)
    *p = PORT_STACK_FILL;
  *f = InitialFrame{};
  f->exc_return = kExcReturnThreadPsp;
  f->r0 = reinterpret_cast<uint32_t>(tp);
  f->r1 = reinterpret_cast<uint32_t>(start);
  f->pc = reinterpret_cast<uint32_t>(&port_thread_trampoline) & ~1U;
  f->xpsr = kXpsrThumb;
  tp->p_ctx.r13 = f;
}

// The kernel has made ntp current under its lock. From a thread, the lock
// opens just long enough for PendSV to switch; from a handler, PendSV
// switches once the handlers are done.
void port_switch(thread_t*, thread_t*) {
  // PendSV itself switches to the thread it has just made current.
  if (port_get_ipsr() != kPendSvException) pend_switch();
  if (!port_in_isr()) {
    port_set_locked(false);
    __ISB();
    port_set_locked(true);
  }
}

void port_exit_switch(thread_t* ntp, thread_t* otp) {
  port_switch(ntp, otp);
  __builtin_unreachable();
}

void port_start_tick() {
  SysTick->LOAD = STM32_SYSCLK / CH_CFG_ST_FREQUENCY - 1U;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
}

void port_halt(const char* reason) {
  // Every interrupt off for good, the fast ones too.
  __asm__ volatile("cpsid i" : : : "memory");
  g_halted = true;
  port_on_halt(reason);
}

void port_stop() {
  for (;;) __asm__ volatile("wfi");
}

void port_polled_delay(rtcnt_t cycles) {
  const rtcnt_t start = port_rt_counter();
  while (static_cast<rtcnt_t>(port_rt_counter() - start) < cycles) {
  }
}

}  // namespace chk

using namespace chk;

// Where the idle or any other thread ends up when halted; a test image
// reports the halt from here.
extern "C" __attribute__((weak)) void port_on_halt(const char*) {}
extern "C" __attribute__((weak)) void port_system_started(void) {}

extern "C" void port_thread_start(thread_t* tp, void (*start)(void*)) {
  // The kernel starts a thread inside its lock.
  port_set_locked(true);
  start(tp);
}

// PendSV's C part: the outgoing thread's stack pointer in, the incoming
// one's out.
extern "C" void* port_pendsv_select(void* sp) {
  port_set_locked(true);
  g_running->p_ctx.r13 = sp;
  // This run serves every request made so far; a handler that readies a
  // thread from here on pends PendSV again.
  SCB->ICSR = SCB_ICSR_PENDSVCLR_Msk;
  port_set_locked(false);
  // The reschedule the handlers before it made necessary, if any.
  if (g_irq_epilogue != nullptr) g_irq_epilogue();
  port_set_locked(true);
  g_running = currp;
  void* next = g_running->p_ctx.r13;
  // A thread that exited has left its stack: its record may go.
  reap_dead_thread();
  port_set_locked(false);
  return next;
}

extern "C" void port_irq_epilogue(void) {
  if (g_irq_entered != nullptr) g_irq_entered(1);
  pend_switch();
}

extern "C" void SysTick_Handler(void) {
  CH_IRQ_PROLOGUE();
  port_set_locked(true);
  g_ticks = g_ticks + 1;
  if (g_tick != nullptr) g_tick();
  // Timers fire with the kernel unlocked; each takes the lock it needs.
  for (;;) {
    port_timer_t* t = g_timers.next_;
    if (t == &g_timers || t->deadline_ > g_ticks) break;
    port_timer_cancel(*t);
    port_set_locked(false);
    t->fn_(t->arg_);
    port_set_locked(true);
  }
  port_set_locked(false);
  CH_IRQ_EPILOGUE();
}
