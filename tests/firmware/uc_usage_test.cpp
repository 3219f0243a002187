// The CPU usage report: a line per thread in registry order, then the
// critical sections, shares since power-up that add up to 100 %.
#include <gtest/gtest.h>

#include <regex>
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
  const std::regex thread_line(R"( *(\S+) (\d+)\.(\d+)%\r)");
  const std::regex critical_line(R"(critical thd:(\d+)\.(\d+)%   critical isr:(\d+)\.(\d+)%\r)");
  bool critical = false;
  std::smatch g;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, g, thread_line)) {
      names.push_back(g[1]);
      hundredths += static_cast<unsigned>(std::stoi(g[2]) * 100 + std::stoi(g[3]));
      if (g[1] == "never") {
        EXPECT_EQ("0.0%\r", line.substr(line.size() - 5));
      }
      if (g[1] == "busy") {
        EXPECT_NEAR(30.0, std::stoi(g[2]) + std::stoi(g[3]) / 100.0, 1.0);
      }
      EXPECT_EQ(12u, line.find(' ', line.find_first_not_of(' '))) << "names right-aligned in 12";
    } else if (std::regex_match(line, g, critical_line)) {
      critical = true;
      hundredths += static_cast<unsigned>(std::stoi(g[1]) * 100 + std::stoi(g[2]) + std::stoi(g[3]) * 100 +
                                          std::stoi(g[4]));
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
