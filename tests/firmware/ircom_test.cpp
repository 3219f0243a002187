// The infrared byte link: the words it sends, its queue and distance table,
// the receiver's detection threshold, and the whole firmware at selector 9
// hearing words shone on one of its sensors, refusing a bad check, and
// taking no samples while it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/robot.h"
#include "ircom/ircom.h"
#include "ircom/ircomMessages.h"
#include "ircom/ircomReceive.h"
#include "ircom/ircomSend.h"
#include "ircom/ircomTools.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

void timing_as_started() {
  ircomSendData.markSwitchCount = 10;
  ircomSendData.spaceSwitchCount = 5;
  ircomSendData.markDuration = 260.0;
  ircomSendData.spaceDuration = 520.0;
}

std::string symbols(const char* word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + word[i]);
  return s;
}

TEST(IrcomWord, StartSymbolsDataMostSignificantFirstAndTheCheck) {
  timing_as_started();
  const struct {
    long value;
    const char* word;
  } kCases[] = {
      {0x00, "000000000000"},
      {0xFF, "001111111100"},
      {0x01, "000000000111"},
      {0xA5, "001010010100"},  // four ones: check 0
      {0x07, "000000011101"},  // three ones: check 1
      {0x103, "000000001110"}, // only the low byte goes out
  };
  for (const auto& c : kCases) {
    ircomSendCalcSending(c.value);
    EXPECT_EQ(c.word, symbols(ircomSendData.word, IRCOM_WORDSIZE)) << c.value;
    for (int i = 0; i < IRCOM_WORDSIZE; ++i) {
      const bool mark = ircomSendData.word[i] == 0;
      EXPECT_EQ(mark ? 260.0 : 520.0, ircomSendData.durations[i]);
      EXPECT_EQ(mark ? 10 : 5, ircomSendData.switchCounts[i]);
    }
    // What the receiver accepts.
    int ones = 0;
    for (int i = 2; i < 10; ++i) ones += ircomSendData.word[i];
    EXPECT_EQ(0, (ones + 2 * ircomSendData.word[10] + ircomSendData.word[11]) % 4);
    EXPECT_EQ(c.value & 0xFF, ircomBin2Int(ircomSendData.word + 2));
  }
}

TEST(IrcomQueue, TwentyOneWordsWithoutAPopLeaveTheLastTwentyInOrder) {
  ircomFlushMessages();
  for (int v = 0; v < 21; ++v) ircomPushMessage(v, 1.5f, 0.3f, v % 8, v == 20 ? 2 : 0);
  EXPECT_EQ(20, ircomData.messagesCount);
  for (int v = 1; v <= 20; ++v) {
    IrcomMessage m;
    ircomPopMessage(&m);
    EXPECT_EQ(v, m.value);
    EXPECT_EQ(v % 8, m.receivingSensor);
    EXPECT_EQ(v == 20 ? 2 : 0, m.error);
  }
  IrcomMessage empty;
  ircomPopMessage(&empty);
  EXPECT_EQ(-1, empty.error);
}

TEST(IrcomTools, DistanceFromTheTableAndDirectionFromTheSensor) {
  EXPECT_FLOAT_EQ(1.0f, ircomEstimateDistanceNew(3409));
  EXPECT_FLOAT_EQ(1.0f, ircomEstimateDistanceNew(100000));
  const float d1 = ircomEstimateDistanceNew(2271);
  EXPECT_LT(d1, 1.5f);
  EXPECT_GT(d1, 1.499f);
  const float d2 = ircomEstimateDistanceNew(1277);
  EXPECT_GT(d2, 2.0f);
  EXPECT_LT(d2, 2.001f);
  // Half way between two table points, half way between their distances.
  EXPECT_NEAR(2.75, ircomEstimateDistanceNew(710), 0.01);
  // Beyond the table's last point it stays at its far end.
  EXPECT_FLOAT_EQ(6.0f, ircomEstimateDistanceNew(257));
  EXPECT_FLOAT_EQ(6.0f, ircomEstimateDistanceNew(75));
  for (int s = 0; s < 8; ++s) EXPECT_FLOAT_EQ(lutAngle[s], ircomEstimateDirection(s));
  char bin[8];
  for (int v : {0, 1, 0x80, 0xC3, 0xFF}) {
    ircomInt2Bin(v, bin);
    EXPECT_EQ(v >> 7 & 1, bin[0]);
    EXPECT_EQ(v, ircomBin2Int(bin));
  }
}

TEST(IrcomDetection, ARangeOf74IsNoSignalAnd75IsOne) {
  static int16_t window[IRCOM_WINDOW_SAMPLES];
  int16_t* const saved = window_data;
  window_data = window;
  for (const int range : {74, 75}) {
    std::fill(std::begin(window), std::end(window), int16_t{2000});
    for (int k = 0; k < IRCOM_WINDOW_SCANS; k += 2) window[IRCOM_SENSORS * k + 3] = static_cast<int16_t>(2000 + range);
    EXPECT_EQ(range == 74 ? -1 : 3, ircomReceiveGetMaxSensor()) << range;
    ircomReceiveData.receivingSensor = 3;
    // Sixteen switches: a 0 symbol, when there is a signal at all.
    EXPECT_EQ(range == 74 ? -1 : 0, ircomReceiveDemodulate(0)) << range;
  }
  window_data = saved;
}

