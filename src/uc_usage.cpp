#include "uc_usage.h"

#include <cstdint>

#include "ch.h"
#include "chprintf.h"

namespace {

// Hundredths of a percent of `sum`, kept in 16 bits as the report prints it.
uint16_t share(uint64_t part, uint64_t sum) {
  return sum == 0 ? 0 : static_cast<uint16_t>(part * 10000U / sum);
}

}  // namespace

// Read without a lock: threads that run meanwhile may make the shares add
// up to a little more or less than 100 %.
void printUcUsage(BaseSequentialStream* out) {
  uint64_t sum = 0;
  thread_t* tp = chRegFirstThread();
  do {
    sum += tp->p_stats.cumulative;
    tp = chRegNextThread(tp);
  } while (tp != NULL);
  sum += ch.kernel_stats.m_crit_thd.cumulative;
  sum += ch.kernel_stats.m_crit_isr.cumulative;

  tp = chRegFirstThread();
  do {
    const uint16_t tmp1 = share(tp->p_stats.cumulative, sum);
    chprintf(out, "%12s %u.%u%%\r\n", tp->p_name, tmp1 / 100, tmp1 % 100);
    tp = chRegNextThread(tp);
  } while (tp != NULL);

  const uint16_t tmp1 = share(ch.kernel_stats.m_crit_thd.cumulative, sum);
  const uint16_t tmp2 = share(ch.kernel_stats.m_crit_isr.cumulative, sum);
  chprintf(out, "critical thd:%u.%u%%   critical isr:%u.%u%%\r\n", tmp1 / 100, tmp1 % 100, tmp2 / 100, tmp2 % 100);
  chprintf(out, "\r\n");
}
