// The test harness's view of one virtual board: it boots a firmware entry on
// the virtual CPU, owns virtual time, and observes pins and the trace.
// Firmware state lives in globals, so a process boots at most one machine;
// CTest runs every test case in a process of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"
#include "trace.h"

namespace harness {

using vm::kMicrosecond;
using vm::kMillisecond;
using vm::kSecond;
using vm::Time;

// A trace line with its virtual time, without its kind.
struct TraceLine {
  std::uint64_t us;
  std::string text;
};

class Machine {
 public:
  // Boots `entry` as the reset handler's main().
  explicit Machine(void (*entry)());
  // Boots a kernel-only guest: chSysInit(), then `body` as the main thread,
  // which then sleeps for ever.
  static Machine kernel(std::function<void()> body);
  // Boots halInit(), chSysInit(), then `body` as the main thread: the HAL
  // without the firmware's services.
  static Machine hal(std::function<void()> body);

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  Machine(Machine&&) = default;

  void run_for(Time d) { vm::cpu().run_for(d); }
  void run_until_time(Time t) { vm::cpu().run_until(t); }
  // Runs in steps until `cond` holds or `limit` of virtual time has passed;
  // returns whether it held.
  bool run_until(const std::function<bool()>& cond, Time limit, Time step = kMillisecond);

  // Starts `body` as a new thread of the running firmware (created from an
  // interrupt at the current time), for tests that need a guest context.
  void spawn(std::function<void()> body, unsigned priority = 64);

  Time now() const { return vm::cpu().now(); }
  bool halted() const { return vm::cpu().halted(); }
  std::string halt_reason() const { return vm::cpu().halt_reason(); }

  const std::string& trace() const { return vm::trace().captured(); }
  // Trace lines of one kind (whose details start with `prefix`), with and
  // without their time stamps.
  std::vector<TraceLine> timed_lines(const std::string& kind, const std::string& prefix = "") const;
  std::vector<std::string> trace_lines(const std::string& kind) const;

 private:
  Machine() = default;
  void boot(void (*entry)());
};

// Runs `scenario` in a child process and returns what it wrote to the trace
// (for comparing two runs of the same scenario).
std::string trace_of_child(const std::function<void()>& scenario);

}  // namespace harness
