// The CAN driver on CAN1 and the board's bus, with a scripted node at the
// other end: transmits wait for a free mailbox, receives wait for a frame,
// both with their time-outs; the events; a stop wakes the waiting threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "devices/can_bus.h"
#include "hal.h"
#include "harness/machine.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

// 1 Mbit/s, automatic bus-off recovery, transmit by request order.
const CANConfig kConfig = {CAN_MCR_ABOM | CAN_MCR_TXFP, 0x007B0001};

// Scripted far end of the bus: offers the frames of to_send one at a time from the front and keeps
// each frame it hears in order of arrival. Tests fill to_send and then call request on the bus.
class Peer final : public vm::CanNode {
 public:
  std::deque<vm::CanFrame> to_send;
  std::vector<vm::CanFrame> heard;
  // In nanoseconds, so 1000 is one bit at the 1 Mbit/s that kConfig gives the controller; both
  // ends have to agree.
  Time bit_time() const override { return 1000; }
  // The frame offered stays in the queue while it is on the bus. The pointer remains good if a
  // test appends meanwhile, since push_back on a deque moves no element.
  const vm::CanFrame* candidate() override { return to_send.empty() ? nullptr : &to_send.front(); }
  void lost_arbitration() override {}
  // An unacknowledged frame keeps its place at the front, so the next candidate is the same frame
  // again and the order holds.
  void transmitted(bool acked) override {
    if (acked) to_send.pop_front();
  }
  // Accepts whatever arrives. The first test depends on this: until this node is attached, none of
  // the driver's frames completes.
  bool received(const vm::CanFrame& f) override {
    heard.push_back(f);
    return true;
  }
};

sim::CanBus g_bus;
Peer g_peer;
THD_WORKING_AREA(waThread, 256);

// The bus is put into the board's interface before the machine is made, so that it is in place
// when the body calls canStart.
Machine boot(std::function<void()> body) {
  vm::board_interface().can1 = &g_bus;
  return Machine::hal(std::move(body));
}

// Fills all eight data bytes whatever the dlc, counting up from first: 0x30 gives 0x30 to 0x37, so
// a byte's value tells both its frame and its position.
CANTxFrame std_frame(uint32_t id, uint8_t dlc, uint8_t first) {
  CANTxFrame f{};
  f.IDE = CAN_IDE_STD;
  f.RTR = CAN_RTR_DATA;
  f.SID = id;
  f.DLC = dlc;
  for (int i = 0; i < 8; ++i) f.data8[i] = static_cast<uint8_t>(first + i);
  return f;
}

// The peer's counterpart of std_frame. Data always counts from 0xA0 to 0xA7, so the last byte of a
// frame of length n has to read 0xA0 + n - 1.
vm::CanFrame bus_frame(uint32_t id, bool extended, bool remote, uint8_t dlc) {
  vm::CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.dlc = dlc;
  for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
  return f;
}

// A call's result with the moment it returned, from which the waits are worked out.
struct Timed {
  msg_t msg;
  Time at;
};

}  // namespace

