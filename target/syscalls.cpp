// The few system calls newlib's code in the image needs: the heap of
// malloc (formatted input) between the end of static data and the top of
// SRAM, and no files.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

extern "C" uint8_t __heap_base__[], __heap_end__[];

extern "C" {

void* _sbrk(ptrdiff_t incr) {
  static uint8_t* brk = __heap_base__;
  if (incr > __heap_end__ - brk || incr < __heap_base__ - brk) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  uint8_t* old = brk;
  brk += incr;
  return old;
}

int _write(int, const void*, size_t) {
  errno = EBADF;
  return -1;
}
int _read(int, void*, size_t) {
  errno = EBADF;
  return -1;
}
int _close(int) { return -1; }
int _lseek(int, int, int) { return -1; }
int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}
int _isatty(int) { return 1; }
int _getpid(void) { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
[[noreturn]] void _exit(int) {
  for (;;) {
  }
}

}  // extern "C"
