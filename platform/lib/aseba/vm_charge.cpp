#include "aseba/vm_charge.h"

#include <cstddef>

#include "cortex_core.h"

extern "C" {
#include "common/consts.h"
// Exported by the library, not declared by its header: one instruction.
void AsebaVMStep(AsebaVMState* vm);
}

// The code of this file is the cost model's, not the core's: it is built
// without the per-block charge and charges what it stands for.
#define UNCHARGED __attribute__((no_sanitize_coverage))

namespace {

// Per element of the first template argument, the native's inner loop on
// the Cortex-M4 (loads from SRAM, the operation, the store and the loop's
// compare and branch; a division 2 to 12 cycles; the kernels' table
// look-ups and interpolation).
struct NativeCost {
  const AsebaNativeFunctionDescription* d;
  unsigned per_element;
  bool n_log_n;  // the sort's passes
};
const NativeCost kNativeCosts[] = {
    {&AsebaNativeDescription_veccopy, 6, false},   {&AsebaNativeDescription_vecfill, 4, false},
    {&AsebaNativeDescription_vecaddscalar, 7, false}, {&AsebaNativeDescription_vecadd, 8, false},
    {&AsebaNativeDescription_vecsub, 8, false},    {&AsebaNativeDescription_vecmul, 8, false},
    {&AsebaNativeDescription_vecdiv, 16, false},   {&AsebaNativeDescription_vecmin, 9, false},
    {&AsebaNativeDescription_vecmax, 9, false},    {&AsebaNativeDescription_vecclamp, 11, false},
    {&AsebaNativeDescription_vecdot, 8, false},    {&AsebaNativeDescription_vecstat, 10, false},
    {&AsebaNativeDescription_vecargbounds, 10, false}, {&AsebaNativeDescription_vecsort, 12, true},
    {&AsebaNativeDescription_mathmuldiv, 18, false}, {&AsebaNativeDescription_mathatan2, 60, false},
    {&AsebaNativeDescription_mathsin, 25, false},  {&AsebaNativeDescription_mathcos, 25, false},
    {&AsebaNativeDescription_mathrot2, 120, false}, {&AsebaNativeDescription_mathsqrt, 70, false},
    {&AsebaNativeDescription_rand, 6, false},
};
constexpr unsigned kDefaultPerElement = 10;

// Instructions run and not charged yet.
std::uint32_t g_owed = 0;

UNCHARGED unsigned log2_ceil(unsigned n) {
  unsigned l = 0;
  while ((1u << l) < n) ++l;
  return l;
}

// Elements a native works on: the size of its first template, pushed just
// below its argument addresses; one for natives of fixed sizes.
UNCHARGED unsigned elements(const AsebaVMState* vm, const AsebaNativeFunctionDescription* d) {
  int args = 0;
  bool templated = false;
  for (const AsebaNativeFunctionArgumentDescription* a = d->arguments; a->size != 0; ++a, ++args)
    if (a->size < 0) templated = true;
  if (!templated) return 1;
  const int at = vm->sp - args;
  if (at < 0 || at >= vm->stackSize) return 0;
  const int n = vm->stack[at];
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

}  // namespace

UNCHARGED uint16_t aseba_vm_run(AsebaVMState* vm, uint16_t stepsLimit) {
  if (vm->breakpointsCount > 0) {
    // The library's own loop checks the breakpoints; one instruction a call.
    uint16_t ran = 0;
    for (unsigned n = 0; stepsLimit == 0 || n < stepsLimit; ++n) {
      if (!AsebaVMRun(vm, 1)) break;
      ran = 1;
      core_spend_cycles(ASEBA_INSTRUCTION_CYCLES);
      if (!(vm->flags & ASEBA_VM_EVENT_ACTIVE_MASK) || (vm->flags & ASEBA_VM_STEP_BY_STEP_MASK)) break;
    }
    return ran;
  }
  if (!(vm->flags & ASEBA_VM_EVENT_ACTIVE_MASK) || (vm->flags & ASEBA_VM_STEP_BY_STEP_MASK)) return 0;
  vm->flags |= ASEBA_VM_EVENT_RUNNING_MASK;
  // Instructions that reach nothing outside the VM are charged together,
  // as many as fit before the core must serve something; one that emits an
  // event or calls a native, or the first one past that point, is charged
  // on its own, right after it ran, as every instruction would be.
  std::uint32_t room = core_charges_before_interrupt(ASEBA_INSTRUCTION_CYCLES);
  for (unsigned n = 0; (stepsLimit == 0 || n < stepsLimit) && (vm->flags & ASEBA_VM_EVENT_ACTIVE_MASK) &&
                       (vm->flags & ASEBA_VM_EVENT_RUNNING_MASK);
       ++n) {
    const unsigned op = vm->pc < vm->bytecodeSize ? vm->bytecode[vm->pc] >> 12 : ASEBA_BYTECODE_NATIVE_CALL;
    if (g_owed < room && op != ASEBA_BYTECODE_EMIT && op != ASEBA_BYTECODE_NATIVE_CALL) {
      AsebaVMStep(vm);
      ++g_owed;
      continue;
    }
    aseba_vm_settle_charge();
    AsebaVMStep(vm);
    core_spend_cycles(ASEBA_INSTRUCTION_CYCLES);
    room = core_charges_before_interrupt(ASEBA_INSTRUCTION_CYCLES);
  }
  aseba_vm_settle_charge();
  vm->flags &= ~ASEBA_VM_EVENT_RUNNING_MASK;
  return 1;
}

UNCHARGED void aseba_vm_settle_charge(void) {
  const std::uint32_t owed = g_owed;
  g_owed = 0;
  core_spend_cycles_times(ASEBA_INSTRUCTION_CYCLES, owed);
}

UNCHARGED void aseba_vm_native(AsebaVMState* vm, AsebaNativeFunctionPointer f,
                               const AsebaNativeFunctionDescription* d) {
  unsigned per_element = kDefaultPerElement;
  bool n_log_n = false;
  for (const NativeCost& c : kNativeCosts) {
    if (c.d == d) {
      per_element = c.per_element;
      n_log_n = c.n_log_n;
    }
  }
  const unsigned n = elements(vm, d);
  const std::uint64_t work = static_cast<std::uint64_t>(per_element) * n * (n_log_n ? log2_ceil(n) + 1 : 1);
  core_spend_cycles(ASEBA_NATIVE_CALL_CYCLES + work);
  f(vm);
}
