// Memory pools: loading, allocation to exhaustion, last freed first, the
// I-class calls, a provider for an empty pool.
#include "chtest/test.h"

namespace {

// One pool, g_pool, is fed first from a static array and then by a provider function, and the
// pointers it hands out are compared with known addresses. Both cases initialise the pool again
// before using it, so neither depends on what the other left. The provider counts its spare
// objects in g_provided, which has to be zeroed together with the pool.
constexpr size_t kObjectSize = 16;
stkalign_t g_objects[5][kObjectSize / sizeof(stkalign_t)];
stkalign_t g_spare[2][kObjectSize / sizeof(stkalign_t)];
unsigned g_provided;
MEMORYPOOL_DECL(g_pool, kObjectSize, nullptr);

// Works on byte addresses so that a pointer into the middle of an object is refused: the array
// spans 80 bytes, offsets 0, 16, 32, 48 and 64 pass, 8 and 80 do not.
bool in_array(const void* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(g_objects);
  const auto* q = static_cast<const uint8_t*>(p);
  return q >= b && q < b + sizeof g_objects && (q - b) % kObjectSize == 0;
}

// ---------------------------------------------------------------- 9.1
void pools1_execute() {
  chPoolObjectInit(&g_pool, kObjectSize, nullptr);
  test_assert(1, chPoolAlloc(&g_pool) == nullptr);
  chPoolLoadArray(&g_pool, g_objects, 5);
  void* got[5];
  for (void*& p : got) p = chPoolAlloc(&g_pool);
  bool distinct = true;
  for (unsigned i = 0; i < 5; i++) {
    distinct = distinct && in_array(got[i]);
    // Five different objects out of an array of five means that each was handed out exactly once.
    for (unsigned j = 0; j < i; j++) distinct = distinct && got[i] != got[j];
  }
  test_assert(2, distinct);
  test_assert(3, chPoolAlloc(&g_pool) == nullptr);
  // Object 1 goes back before object 3, so 3 must come out first.
  chPoolFree(&g_pool, got[1]);
  chPoolFree(&g_pool, got[3]);
  test_assert(4, chPoolAlloc(&g_pool) == got[3]);
  test_assert(5, chPoolAlloc(&g_pool) == got[1]);
  // I-class calls need the lock held around them; the results are kept and asserted after the
  // unlock.
  chSysLock();
  chPoolFreeI(&g_pool, got[0]);
  void* again = chPoolAllocI(&g_pool);
  void* none = chPoolAllocI(&g_pool);
  chSysUnlock();
  test_assert(6, again == got[0] && none == nullptr);
}

const test_case pools1 = {"Allocation and release", pools1_execute, nullptr};

// ---------------------------------------------------------------- 9.2
void* provide(size_t size) {
  // Null tells the pool that nothing is left. The count then stays at 2, which the case checks
  // after its third allocation.
  if (size != kObjectSize || g_provided == 2) return nullptr;
  return g_spare[g_provided++];
}

void pools2_execute() {
  g_provided = 0;
  chPoolObjectInit(&g_pool, kObjectSize, provide);
  void* a = chPoolAlloc(&g_pool);
  void* b = chPoolAlloc(&g_pool);
  test_assert(1, a == g_spare[0] && b == g_spare[1]);
  test_assert(2, chPoolAlloc(&g_pool) == nullptr && g_provided == 2);
  // Objects given back are used before the provider is asked again.
  chPoolFree(&g_pool, a);
  test_assert(3, chPoolAlloc(&g_pool) == a);
}

const test_case pools2 = {"A provider for an empty pool", pools2_execute, nullptr};

}  // namespace

extern const test_case* const test_group_pools[] = {&pools1, &pools2, nullptr};
