// Heap and core allocator: merging of freed neighbours in any order, first
// fit, sizes and headers, exhaustion, the default heap, the core allocator.
#include "chtest/test.h"

namespace {

stkalign_t g_heap_buf[128];
memory_heap_t g_heap;

bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & (sizeof(stkalign_t) - 1)) == 0; }

// ---------------------------------------------------------------- 8.1
const unsigned kFreeOrders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};

void heap1_execute() {
  chHeapObjectInit(&g_heap, g_heap_buf, sizeof g_heap_buf);
  size_t total0 = 0;
  test_assert(1, chHeapStatus(&g_heap, &total0) == 1);
  // Three neighbours freed in any order merge back into one block.
  for (const auto& order : kFreeOrders) {
    void* p[3];
    for (void*& q : p) q = chHeapAlloc(&g_heap, 16);
    test_assert(2, p[0] != nullptr && p[1] != nullptr && p[2] != nullptr && aligned(p[0]));
    for (unsigned i : order) chHeapFree(p[i]);
    size_t total = 0;
    test_assert(3, chHeapStatus(&g_heap, &total) == 1 && total == total0);
  }
  // A hole in the middle is a fragment of its own, and first fit uses it.
  void* p[3];
  for (void*& q : p) q = chHeapAlloc(&g_heap, 16);
  chHeapFree(p[1]);
  test_assert(4, chHeapStatus(&g_heap, nullptr) == 2);
  void* q = chHeapAlloc(&g_heap, 16);
  test_assert(5, q == p[1]);
  chHeapFree(q);
  chHeapFree(p[0]);
  chHeapFree(p[2]);
  // Sizes round up to 8 bytes, and every block has an 8-byte header.
  auto* a = static_cast<uint8_t*>(chHeapAlloc(&g_heap, 1));
  auto* b = static_cast<uint8_t*>(chHeapAlloc(&g_heap, 1));
  test_assert(6, b - a == 16);
  chHeapFree(a);
  chHeapFree(b);
  // More than there is is refused; exactly all of it is not.
  test_assert(7, chHeapAlloc(&g_heap, total0 + 1) == nullptr);
  void* whole = chHeapAlloc(&g_heap, total0);
  test_assert(8, whole != nullptr && chHeapStatus(&g_heap, nullptr) == 0);
  chHeapFree(whole);
  size_t total = 0;
  test_assert(9, chHeapStatus(&g_heap, &total) == 1 && total == total0);
}

const test_case heap1 = {"Allocation, merging and first fit", heap1_execute, nullptr};

// ---------------------------------------------------------------- 8.2
void heap2_execute() {
  void* p = chHeapAlloc(nullptr, 64);
  test_assert(1, p != nullptr && aligned(p));
  chHeapFree(p);
  // Freed memory stays in the heap, not in the core allocator.
  size_t total = 0;
  test_assert(2, chHeapStatus(nullptr, &total) >= 1 && total >= 64);
}

const test_case heap2 = {"The default heap", heap2_execute, nullptr};

// ---------------------------------------------------------------- 8.3
void heap3_execute() {
  const size_t s0 = chCoreGetStatusX();
  void* p = chCoreAlloc(10);
  test_assert(1, p != nullptr && aligned(p));
  test_assert(2, chCoreGetStatusX() == s0 - 16);
  const size_t s1 = chCoreGetStatusX();
  test_assert(3, chCoreAlloc(s1 + 8) == nullptr && chCoreGetStatusX() == s1);
  chSysLock();
  void* q = chCoreAllocI(s1 + 8);
  chSysUnlock();
  test_assert(4, q == nullptr);
}

const test_case heap3 = {"The core allocator", heap3_execute, nullptr};

}  // namespace

extern const test_case* const test_group_heap[] = {&heap1, &heap2, &heap3, nullptr};
