// Dynamic threads: from a heap and from a memory pool, their memory given
// back when they end and are released, creation refused when it is short.
#include "chtest/test.h"

namespace {

// Two areas, each with its 8-byte heap header, plus half an area that is too small for a third,
// rounded up to 8-byte elements. With an area of 400 bytes that is 816 + 200 = 1016 bytes, or 127
// elements.
stkalign_t g_heap_buf[(2 * (TEST_WA_SIZE + 8) + TEST_WA_SIZE / 2 + 7) / 8];
memory_heap_t g_heap;
stkalign_t g_pool_buf[2][TEST_WA_SIZE / sizeof(stkalign_t)];
memory_pool_t g_pool;

void token_thread(void* p) { test_emit_token(test_token_of(p)); }

// Returns the free bytes and stores the number of free fragments. One fragment with the starting
// total means that all blocks came back and merged.
size_t heap_free(size_t* fragments) {
  size_t total = 0;
  *fragments = chHeapStatus(&g_heap, &total);
  return total;
}

// ---------------------------------------------------------------- 10.1
void dyn1_execute() {
  // At prio - 1 the new threads don't run until this one blocks, so both areas are still in use
  // when the third creation is tried.
  const tprio_t prio = chThdGetPriorityX();
  chHeapObjectInit(&g_heap, g_heap_buf, sizeof g_heap_buf);
  size_t n = 0;
  const size_t total0 = heap_free(&n);
  // Room for two working areas, not three.
  test_threads[0] = chThdCreateFromHeap(&g_heap, TEST_WA_SIZE, prio - 1, token_thread, test_token_arg('A'));
  test_threads[1] = chThdCreateFromHeap(&g_heap, TEST_WA_SIZE, prio - 1, token_thread, test_token_arg('B'));
  thread_t* third = chThdCreateFromHeap(&g_heap, TEST_WA_SIZE, prio - 1, token_thread, test_token_arg('C'));
  test_assert(1, test_threads[0] != nullptr && test_threads[1] != nullptr && third == nullptr);
  // The flags must be read before the wait: test_wait_threads drops the last reference, and the
  // thread_t goes back to the heap with its working area.
  test_assert(2, (test_threads[0]->p_flags & CH_FLAG_MODE_MASK) == CH_FLAG_MODE_HEAP);
  test_wait_threads();
  // Threads of equal priority run in the order they were created. A 'C' here would mean that the
  // refused thread ran.
  test_assert_sequence(3, "AB");
  const size_t total = heap_free(&n);
  test_assert(4, n == 1 && total == total0);
}

const test_case dyn1 = {"Threads from a heap", dyn1_execute, nullptr};

// ---------------------------------------------------------------- 10.2
void dyn2_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // With no provider the pool can't grow, so a third allocation gets NULL.
  chPoolObjectInit(&g_pool, TEST_WA_SIZE, nullptr);
  chPoolLoadArray(&g_pool, g_pool_buf, 2);
  // There is no size argument: the pool's object size is the size of the working area.
  test_threads[0] = chThdCreateFromMemoryPool(&g_pool, prio - 1, token_thread, test_token_arg('A'));
  test_threads[1] = chThdCreateFromMemoryPool(&g_pool, prio - 1, token_thread, test_token_arg('B'));
  thread_t* third = chThdCreateFromMemoryPool(&g_pool, prio - 1, token_thread, test_token_arg('C'));
  test_assert(1, test_threads[0] != nullptr && test_threads[1] != nullptr && third == nullptr);
  test_assert(2, (test_threads[0]->p_flags & CH_FLAG_MODE_MASK) == CH_FLAG_MODE_MPOOL);
  test_wait_threads();
  test_assert_sequence(3, "AB");
  // Both areas are back in the pool.
  void* a = chPoolAlloc(&g_pool);
  void* b = chPoolAlloc(&g_pool);
  void* c = chPoolAlloc(&g_pool);
  // Two successes and then a NULL show that exactly two areas came back. They stay taken, and the
  // next run sets the pool up afresh.
  test_assert(4, a != nullptr && b != nullptr && c == nullptr);
}

const test_case dyn2 = {"Threads from a memory pool", dyn2_execute, nullptr};

// ---------------------------------------------------------------- 10.3
void dyn3_execute() {
  chHeapObjectInit(&g_heap, g_heap_buf, sizeof g_heap_buf);
  size_t n = 0;
  const size_t total0 = heap_free(&n);
  // Released at once: nobody waits for it.
  thread_t* tp = chThdCreateFromHeap(&g_heap, TEST_WA_SIZE, chThdGetPriorityX() - 1, token_thread,
                                     test_token_arg('A'));
  test_assert(1, tp != nullptr);
  // This gives up the creator's reference before the thread has run. From here tp must not be
  // used, and it is kept out of test_threads so that the runner doesn't wait on it.
  chThdRelease(tp);
  // The less urgent thread gets to run and end only while this one sleeps.
  chThdSleep(2);
  // Its memory is back once it has ended and a registry scan has passed.
  thread_t* t = chRegFirstThread();
  while (t != nullptr) t = chRegNextThread(t);
  test_assert_sequence(2, "A");
  const size_t total = heap_free(&n);
  test_assert(3, n == 1 && total == total0);
}

const test_case dyn3 = {"Released threads give their memory back", dyn3_execute, nullptr};

// ---------------------------------------------------------------- 10.4
void dyn4_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // A NULL heap selects the default heap, which takes memory from the core allocator when no free
  // block fits.
  test_threads[0] = chThdCreateFromHeap(nullptr, TEST_WA_SIZE, prio - 1, token_thread, test_token_arg('A'));
  test_assert(1, test_threads[0] != nullptr);
  test_wait_threads();
  // The second one reuses the first one's memory: the core gives no more.
  const size_t core = chCoreGetStatusX();
  test_threads[0] = chThdCreateFromHeap(nullptr, TEST_WA_SIZE, prio - 1, token_thread, test_token_arg('B'));
  test_assert(2, test_threads[0] != nullptr);
  test_wait_threads();
  // The core level was taken after the first thread had been freed. The second asks for the same
  // size, so the free block serves it and the level stays put.
  test_assert(3, chCoreGetStatusX() == core);
  test_assert_sequence(4, "AB");
}

const test_case dyn4 = {"Threads from the default heap", dyn4_execute, nullptr};

}  // namespace

extern const test_case* const test_group_dyn[] = {&dyn1, &dyn2, &dyn3, &dyn4, nullptr};