// The results are static because the body captures nothing: the machine's main thread writes them,
// and the test reads them between its run_for calls. The run has two phases, 15 ms alone on the
// bus and then 5 ms with the peer attached.
TEST(CanDriver, TransmitsFillTheThreeMailboxesThenWaitForOneToEmpty) {
  static std::vector<Timed> got;
  static eventflags_t tx_flags = 0;
  Machine m = boot([] {
    canStart(&CAND1, &kConfig);
    event_listener_t el;
    // Registered ahead of the first transmit, so that no emptied mailbox goes unrecorded.
    chEvtRegisterMaskWithFlags(&CAND1.txempty_event, &el, EVENT_MASK(0), 0xFFFFFFFFU);
    // Alone on the bus: nothing completes, the fourth frame finds no mailbox.
    for (uint8_t i = 0; i < 3; ++i) {
      // Id and first data byte both carry i, which lets the peer's record show the order of
      // sending.
      const CANTxFrame f = std_frame(0x100 + i, 2, i);
      got.push_back({canTransmit(&CAND1, CAN_ANY_MAILBOX, &f, MS2ST(10)), vm::cpu().now()});
    }
    // Offered three times, but the first two calls time out without queueing it, so the peer must
    // hear it just once.
    const CANTxFrame f = std_frame(0x103, 8, 0x30);
    got.push_back({canTransmit(&CAND1, CAN_ANY_MAILBOX, &f, TIME_IMMEDIATE), vm::cpu().now()});
    got.push_back({canTransmit(&CAND1, CAN_ANY_MAILBOX, &f, MS2ST(10)), vm::cpu().now()});
    // With a peer plugged in meanwhile, the mailboxes drain.
    got.push_back({canTransmit(&CAND1, 2, &f, MS2ST(100)), vm::cpu().now()});
    // Read as soon as the transmit returns, when the third queued frame has not yet reported its
    // mailbox empty; later reading would add that mailbox to the flags.
    tx_flags = chEvtGetAndClearFlags(&el);
    // The listener lives on this body's stack, so it has to leave the event source's list before
    // the body returns.
    chEvtUnregister(&CAND1.txempty_event, &el);
  });
  // Long enough for the 10 ms time-out to end and short of the 100 ms one: five calls have
  // returned and the sixth is still waiting for mailbox 2.
  m.run_for(15 * kMillisecond);
  ASSERT_EQ(5u, got.size());
  const Time t0 = got[0].at;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MSG_OK, got[i].msg);
  EXPECT_EQ(MSG_TIMEOUT, got[3].msg);
  EXPECT_LT(got[3].at - t0, 100 * kMicrosecond) << "TIME_IMMEDIATE does not wait";
  EXPECT_EQ(MSG_TIMEOUT, got[4].msg);
  // Time-outs count system ticks and start somewhere inside one, so the wait may fall a little
  // short of 10 ms; a millisecond is allowed for it.
  EXPECT_GE(got[4].at - t0, 10 * kMillisecond - 1 * kMillisecond);
  g_bus.attach(&g_peer, "peer");
  m.run_for(5 * kMillisecond);
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ(MSG_OK, got[5].msg);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // The three queued frames in request order, then the one for mailbox 2.
  ASSERT_EQ(4u, g_peer.heard.size());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(0x100 + i, g_peer.heard[i].id);
    EXPECT_EQ(2, g_peer.heard[i].dlc);
    EXPECT_EQ(i, g_peer.heard[i].data[0]);
  }
  EXPECT_EQ(0x103u, g_peer.heard[3].id);
  EXPECT_EQ(0x37, g_peer.heard[3].data[7]);
  // By the time mailbox 2 was free again, mailbox 1 had emptied too.
  EXPECT_EQ(CAN_MAILBOX_TO_MASK(1) | CAN_MAILBOX_TO_MASK(2), tx_flags & 0xFFFFU);
  EXPECT_EQ(0u, tx_flags >> 16) << "no mailbox failed";
}

// The first receive runs out on a silent bus after 5 ms. The peer's frames come at 10 ms, when
// main is already blocked in the second receive, so both the waiting and the waking are covered.
TEST(CanDriver, ReceivesWaitForFramesAndGiveTheirFields) {
  static std::vector<msg_t> msgs;
  static std::vector<CANRxFrame> frames;
  static Time timed_out_after = 0;
  Machine m = boot([] {
    canStart(&CAND1, &kConfig);
    const Time t0 = vm::cpu().now();
    CANRxFrame f{};
    msgs.push_back(canReceive(&CAND1, CAN_ANY_MAILBOX, &f, MS2ST(5)));
    timed_out_after = vm::cpu().now() - t0;
    for (int i = 0; i < 3; ++i) {
      msgs.push_back(canReceive(&CAND1, CAN_ANY_MAILBOX, &f, MS2ST(100)));
      // f is reused by each receive, so a copy is kept before the next one overwrites it.
      frames.push_back(f);
    }
  });
  g_bus.attach(&g_peer, "peer");
  m.run_for(10 * kMillisecond);
  g_peer.to_send.push_back(bus_frame(0x7F0, false, false, 8));
  g_peer.to_send.push_back(bus_frame(0x1ABCDEF0, true, false, 3));
  g_peer.to_send.push_back(bus_frame(0x055, false, true, 4));
  // Asked for once, after all three frames are queued; the peer then offers them from the front,
  // in the order the checks below expect.
  g_bus.request(&g_peer);
  m.run_for(10 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<msg_t>{MSG_TIMEOUT, MSG_OK, MSG_OK, MSG_OK}), msgs);
  EXPECT_GE(timed_out_after, 5 * kMillisecond - kMillisecond);
  EXPECT_LE(timed_out_after, 5 * kMillisecond + kMillisecond);
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(CAN_IDE_STD, frames[0].IDE);
  EXPECT_EQ(0x7F0u, frames[0].SID);
  EXPECT_EQ(8, frames[0].DLC);
  EXPECT_EQ(0xA7, frames[0].data8[7]);
  EXPECT_EQ(0, frames[0].FMI);
  EXPECT_EQ(CAN_IDE_EXT, frames[1].IDE);
  EXPECT_EQ(0x1ABCDEF0u, frames[1].EID);
  EXPECT_EQ(3, frames[1].DLC);
  // Index 2 is the last byte of a frame with a DLC of 3: 0xA0 + 2.
  EXPECT_EQ(0xA2, frames[1].data8[2]);
  EXPECT_EQ(CAN_RTR_REMOTE, frames[2].RTR);
  EXPECT_EQ(0x055u, frames[2].SID);
  EXPECT_EQ(4, frames[2].DLC);
}

