// The CPU usage report: a line per thread in registry order, then the
// critical sections, shares since power-up that add up to 100 %.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ch.h"
#include "harness/machine.h"
#include "memstreams.h"
#include "uc_usage.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

THD_WORKING_AREA(wa_busy, 256);
THD_WORKING_AREA(wa_never, 256);
char g_text[1024];

TEST(UcUsage, EachThreadsShareThenTheCriticalSectionsAndANeverRunThreadAtZero) {
  Machine m = Machine::kernel([] {
    chThdCreateStatic(wa_busy, sizeof wa_busy, NORMALPRIO - 1, [](void*) {
      chRegSetThreadName("busy");
      for (;;) {
        chSysPolledDelayX(MS2RTC(STM32_SYSCLK, 3));
        chThdSleep(7);
      }
    }, nullptr);
    // Created below idle's only competitor and never given the processor.
    chSysLock();
    thread_t* never = chThdCreateI(wa_never, sizeof wa_never, LOWPRIO, [](void*) {}, nullptr);
    never->p_name = "never";
    chSysUnlock();
    chThdSleep(100);
    MemoryStream ms;
    msObjectInit(&ms, reinterpret_cast<uint8_t*>(g_text), sizeof g_text - 1, 0);
    printUcUsage(reinterpret_cast<BaseSequentialStream*>(&ms));
  });
  m.run_for(200 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  std::istringstream lines(g_text);
  std::string line;
  std::vector<std::string> names;
  unsigned hundredths = 0;
  bool critical = false;
  while (std::getline(lines, line)) {
    char name[32];
    unsigned a = 0, b = 0, c = 0, d = 0;
    char pct = 0;
    if (std::sscanf(line.c_str(), "critical thd:%u.%u%%   critical isr:%u.%u%c", &a, &b, &c, &d, &pct) == 5) {
      critical = true;
      hundredths += a * 100 + b + c * 100 + d;
    } else if (std::sscanf(line.c_str(), "%31s %u.%u%c", name, &a, &b, &pct) == 4 && pct == '%') {
      names.push_back(name);
      hundredths += a * 100 + b;
      // The fraction has no leading zero: "17.5%" is 17.05 %.
      if (names.back() == "never") {
        EXPECT_EQ("0.0%\r", line.substr(line.size() - 5));
      }
      if (names.back() == "busy") {
        EXPECT_NEAR(30.0, a + b / 100.0, 1.0);
      }
      EXPECT_EQ(12u, line.find(' ', line.find_first_not_of(' '))) << "names right-aligned in 12";
    } else {
      EXPECT_EQ("\r", line) << "the report ends with an empty line";
    }
  }
  EXPECT_EQ((std::vector<std::string>{"main", "idle", "busy", "never"}), names);
  EXPECT_TRUE(critical);
  // Each share is rounded down to a hundredth of a percent.
  EXPECT_LE(hundredths, 10000u);
  EXPECT_GE(hundredths, 10000u - 6u);
}

}  // namespace
