#include "core_faults.h"

#include <cstdio>

#include "cortex_core.h"
#include "mpu_model.h"
#include "cpu.h"
#include "faults.h"

namespace mcu {

namespace {

// On the chip the frame sits on the thread's stack; the host's thread
// state is the fiber's, so the core keeps the frame here.
port_extctx g_frame{};

// Where SRAM starts: the firmware's data are host memory, and a fetch from
// them is a fetch from SRAM as far as the unit's regions go.
constexpr std::uint32_t kSramBase = 0x20000000U;
// Below this no host memory is ever mapped; the chip's addresses and the
// host's agree there.
constexpr std::uintptr_t kLowPages = 0x10000;

[[noreturn]] void not_emulated(const vm::MemoryFault& f) {
  std::fprintf(stderr,
               "tarlo2: the firmware %s %#lx (pc %#lx), memory the virtual board does not model\n",
               f.execute ? "jumped to" : f.write ? "wrote to" : "read from", static_cast<unsigned long>(f.address),
               static_cast<unsigned long>(f.pc));
  std::fflush(stderr);
  std::_Exit(vm::kSimulatorFaultStatus);
}

[[noreturn]] void core_fault(const vm::MemoryFault& f) {
  const Mpu::Access access = f.execute ? Mpu::Access::kExecute
                             : f.write ? Mpu::Access::kWrite
                                       : Mpu::Access::kRead;
  std::uint32_t target = 0;
  if (f.address < kLowPages) target = static_cast<std::uint32_t>(f.address);
  else if (f.execute) target = kSramBase;
  else not_emulated(f);
  const Mpu::Verdict verdict = mpu().check(target, access);
  if (verdict == Mpu::Verdict::kAllowed) not_emulated(f);  // the chip would have memory there
  mpu().record_fault(static_cast<std::uint32_t>(f.address), access);
  g_frame = port_extctx{};
  g_frame.pc = f.pc;
  g_frame.lr_thd = f.lr;
  g_frame.xpsr = 0x01000000U;  // Thumb state
  if (verdict == Mpu::Verdict::kMemManage) {
    vm::cpu().fault([] {
      if (MemManage_Handler == nullptr) vm::cpu().halt_from_core("MemManage_Handler");
      MemManage_Handler();
    });
  }
  vm::cpu().fault([] {
    if (HardFault_Handler == nullptr) vm::cpu().halt_from_core("HardFault_Handler");
    HardFault_Handler();
  });
}

}  // namespace

void install_core_faults() { vm::install_fault_handling(&core_fault); }

}  // namespace mcu

std::uintptr_t __get_PSP(void) { return reinterpret_cast<std::uintptr_t>(&mcu::g_frame); }