// The light of a sender's word on one sensor, toggled as the sender's timer
// does: each symbol's half period, ten times for a 0 and five for a 1.
class ShoneWord {
 public:
  ShoneWord(Time start, const char* word, double counts) : counts_(counts) {
    Time t = start;
    for (int i = 0; i < IRCOM_WORDSIZE; ++i) {
      const Time half = (word[i] == 0 ? 260 : 520) * kMicrosecond;
      for (int k = 0; k < (word[i] == 0 ? 10 : 5); ++k) toggles_.push_back(t += half);
    }
  }
  double at(Time t) const {
    const auto n = std::upper_bound(toggles_.begin(), toggles_.end(), t) - toggles_.begin();
    return n % 2 == 1 && n < static_cast<long>(toggles_.size()) ? counts_ : 0;
  }

 private:
  std::vector<Time> toggles_;
  double counts_;
};

// Boots at selector 9 and waits for the transceiver to finish a send: the
// link listens for the next 69 ms.
bool listening_after_a_send(Robot& r) {
  if (!r.run_until([] { return ircomData.fsm == 2; }, 8 * kSecond)) return false;
  return r.run_until([] { return ircomData.fsm == 1; }, 100 * kMillisecond, 100 * kMicrosecond);
}

sim::BoardOptions at_selector_9() {
  sim::BoardOptions o;
  o.selector = 9;
  return o;
}

// Shines `word` on sensor 2 (740 counts deep) while the link listens; what
// the transceiver printed on USB.
std::string printed_for(const char (&word)[IRCOM_WORDSIZE]) {
  Robot r(at_selector_9());
  if (!listening_after_a_send(r)) return "(never listened)";
  // No proximity cycle in the word's way.
  prox_trigger = 0;
  const ShoneWord shone(r.now() + 2 * kMillisecond, word, 740);
  r.board().proximity().set_foreign_light([&shone](int sensor, Time at) { return sensor == 2 ? shone.at(at) : 0; });
  r.run_until([&] { return r.board().usb_host().received().find("Receive") != std::string::npos; },
              300 * kMillisecond);
  r.run_for(10 * kMillisecond);
  return r.board().usb_host().received();
}

// The sanitizer's checks are charged code: the receiver's pass over a window
// then outlasts a scan period and the symbols of a word shone at exact times
// no longer fall in its windows (robots talking to each other still do: the
// swarm tests).
#if defined(TARLO2_ASAN)
#define SKIP_IN_SANITIZER_BUILD() GTEST_SKIP() << "the receiver's timing in the sanitizer build"
#else
#define SKIP_IN_SANITIZER_BUILD() (void)0
#endif

TEST(IrcomReceiver, AWordShoneOnSensor2IsPrintedWithItsValueDistanceAndTheSensorsDirection) {
  SKIP_IN_SANITIZER_BUILD();
  const char k37[IRCOM_WORDSIZE] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  const std::string out = printed_for(k37);
  EXPECT_NE(std::string::npos, out.find("Receive successful : 37  - distance=2.6")) << out;
  EXPECT_NE(std::string::npos, out.find("direction=4.712")) << out;
  EXPECT_EQ(std::string::npos, out.find("Receive failed")) << out;
}

TEST(IrcomReceiver, AWordWhoseCheckDoesNotMatchIsReportedFailed) {
  SKIP_IN_SANITIZER_BUILD();
  const char bad[IRCOM_WORDSIZE] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1};
  const std::string out = printed_for(bad);
  EXPECT_NE(std::string::npos, out.find("Receive failed\r\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("Receive successful")) << out;
}

TEST(IrcomSender, NoSamplesAndNoProximityCycleWhileAWordGoesOut) {
  Robot r(at_selector_9());
  ASSERT_TRUE(r.run_until([] { return ircomData.fsm == 2; }, 8 * kSecond));
  const int scan = ircom_last_ir_scan_id;
  const int trigger = prox_trigger;
  int16_t* const filling = window_sampling;
  const uint8_t mode = adc_mode;
  r.run_for(25 * kMillisecond);  // a word takes 31.2 ms
  EXPECT_EQ(2, ircomData.fsm);
  EXPECT_EQ(scan, ircom_last_ir_scan_id);
  EXPECT_EQ(trigger, prox_trigger);
  EXPECT_EQ(filling, window_sampling);
  EXPECT_EQ(mode, adc_mode);
  // And sampling resumes once it is out.
  ASSERT_TRUE(r.run_until([] { return ircomData.fsm != 2; }, 10 * kMillisecond, 100 * kMicrosecond));
  r.run_for(5 * kMillisecond);
  EXPECT_NE(trigger, prox_trigger);
}

}  // namespace
