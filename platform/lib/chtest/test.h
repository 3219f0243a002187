// The kernel's test suite, in the 16.1 suite's form: TestThread prints a
// header, then every test case between separators with its result, then the
// final result, and returns whether anything failed.
//
// The suite uses only the kernel's API, formatted printing, a stream and the
// core clock (hal.h), so that the same cases run on the virtual board and on
// the chip. It runs in the caller's thread, which it holds at NORMALPRIO for
// the duration, and takes a few bytes of the core allocator per run (its own
// test).
//
// A test case runs its execute function; an assertion that fails records its
// point number and returns from it, then the case's teardown (if any) runs
// and the runner waits for the threads the case left. Cases emit tokens
// (single characters) as things happen and compare the sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "hal_streams.h"

struct test_case {
  const char* name;
  void (*execute)();
  void (*teardown)();  // releases what a failed assertion left blocked; may be NULL
};

// A group of cases, ended by NULL; the suite is a list of groups, ended by
// NULL. Cases print as "S.C": group and case numbers counted from 1.
typedef const test_case* const* test_group;

// The groups, in the suite's order.
extern const test_case* const test_group_sys[];
extern const test_case* const test_group_thd[];
extern const test_case* const test_group_sem[];
extern const test_case* const test_group_mtx[];
extern const test_case* const test_group_msg[];
extern const test_case* const test_group_mbox[];
extern const test_case* const test_group_evt[];
extern const test_case* const test_group_heap[];
extern const test_case* const test_group_pools[];
extern const test_case* const test_group_dyn[];
extern const test_case* const test_group_bmk[];
extern const test_group test_suite[];

// Prints the header and runs the whole suite on `chp`. Returns true (1) if
// any case failed.
msg_t TestThread(BaseSequentialStream* chp);
// Runs `groups` without the header.
msg_t test_run(BaseSequentialStream* chp, const test_group* groups);

// ---------------------------------------------------------------- for cases
#define TEST_MAX_THREADS 5
#define TEST_THREADS_STACK_SIZE 256
#define TEST_WA_SIZE THD_WORKING_AREA_SIZE(TEST_THREADS_STACK_SIZE)
// Ticks a wake-up may come late and still count as on time.
#define TEST_ALLOWED_DELAY 2

// Working areas for the threads a case creates, and the threads, which the
// runner waits for after each case.
extern stkalign_t test_wa[TEST_MAX_THREADS][TEST_WA_SIZE / sizeof(stkalign_t)];
extern thread_t* test_threads[TEST_MAX_THREADS];

// Creates a thread on test_wa[slot] and keeps it in test_threads[slot].
thread_t* test_create_thread(unsigned slot, tprio_t prio, tfunc_t fn, void* arg);
// A token carried as a thread's argument.
inline void* test_token_arg(char token) { return reinterpret_cast<void*>(static_cast<uintptr_t>(token)); }
inline char test_token_of(void* arg) { return static_cast<char>(reinterpret_cast<uintptr_t>(arg)); }

// Thread context; the I form inside a critical zone (interrupts included).
void test_emit_token(char token);
void test_emit_token_i(char token);
void test_printf(const char* fmt, ...);

// True, and the case marked failed at `point`, when `condition` is false.
bool test_fail_unless(bool condition, unsigned point);
// The same for the tokens emitted so far against `expected`; clears them.
bool test_fail_unless_sequence(const char* expected, unsigned point);

#define test_assert(point, condition)                 \
  do {                                                \
    if (test_fail_unless((condition), (point))) return; \
  } while (0)
// Inside a critical zone, which a failure leaves.
#define test_assert_lock(point, condition)            \
  do {                                                \
    if (test_fail_unless((condition), (point))) {     \
      chSysUnlock();                                  \
      return;                                         \
    }                                                 \
  } while (0)
#define test_assert_sequence(point, expected)                   \
  do {                                                          \
    if (test_fail_unless_sequence((expected), (point))) return; \
  } while (0)
// The system time is in [start, end).
#define test_assert_time_window(point, start, end) test_assert(point, chVTIsSystemTimeWithinX((start), (end)))

// Waits for every thread in test_threads and clears the slots.
void test_wait_threads(void);
// Asks every thread in test_threads to end (chThdTerminate).
void test_terminate_threads(void);
// Sleeps to the start of the next tick and returns its time.
systime_t test_wait_tick(void);
// Keeps the CPU busy for `ms` milliseconds of system time.
void test_cpu_pulse(unsigned ms);
// Arms a timer that sets test_timer_done after `ms` milliseconds.
void test_start_timer(unsigned ms);
extern volatile bool test_timer_done;
