// The RC5 remote and receiver model: frame bits, the receiver's edges in
// real RC5 timing, repetition while a key is held, the toggle bit, jitter,
// and the --remote option's syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "devices/rc5_remote.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Machine;
using harness::Time;
using sim::Rc5Remote;

namespace {

constexpr Time kHalf = Rc5Remote::kHalfBit;

// An independent reading of the receiver's edges: a 1 has the carrier in
// its second half, where the receiver's output is low.
std::uint16_t decode(const std::vector<Rc5Remote::Edge>& edges, Time start) {
  std::uint16_t bits = 0;
  for (int i = 0; i < Rc5Remote::kFrameBits; ++i) {
    const Time probe = start + static_cast<Time>(2 * i + 1) * kHalf + kHalf / 2;
    bool level = true;
    for (const auto& e : edges)
      if (e.at <= probe) level = e.level;
    bits = static_cast<std::uint16_t>((bits << 1) | (level ? 0U : 1U));
  }
  return bits;
}

TEST(Rc5Remote, FramesCarryStartBitsToggleAddressAndCommand) {
  struct Case {
    std::uint8_t address, command;
    bool toggle;
    std::uint16_t frame;
  };
  const Case cases[] = {
      {0, 2, true, 0b11'1'00000'000010},
      {31, 63, false, 0b11'0'11111'111111},
      {5, 0x45, true, 0b10'1'00101'000101},  // extended: the second start bit is 0
      {0, 0, false, 0b11'0'00000'000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(c.frame, Rc5Remote::frame(c.address, c.command, c.toggle));
    const auto edges = Rc5Remote::frame_edges(c.frame, 0);
    EXPECT_EQ(c.frame, decode(edges, 0));
    // The first edge is the first start bit's mid-bit; every interval is a
    // half or a whole bit; the output ends high.
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(kHalf, edges.front().at);
    EXPECT_FALSE(edges.front().level);
    for (size_t i = 1; i < edges.size(); ++i) {
      const Time gap = edges[i].at - edges[i - 1].at;
      EXPECT_TRUE(gap == kHalf || gap == 2 * kHalf) << i;
      EXPECT_NE(edges[i].level, edges[i - 1].level);
    }
    EXPECT_TRUE(edges.back().level);
  }
}

TEST(Rc5Remote, AHeldKeyRepeatsEvery114MsAndANewPressFlipsTheToggle) {
  static std::vector<Rc5Remote::Edge> seen;
  static Rc5Remote* remote;
  Machine m = Machine::kernel([] {});
  remote = new Rc5Remote(7);
  vm::board().pins.watch(vm::kPortD, 3, [](bool level) { seen.push_back({vm::cpu().now(), level}); });
  remote->press({100 * kMillisecond, 0, 2, 300 * kMillisecond});
  remote->press({kSecond, 0, 2, 0});
  m.run_for(2 * kSecond);
  // Frames start where their first falling edge is, a half bit in.
  std::vector<Time> frame_starts;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].level) continue;
    if (frame_starts.empty() || seen[i].at - frame_starts.back() > 50 * kMillisecond)
      frame_starts.push_back(seen[i].at - kHalf);
  }
  ASSERT_EQ(4u, frame_starts.size());
  const Time starts[] = {100 * kMillisecond, 214 * kMillisecond, 328 * kMillisecond, kSecond};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(static_cast<double>(starts[k]), static_cast<double>(frame_starts[k]),
                static_cast<double>(Rc5Remote::kJitter)) << k;
    // Read each frame at the ideal sample points: jitter is far below a half.
    std::vector<Rc5Remote::Edge> frame_edges;
    for (const auto& e : seen)
      if (e.at >= starts[k] && e.at < starts[k] + 30 * kMillisecond) frame_edges.push_back(e);
    const bool toggle = k < 3;  // the held key's frames share it; the next press flips it
    EXPECT_EQ(Rc5Remote::frame(0, 2, toggle), decode(frame_edges, starts[k])) << k;
  }
  // Jitter moves the first frame's edges off their half-bit grid, never
  // beyond its bound.
  bool moved = false;
  for (const auto& e : seen) {
    if (e.at >= 130 * kMillisecond) break;
    const Time from_start = (e.at - 100 * kMillisecond) % kHalf;
    const Time off = std::min(from_start, kHalf - from_start);
    EXPECT_LE(off, Rc5Remote::kJitter);
    moved = moved || off != 0;
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(vm::board().pins.level(vm::kPortD, 3)) << "idle high";
}

TEST(Rc5Remote, TheOptionTakesAtAddressCommandAndHold) {
  std::string error;
  const auto p = Rc5Remote::parse("1s:0:2:3s", &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(kSecond, p->at);
  EXPECT_EQ(0, p->address);
  EXPECT_EQ(2, p->command);
  EXPECT_EQ(3 * kSecond, p->hold);
  const auto q = Rc5Remote::parse("250ms:31:0x45", &error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(0x45, q->command);
  EXPECT_EQ(0u, q->hold);
  struct Bad {
    const char* text;
    const char* why;
  };
  const Bad bad[] = {
      {"1s:0", "needs AT:ADDR:CMD[:HOLD]"},          {"1s:0:2:3s:9", "needs AT:ADDR:CMD[:HOLD]"},
      {"soon:0:2", "AT is not a time (e.g. 1s, 250ms)"}, {"1s:32:2", "ADDR is not an RC5 address (0 to 31)"},
      {"1s:0:128", "CMD is not an RC5 command (0 to 127)"}, {"1s:0:2:long", "HOLD is not a duration (e.g. 2s)"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(Rc5Remote::parse(b.text, &error)) << b.text;
    EXPECT_EQ(b.why, error) << b.text;
  }
}

}  // namespace
