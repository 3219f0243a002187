// The microphones' firmware on the board without the other services: the
// default callback's volumes, the getters, the double buffer's ownership, a
// custom callback, the demultiplexing table, the clocks the start-up sets,
// and the halts of the SPI3 slave receiver.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/microphone.h"
#include "audio/mp45dt02_processing.h"
#include "board_interface.h"
#include "devices/board_model.h"
#include "dma_model.h"
#include "hal.h"
#include "harness/machine.h"
#include "spi3_slave.h"

using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

std::unique_ptr<sim::BoardModel> quiet_board() {
  sim::BoardOptions o;
  o.imu = sim::ImuChip::kNone;
  return sim::BoardModel::build(o, nullptr);
}

// A buffer of 160 frames from per-microphone sample functions.
std::vector<int16_t> frames(const std::array<std::function<int16_t(int)>, 4>& mic) {
  std::vector<int16_t> b(640);
  for (int f = 0; f < 160; ++f)
    for (int m = 0; m < 4; ++m) b[static_cast<size_t>(4 * f + m)] = mic[static_cast<size_t>(m)](f);
  return b;
}

TEST(MicVolumes, ArePeakToPeakWithZeroInTheRangeOfMicrophones1To3) {
  // Microphone 0 from -100 to 300, 1 from 50 to 300, 2 from -20 to -5, 3
  // constant at 7: only microphone 0's range leaves 0 out.
  std::vector<int16_t> b = frames({[](int f) { return static_cast<int16_t>(f == 3 ? -100 : f == 90 ? 300 : 10); },
                                   [](int f) { return static_cast<int16_t>(f == 7 ? 300 : 50); },
                                   [](int f) { return static_cast<int16_t>(f % 2 ? -20 : -5); },
                                   [](int) { return static_cast<int16_t>(7); }});
  EXPECT_FALSE(mic_buffer_is_ready());
  handlePCMdata(b.data(), 640);
  EXPECT_TRUE(mic_buffer_is_ready());
  EXPECT_EQ(400, mic_get_volume(0));
  EXPECT_EQ(300, mic_get_volume(1));
  EXPECT_EQ(20, mic_get_volume(2));
  EXPECT_EQ(7, mic_get_volume(3));
  EXPECT_EQ(0, mic_get_volume(4));
  EXPECT_EQ(0, mic_get_volume(255));
  mic_buffer_ready_reset();
  EXPECT_FALSE(mic_buffer_is_ready());
  // Microphone 0 never below 0: its own range only.
  b = frames({[](int f) { return static_cast<int16_t>(1000 + f); }, [](int) { return int16_t{0}; },
              [](int) { return int16_t{0}; }, [](int) { return int16_t{0}; }});
  handlePCMdata(b.data(), 640);
  EXPECT_EQ(159, mic_get_volume(0));
  EXPECT_EQ(0, mic_get_volume(1));
  // The full 16-bit range.
  b = frames({[](int f) { return static_cast<int16_t>(f ? 32767 : -32768); }, [](int) { return int16_t{-32768}; },
              [](int) { return int16_t{32767}; }, [](int) { return int16_t{0}; }});
  handlePCMdata(b.data(), 640);
  EXPECT_EQ(65535, mic_get_volume(0));
  EXPECT_EQ(32768, mic_get_volume(1));
  EXPECT_EQ(32767, mic_get_volume(2));
  EXPECT_EQ(1280, mic_buffer_get_size());
}

