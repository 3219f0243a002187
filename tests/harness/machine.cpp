/*
 * Boots one guest on the virtual CPU and lets a test advance its time, add threads and read its
 * trace. The constructor and the two factories all go through boot, which turns on trace capture
 * before it resets the CPU to the entry function. The factories pass the test body through a
 * global, because an entry function takes no arguments. Threads are added from a scheduled event,
 * so they appear only once virtual time runs. The state is global to the process, so a second boot
 * aborts.
 */
#include "machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ch.h"
#include "hal.h"

namespace harness {

namespace {

bool g_booted = false;
std::function<void()> g_kernel_body;

void kernel_entry() {
  chSysInit();
  g_kernel_body();
  // The main thread must not return from its entry, so it sleeps once the body is done.
  for (;;) chThdSleep(TIME_INFINITE);
}

void hal_entry() {
  halInit();
  kernel_entry();
}

// Holds what a spawned thread uses for its whole life, its stack included. Slots are static and
// not reused, so a process can spawn eight threads in total.
struct Spawned {
  static constexpr int kMax = 8;
  THD_WORKING_AREA(wa, 4096);
  std::function<void()> body;
  unsigned priority = 0;
  vm::Event start;
};
Spawned g_spawned[Spawned::kMax];
int g_spawn_count = 0;

void spawned_entry(void* arg) { static_cast<Spawned*>(arg)->body(); }

void spawn_now(void* arg) {
  auto* s = static_cast<Spawned*>(arg);
  // Before the kernel is up there is nothing to create a thread in.
  if (currp == nullptr) {
    // Retries every virtual millisecond until a current thread exists.
    vm::cpu().schedule_in(s->start, kMillisecond);
    return;
  }
  // The event runs in interrupt context, so it needs the FromISR lock and the I-class calls, which
  // create the thread suspended and then make it ready.
  chSysLockFromISR();
  thread_t* tp = chThdCreateI(s->wa, sizeof s->wa, s->priority, &spawned_entry, s);
  chSchReadyI(tp);
  chSysUnlockFromISR();
}

}  // namespace

void Machine::spawn(std::function<void()> body, unsigned priority) {
  if (g_spawn_count == Spawned::kMax) {
    std::fputs("harness: too many spawned threads\n", stderr);
    std::abort();
  }
  Spawned& s = g_spawned[g_spawn_count++];
  s.body = std::move(body);
  s.priority = priority;
  s.start.bind(&spawn_now, &s);
  vm::cpu().schedule_at(s.start, now());
}

Machine::Machine(void (*entry)()) { boot(entry); }

Machine Machine::kernel(std::function<void()> body) {
  g_kernel_body = std::move(body);
  Machine m;
  m.boot(&kernel_entry);
  return m;
}

Machine Machine::hal(std::function<void()> body) {
  g_kernel_body = std::move(body);
  Machine m;
  m.boot(&hal_entry);
  return m;
}

void Machine::boot(void (*entry)()) {
  if (g_booted) {
    std::fputs("harness: one virtual board per process (run the test under ctest or with --gtest_filter)\n",
               stderr);
    std::abort();
  }
  g_booted = true;
  vm::trace().set_capture(true);
  vm::cpu().reset(entry);
}

bool Machine::run_until(const std::function<bool()>& cond, Time limit, Time step) {
  const Time end = now() + limit;
  while (!cond()) {
    // The condition is asked once more at the limit or after a halt, and that answer is the
    // result.
    if (now() >= end || halted()) return cond();
    // The last step is cut to the limit: with 2.5 ms and 1 ms steps, the condition is checked at
    // 0, 1, 2 and 2.5 ms.
    run_until_time(std::min(end, now() + step));
  }
  return true;
}

std::vector<TraceLine> Machine::timed_lines(const std::string& kind, const std::string& prefix) const {
  std::vector<TraceLine> out;
  const std::string& t = trace();
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find('\n', pos);
    if (end == std::string::npos) end = t.size();
    const std::string line = t.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::size_t sp2 = line.find(' ', sp + 1);
    // A line is time, kind and text: "1500 foo bar baz" has kind foo and text "bar baz", while
    // "1500 foo" has an empty text. The kind must match in full.
    if (line.compare(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1, kind) != 0) continue;
    std::string text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    if (text.rfind(prefix, 0) != 0) continue;
    out.push_back({std::stoull(line.substr(0, sp)), std::move(text)});
  }
  return out;
}

std::vector<std::string> Machine::trace_lines(const std::string& kind) const {
  std::vector<std::string> out;
  for (TraceLine& l : timed_lines(kind)) out.push_back(std::move(l.text));
  return out;
}

std::string trace_of_child(const std::function<void()>& scenario) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    scenario();
    const std::string& t = vm::trace().captured();
    std::size_t off = 0;
    while (off < t.size()) {
      // A pipe may accept only part of a large trace, so the rest is written in further rounds.
      const ssize_t n = write(fds[1], t.data() + off, t.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent.
    _exit(0);
  }
  // While the parent held this end open, its own read loop would not see the end of the data.
  close(fds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped only after its pipe is drained; waiting first would deadlock on a trace
  // larger than the pipe holds.
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace harness
