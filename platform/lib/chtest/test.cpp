/*
 * Runs groups of kernel test cases in turn and prints a report to a byte stream. For each case the
 * runner resets the token buffer and the local failure flag, executes the case and its optional
 * teardown, then waits for the threads still recorded in the slots. Cases report through shared
 * state: their threads emit tokens, a check compares the sequence with an expected string, and a
 * failed check sets the flags that the result lines read. The stream is stored when a run starts,
 * so printing from a case depends on that.
 */
#include "chtest/test.h"

#include <cstdarg>
#include <cstring>

#include "chprintf.h"

stkalign_t test_wa[TEST_MAX_THREADS][TEST_WA_SIZE / sizeof(stkalign_t)];
thread_t* test_threads[TEST_MAX_THREADS];
// Volatile because the timer callback sets it while other code may be polling it.
volatile bool test_timer_done;

// The 16.1 suite's groups but its queues: byte queues are the HAL's here
// (hal_queues.h), not the kernel's.
const test_group test_suite[] = {test_group_sys,   test_group_thd,  test_group_sem, test_group_mtx,
                                 test_group_msg,   test_group_mbox, test_group_evt, test_group_heap,
                                 test_group_pools, test_group_dyn,  test_group_bmk, nullptr};

namespace {

constexpr unsigned kLineWidth = 76;
constexpr unsigned kDelayBetweenTests = 200;  // milliseconds

BaseSequentialStream* g_chp;
bool g_local_fail;
bool g_global_fail;
unsigned g_failpoint;
// Holds up to 31 tokens and the terminator, so it can be compared as a string at any time.
char g_tokens[32];
size_t g_ntokens;
virtual_timer_t g_timer;

void clear_tokens() {
  g_ntokens = 0;
  g_tokens[0] = '\0';
}

void print_separator() {
  for (unsigned i = 0; i < kLineWidth; i++) streamPut(g_chp, '-');
  chprintf(g_chp, "\r\n");
}

void run_case(const test_case* tc, unsigned group, unsigned number) {
  print_separator();
  chprintf(g_chp, "--- Test Case %u.%u (%s)\r\n", group, number, tc->name);
  chThdSleepMilliseconds(kDelayBetweenTests);
  clear_tokens();
  g_local_fail = false;
  tc->execute();
  if (tc->teardown != nullptr) tc->teardown();
  // The next case may reuse the same static working areas, so no recorded thread may outlive its
  // case.
  test_wait_threads();
  if (g_local_fail) chprintf(g_chp, "--- Result: FAILURE (#%u [%s])\r\n", g_failpoint, g_tokens);
  else chprintf(g_chp, "--- Result: SUCCESS\r\n");
}

}  // namespace

msg_t TestThread(BaseSequentialStream* chp) {
  chprintf(chp, "\r\n");
  chprintf(chp, "*** ChibiOS/RT test suite\r\n");
  chprintf(chp, "***\r\n");
  chprintf(chp, "*** Kernel:       %s\r\n", CH_KERNEL_VERSION);
  chprintf(chp, "*** Compiled:     %s - %s\r\n", __DATE__, __TIME__);
  chprintf(chp, "*** Compiler:     %s\r\n", PORT_COMPILER_NAME);
  chprintf(chp, "*** Architecture: %s\r\n", PORT_ARCHITECTURE_NAME);
  chprintf(chp, "*** Core Variant: %s\r\n", PORT_CORE_VARIANT_NAME);
  chprintf(chp, "*** Port Info:    %s\r\n", PORT_INFO);
  chprintf(chp, "\r\n");
  return test_run(chp, test_suite);
}

msg_t test_run(BaseSequentialStream* chp, const test_group* groups) {
  g_chp = chp;
  g_global_fail = false;
  // The cases place their threads around NORMALPRIO.
  const tprio_t caller_prio = chThdSetPriority(NORMALPRIO);
  for (unsigned g = 0; groups[g] != nullptr; g++)
    for (unsigned c = 0; groups[g][c] != nullptr; c++) run_case(groups[g][c], g + 1, c + 1);
  print_separator();
  chprintf(chp, "\r\nFinal result: %s\r\n", g_global_fail ? "FAILURE" : "SUCCESS");
  // Disarms a timer a case may have left running, so that it cannot fire after the run.
  chVTReset(&g_timer);
  chThdSetPriority(caller_prio);
  return g_global_fail ? 1 : 0;
}

// The slot's previous thread must have ended, as its stack is reused.
thread_t* test_create_thread(unsigned slot, tprio_t prio, tfunc_t fn, void* arg) {
  test_threads[slot] = chThdCreateStatic(test_wa[slot], sizeof test_wa[slot], prio, fn, arg);
  return test_threads[slot];
}

void test_emit_token_i(char token) {
  chDbgCheckClassI();
  // A full buffer drops tokens; the sequence then fails to match.
  if (g_ntokens < sizeof g_tokens - 1) {
    g_tokens[g_ntokens++] = token;
    g_tokens[g_ntokens] = '\0';
  }
}

void test_emit_token(char token) {
  chSysLock();
  test_emit_token_i(token);
  chSysUnlock();
}

void test_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  chvprintf(g_chp, fmt, ap);
  va_end(ap);
}

// Returns true on failure, so a case can return early. With several failures the last point is the
// one reported.
bool test_fail_unless(bool condition, unsigned point) {
  if (condition) return false;
  g_local_fail = true;
  g_global_fail = true;
  g_failpoint = point;
  return true;
}

bool test_fail_unless_sequence(const char* expected, unsigned point) {
  // The lock keeps other threads from adding a token between the comparison and the clearing.
  chSysLock();
  const bool same = std::strcmp(g_tokens, expected) == 0;
  // On a mismatch the tokens stay, for the result line.
  if (same) clear_tokens();
  chSysUnlock();
  return test_fail_unless(same, point);
}

void test_wait_threads(void) {
  for (thread_t*& tp : test_threads) {
    if (tp != nullptr) {
      chThdWait(tp);
      tp = nullptr;
    }
  }
}

// Only requests termination and leaves the slots filled, so test_wait_threads can still join the
// threads.
void test_terminate_threads(void) {
  for (thread_t* tp : test_threads)
    if (tp != nullptr) chThdTerminate(tp);
}

systime_t test_wait_tick(void) {
  chThdSleep(1);
  return chVTGetSystemTime();
}

void test_cpu_pulse(unsigned ms) {
  const systime_t start = chVTGetSystemTimeX();
  systime_t now;
  do {
    now = chVTGetSystemTimeX();
  } while (chVTIsTimeWithinX(now, start, start + MS2ST(ms)));
}

void test_start_timer(unsigned ms) {
  // Cleared before arming, or a quick expiry could be overwritten and lost.
  test_timer_done = false;
  chVTSet(&g_timer, MS2ST(ms), [](void*) { test_timer_done = true; }, nullptr);
}
