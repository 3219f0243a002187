// Mailboxes: order, posting ahead, counters, the ring's wrap, I-class
// calls, timeouts, threads blocked on a full or empty box, resets.
#include "chtest/test.h"

namespace {

// One slot for each letter of "ABCDE", which the cases use to fill the box exactly.
constexpr cnt_t kSize = 5;
msg_t g_buf[kSize];
mailbox_t g_mb;

bool counts(cnt_t used, cnt_t free) {
  // One critical zone covers the three reads, so they describe the same moment.
  chSysLock();
  const bool b = chMBGetUsedCountI(&g_mb) == used && chMBGetFreeCountI(&g_mb) == free &&
                 chMBGetSizeI(&g_mb) == kSize;
  chSysUnlock();
  return b;
}

// Waits without limit for each message, so n must not exceed what is queued or what blocked
// posters will add.
void fetch_and_emit(unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    msg_t m = 0;
    if (chMBFetch(&g_mb, &m, TIME_INFINITE) == MSG_OK) test_emit_token(static_cast<char>(m));
  }
}

// Blocks once the box is full, so the string must fit the free slots unless another thread
// fetches.
void post_all(const char* msgs) {
  for (; *msgs != '\0'; msgs++) chMBPost(&g_mb, *msgs, TIME_INFINITE);
}

// Every case initialises the box first; a reset releases blocked threads.
void release_waiters() { chMBReset(&g_mb); }

// ---------------------------------------------------------------- 6.1
void mbox1_execute() {
  chMBObjectInit(&g_mb, g_buf, kSize);
  // Each round starts one slot further round the ring.
  for (unsigned round = 0; round < 3; round++) {
    msg_t m = 0;
    // A round writes six messages at the tail: this one, B to E, and later 'F'. Six steps on a
    // ring of five put the next round one slot on, so the wrap falls elsewhere each time.
    chMBPost(&g_mb, 'x', TIME_INFINITE);
    chMBFetch(&g_mb, &m, TIME_INFINITE);
    post_all("BCDE");
    // Four messages are queued, so one slot is left, and 'A' goes in front of 'B'.
    test_assert(1, chMBPostAhead(&g_mb, 'A', TIME_INFINITE) == MSG_OK);
    test_assert(2, chMBPost(&g_mb, 'X', TIME_IMMEDIATE) == MSG_TIMEOUT);
    test_assert(3, chMBPostAhead(&g_mb, 'X', TIME_IMMEDIATE) == MSG_TIMEOUT);
    test_assert(4, counts(kSize, 0));
    chSysLock();
    // I-class calls can't wait, so a full box gives MSG_TIMEOUT at once. The result is kept and
    // asserted after the unlock, as test_assert would return with the zone still locked.
    const bool full_i = chMBPeekI(&g_mb) == 'A' && chMBPostI(&g_mb, 'X') == MSG_TIMEOUT &&
                        chMBPostAheadI(&g_mb, 'X') == MSG_TIMEOUT;
    chSysUnlock();
    test_assert(5, full_i);
    fetch_and_emit(kSize);
    test_assert_sequence(6, "ABCDE");
    test_assert(7, chMBFetch(&g_mb, &m, TIME_IMMEDIATE) == MSG_TIMEOUT);
    test_assert(8, counts(0, kSize));
    chSysLock();
    bool i_class = chMBFetchI(&g_mb, &m) == MSG_TIMEOUT;
    // 'G' is posted ahead of 'F' and so comes out first. Both are fetched again, which leaves the
    // box empty for the next round.
    i_class = i_class && chMBPostI(&g_mb, 'F') == MSG_OK && chMBPostAheadI(&g_mb, 'G') == MSG_OK;
    i_class = i_class && chMBFetchI(&g_mb, &m) == MSG_OK && m == 'G';
    i_class = i_class && chMBFetchI(&g_mb, &m) == MSG_OK && m == 'F';
    chSysUnlock();
    test_assert(9, i_class);
  }
}

const test_case mbox1 = {"Queuing, posting ahead and counters", mbox1_execute, nullptr};

// ---------------------------------------------------------------- 6.2
void mbox2_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMBObjectInit(&g_mb, g_buf, kSize);
  post_all("ABCDE");
  systime_t t = test_wait_tick();
  test_assert(1, chMBPost(&g_mb, 'X', 3) == MSG_TIMEOUT);
  test_assert_time_window(2, t + 3, t + 3 + TEST_ALLOWED_DELAY);
  // A poster blocked on the full box gets in when a slot is fetched...
  test_create_thread(0, prio + 1, [](void*) {
    if (chMBPost(&g_mb, 'F', TIME_INFINITE) == MSG_OK) test_emit_token('P');
  }, nullptr);
  // The first fetch takes 'A' and frees a slot. The more urgent poster runs before the fetch
  // returns, so 'P' is emitted before 'A'; the extra fetch then collects its 'F'.
  fetch_and_emit(kSize + 1);
  // ...and a fetcher blocked on the empty box gets the next post.
  test_create_thread(1, prio + 1, [](void*) {
    msg_t m = 0;
    if (chMBFetch(&g_mb, &m, TIME_INFINITE) == MSG_OK) test_emit_token(static_cast<char>(m));
  }, nullptr);
  // The blocked fetcher preempts inside this post and emits 'G' before the 'H' below.
  chMBPost(&g_mb, 'G', TIME_INFINITE);
  test_emit_token('H');
  test_wait_threads();
  test_assert_sequence(3, "PABCDEFGH");
  t = test_wait_tick();
  msg_t m = 0;
  test_assert(4, chMBFetch(&g_mb, &m, 3) == MSG_TIMEOUT);
  test_assert_time_window(5, t + 3, t + 3 + TEST_ALLOWED_DELAY);
}

// Threads here block with TIME_INFINITE. If an assertion returns early, the reset wakes them so
// that the runner's wait can end.
const test_case mbox2 = {"Timeouts and blocked threads", mbox2_execute, release_waiters};

// ---------------------------------------------------------------- 6.3
void mbox3_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMBObjectInit(&g_mb, g_buf, kSize);
  post_all("ABCDE");
  test_create_thread(0, prio + 1, [](void*) {
    if (chMBPost(&g_mb, 'X', TIME_INFINITE) == MSG_RESET) test_emit_token('R');
  }, nullptr);
  // The reset empties the box and wakes the poster with MSG_RESET. Its 'X' is not queued, so the
  // counters then show five free slots.
  chMBReset(&g_mb);
  test_wait_threads();
  test_assert_sequence(1, "R");
  test_assert(2, counts(0, kSize));
  // The box works on after a reset.
  msg_t m = 0;
  test_assert(3, chMBPost(&g_mb, 'A', TIME_IMMEDIATE) == MSG_OK);
  test_assert(4, chMBFetch(&g_mb, &m, TIME_IMMEDIATE) == MSG_OK && m == 'A');
  // Slot 0 can be used again because test_wait_threads has seen its thread end and cleared it.
  test_create_thread(0, prio + 1, [](void*) {
    msg_t got = 0;
    if (chMBFetch(&g_mb, &got, TIME_INFINITE) == MSG_RESET) test_emit_token('S');
  }, nullptr);
  chMBReset(&g_mb);
  test_wait_threads();
  test_assert_sequence(5, "S");
}

const test_case mbox3 = {"Reset", mbox3_execute, release_waiters};

}  // namespace

extern const test_case* const test_group_mbox[] = {&mbox1, &mbox2, &mbox3, nullptr};
