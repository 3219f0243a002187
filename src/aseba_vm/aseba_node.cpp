/*
 * Runs the Aseba virtual machine in its own thread and connects it to the robot's variables,
 * events and flash. Each round copies system values in, runs bytecode, handles incoming messages
 * and copies the variables back; when no event is active, one pending local event is set up for
 * the next round. A failed library check jumps back into that loop, and native calls have their
 * arguments checked first. Parameters must be declared before aseba_vm_init reads the identifier,
 * and aseba_vm_init must finish before aseba_vm_start.
 */
#include "aseba_vm/aseba_node.h"

#include <csetjmp>
#include <cstring>

#include "aseba/can_buffer.h"
#include "aseba/vm_charge.h"
#include "aseba_vm/aseba_bridge.h"
#include "aseba_vm/skel_user.h"
#include "ch.h"
#include "cortex_reset.h"
#include "flash/flash.h"
#include "stm32_flash.h"

extern "C" {
#include "common/consts.h"
#include "transport/buffer/vm-buffer.h"
}

// Kept in the core-coupled RAM on the chip.
static uint16_t vmBytecode[ASEBA_BYTECODE_SIZE];
static int16_t vmStack[ASEBA_STACK_SIZE];

// The initialisers are positional and must follow the library's field order. The variables are the
// vmVariables structure seen as an array of 16-bit words, so its layout fixes the addresses that
// bytecode uses. The leading zero is the node identifier, filled in by aseba_vm_init.
AsebaVMState vmState = {
    0,
    ASEBA_BYTECODE_SIZE, vmBytecode,
    ASEBA_VARIABLES_SIZE, reinterpret_cast<int16_t*>(&vmVariables),
    ASEBA_STACK_SIZE, vmStack,
    0, 0, 0, {}, 0,
};

parameter_t nodeId_param;

static THD_WORKING_AREA(aseba_vm_thd_wa, 1024);
static thread_t* vm_thread = nullptr;

namespace {

constexpr tprio_t kVmPriority = 2;
constexpr unsigned kStepsPerCycle = 1000;

// The VM library stops at its own consistency checks (AsebaAssert) and
// would go on into memory it does not own; the VM thread comes back here
// instead, with the event abandoned.
std::jmp_buf g_escape;
// True only while the VM thread is between setjmp and the end of message handling, when g_escape
// is a valid target.
bool g_escape_armed = false;

// Indexed by the assert reason, so the order must match the library's enumeration; entry 0 also
// serves reasons outside the table.
const char* const kAssertText[] = {
    "VM check failed: unknown",
    "VM check failed: unknown unary operator",
    "VM check failed: unknown binary operator",
    "VM check failed: unknown bytecode",
    "VM check failed: stack overflow",
    "VM check failed: stack underflow",
    "VM check failed: variable out of bounds",
    "VM check failed: bytecode address out of bounds",
    "VM check failed: step outside an event",
    "VM check failed: breakpoint out of bounds",
    "VM check failed: emit too long",
};
volatile int g_assert_reason = 0;

// The stored program: its size word, then the bytecode.
// The record sits in flash at its address, as on the chip.
uint8_t* program_record() { return reinterpret_cast<uint8_t*>(ASEBA_PROGRAM_ADDRESS); }

void load_program() {
  const uint8_t* record = program_record();
  const uint16_t words = static_cast<uint16_t>(record[0] | record[1] << 8);
  if (words == 0xFFFF) return;
  // An oversized count is cut to the buffer: 2000 words become 1534, or 3068 bytes copied.
  const uint16_t n = words < ASEBA_BYTECODE_SIZE ? words : ASEBA_BYTECODE_SIZE;
  std::memcpy(vmBytecode, record + 2, 2U * n);
  // An event table longer than the bytecode is a damaged record.
  if (vmBytecode[0] > ASEBA_BYTECODE_SIZE) std::memset(vmBytecode, 0, sizeof vmBytecode);
}

// A native's argument addresses and sizes, from its description, must lie
// within the variables, and the stack must hold them: the natives (ours
// and the library's) trust what they pop.
bool native_arguments_fit(const AsebaVMState* vm, const AsebaNativeFunctionDescription* d) {
  int args = 0;
  int templates = 0;
  // A negative size -N means the real size is the N-th template value, found on the stack below
  // all the arguments. The loop ends at the entry of size 0 and keeps the highest N.
  for (const AsebaNativeFunctionArgumentDescription* a = d->arguments; a->size != 0; ++a, ++args)
    if (-a->size > templates) templates = -a->size;
  // sp is the index of the top value, so the stack holds sp + 1. Two arguments and one template
  // value need sp to be at least 2.
  if (vm->sp + 1 < args + templates) return false;
  for (int i = 0; i < args; ++i) {
    const int16_t declared = d->arguments[i].size;
    // With two arguments and a declared size of -1, the size is read from stack[sp - 2], just
    // under both addresses.
    const int size = declared > 0 ? declared : vm->stack[vm->sp - args - (-declared - 1)];
    const uint16_t address = static_cast<uint16_t>(vm->stack[vm->sp - i]);
    // The address is unsigned and the sum is an int, so it cannot wrap: address 65535 with size 2
    // gives 65537 and is refused.
    if (size < 0 || address + size > vm->variablesSize) return false;
  }
  return true;
}

void aseba_vm_thd(void* arg) {
  (void)arg;
  chRegSetThreadName("aseba");
  AsebaVMSetupEvent(&vmState, ASEBA_EVENT_INIT);
  for (;;) {
    chThdYield();
    aseba_read_variables_from_system(&vmState);
    // setjmp returns 0 when first called and 1 when AsebaAssert jumps back. It is set again each
    // round, and the error is reported only after disarming.
    if (setjmp(g_escape) == 0) {
      g_escape_armed = true;
      aseba_vm_run(&vmState, kStepsPerCycle);
      AsebaProcessIncomingEvents(&vmState);
      g_escape_armed = false;
    } else {
      g_escape_armed = false;
      AsebaVMEmitNodeSpecificError(&vmState, kAssertText[g_assert_reason]);
    }
    aseba_write_variables_to_system(&vmState);
    // Pending local events wait in events_flags while an event runs or the VM is in step-by-step
    // mode, which is also the state a failed check leaves.
    if (vmState.flags & (ASEBA_VM_EVENT_ACTIVE_MASK | ASEBA_VM_STEP_BY_STEP_MASK)) continue;
    if (events_flags != 0) {
      // The lowest set bit goes first, one per round. Flags 0b0110 give i = 1, leave 0b0100 and
      // start event ASEBA_EVENT_LOCAL_EVENTS_START - 1.
      unsigned i = 0;
      while ((events_flags & (1U << i)) == 0) ++i;
      events_flags = static_cast<uint8_t>(events_flags & ~(1U << i));
      vmVariables.source = static_cast<int16_t>(vmState.nodeId);
      AsebaVMSetupEvent(&vmState, static_cast<uint16_t>(ASEBA_EVENT_LOCAL_EVENTS_START - i));
    }
  }
}

}  // namespace

