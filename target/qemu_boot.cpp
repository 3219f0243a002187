// The firmware under QEMU's STM32F405 machine: the image to flash, plus a
// watcher thread that the kernel's start-up hook creates. After the boot
// has run for a while it prints a line on USART3 (the co-processor's port,
// which QEMU emulates and the firmware's serial driver has set up), then the
// stack report on the semihosting console, and ends the run. QEMU's USART
// raises no transmit interrupt, so the line goes out by polling the
// registers rather than through the driver's queue.
#include "ch.h"
#include "chprintf.h"
#include "hal.h"
#include "semihosting.h"
#include "stack_report.h"

namespace {

constexpr systime_t kBootRun = MS2ST(3000);
THD_WORKING_AREA(watcher_wa, 512);

msg_t usart3_put(void*, uint8_t b) {
  while ((USART3->SR & USART_SR_TXE) == 0) {
  }
  USART3->DR = b;
  return MSG_OK;
}
size_t usart3_write(void* ip, const uint8_t* bp, size_t n) {
  for (size_t i = 0; i < n; i++) usart3_put(ip, bp[i]);
  return n;
}
size_t usart3_read(void*, uint8_t*, size_t) { return 0; }
msg_t usart3_get(void*) { return MSG_RESET; }
const BaseSequentialStreamVMT kUsart3Vmt = {usart3_write, usart3_read, usart3_put, usart3_get};
struct {
  const BaseSequentialStreamVMT* vmt = &kUsart3Vmt;
} g_usart3;

unsigned threads() {
  unsigned n = 0;
  for (thread_t* tp = chRegFirstThread(); tp != nullptr; tp = chRegNextThread(tp)) n++;
  return n;
}

THD_FUNCTION(watcher_thd, arg) {
  (void)arg;
  chRegSetThreadName("qemu watcher");
  chThdSleep(kBootRun);
  BaseSequentialStream* out = semihost_stream();
  const unsigned ran = static_cast<unsigned>(ST2MS(chVTGetSystemTimeX()));
  if (SD3.state == SD_READY && (USART3->CR1 & USART_CR1_UE) != 0) {
    chprintf(reinterpret_cast<BaseSequentialStream*>(&g_usart3), "tarlo2 booted, %u ms, %u threads\r\n", ran, threads());
  } else {
    chprintf(out, "USART3 not started\r\n");
  }
  chprintf(out, "boot ran %u ms\r\n", ran);
  stack_report(out);
  semihost_exit(0);
}

}  // namespace

extern "C" void port_system_started(void) {
  chThdCreateStatic(watcher_wa, sizeof watcher_wa, HIGHPRIO, watcher_thd, nullptr);
}

// A halt ends the run with the reason.
extern "C" void port_on_halt(const char* reason) {
  semihost_write("halt: ");
  semihost_write(reason != nullptr ? reason : "-");
  semihost_write("\n");
  semihost_exit(3);
}
