// The co-processor's end of SPI1: its answer to the control frame, the RGB
// colours it shows and traces, the button, and image packets.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/coprocessor_spi.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;
using harness::Time;
using sim::CoprocessorSpi;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One chip-select period carrying `tx`; returns what the slave answered.
Bytes period(CoprocessorSpi& c, const Bytes& tx) {
  // The 0xEE filling differs from every answer the tests expect, so a byte the slave leaves
  // unwritten shows.
  Bytes rx(tx.size(), 0xEE);
  c.select(true);
  c.exchange(tx, rx);
  c.select(false);
  return rx;
}

// Twelve consecutive values, so a swapped byte shows: colours(1) is 1 to 12, which puts 1 2 3 on
// LED2 and 10 11 12 on LED8.
Bytes colours(std::uint8_t first) {
  Bytes b(12);
  for (int i = 0; i < 12; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Walks the captured trace line by line and returns, in order, what follows the word `kind` in
// each line that has it as its second word.
std::vector<std::string> trace_of(const char* kind) {
  std::vector<std::string> out;
  const std::string& t = vm::trace().captured();
  const std::string key = std::string(" ") + kind + " ";
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find('\n', pos);
    // A last line without a newline ends at the end of the text.
    if (end == std::string::npos) end = t.size();
    const std::string line = t.substr(pos, end - pos);
    const std::size_t k = line.find(key);
    // The key's leading space must be the first space in the line, so only the time stamp may
    // stand before it; the same word later in a line does not count.
    if (k != std::string::npos && line.find(' ') == k) out.push_back(line.substr(k + key.size()));
    pos = end + 1;
  }
  return out;
}

class CoprocessorSpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured text outlasts a single test, so it is emptied here; otherwise the exact
    // comparisons below would also see the lines of earlier tests.
    vm::trace().set_capture(true);
    vm::trace().clear_captured();
  }
};

TEST_F(CoprocessorSpiTest, AnswersTheButtonAndTheReadyByteInTheFirstTwoBytes) {
  struct Case {
    bool pressed, ready;
    std::uint8_t byte0, byte1;
  };
  const Case cases[] = {{false, false, 0, 0x00}, {true, false, 1, 0x00}, {false, true, 0, 0xB7}, {true, true, 1, 0xB7}};
  for (const Case& c : cases) {
    CoprocessorSpi co;
    co.set_pressed(c.pressed);
    co.set_image_ready(c.ready);
    const Bytes rx = period(co, colours(0));
    EXPECT_EQ(c.byte0, rx[0]);
    EXPECT_EQ(c.byte1, rx[1]);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(0, rx[i]) << "byte " << i;
  }
}

// The repeated frame still counts, which makes three control frames, but it adds no trace line,
// which leaves two.
TEST_F(CoprocessorSpiTest, ShowsTheColoursOfAControlFrameAndTracesOnlyChanges) {
  CoprocessorSpi co;
  period(co, colours(1));
  period(co, colours(1));
  period(co, Bytes(12, 0));
  EXPECT_TRUE(co.rgb_received());
  EXPECT_EQ(3u, co.control_frames());
  EXPECT_EQ((std::vector<std::string>{"LED2 1 2 3 LED4 4 5 6 LED6 7 8 9 LED8 10 11 12",
                                      "LED2 0 0 0 LED4 0 0 0 LED6 0 0 0 LED8 0 0 0"}),
            trace_of("rgb"));
}

TEST_F(CoprocessorSpiTest, TwelveBytesOf0x65MeanNoColoursYetAndLeaveTheLedsAlone) {
  CoprocessorSpi co;
  period(co, colours(20));
  period(co, Bytes(12, 0x65));
  // colours(20) runs from 20 to 31, so the first and the last intensity show that the 0x65 frame
  // overwrote nothing.
  EXPECT_EQ(20, co.rgb()[0][0]);
  EXPECT_EQ(31, co.rgb()[3][2]);
  EXPECT_EQ(1u, trace_of("rgb").size());
  // One 0x65 among other values is an intensity like any other.
  Bytes b(12, 0x65);
  b[11] = 0;
  period(co, b);
  EXPECT_EQ(0x65, co.rgb()[0][0]);
  EXPECT_EQ(0, co.rgb()[3][2]);
}