void aseba_declare_parameters(parameter_namespace_t* aseba_ns) {
  parameter_integer_declare_with_default(&nodeId_param, aseba_ns, "id", ASEBA_DEFAULT_NODE_ID);
  aseba_variables_init(aseba_ns);
}

void aseba_vm_init(void) {
  // CAN carries node identifiers 1 to 255; another stored value is refused.
  const int32_t id = parameter_integer_get(&nodeId_param);
  vmState.nodeId = static_cast<uint16_t>(id >= 1 && id <= 255 ? id : ASEBA_DEFAULT_NODE_ID);
  // The library's initialisation resets the VM's memory, so the version words and the stored
  // program must be put in after it.
  AsebaVMInit(&vmState);
  vmVariables.fwversion[0] = 0;
  vmVariables.fwversion[1] = 1;
  load_program();
  chThdSleepMilliseconds(500);
}

void aseba_vm_start(void) {
  vm_thread = chThdCreateStatic(aseba_vm_thd_wa, sizeof aseba_vm_thd_wa, kVmPriority, aseba_vm_thd, nullptr);
}

// ----------------------------------------------- what the VM library needs

extern "C" {

const AsebaVMDescription* AsebaGetVMDescription(AsebaVMState* vm) {
  (void)vm;
  return &vmDescription;
}

const AsebaLocalEventDescription* AsebaGetLocalEventsDescriptions(AsebaVMState* vm) {
  (void)vm;
  return localEvents;
}

const AsebaNativeFunctionDescription* const* AsebaGetNativeFunctionsDescriptions(AsebaVMState* vm) {
  (void)vm;
  return nativeFunctionsDescription;
}

void AsebaNativeFunction(AsebaVMState* vm, uint16_t id) {
  if (id >= nativeFunctions_length) {
    AsebaVMEmitNodeSpecificError(vm, "Invalid native function.");
    return;
  }
  const AsebaNativeFunctionDescription* d = nativeFunctionsDescription[id];
  if (!native_arguments_fit(vm, d)) {
    AsebaVMEmitNodeSpecificError(vm, "Invalid native function arguments.");
    return;
  }
  // Both tables share the same index, so their order must agree. Natives from
  // ASEBA_NODE_NATIVES_COUNT upwards go through aseba_vm_native, which also receives the
  // description.
  if (id < ASEBA_NODE_NATIVES_COUNT) nativeFunctions[id](vm);
  else aseba_vm_native(vm, nativeFunctions[id], d);
}

void AsebaWriteBytecode(AsebaVMState* vm) {
  uint8_t* record = program_record();
  const uint8_t size[2] = {static_cast<uint8_t>(vm->bytecodeSize & 0xFF), static_cast<uint8_t>(vm->bytecodeSize >> 8)};
  flash_unlock();
  // Flash programming can only clear bits, so the sector is erased before the record is written.
  // The size is the VM's bytecodeSize, not the length of the program in use: 1534 is stored as FE
  // 05.
  flash_sector_erase(record);
  flash_write(record, size, sizeof size);
  flash_write(record + 2, vm->bytecode, 2U * vm->bytecodeSize);
  flash_lock();
}

void AsebaResetIntoBootloader(AsebaVMState* vm) {
  (void)vm;
  NVIC_SystemReset();
}

void AsebaPutVmToSleep(AsebaVMState* vm) {
  (void)vm;
  chThdSleepMilliseconds(1000);
}

void AsebaAssert(AsebaVMState* vm, AsebaAssertReason reason) {
  aseba_vm_settle_charge();
  // Overwriting all the flags drops the active-event bit, so the failed event is not resumed.
  vm->flags = ASEBA_VM_STEP_BY_STEP_MASK;
  const int r = static_cast<int>(reason);
  g_assert_reason = r >= 0 && r < static_cast<int>(sizeof kAssertText / sizeof kAssertText[0]) ? r : 0;
  // A jump is valid only on the stack that called setjmp, hence the thread check; for other
  // callers this function returns normally.
  if (g_escape_armed && chThdGetSelfX() == vm_thread) std::longjmp(g_escape, 1);
}

}  // extern "C"

uint16_t AsebaShouldDropPacket(uint16_t source, const uint8_t* data) {
  // Zero means the packet is kept.
  if (aseba_is_bridge()) return 0;
  return AsebaVMShouldDropPacket(&vmState, source, data);
}

void AsebaIdle(void) { chThdYield(); }