TEST(MicDemux, CompactsTheEvenBitsOfItsIndex) {
  EXPECT_EQ(0x0F, Channel_Demux[0x55]);
  EXPECT_EQ(0x0A, Channel_Demux[0x44]);
  EXPECT_EQ(0x00, Channel_Demux[0x00]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(1 << k, Channel_Demux[1 << (2 * k)]) << k;
  // Received bytes 0xFF then 0x00: each microphone's byte is 0x0F.
  const uint8_t b0 = 0xFF, b1 = 0x00;
  EXPECT_EQ(0x0F, Channel_Demux[b0 & 0x55] | Channel_Demux[b1 & 0x55] << 4);
  EXPECT_EQ(0x0F, Channel_Demux[(b0 >> 1) & 0x55] | Channel_Demux[(b1 >> 1) & 0x55] << 4);
}

// What a custom callback saw, call by call.
struct Call {
  Time at;
  int16_t* data;
  uint16_t n;
  int16_t* current_while_called;
};
std::vector<Call> g_calls;
int g_processing_threads = 0;
int g_processing_prio = 0;

void record(int16_t* data, uint16_t n) { g_calls.push_back({vm::cpu().now(), data, n, mic_get_buffer_ptr()}); }

TEST(MicBuffers, ACustomCallbackOwnsEachBufferWhileTheGettersKeepTheLastOne) {
  auto board = quiet_board();
  Machine m = Machine::hal([] {
    int16_t* before = mic_get_buffer_ptr();
    for (int i = 0; i < 640; ++i) ASSERT_EQ(0, before[i]);
    mic_start(record);
    mic_start(nullptr);  // started: nothing changes
    for (thread_t* tp = chRegFirstThread(); tp != nullptr; tp = chRegNextThread(tp))
      if (tp->p_name != nullptr && std::string(tp->p_name) == "DataProcessing") {
        ++g_processing_threads;
        g_processing_prio = tp->p_prio;
      }
    for (;;) chThdSleepMilliseconds(10);
  });
  m.run_for(120 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_GE(g_calls.size(), 10u);
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(640, g_calls[i].n);
    // The buffer handed over is never the one the getter returns meanwhile.
    EXPECT_NE(g_calls[i].data, g_calls[i].current_while_called) << i;
    if (i > 0) {
      EXPECT_NE(g_calls[i].data, g_calls[i - 1].data) << "the two buffers alternate";
      EXPECT_NEAR(10.24e6, static_cast<double>(g_calls[i].at - g_calls[i - 1].at), 0.1e6) << i;
    }
  }
  // The getter moved on to each buffer right after its callback.
  EXPECT_EQ(g_calls.back().data, mic_get_buffer_ptr());
  // The default callback is not installed: no volumes, never ready.
  EXPECT_FALSE(mic_buffer_is_ready());
  for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(0, mic_get_volume(k));
  // One processing thread, at 65.
  EXPECT_EQ(1, g_processing_threads);
  EXPECT_EQ(65, g_processing_prio);
}

TEST(MicClocks, TheBitClockIsTwoMhzAndTheMicrophonesRunAtHalfOfIt) {
  auto board = quiet_board();
  Machine m = Machine::hal([] {
    mic_start(nullptr);
    for (;;) chThdSleepMilliseconds(10);
  });
  m.run_for(5 * kMillisecond);
  const vm::BoardInterface& b = vm::board_interface();
  ASSERT_TRUE(b.i2s2_ck.running);
  EXPECT_DOUBLE_EQ(500.0, b.i2s2_ck.period);
  ASSERT_TRUE(b.tim9_ch2_out.running);
  EXPECT_DOUBLE_EQ(1000.0, b.tim9_ch2_out.period);
  // The microphones' clock rises on a rising edge of the bit clock.
  const double offset = static_cast<double>(b.tim9_ch2_out.edge) - static_cast<double>(b.i2s2_ck.edge);
  EXPECT_DOUBLE_EQ(0.0, std::fmod(offset, 500.0));
  EXPECT_NE(0u, TIM9->CCER & TIM_CCER_CC2E);
}

TEST(MicClocks, TheBitClockFollowsThePrescalerRegister) {
  auto board = quiet_board();
  // I2SDIV 4 with the odd factor: 32 MHz / 9.
  static const I2SConfig cfg = {nullptr, nullptr, 0, nullptr, 0x032C, 0x0104};
  static uint16_t ring[16];
  static I2SConfig rx = cfg;
  rx.rx_buffer = ring;
  rx.size = 8;
  Machine m = Machine::hal([] {
    i2sStart(&I2SD2, &rx);
    i2sStartExchange(&I2SD2);
    for (;;) chThdSleepMilliseconds(10);
  });
  m.run_for(kMillisecond);
  ASSERT_TRUE(vm::board_interface().i2s2_ck.running);
  EXPECT_NEAR(1e9 * 9 / 32e6, vm::board_interface().i2s2_ck.period, 1e-9);
  // Unclocked by TIM9, the microphones drive nothing: the ring reads zeros.
  for (uint16_t v : ring) EXPECT_EQ(0, v);
}

struct Misuse {
  const char* name;
  std::function<void()> body;
  const char* reason;
};

const SPISlaveConfig kSlave = {nullptr, nullptr, 0, 0x800, 128};
uint16_t g_tx[256], g_rx[256];

const Misuse kMisuses[] = {
    {"StartTwice",
     [] {
       spi3SlaveInit(&SPISLAVED3);
       spi3SlaveStart(&SPISLAVED3, &kSlave);
       spi3SlaveStart(&SPISLAVED3, &kSlave);
     },
     "spi3SlaveStart"},
    {"ExchangeBeforeStart",
     [] {
       spi3SlaveInit(&SPISLAVED3);
       spi3SlaveStartExchange(&SPISLAVED3, 256, g_tx, g_rx);
     },
     "spi3SlaveStartExchange"},
    {"ExchangeTwice",
     [] {
       spi3SlaveInit(&SPISLAVED3);
       spi3SlaveStart(&SPISLAVED3, &kSlave);
       spi3SlaveStartExchange(&SPISLAVED3, 256, g_tx, g_rx);
       spi3SlaveStartExchange(&SPISLAVED3, 256, g_tx, g_rx);
     },
     "spi3SlaveStartExchange"},
    {"ReceiveStreamFails",
     [] {
       mic_start(nullptr);
       chThdSleepMilliseconds(3);
       // A bus error on the receive stream, as a failing memory would give.
       vm::cpu().as_model([] { mcu::dma(1).stream(2).inject_transfer_error(); });
       chThdSleepMilliseconds(3);
     },
     "DMA failure"},
};

void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class SlaveMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(SlaveMisuse, HaltsWithItsMessage) {
  auto board = quiet_board();
  static std::function<void()> body;
  body = GetParam().body;
  Machine m = Machine::hal([] {
    body();
    for (;;) chThdSleepMilliseconds(10);
  });
  m.run_for(20 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(GetParam().reason, m.halt_reason());
}

INSTANTIATE_TEST_SUITE_P(Checks, SlaveMisuse, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& info) { return info.param.name; });

}  // namespace
