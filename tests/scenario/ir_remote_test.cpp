// The IR remote on the robot: RC5 frames from the remote model (or edge
// trains a test plays on PD3) are decoded by the firmware, published on
// "/ir_remote" and turned into wheel speeds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "devices/rc5_remote.h"
#include "exti.h"
#include "harness/robot.h"
#include "ir_remote.h"
#include "messagebus/messagebus.h"
#include "motors.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using sim::Rc5Remote;
using vm::kMicrosecond;

extern messagebus_t bus;
extern mutex_t bus_lock;
extern condition_variable_t bus_condvar;

namespace {

constexpr Time kBooted = 2500 * kMillisecond;  // past usb_start's hold and the camera's wake-up: every thread runs

// Plays edges on the receiver's pin at exact times.
class EdgePlayer {
 public:
  EdgePlayer() { event_.bind(&EdgePlayer::due, this, vm::event_priority::kDevice); }
  void play(std::vector<Rc5Remote::Edge> edges) {
    for (const auto& e : edges) edges_.push_back(e);
    arm();
  }

 private:
  void arm() {
    if (next_ < edges_.size()) vm::cpu().schedule_at(event_, edges_[next_].at);
  }
  static void due(void* self) {
    auto* p = static_cast<EdgePlayer*>(self);
    vm::board_interface().pins.drive(vm::kPortD, 3, p->edges_[p->next_++].level);
    p->arm();
  }
  std::vector<Rc5Remote::Edge> edges_;
  size_t next_ = 0;
  vm::Event event_;
};

// A frame's edges with its half-bit intervals stretched to `shortest` and its
// whole-bit ones to `longest`.
std::vector<Rc5Remote::Edge> frame_with(std::uint16_t bits, Time start, Time shortest, Time longest) {
  const auto ideal = Rc5Remote::frame_edges(bits, 0);
  std::vector<Rc5Remote::Edge> out;
  Time at = start + Rc5Remote::kHalfBit;
  for (size_t i = 0; i < ideal.size(); ++i) {
    if (i > 0) at += ideal[i].at - ideal[i - 1].at == Rc5Remote::kHalfBit ? shortest : longest;
    out.push_back({at, ideal[i].level});
  }
  return out;
}

// Every publication on "/ir_remote", from a thread above the services.
std::vector<ir_remote_msg_t> g_published;
void start_listener(Robot& r) {
  r.machine().spawn([] {
    messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/ir_remote");
    for (;;) {
      ir_remote_msg_t m;
      messagebus_topic_wait(topic, &m, sizeof m);
      g_published.push_back(m);
    }
  }, NORMALPRIO + 5);
}

// Only the receiver and what it needs: nothing else competes for the
// processor, so the edges' timing reaches the decoder as played. (On the
// whole robot the SPI link's polled wait at the same priority can hold the
// receiving thread back by half a millisecond.)
harness::Machine quiet_receiver() {
  harness::Machine m = harness::Machine::hal([] {
    messagebus_init(&bus, &bus_lock, &bus_condvar);
    motors_init();
    exti_start();
    ir_remote_start();
  });
  m.run_for(10 * kMillisecond);
  m.spawn([] {
    messagebus_topic_t* topic = messagebus_find_topic_blocking(&bus, "/ir_remote");
    for (;;) {
      ir_remote_msg_t msg;
      messagebus_topic_wait(topic, &msg, sizeof msg);
      g_published.push_back(msg);
    }
  }, NORMALPRIO + 5);
  return m;
}

TEST(IrRemote, AStandardFrameIsPublishedAndDrivesBothWheelsForward) {
  Robot r;
  r.run_for(kBooted);
  start_listener(r);
  r.board().remote().press({r.now() + 10 * kMillisecond, 0, 2, 0});
  r.run_for(100 * kMillisecond);
  ASSERT_EQ(1u, g_published.size());
  EXPECT_EQ(1, g_published[0].toggle);
  EXPECT_EQ(0, g_published[0].address);
  EXPECT_EQ(2, g_published[0].data);
  EXPECT_EQ(1, ir_remote_get_toggle());
  EXPECT_EQ(0, ir_remote_get_address());
  EXPECT_EQ(2, ir_remote_get_data());
  EXPECT_EQ(600, left_motor.desired_speed);
  EXPECT_EQ(600, right_motor.desired_speed);
  // The robot moves in the arena.
  const auto before = r.board().world().pose();
  r.run_for(kSecond);
  EXPECT_GT(r.board().world().pose().x - before.x, 50.0);
}

TEST(IrRemote, EachKeyGivesItsWheelSpeedsAndOthersChangeNothing) {
  struct Key {
    std::uint8_t command;
    int left, right;
  };
  // Each after a forward press, so that "unchanged" shows as 600/600.
  const Key keys[] = {{32, 600, 600},  {8, -600, -600}, {33, -600, -600}, {4, -600, 600}, {17, -600, 600},
                      {6, 600, -600},  {16, 600, -600}, {5, 0, 0},        {12, 0, 0},      {1, 0, 600},
                      {3, 600, 0},     {7, 0, -600},    {9, -600, 0},     {0, 600, 600},   {63, 600, 600},
                      {64 + 5, 600, 600}};  // the extended range is ignored
  Robot r;
  r.run_for(kBooted);
  start_listener(r);
  Time at = r.now() + 10 * kMillisecond;
  for (const Key& k : keys) {
    r.board().remote().press({at, 7, 2, 0});
    r.board().remote().press({at + 300 * kMillisecond, 7, k.command, 0});
    r.machine().run_until_time(at + 600 * kMillisecond);
    SCOPED_TRACE(static_cast<int>(k.command));
    EXPECT_EQ(k.left, left_motor.desired_speed);
    EXPECT_EQ(k.right, right_motor.desired_speed);
    ASSERT_FALSE(g_published.empty());
    EXPECT_EQ(7, g_published.back().address);
    EXPECT_EQ(k.command >= 64 ? 0x80 + (k.command & 0x3F) : k.command, g_published.back().data);
    at += 600 * kMillisecond;
  }
}

TEST(IrRemote, IntervalsAreAcceptedExactlyInsideTheirWindows) {
  struct Case {
    Time shortest, longest;
    bool published;
  };
  // Half a microsecond above each bound: the timer counts whole ticks.
  const Time half = kMicrosecond / 2;
  const Case cases[] = {
      {443 * kMicrosecond + half, 1778 * kMicrosecond, false}, {444 * kMicrosecond + half, 1778 * kMicrosecond, true},
      {1333 * kMicrosecond + half, 1778 * kMicrosecond, true}, {889 * kMicrosecond, 1334 * kMicrosecond + half, true},
      {889 * kMicrosecond, 2222 * kMicrosecond + half, true},  {889 * kMicrosecond, 2223 * kMicrosecond + half, false},
  };
  harness::Machine m = quiet_receiver();
  EdgePlayer player;
  Time at = m.now() + 10 * kMillisecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortest);
    SCOPED_TRACE(c.longest);
    const size_t before = g_published.size();
    // Address 21, command 42: both kinds of interval in the frame.
    player.play(frame_with(Rc5Remote::frame(21, 42, true), at, c.shortest, c.longest));
    m.run_until_time(at + 100 * kMillisecond);
    EXPECT_EQ(c.published ? before + 1 : before, g_published.size());
    if (c.published && g_published.size() > before) {
      EXPECT_EQ(21, g_published.back().address);
      EXPECT_EQ(42, g_published.back().data);
    }
    at += 200 * kMillisecond;
  }
}