// Five frames, 0x10 to 0x14, arrive while the body sleeps. Three fill the FIFO, then 0x13 replaces
// 0x12 and 0x14 replaces 0x13, which leaves 0x10, 0x11 and 0x14.
TEST(CanDriver, AFifoNobodyReadsReportsItsOverrunAndKeepsThreeFrames) {
  static eventflags_t error_flags = 0;
  static eventflags_t rx_flags = 0;
  static std::vector<uint32_t> ids;
  // Static because the listeners are never unregistered and the event sources still point to them
  // after the body has returned.
  static event_listener_t error_el, rx_el;
  Machine m = boot([] {
    canStart(&CAND1, &kConfig);
    chEvtRegisterMaskWithFlags(&CAND1.error_event, &error_el, EVENT_MASK(0), 0xFFFFFFFFU);
    chEvtRegisterMaskWithFlags(&CAND1.rxfull_event, &rx_el, EVENT_MASK(1), 0xFFFFFFFFU);
    // Sleeps past the arrival of the frames at 1 ms without reading any, which is what makes the
    // FIFO overrun.
    chThdSleepMilliseconds(10);
    error_flags = chEvtGetAndClearFlags(&error_el);
    rx_flags = chEvtGetAndClearFlags(&rx_el);
    CANRxFrame f{};
    while (canReceive(&CAND1, CAN_ANY_MAILBOX, &f, TIME_IMMEDIATE) == MSG_OK) ids.push_back(f.SID);
  });
  g_bus.attach(&g_peer, "peer");
  m.run_for(kMillisecond);
  for (uint32_t id = 0x10; id < 0x15; ++id) g_peer.to_send.push_back(bus_frame(id, false, false, 1));
  g_bus.request(&g_peer);
  m.run_for(20 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(CAN_OVERFLOW_ERROR, error_flags);
  EXPECT_EQ(CAN_MAILBOX_TO_MASK(1), rx_flags);
  // The controller overwrote the newest message each time.
  EXPECT_EQ((std::vector<uint32_t>{0x10, 0x11, 0x14}), ids);
}

TEST(CanDriver, StopWakesAWaitingReceiverWithReset) {
  // Neither starting value is one the test expects, so a thread that never ran cannot pass for one
  // that was woken.
  static msg_t msg = 99;
  static canstate_t after = CAN_UNINIT;
  Machine m = boot([] {
    canStart(&CAND1, &kConfig);
    // Above main's priority, so the thread runs at once and is blocked in canReceive well before
    // main calls canStop.
    chThdCreateStatic(
        waThread, sizeof waThread, NORMALPRIO + 1,
        [](void*) {
          CANRxFrame f{};
          msg = canReceive(&CAND1, CAN_ANY_MAILBOX, &f, TIME_INFINITE);
        },
        nullptr);
    chThdSleepMilliseconds(5);
    canStop(&CAND1);
    after = CAND1.state;
  });
  m.run_for(10 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(MSG_RESET, msg);
  EXPECT_EQ(CAN_STOP, after);
  // Sleep acknowledged with initialisation mode not acknowledged; masking both bits checks the two
  // together.
  EXPECT_EQ(CAN_MSR_SLAK, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK)) << "the controller is back asleep";
}

// A driver that is already started refuses a second canStart, even with the same configuration; a
// caller has to stop it first.
TEST(CanDriver, StartingTwiceHalts) {
  Machine m = boot([] {
    canStart(&CAND1, &kConfig);
    canStart(&CAND1, &kConfig);
  });
  m.run_for(kMillisecond);
  EXPECT_TRUE(m.halted());
  EXPECT_EQ("canStart", m.halt_reason());
}
