/*
 * Passes text and the exit status to the host by trapping into it. The stream gathers characters
 * in g_stream and sends them a line at a time, while semihost_write() goes straight out, ahead of
 * any unfinished line; semihost_exit() sends that remainder first.
 */
#include "semihosting.h"

#include <cstring>

namespace {

constexpr int kSysWrite0 = 0x04;
constexpr int kSysExit = 0x18;
constexpr int kSysExitExtended = 0x20;
constexpr uint32_t kApplicationExit = 0x20026;

// The operation goes in r0, its argument in r1, and the result returns in r0. The memory clobber
// makes the compiler store the text or block before the trap.
int semihost_call(int op, const void* arg) {
  register int r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

struct LineStream {
  const BaseSequentialStreamVMT* vmt;
  char line[128];
  size_t n;
};

void flush(LineStream* s) {
  s->line[s->n] = '\0';
  semihost_write(s->line);
  s->n = 0;
}

msg_t put(void* ip, uint8_t b) {
  auto* s = static_cast<LineStream*>(ip);
  if (b != '\r') s->line[s->n++] = static_cast<char>(b);
  // Flushing at 127 characters keeps the last byte of the buffer for flush()'s NUL.
  if (b == '\n' || s->n == sizeof s->line - 1) flush(s);
  return MSG_OK;
}
size_t write(void* ip, const uint8_t* bp, size_t n) {
  for (size_t i = 0; i < n; i++) put(ip, bp[i]);
  return n;
}
size_t read(void*, uint8_t*, size_t) { return 0; }
msg_t get(void*) { return MSG_RESET; }

const BaseSequentialStreamVMT kVmt = {write, read, put, get};
LineStream g_stream = {&kVmt, {}, 0};

}  // namespace

void semihost_write(const char* text) { semihost_call(kSysWrite0, text); }

void semihost_exit(int status) {
  if (g_stream.n > 0) flush(&g_stream);
  const uint32_t block[2] = {kApplicationExit, static_cast<uint32_t>(status)};
  semihost_call(kSysExitExtended, block);
  // Hosts without the extended call: a plain exit, the status lost only if 0.
  semihost_call(kSysExit, reinterpret_cast<const void*>(status == 0 ? kApplicationExit : 0x20024U));
  for (;;) {
  }
}

// The cast relies on vmt being the first member.
BaseSequentialStream* semihost_stream() { return reinterpret_cast<BaseSequentialStream*>(&g_stream); }