TEST(IrRemote, AHeldKeyIsSeenAsTheMotionThreadsWindowAllows) {
  Robot r;
  r.run_for(kBooted);
  start_listener(r);
  // Forward, held for a second: a frame every 114 ms, all published but
  // one at most. The receiving thread times edges when it runs, and an edge
  // that comes during the co-processor link's 0.6 ms polled wait (the same
  // priority, every 50 ms) is timed too late for its window: where that
  // falls depends on the other threads' timing (the microphones' processing
  // above them moves it).
  const Time t0 = r.now() + 10 * kMillisecond;
  r.board().remote().press({t0, 0, 2, kSecond});
  r.machine().run_until_time(t0 + 1200 * kMillisecond);
  EXPECT_GE(g_published.size(), 8u);
  EXPECT_LE(g_published.size(), 9u);
  EXPECT_EQ(600, left_motor.desired_speed);
  // The thread's 200 ms window starts when it begins to wait: a forward
  // frame 60 ms into a wait puts it to sleep until the window ends, and a
  // stop 70 ms later is published but not seen; the next stop is.
  const Time t1 = r.now();
  r.board().remote().press({t1, 0, 2, 0});
  r.board().remote().press({t1 + 60 * kMillisecond, 0, 2, 0});
  r.board().remote().press({t1 + 130 * kMillisecond, 0, 5, 0});
  r.machine().run_until_time(t1 + 300 * kMillisecond);
  EXPECT_EQ(5, g_published.back().data);
  EXPECT_EQ(600, left_motor.desired_speed) << "missed while the thread slept";
  r.board().remote().press({r.now(), 0, 5, 0});
  r.run_for(100 * kMillisecond);
  EXPECT_EQ(0, left_motor.desired_speed);
  EXPECT_EQ(0, right_motor.desired_speed);
}

