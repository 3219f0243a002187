// The kernel's test suite on the virtual board, printed on standard output:
// what the target's run under QEMU is compared with.
#include <cstdio>

#include "ch.h"
#include "chtest/test.h"
#include "harness/machine.h"

namespace {

msg_t out_put(void*, uint8_t b) {
  std::putchar(b);
  return MSG_OK;
}
size_t out_write(void* ip, const uint8_t* bp, size_t n) {
  for (size_t i = 0; i < n; i++) out_put(ip, bp[i]);
  return n;
}
size_t out_read(void*, uint8_t*, size_t) { return 0; }
msg_t out_get(void*) { return MSG_RESET; }
const BaseSequentialStreamVMT kVmt = {out_write, out_read, out_put, out_get};
struct {
  const BaseSequentialStreamVMT* vmt = &kVmt;
} g_out;

}  // namespace

int main() {
  static msg_t result = -1;
  static bool done = false;
  harness::Machine m = harness::Machine::kernel([] {
    result = TestThread(reinterpret_cast<BaseSequentialStream*>(&g_out));
    done = true;
  });
  if (!m.run_until([] { return done || vm::cpu().halted(); }, 600 * harness::kSecond, harness::kSecond)) return 2;
  if (m.halted()) {
    std::printf("halt: %s\n", m.halt_reason().c_str());
    return 3;
  }
  return result == 0 ? 0 : 1;
}
