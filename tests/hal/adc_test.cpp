// The ADC driver: inputs sampled from the board's analog sources at their
// conversion instants, discontinuous conversion on a timer's compare edges,
// software-started runs, DMA into the buffer with the end callback at half
// and full buffer, the driver's states, waiting, stopping, errors, and the
// checks that halt on misuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "dma_model.h"
#include "hal.h"
#include "harness/machine.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

// The HAL and the kernel up, then the test's body as main.
Machine boot(std::function<void()> body) { return Machine::hal(std::move(body)); }

// Every conversion asks the board for its input: the source records when,
// and answers a code naming the channel and the call.
struct Sampled {
  int channel;
  Time at;
};
std::vector<Sampled> g_sampled;
void connect_sources(std::uint16_t base = 0) {
  for (int ch = 0; ch < vm::AnalogInputs::kChannels; ++ch) {
    vm::board().analog.connect(ch, [ch, base](vm::Time at) {
      g_sampled.push_back({ch, at});
      return static_cast<std::uint16_t>(base != 0 ? base : ch * 100 + g_sampled.size() % 100);
    });
  }
}

struct EndCall {
  Time at;
  std::vector<adcsample_t> samples;
  size_t n;
  size_t offset;  // of the buffer passed, in samples from the start
  adcstate_t state;
  bool in_isr;
};
std::vector<EndCall> g_ends;
adcsample_t g_buf[64];

void record_end(ADCDriver* adcp, adcsample_t* buffer, size_t n) {
  const size_t chans = adcp->grpp != nullptr ? adcp->grpp->num_channels : 1;
  g_ends.push_back({vm::cpu().now(), std::vector<adcsample_t>(buffer, buffer + n * chans), n,
                    static_cast<size_t>(buffer - g_buf), adcp->state, vm::cpu().in_isr()});
}

constexpr uint32_t all_112_smpr1() {
  uint32_t v = 0;
  for (int ch = 10; ch <= 18; ++ch) v |= ADC_SAMPLE_112 << (3 * (ch - 10));
  return v;
}
constexpr uint32_t all_112_smpr2() {
  uint32_t v = 0;
  for (int ch = 0; ch <= 9; ++ch) v |= ADC_SAMPLE_112 << (3 * ch);
  return v;
}

// From the end of a DMA transfer to the driver's callback: the stream's
// interrupt and the driver's handler.
constexpr Time kDmaInterruptLatency = 2 * kMicrosecond;

// 112 sample cycles plus 12 for the bits, at 21 MHz.
constexpr Time conversion_ns(uint32_t cycles, int k) { return static_cast<Time>(k) * cycles * 1000 / 21; }

const PWMConfig kTimer = {1000000, 1000, nullptr, {}, 0, 0};

ADCConversionGroup pairs_on_tim2_cc2(uint32_t exten) {
  return ADCConversionGroup{true,
                            4,
                            record_end,
                            nullptr,
                            ADC_CR1_DISCEN | ADC_CR1_DISCNUM_0,
                            exten | ADC_CR2_EXTSEL_SRC(ADC_EXTSEL_TIM2_CC2),
                            all_112_smpr1(),
                            all_112_smpr2(),
                            ADC_SQR1_NUM_CH(4),
                            0,
                            ADC_SQR3_SQ1_N(12) | ADC_SQR3_SQ2_N(9) | ADC_SQR3_SQ3_N(13) | ADC_SQR3_SQ4_N(8)};
}

ADCConversionGroup g_group;
Time g_started;

// When the timer's counter started, from the first conversion it
// triggered: within the few microseconds of pwmStart's own code after the
// clock read taken before it.
Time counter_start(Time from_first_edge) {
  EXPECT_LE(g_started, from_first_edge);
  EXPECT_GT(g_started + 5 * kMicrosecond, from_first_edge);
  return from_first_edge;
}

