// Which sensors tarlo2-sim fits on the board, as its options say, seen in
// the trace of a run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs tarlo2-sim for a while of virtual time and returns its trace.
std::string trace_of(const std::string& args, int* status, const std::string& duration = "6s") {
  // One file per test: CTest runs them side by side.
  const std::string file = testing::TempDir() + "/" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".trace";
  const std::string cmd = std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim --fast --for " + duration + " --usb none --trace " +
                          file + " " + args + " >/dev/null 2>&1 </dev/null";
  const int st = std::system(cmd.c_str());
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream f(file);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool has(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }

TEST(FittedSensors, TheDistanceSensorIsFittedUnlessNoTofIsGiven) {
  int status = -1;
  const std::string fitted = trace_of("", &status);
  ASSERT_EQ(0, status);
  EXPECT_TRUE(has(fitted, "addr=0x29 w=[14] r="));  // results read
  const std::string removed = trace_of("--no-tof", &status);
  ASSERT_EQ(0, status);
  EXPECT_TRUE(has(removed, "addr=0x29 w=[89] r=1 nak"));
  EXPECT_FALSE(has(removed, "addr=0x29 w=[14]"));
  EXPECT_TRUE(has(removed, " VL53L0x Thd\n")) << "its thread runs all the same";
}

TEST(FittedSensors, AFaultOnTheDistanceSensorLeavesTheRestRunning) {
  int status = -1;
  const std::string t = trace_of("--i2c-fault 0x29:held/1", &status);
  ASSERT_EQ(0, status);
  EXPECT_TRUE(has(t, "addr=0x29 w=[89] r=1 held"));
  // A sensor that failed its bring-up is not measured; the bus is clocked
  // free and everything else goes on to the mode thread's first read.
  EXPECT_FALSE(has(t, "addr=0x29 w=[14]"));
  EXPECT_TRUE(has(t, "selector read 8"));
}

TEST(FittedSensors, TheIcm20948BootsThroughTheCalibrations) {
  int status = -1;
  // Loading its motion processor's image takes about 1.7 s of start-up.
  const std::string t = trace_of("--imu icm20948", &status, "7s");
  ASSERT_EQ(0, status);
  EXPECT_TRUE(has(t, "addr=0x68 w=[00] r=[ea] ok"));
  EXPECT_TRUE(has(t, " imu_reader_thd\n"));
  EXPECT_TRUE(has(t, "selector read 8"));
  // The reader takes the motion processor's packets from the FIFO.
  EXPECT_TRUE(has(t, "addr=0x68 w=[72] r=["));
  EXPECT_FALSE(has(t, " halt "));
}

}  // namespace
