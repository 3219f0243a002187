/*
 * Measures how deep each stack has grown by looking for the fill pattern that survives at its low
 * end. stack_report() walks the thread registry, then takes the handlers' stack, and adds up the 0
 * or 1 that line() returns for each.
 */
#include "stack_report.h"

#include "ch.h"
#include "chprintf.h"

extern "C" uint8_t __main_thread_stack_base__[], __main_thread_stack_end__[];
extern "C" uint8_t __exception_stack_base__[], __exception_stack_end__[];

namespace {

// Bytes between the lowest byte that lost the pattern and `end`.
size_t used_below(const uint8_t* from, const uint8_t* end) {
  // Stacks grow downwards, so the scan starts at the far end: 400 untouched bytes in 512 mean 112
  // used.
  const uint8_t* p = from;
  while (p < end && *p == kStackFill) p++;
  return static_cast<size_t>(end - p);
}

int line(BaseSequentialStream* out, const char* name, size_t used, size_t size) {
  const unsigned pct = size != 0 ? static_cast<unsigned>(used * 100U / size) : 100U;
  // Multiplying out avoids the rounding in pct: of 512 bytes, 460 gives 4600 against 4608 and
  // passes, 461 gives 4610 and warns.
  const bool warn = used * 10U > size * 9U;
  chprintf(out, "stack %-20s %6u of %6u bytes %3u%%%s\r\n", name, static_cast<unsigned>(used),
           static_cast<unsigned>(size), pct, warn ? "  WARNING: within 10 % of its size" : "");
  return warn ? 1 : 0;
}

}  // namespace

int stack_report(BaseSequentialStream* out) {
  int warnings = 0;
  chprintf(out, "stack high-water marks (working area: the thread record, its context and stack)\r\n");
  for (thread_t* tp = chRegFirstThread(); tp != nullptr; tp = chRegNextThread(tp)) {
    const char* name = tp->p_name != nullptr ? tp->p_name : "-";
    if (tp == &ch.mainthread) {
      const size_t size = static_cast<size_t>(__main_thread_stack_end__ - __main_thread_stack_base__);
      warnings += line(out, name, used_below(__main_thread_stack_base__, __main_thread_stack_end__), size);
      continue;
    }
    // The thread record sits at the base and does not hold the pattern, so the scan has to begin
    // after it or it would stop at once and report the whole area as used.
    auto* base = reinterpret_cast<const uint8_t*>(tp->p_stklimit);
    const uint8_t* end = base + tp->p_wasize;
    // The record at the base counts as used.
    warnings += line(out, name, used_below(base + sizeof(thread_t), end) + sizeof(thread_t), tp->p_wasize);
  }
  const size_t size = static_cast<size_t>(__exception_stack_end__ - __exception_stack_base__);
  warnings += line(out, "(handlers)", used_below(__exception_stack_base__, __exception_stack_end__), size);
  chprintf(out, "stack warnings: %d\r\n", warnings);
  return warnings;
}