TEST(AdcDriver, EachFallingEdgeOfTim2Channel2ConvertsTheNextTwoRanks) {
  connect_sources();
  Machine m = boot([] {
    g_group = pairs_on_tim2_cc2(ADC_CR2_EXTEN_FALLING);
    adcStart(&ADCD1, nullptr);
    adcStartConversion(&ADCD1, &g_group, g_buf, 1);
    g_started = vm::cpu().now();
    pwmStart(&PWMD2, &kTimer);
    pwmEnableChannel(&PWMD2, 1, 260);
  });
  m.run_for(4500 * kMicrosecond);
  // The compare value loads at the first reload: edges at 1260, 2260, ...
  std::vector<int> channels;
  for (const Sampled& s : g_sampled) channels.push_back(s.channel);
  EXPECT_EQ((std::vector<int>{12, 9, 13, 8, 12, 9, 13, 8}), channels);
  ASSERT_EQ(8u, g_sampled.size());
  const Time counting = counter_start(g_sampled[0].at - 1260 * kMicrosecond);
  for (size_t i = 0; i < g_sampled.size(); ++i) {
    const Time edge = counting + (1000 * (i / 2 + 1) + 260) * kMicrosecond;
    EXPECT_EQ(edge + conversion_ns(124, static_cast<int>(i % 2)), g_sampled[i].at) << i;
  }
  // A row of four after every second edge, in sequence order, the driver
  // still converting.
  ASSERT_EQ(2u, g_ends.size());
  for (size_t k = 0; k < 2; ++k) {
    const EndCall& e = g_ends[k];
    EXPECT_EQ(1u, e.n);
    EXPECT_EQ(0u, e.offset);
    EXPECT_EQ(ADC_ACTIVE, e.state);
    EXPECT_TRUE(e.in_isr);
    const std::uint16_t first = static_cast<std::uint16_t>(4 * k + 1);
    const auto code = [&](int ch, int call) { return static_cast<adcsample_t>(ch * 100 + first + call); };
    EXPECT_EQ((std::vector<adcsample_t>{code(12, 0), code(9, 1), code(13, 2), code(8, 3)}), e.samples);
    const Time last_edge = counting + (1000 * (2 * k + 2) + 260) * kMicrosecond;
    // The last result lands, then the DMA stream's interrupt reaches the
    // driver's callback.
    EXPECT_LE(last_edge + conversion_ns(124, 2), e.at);
    EXPECT_GT(last_edge + conversion_ns(124, 2) + kDmaInterruptLatency, e.at);
  }
  // Stopped, the timer's edges convert nothing more.
  m.spawn([] {
    adcStopConversion(&ADCD1);
    adcStop(&ADCD1);
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(8u, g_sampled.size());
  EXPECT_EQ(ADC_STOP, ADCD1.state);
}

TEST(AdcDriver, RisingEdgesAreThePeriodStarts) {
  connect_sources();
  Machine m = boot([] {
    g_group = pairs_on_tim2_cc2(ADC_CR2_EXTEN_RISING);
    adcStart(&ADCD1, nullptr);
    adcStartConversion(&ADCD1, &g_group, g_buf, 1);
    g_started = vm::cpu().now();
    pwmStart(&PWMD2, &kTimer);
    pwmEnableChannel(&PWMD2, 1, 260);
  });
  m.run_for(3500 * kMicrosecond);
  ASSERT_EQ(6u, g_sampled.size());
  const Time counting = counter_start(g_sampled[0].at - 1000 * kMicrosecond);
  for (size_t i = 0; i < g_sampled.size(); i += 2)
    EXPECT_EQ(counting + 1000 * (i / 2 + 1) * kMicrosecond, g_sampled[i].at) << i;
}

const ADCConversionGroup kBattery = {false, 1, record_end, nullptr, 0, 0, 0, ADC_SMPR2_SMP_AN1(ADC_SAMPLE_480),
                                     ADC_SQR1_NUM_CH(1), 0, ADC_SQR3_SQ1_N(ADC_CHANNEL_IN1)};

TEST(AdcDriver, ALinearSoftwareStartedRunCompletesOnceThenTheDriverIsReady) {
  connect_sources(2000);
  static std::vector<adcstate_t> states;
  Machine m = boot([] {
    states.push_back(ADCD3.state);
    adcStart(&ADCD3, nullptr);
    states.push_back(ADCD3.state);
    g_started = vm::cpu().now();
    adcStartConversion(&ADCD3, &kBattery, g_buf, 32);
    states.push_back(ADCD3.state);
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ((std::vector<adcstate_t>{ADC_STOP, ADC_READY, ADC_ACTIVE}), states);
  // The converter runs on into one more conversion until the stream's
  // interrupt stops it; that one's result goes nowhere.
  ASSERT_EQ(33u, g_sampled.size());
  // Back to back from the software start, which lands once the driver's
  // code has run (a few microseconds).
  ASSERT_LE(g_started, g_sampled[0].at);
  ASSERT_GT(g_started + 5 * kMicrosecond, g_sampled[0].at);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(1, g_sampled[static_cast<size_t>(k)].channel);
    EXPECT_NEAR(static_cast<double>(conversion_ns(492, k)),
                static_cast<double>(g_sampled[static_cast<size_t>(k)].at - g_sampled[0].at), 1.0);
  }
  ASSERT_EQ(1u, g_ends.size());
  EXPECT_EQ(32u, g_ends[0].n);
  EXPECT_EQ(ADC_COMPLETE, g_ends[0].state);
  EXPECT_EQ(std::vector<adcsample_t>(32, 2000), g_ends[0].samples);
  EXPECT_EQ(ADC_READY, ADCD3.state);
  EXPECT_EQ(nullptr, ADCD3.grpp);
}

void restart_from_callback(ADCDriver* adcp, adcsample_t* buffer, size_t n) {
  record_end(adcp, buffer, n);
  chSysLockFromISR();
  adcStartConversionI(adcp, adcp->grpp, g_buf, 32);
  chSysUnlockFromISR();
}

TEST(AdcDriver, ACallbackThatStartsTheNextRunKeepsTheDriverConverting) {
  connect_sources(1234);
  static ADCConversionGroup group;
  Machine m = boot([] {
    group = kBattery;
    group.end_cb = restart_from_callback;
    adcStart(&ADCD3, nullptr);
    adcStartConversion(&ADCD3, &group, g_buf, 32);
  });
  // 32 conversions of 492 cycles at 21 MHz: 0.75 ms a run.
  m.run_for(10 * kMillisecond);
  EXPECT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(13u, g_ends.size());
  EXPECT_EQ(ADC_ACTIVE, ADCD3.state);
  for (const EndCall& e : g_ends) EXPECT_EQ(ADC_COMPLETE, e.state);
}

TEST(AdcDriver, ACircularBufferOfFourRowsCallsBackAtEachHalf) {
  connect_sources(77);
  static const ADCConversionGroup group = {true, 2, record_end, nullptr, 0, 0, 0, 0, ADC_SQR1_NUM_CH(2), 0,
                                           ADC_SQR3_SQ1_N(3) | ADC_SQR3_SQ2_N(4)};
  Machine m = boot([] {
    adcStart(&ADCD1, nullptr);
    adcStartConversion(&ADCD1, &group, g_buf, 4);
  });
  // 15 cycles a conversion: 4 of them, a half buffer, take 2.86 us.
  ASSERT_TRUE(m.run_until([] { return g_ends.size() >= 4; }, kMillisecond, kMicrosecond));
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(2u, g_ends[k].n) << k;
    EXPECT_EQ(k % 2 == 0 ? 0u : 4u, g_ends[k].offset) << k;
    EXPECT_EQ(ADC_ACTIVE, g_ends[k].state);
  }
}

TEST(AdcDriver, ConvertWaitsForTheEndAStopResetsItAnErrorTimesItOut) {
  connect_sources(500);
  static std::vector<msg_t> results;
  static std::vector<adcerror_t> errors;
  static const ADCConversionGroup linear = {false, 1, nullptr, nullptr, 0, 0, 0, 0, ADC_SQR1_NUM_CH(1), 0,
                                            ADC_SQR3_SQ1_N(5)};
  // The circular run interrupts at every conversion: slow enough for the
  // stopping thread to run between them.
  static const ADCConversionGroup circular = {
      true, 1, nullptr, [](ADCDriver* adcp, adcerror_t err) {
        errors.push_back(err);
        EXPECT_EQ(ADC_ERROR, adcp->state);
      },
      0, 0, 0, ADC_SMPR2_SMP_AN5(ADC_SAMPLE_480), ADC_SQR1_NUM_CH(1), 0, ADC_SQR3_SQ1_N(5)};
  Machine m = boot([] {
    adcStart(&ADCD1, nullptr);
    results.push_back(adcConvert(&ADCD1, &linear, g_buf, 8));
    results.push_back(adcConvert(&ADCD1, &circular, g_buf, 2));
    results.push_back(adcConvert(&ADCD1, &circular, g_buf, 2));
  });
  m.run_for(kMillisecond);
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(MSG_OK, results[0]);
  EXPECT_EQ(std::vector<adcsample_t>(8, 500), std::vector<adcsample_t>(g_buf, g_buf + 8));
  m.spawn([] { adcStopConversion(&ADCD1); }, NORMALPRIO + 1);
  m.run_for(kMillisecond);
  ASSERT_EQ(2u, results.size());
  EXPECT_EQ(MSG_RESET, results[1]);
  // ADC1's DMA stream fails, as a bus error would fail it.
  mcu::DmaStream& stream = mcu::dma(2).stream(4);
  ASSERT_TRUE(stream.active());
  stream.inject_transfer_error();
  m.run_for(kMillisecond);
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(MSG_TIMEOUT, results[2]);
  EXPECT_EQ(std::vector<adcerror_t>{ADC_ERR_DMAFAILURE}, errors);
  EXPECT_EQ(ADC_READY, ADCD1.state);
  EXPECT_FALSE(stream.active()) << "nothing left to fail";
}

TEST(AdcDriver, ResolutionAlignmentAndTheInputsEachConverterHas) {
  struct Case {
    const char* what;
    ADCDriver* adc;
    uint32_t cr1, cr2;
    uint32_t channel;
    adcsample_t expected;  // from an input of 0xABC
  };
  static const Case cases[] = {
      {"12 bits", &ADCD1, 0, 0, 12, 0xABC},
      {"10 bits", &ADCD1, ADC_CR1_RES_0, 0, 12, 0xABC >> 2},
      {"8 bits", &ADCD1, ADC_CR1_RES_1, 0, 12, 0xABC >> 4},
      {"6 bits", &ADCD1, ADC_CR1_RES_0 | ADC_CR1_RES_1, 0, 12, 0xABC >> 6},
      {"12 bits left", &ADCD1, 0, ADC_CR2_ALIGN, 12, 0xABC0},
      {"8 bits left", &ADCD1, ADC_CR1_RES_1, ADC_CR2_ALIGN, 12, 0xAB00},
      {"ADC3 shares input 1", &ADCD3, 0, 0, 1, 0xABC},
      {"ADC3 shares input 12", &ADCD3, 0, 0, 12, 0xABC},
      {"ADC3 input 5 is not wired", &ADCD3, 0, 0, 5, 0},
      {"ADC1 input 5", &ADCD1, 0, 0, 5, 0xABC},
  };
  connect_sources(0xABC);
  static std::vector<adcsample_t> got;
  Machine m = boot([] {
    for (const Case& c : cases) {
      const ADCConversionGroup g = {false, 1, nullptr, nullptr, c.cr1, c.cr2, 0, 0, ADC_SQR1_NUM_CH(1), 0,
                                    ADC_SQR3_SQ1_N(c.channel)};
      adcStart(c.adc, nullptr);
      g_buf[0] = 0x5555;
      adcConvert(c.adc, &g, g_buf, 1);
      got.push_back(g_buf[0]);
      adcStop(c.adc);
    }
  });
  m.run_for(kMillisecond);
  ASSERT_EQ(sizeof cases / sizeof cases[0], got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(cases[i].expected, got[i]) << cases[i].what;
}

struct Misuse {
  const char* name;
  void (*act)();
  const char* reason;
};

const ADCConversionGroup kOne = {false, 1, nullptr, nullptr, 0, 0, 0, 0, ADC_SQR1_NUM_CH(1), 0, 0};
const ADCConversionGroup kOneCircular = {true, 1, nullptr, nullptr, 0, 0, 0, 0, ADC_SQR1_NUM_CH(1), 0, 0};

const Misuse kMisuses[] = {
    {"ConversionOnAStoppedDriver", [] { adcStartConversion(&ADCD1, &kOne, g_buf, 1); }, "adcStartConversionI"},
    {"OddDepth",
     [] {
       adcStart(&ADCD1, nullptr);
       adcStartConversion(&ADCD1, &kOne, g_buf, 3);
     },
     "adcStartConversionI"},
    {"NoBuffer", [] { adcStart(&ADCD1, nullptr); adcStartConversion(&ADCD1, &kOne, nullptr, 1); },
     "adcStartConversionI"},
    {"SecondConversionWhileActive",
     [] {
       adcStart(&ADCD1, nullptr);
       adcStartConversion(&ADCD1, &kOneCircular, g_buf, 1);
       adcStartConversion(&ADCD1, &kOneCircular, g_buf, 1);
     },
     "adcStartConversionI"},
    {"StopWhileActive",
     [] {
       adcStart(&ADCD1, nullptr);
       adcStartConversion(&ADCD1, &kOneCircular, g_buf, 1);
       adcStop(&ADCD1);
     },
     "adcStop"},
    {"StartWhileActive",
     [] {
       adcStart(&ADCD3, nullptr);
       adcStartConversion(&ADCD3, &kOneCircular, g_buf, 1);
       adcStart(&ADCD3, nullptr);
     },
     "adcStart"},
    {"StopConversionOfAStoppedDriver", [] { adcStopConversion(&ADCD1); }, "adcStopConversion"},
    {"IClassOutsideALock",
     [] {
       adcStart(&ADCD1, nullptr);
       adcStartConversionI(&ADCD1, &kOne, g_buf, 1);
     },
     "SV#10"},
};

class AdcMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(AdcMisuse, HaltsWithTheCheckingFunctionsName) {
  static const Misuse* c;
  c = &GetParam();
  Machine m = boot([] { c->act(); });
  m.run_for(10 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(c->reason, m.halt_reason());
}

INSTANTIATE_TEST_SUITE_P(All, AdcMisuse, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& i) { return std::string(i.param.name); });

}  // namespace
