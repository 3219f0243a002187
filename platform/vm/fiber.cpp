#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#if defined(TARLO2_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

extern "C" void tarlo2_fiber_switch(void** save_sp, void* load_sp);
extern "C" void tarlo2_fiber_trampoline();

namespace vm {

namespace {

// Starts a switch; the matching finish runs on the other side.
inline void asan_start(void** fake_stack, const void* bottom, std::size_t size) {
#if defined(TARLO2_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack;
  (void)bottom;
  (void)size;
#endif
}

inline void asan_finish(void* fake_stack, const void** old_bottom, std::size_t* old_size) {
#if defined(TARLO2_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
#else
  (void)fake_stack;
  (void)old_bottom;
  (void)old_size;
#endif
}

// The fiber that just switched away, so the arriving side can record where
// its stack is (AddressSanitizer needs the host stack's bounds).
Fiber* g_switching_from = nullptr;

// Stacks of finished fibers, kept for the next ones: a firmware that
// creates and ends threads by the hundred thousand (the kernel's test
// suite) would otherwise spend its time mapping and unmapping them.
struct CachedStack {
  void* mem;
  std::size_t size;
};
constexpr std::size_t kCachedStacks = 32;
std::vector<CachedStack>& stack_cache() {
  static auto* cache = new std::vector<CachedStack>;
  return *cache;
}

void* take_stack(std::size_t size, std::size_t page) {
  auto& cache = stack_cache();
  for (std::size_t i = cache.size(); i-- > 0;) {
    if (cache[i].size != size) continue;
    void* mem = cache[i].mem;
    cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
#if defined(TARLO2_ASAN)
    // The frames of the fiber that used it last are poisoned no more.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(mem) + page, size - page);
#endif
    return mem;
  }
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    std::perror("fiber stack");
    std::abort();
  }
  mprotect(mem, page, PROT_NONE);  // the guard page
  return mem;
}

void give_back_stack(void* mem, std::size_t size) {
  auto& cache = stack_cache();
  if (cache.size() < kCachedStacks) cache.push_back({mem, size});
  else munmap(mem, size);
}

}  // namespace

Fiber::Fiber() = default;

Fiber::Fiber(Entry entry, void* arg, std::size_t stack_size) : entry_(entry), arg_(arg) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack_size_ = (stack_size + page - 1) / page * page + page;  // one guard page
  void* mem = take_stack(stack_size_, page);
  stack_ = mem;
  asan_bottom_ = static_cast<char*>(mem) + page;
  asan_size_ = stack_size_ - page;

  // Initial frame, popped by tarlo2_fiber_switch: control words, r15..rbp,
  // then the return into the trampoline, which must start with a 16-byte
  // aligned stack so that its call leaves the entry aligned as the ABI wants.
  auto top = reinterpret_cast<std::uintptr_t>(mem) + stack_size_;
  top &= ~std::uintptr_t{15};
  auto* sp = reinterpret_cast<std::uint64_t*>(top);
  *--sp = reinterpret_cast<std::uint64_t>(&tarlo2_fiber_trampoline);
  *--sp = 0;                                        // rbp
  *--sp = 0;                                        // rbx
  *--sp = reinterpret_cast<std::uint64_t>(this);    // r12: the fiber
  *--sp = reinterpret_cast<std::uint64_t>(&Fiber::start);  // r13: entry
  *--sp = 0;                                        // r14
  *--sp = 0;                                        // r15
  std::uint32_t mxcsr = 0x1F80;  // all exceptions masked, round to nearest
  std::uint16_t fpucw = 0x037F;
  std::uint64_t control = 0;
  std::memcpy(&control, &mxcsr, 4);
  std::memcpy(reinterpret_cast<char*>(&control) + 4, &fpucw, 2);
  *--sp = control;
  sp_ = sp;
}

Fiber::~Fiber() {
  if (stack_ != nullptr) give_back_stack(stack_, stack_size_);
}

void Fiber::start(Fiber* self) {
  asan_finish(nullptr, &g_switching_from->asan_bottom_, &g_switching_from->asan_size_);
  self->entry_(self->arg_);
  std::fputs("fiber entry returned\n", stderr);
  std::abort();
}

void Fiber::switch_to(Fiber& from, Fiber& to) {
  g_switching_from = &from;
  asan_start(&from.asan_fake_stack_, to.asan_bottom_, to.asan_size_);
  tarlo2_fiber_switch(&from.sp_, to.sp_);
  // Back in `from`.
  asan_finish(from.asan_fake_stack_, &g_switching_from->asan_bottom_, &g_switching_from->asan_size_);
}

void Fiber::exit_to(Fiber& from, Fiber& to) {
  g_switching_from = &from;
  asan_start(nullptr, to.asan_bottom_, to.asan_size_);
  tarlo2_fiber_switch(&from.sp_, to.sp_);
  std::abort();
}

}  // namespace vm