TEST_F(CoprocessorSpiTest, BytesWhileNotSelectedAreIgnoredAndReadAsZero) {
  CoprocessorSpi co;
  // With the button down a selected slave would answer 1 in byte 0, so the zeros below come from
  // the missing select.
  co.press();
  Bytes rx(12, 0xEE);
  co.exchange(colours(5), rx);
  EXPECT_EQ(Bytes(12, 0), rx);
  EXPECT_FALSE(co.rgb_received());
  EXPECT_EQ(0u, co.control_frames());
}

TEST_F(CoprocessorSpiTest, ALongerPeriodIsAnImagePacketAndTheAnswerIsTakenAtSelect) {
  CoprocessorSpi co;
  co.select(true);
  co.press();  // too late for this period: the answer was prepared at select
  Bytes rx(4092, 0xEE), tx(4092, 0x42);
  co.exchange(tx, rx);
  co.select(false);
  EXPECT_EQ(0, rx[0]);
  EXPECT_EQ(1u, co.image_packets());
  EXPECT_EQ(4092u, co.image_bytes());
  EXPECT_EQ(0u, co.control_frames());
  EXPECT_FALSE(co.rgb_received());
  // A frame split over two exchanges in one period is still one frame.
  co.select(true);
  Bytes a = {9, 9, 9, 9, 9}, b = {9, 9, 9, 9, 9, 9, 9};
  Bytes ra(5), rb(7);
  co.exchange(a, ra);
  co.exchange(b, rb);
  co.select(false);
  // The press made during the image packet shows now, because this select prepared a new answer.
  EXPECT_EQ(1, ra[0]);
  EXPECT_EQ(1u, co.control_frames());
  EXPECT_EQ(9, co.rgb()[3][2]);
}

// The first period sends the idle state and traces nothing. The second press changes nothing, and
// the fourth line comes only when the released state is sent; a repeated state adds no line.
TEST_F(CoprocessorSpiTest, TracesTheButtonWhenTheUserActsAndWhenANewStateFirstCrossesTheLink) {
  CoprocessorSpi co;
  period(co, colours(0));
  co.press();
  co.press();
  period(co, colours(0));
  period(co, colours(0));
  co.release();
  period(co, colours(0));
  EXPECT_EQ((std::vector<std::string>{"pressed", "sent 1", "released", "sent 0"}), trace_of("button"));
}

TEST(CoprocessorSpiTimed, ScheduledPressesHoldTheButtonForTheirDurationsAndAddUp) {
  static CoprocessorSpi co;
  Machine m = Machine::kernel([] {});
  // Given out of order, as several run options may be: 10-15 ms, then
  // 30-60 ms overlapped by 40-50 ms, then from 80 ms on for good.
  co.schedule_press(30 * kMillisecond, 30 * kMillisecond);
  co.schedule_press(10 * kMillisecond, 5 * kMillisecond);
  co.schedule_press(40 * kMillisecond, 10 * kMillisecond);
  co.schedule_press(80 * kMillisecond, std::nullopt);
  // Times are in milliseconds, mostly one either side of an edge. At 51 the inner press has ended
  // at 50 but the outer one lasts until 60, so the button must still be down.
  const struct {
    Time at;
    bool pressed;
  } checks[] = {{9, false}, {11, true}, {16, false}, {31, true}, {45, true}, {51, true}, {61, false},
                {79, false}, {81, true}, {500, true}};
  for (const auto& c : checks) {
    // The time is absolute, so the checks have to stay in rising order.
    m.run_until_time(c.at * kMillisecond);
    EXPECT_EQ(c.pressed, co.pressed()) << "at " << c.at << " ms";
  }
  // The edges are at 10, 15, 30, 60 and 80 ms; the overlapped press adds none.
  EXPECT_EQ((std::vector<std::string>{"pressed", "released", "pressed", "released", "pressed"}),
            m.trace_lines("button"));
}

}  // namespace