TEST(IrRemote, AGlitchShorterThanTheThreadsReactionIsIgnored) {
  harness::Machine m = quiet_receiver();
  EdgePlayer player;
  const Time at = m.now() + 10 * kMillisecond;
  auto edges = Rc5Remote::frame_edges(Rc5Remote::frame(3, 9, false), at);
  // A 100 ns spike back and forth in the middle of a half bit: the edge
  // interrupts come, the thread finds the level it already had.
  const Time mid = edges[4].at + 300 * kMicrosecond;
  const bool level = edges[4].level;
  edges.insert(edges.begin() + 5, {{mid, !level}, {mid + 100, level}});
  player.play(edges);
  m.run_for(100 * kMillisecond);
  ASSERT_EQ(1u, g_published.size());
  EXPECT_EQ(3, g_published[0].address);
  EXPECT_EQ(9, g_published[0].data);
}

// An independent reading of an edge train as the decoder's rules have it:
// the number of 14-bit frames it contains.
int frames_in(const std::vector<Rc5Remote::Edge>& edges, Time first_gap) {
  int frames = 0, state = 1, bits = 1;
  Time last = edges.empty() ? 0 : edges.front().at - first_gap;
  bool level = true;
  const auto reset = [&] {
    state = 1;
    bits = 1;
  };
  for (const auto& e : edges) {
    if (e.level == level) continue;
    level = e.level;
    const Time t = (e.at - last) / kMicrosecond;
    last = e.at;
    int ev;
    if (t >= 444 && t <= 1333) ev = level ? 2 : 0;
    else if (t >= 1334 && t <= 2222) ev = level ? 6 : 4;
    else {
      reset();
      continue;
    }
    static constexpr unsigned char trans[4] = {0x01, 0x91, 0x9B, 0xFB};
    const int next = (trans[state] >> ev) & 3;
    if (next == state) {
      reset();
      continue;
    }
    state = next;
    if (next == 1 || next == 2) ++bits;
    if (bits == 14) {
      ++frames;
      bits = 0;
    }
  }
  return frames;
}

TEST(IrRemote, RandomEdgesNeverStallTheDecoderAndPublishOnlyRealFrames) {
  Robot r;
  r.run_for(kBooted);
  start_listener(r);
  EdgePlayer player;
  std::mt19937 rng(2024);
  // Intervals clear of the windows' bounds by 10 us, so that the reading
  // above and the firmware's agree whatever the firmware's latency.
  const auto interval = [&] {
    for (;;) {
      const Time t = std::uniform_int_distribution<Time>(100, 3000)(rng);
      const bool near = (t > 434 && t < 454) || (t > 1323 && t < 1344) || (t > 2212 && t < 2233);
      if (!near) return t * kMicrosecond;
    }
  };
  constexpr int kTrains = 300;
  int expected = 0;
  Time at = r.now() + 100 * kMillisecond;
  for (int train = 0; train < kTrains; ++train) {
    std::vector<Rc5Remote::Edge> edges;
    bool level = true;
    Time t = at;
    const int n = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < n; ++i) {
      t += interval();
      level = !level;
      edges.push_back({t, level});
    }
    if (!level) edges.push_back({t += interval(), true});
    expected += frames_in(edges, 100 * kMillisecond);
    player.play(edges);
    // After the noise, a real frame still decodes.
    const Time frame_at = t + 100 * kMillisecond;
    player.play(Rc5Remote::frame_edges(Rc5Remote::frame(9, 33, train % 2 == 0), frame_at));
    expected += 1;
    at = frame_at + 100 * kMillisecond;
  }
  r.machine().run_until_time(at + 100 * kMillisecond);
  ASSERT_FALSE(r.machine().halted()) << r.machine().halt_reason();
  int real = 0;
  for (const auto& msg : g_published) real += msg.address == 9 && msg.data == 33 ? 1 : 0;
  const int spurious = static_cast<int>(g_published.size()) - real;
  // Nothing but real frames, and those the noise happens to spell.
  EXPECT_LE(spurious, expected - kTrains);
  // The decoder always comes back: a frame after noise decodes, unless the
  // SPI link's polled wait holds the receiving thread back mid-frame.
  EXPECT_GE(real, kTrains * 9 / 10);
  std::printf("random edge trains: %d, frames spelled by the noise: %d, published from noise: %d, "
              "real frames decoded: %d\n",
              kTrains, expected - kTrains, spurious, real);
}

}  // namespace
