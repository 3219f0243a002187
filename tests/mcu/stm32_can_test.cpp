// bxCAN (CAN1) driven through its registers on the board's CAN bus, with a
// scripted node at the other end: frame lengths and bit timing, modes,
// mailbox order and status, arbitration, acknowledge errors, receive FIFOs,
// filters and interrupt lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "board_interface.h"
#include "devices/can_bus.h"
#include "harness/machine.h"
#include "nvic.h"
#include "nvic_model.h"
#include "can_model.h"
#include "stm32_gpio.h"
#include "stm32_irq.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

// 42 MHz / 2 / (1 + 12 + 8): 1 Mbit/s.
constexpr std::uint32_t kBtr1M = 0x007B0001;
// Time is in nanoseconds: 42 MHz / 2 / 21 is one bit each microsecond.
constexpr Time kBit = 1000;

// bytes sets both data and dlc, so it takes at most eight; a remote frame that asks for data needs
// its dlc set afterwards, as it carries none.
vm::CanFrame frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes, bool extended = false,
                   bool remote = false) {
  vm::CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.dlc = static_cast<std::uint8_t>(bytes.size());
  int i = 0;
  for (std::uint8_t b : bytes) f.data[i++] = b;
  return f;
}

// The other end of the bus: sends what it is given, keeps what it hears.
class Peer final : public vm::CanNode {
 public:
  Time bit = kBit;
  bool acks = true;
  std::deque<vm::CanFrame> to_send;
  std::vector<vm::CanFrame> heard;
  std::vector<bool> results;  // acknowledged, per frame sent
  int lost = 0;

  Time bit_time() const override { return bit; }
  // The pointer refers to the front of the deque and is good until transmitted() pops it; null
  // says there is nothing to send.
  const vm::CanFrame* candidate() override { return to_send.empty() ? nullptr : &to_send.front(); }
  void lost_arbitration() override { ++lost; }
  // Without an acknowledgement the frame stays at the front and is offered again.
  void transmitted(bool acked) override {
    results.push_back(acked);
    if (acked) to_send.pop_front();
  }
  bool received(const vm::CanFrame& f) override {
    heard.push_back(f);
    return acks;
  }
};

// Members are built in this order, and m comes last because boot(this) already uses bus and wire.
// The monitor keeps the address of the Bench, so a Bench must stay where it was made.
struct Bench {
  sim::CanBus bus;
  Peer peer;
  std::vector<sim::CanBus::Record> wire;
  Machine m = boot(this);

  static Machine boot(Bench* b) {
    vm::board_interface().can1 = &b->bus;
    b->bus.set_monitor([b](const sim::CanBus::Record& r) { b->wire.push_back(r); });
    // PD0 and PD1 on CAN1 (alternate function 9).
    GPIOD->MODER = (2u << 0) | (2u << 2);
    GPIOD->AFRL = (9u << 0) | (9u << 4);
    return Machine::kernel([] {});
  }
  void add_peer() { bus.attach(&peer, "peer"); }
};

// Initialisation with 1 Mbit/s and one filter that takes everything into
// FIFO 0, then normal mode with `mcr` (INRQ clear) once synchronised.
void start(Bench& b, std::uint32_t mcr = 0) {
  // A failed ASSERT leaves only start(), and the test that called it goes on.
  CAN1->MCR = CAN_MCR_INRQ;
  ASSERT_TRUE(CAN1->MSR & CAN_MSR_INAK);
  CAN1->BTR = kBtr1M;
  // Filter scale can be changed only under FINIT, and a bank's registers only while the bank is
  // inactive or FINIT is set; other writes are refused and reported.
  CAN1->FMR |= CAN_FMR_FINIT;
  CAN1->FA1R = 0;
  CAN1->FS1R = 1;
  CAN1->FM1R = 0;
  CAN1->FFA1R = 0;
  CAN1->sFilterRegister[0].FR1 = 0;
  // A mask of zero compares no bit, so any identifier matches.
  CAN1->sFilterRegister[0].FR2 = 0;
  CAN1->FA1R = 1;
  CAN1->FMR &= ~CAN_FMR_FINIT;
  CAN1->MCR = mcr;
  // Leaving initialisation takes 11 recessive bits, 11 us at this rate; 20 us leaves room.
  b.m.run_for(20 * kMicrosecond);
  ASSERT_EQ(0u, CAN1->MSR & (CAN_MSR_INAK | CAN_MSR_SLAK));
}

// Takes standard identifiers and up to eight bytes, the first in the lowest byte: 1 to 8 become
// TDLR 0x04030201 and TDHR 0x08070605.
void load(int box, std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  std::uint32_t lo = 0, hi = 0;
  int i = 0;
  for (std::uint8_t v : bytes) {
    if (i < 4) lo |= static_cast<std::uint32_t>(v) << (8 * i);
    else hi |= static_cast<std::uint32_t>(v) << (8 * (i - 4));
    ++i;
  }
  CAN1->sTxMailBox[box].TDTR = static_cast<std::uint32_t>(bytes.size());
  CAN1->sTxMailBox[box].TDLR = lo;
  CAN1->sTxMailBox[box].TDHR = hi;
  // Written last, since TXRQ hands the mailbox over to the controller and its length and data must
  // be in place by then.
  CAN1->sTxMailBox[box].TIR = id << CAN_TI0R_STID_Pos | CAN_TI0R_TXRQ;
}

int g_tx_irqs = 0;
void on_tx() {
  ++g_tx_irqs;
  // Writing 1 clears the completion flags and with them the interrupt request; otherwise the
  // handler would run again at once. The zeros in the other bits request no abort.
  CAN1->TSR = CAN_TSR_RQCP0 | CAN_TSR_RQCP1 | CAN_TSR_RQCP2;
}

std::vector<std::uint32_t> g_rx_ids;
void on_rx0() {
  // The output mailbox shows the oldest message, so its identifier is read before RFOM0 releases
  // it and brings up the next.
  while (CAN1->RF0R & CAN_RF0R_FMP0) {
    g_rx_ids.push_back(CAN1->sFIFOMailBox[0].RIR >> CAN_RI0R_STID_Pos);
    CAN1->RF0R = CAN_RF0R_RFOM0;
  }
}

}  // namespace

TEST(CanBus, FrameLengthsCountStuffBitsOverTheCrc) {
  // Lengths from a reference that divides polynomials for the CRC.
  struct Case {
    vm::CanFrame f;
    unsigned bits;
  };
  // An unstuffed standard frame has 44 bits plus 8 for each data byte. Identifier 0 without data
  // has 34 zeros from the start bit to the end of the CRC, which take a stuff bit after every
  // five: 44 + 6 = 50. An extended frame starts from 64, so four bytes and two stuff bits give 98.
  const Case cases[] = {
      {frame(0x000, {}), 50},
      {frame(0x7FF, {}), 47},
      {frame(0x123, {0, 0, 0, 0, 0, 0, 0, 0}), 122},
      {frame(0x123, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}), 109},
      {frame(0x32A, {1, 2, 3, 4, 5, 6, 7, 8}), 116},
      {frame(0x12345678, {0xde, 0xad, 0xbe, 0xef}, true), 98},
      {[] {
         vm::CanFrame f = frame(0x100, {}, false, true);
         f.dlc = 2;  // a remote frame asks for two bytes and carries none
         return f;
       }(),
       46},
      {frame(0x301, {0x0c, 0x90, 0x05}), 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.id);
    EXPECT_EQ(c.bits, sim::CanBus::frame_bits(c.f));
  }
}

TEST(BxCan, ModesFollowInrqAndSleepAndTheBitTimeIsWritableOnlyInInitialisation) {
  Bench b;
  EXPECT_EQ(CAN_MSR_SLAK, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK)) << "sleep after reset";
  EXPECT_EQ(0x01230000u, static_cast<std::uint32_t>(CAN1->BTR));
  CAN1->BTR = kBtr1M;
  EXPECT_EQ(0x01230000u, static_cast<std::uint32_t>(CAN1->BTR)) << "ignored outside initialisation";
  EXPECT_EQ(1u, mcu::can1().guest_errors().size());
  CAN1->MCR = CAN_MCR_INRQ | CAN_MCR_SLEEP;
  EXPECT_EQ(CAN_MSR_SLAK, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK)) << "both bits request nothing";
  CAN1->MCR = CAN_MCR_INRQ;
  EXPECT_EQ(CAN_MSR_INAK, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK));
  CAN1->BTR = kBtr1M;
  EXPECT_EQ(kBtr1M, static_cast<std::uint32_t>(CAN1->BTR));
  EXPECT_EQ(kBit, mcu::can1().programmed_bit_time());
  // Normal mode after 11 recessive bits.
  CAN1->MCR = 0;
  // The stops after 10 and after 12 bits enclose the 11th. bit_time() is 0 while the controller
  // takes no part in the bus, whereas programmed_bit_time() already follows BTR during
  // initialisation.
  b.m.run_for(10 * kBit);
  EXPECT_EQ(0u, mcu::can1().bit_time());
  b.m.run_for(2 * kBit);
  EXPECT_EQ(kBit, mcu::can1().bit_time());
  EXPECT_EQ(0u, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK));
  // A master reset puts it back to sleep with the reset bit timing.
  CAN1->MCR = CAN_MCR_RESET;
  EXPECT_EQ(CAN_MSR_SLAK, CAN1->MSR & (CAN_MSR_SLAK | CAN_MSR_INAK));
  EXPECT_EQ(0x01230000u, static_cast<std::uint32_t>(CAN1->BTR));
}

TEST(BxCan, AFrameTakesItsBitsOnTheWireAndCompletesItsMailbox) {
  Bench b;
  b.add_peer();
  start(b);
  mcu::nvic().set_vector(CAN1_TX_IRQn, &on_tx);
  nvicEnableVector(CAN1_TX_IRQn, 11);
  // The mailboxes are empty already, and that alone raises no interrupt: the request comes from a
  // completed mailbox, which is why one frame gives exactly one call.
  CAN1->IER = CAN_IER_TMEIE;
  EXPECT_EQ(CAN_TSR_TME, CAN1->TSR & CAN_TSR_TME);
  const Time t0 = b.m.now();
  load(0, 0x32A, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(CAN_TSR_TME1 | CAN_TSR_TME2, CAN1->TSR & CAN_TSR_TME) << "mailbox 0 pending";
  EXPECT_EQ(1u << CAN_TSR_CODE_Pos, CAN1->TSR & CAN_TSR_CODE) << "mailbox 1 is the next free";
  b.m.run_for(200 * kMicrosecond);
  ASSERT_EQ(1u, b.wire.size());
  EXPECT_EQ(t0, b.wire[0].start);
  EXPECT_EQ(116 * kBit, b.wire[0].end - b.wire[0].start);
  ASSERT_EQ(1u, b.peer.heard.size());
  EXPECT_EQ(0x32Au, b.peer.heard[0].id);
  EXPECT_EQ(8, b.peer.heard[0].data[7]);
  EXPECT_EQ(1, g_tx_irqs);
  EXPECT_EQ(CAN_TSR_TME, CAN1->TSR & (CAN_TSR_TME | CAN_TSR_RQCP0 | CAN_TSR_TXOK0)) << "cleared by the handler";
}

TEST(BxCan, MailboxesGoByIdentifierOrByRequestOrder) {
  struct Case {
    const char* what;
    std::uint32_t mcr;
    std::vector<std::uint32_t> order;
  };
  // Loaded in box order with identifiers 0x300, 0x100, 0x200.
  const Case cases[] = {
      {"by identifier", 0, {0x100, 0x200, 0x300}},
      {"by request (TXFP)", CAN_MCR_TXFP, {0x300, 0x100, 0x200}},
  };
  // One bench serves both cases, so the wire record is cleared at the start of a pass and the
  // completion flags at its end.
  Bench b;
  b.add_peer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.wire.clear();
    start(b, c.mcr);
    // Held in initialisation while loading, so that all three compete.
    CAN1->MCR = c.mcr | CAN_MCR_INRQ;
    load(0, 0x300, {});
    load(1, 0x100, {});
    load(2, 0x200, {});
    EXPECT_EQ(0u, CAN1->TSR & CAN_TSR_TME);
    // LOW marks the mailbox that goes last: by identifier box 0 with 0x300, by request box 2 as
    // the last one loaded.
    const std::uint32_t low = c.mcr ? CAN_TSR_LOW2 : CAN_TSR_LOW0;
    EXPECT_EQ(low, CAN1->TSR & (CAN_TSR_LOW0 | CAN_TSR_LOW1 | CAN_TSR_LOW2));
    CAN1->MCR = c.mcr;
    b.m.run_for(kMillisecond);
    std::vector<std::uint32_t> sent;
    for (const auto& r : b.wire) sent.push_back(r.frame.id);
    EXPECT_EQ(c.order, sent);
    // Back to back: each frame starts three bits after the previous one.
    for (std::size_t i = 1; i < b.wire.size(); ++i)
      EXPECT_EQ(b.wire[i - 1].end + sim::CanBus::kIntermissionBits * kBit, b.wire[i].start);
    CAN1->TSR = CAN_TSR_RQCP0 | CAN_TSR_RQCP1 | CAN_TSR_RQCP2;
  }
}

TEST(BxCan, TheLowerIdentifierWinsArbitrationAndTheLoserFollows) {
  Bench b;
  b.add_peer();
  start(b);
  // Requests of the same instant meet in one arbitration.
  b.peer.to_send.push_back(frame(0x101, {0xAA}));
  // No time passes before run_for, so the peer's request and both loads below belong to one
  // instant.
  b.bus.request(&b.peer);
  load(0, 0x100, {0x55});
  load(1, 0x102, {0x66});
  b.m.run_for(kMillisecond);
  ASSERT_EQ(3u, b.wire.size());
  EXPECT_EQ(0x100u, b.wire[0].frame.id);
  EXPECT_EQ("CAN1", b.wire[0].sender);
  EXPECT_EQ(0x101u, b.wire[1].frame.id);
  EXPECT_EQ("peer", b.wire[1].sender);
  EXPECT_EQ(0x102u, b.wire[2].frame.id);
  EXPECT_GE(b.peer.lost, 1);
  for (const auto& r : b.wire) EXPECT_TRUE(r.acked);
}

TEST(BxCan, AloneOnTheBusAFrameIsRepeatedUntilErrorPassiveAndGoesOutWhenANodeJoins) {
  Bench b;
  start(b);
  CAN1->IER = CAN_IER_ERRIE | CAN_IER_EPVIE;
  load(0, 0x123, {1});
  b.m.run_for(10 * kMillisecond);
  // Ten milliseconds have room for far more attempts: the bus model stops repeating at error
  // passive, when 16 failures of 8 each have brought TEC to 128.
  EXPECT_EQ(sim::CanBus::kAttemptsToPassive, b.wire.size());
  for (const auto& r : b.wire) EXPECT_FALSE(r.acked);
  const std::uint32_t esr = CAN1->ESR;
  EXPECT_EQ(128u, (esr & CAN_ESR_TEC) >> CAN_ESR_TEC_Pos);
  EXPECT_EQ(CAN_LEC_ACK, (esr & CAN_ESR_LEC) >> CAN_ESR_LEC_Pos);
  EXPECT_TRUE(esr & CAN_ESR_EPVF);
  EXPECT_TRUE(esr & CAN_ESR_EWGF);
  EXPECT_TRUE(CAN1->MSR & CAN_MSR_ERRI);
  EXPECT_FALSE(CAN1->TSR & CAN_TSR_TME0) << "still pending";
  // Someone plugs in: the frame goes, the error counter starts down.
  b.add_peer();
  b.m.run_for(kMillisecond);
  ASSERT_EQ(1u, b.peer.heard.size());
  EXPECT_TRUE(CAN1->TSR & CAN_TSR_TXOK0);
  EXPECT_EQ(127u, (CAN1->ESR & CAN_ESR_TEC) >> CAN_ESR_TEC_Pos);
  EXPECT_EQ(0u, (CAN1->ESR & CAN_ESR_LEC) >> CAN_ESR_LEC_Pos);
}

TEST(BxCan, WithoutAutomaticRetransmissionAnUnacknowledgedFrameFailsOnce) {
  Bench b;
  b.add_peer();
  b.peer.acks = false;
  start(b, CAN_MCR_NART);
  load(0, 0x123, {1});
  b.m.run_for(kMillisecond);
  EXPECT_EQ(1u, b.wire.size());
  // With NART the mailbox is given up after the first failure, so the request completes with TERR0
  // and without TXOK0, and TEC holds the 8 of one error.
  EXPECT_EQ(CAN_TSR_RQCP0 | CAN_TSR_TERR0 | CAN_TSR_TME0,
            CAN1->TSR & (CAN_TSR_RQCP0 | CAN_TSR_TXOK0 | CAN_TSR_TERR0 | CAN_TSR_TME0));
  EXPECT_EQ(8u, (CAN1->ESR & CAN_ESR_TEC) >> CAN_ESR_TEC_Pos);
}

TEST(BxCan, AnAbortEmptiesAWaitingMailbox) {
  Bench b;
  start(b);  // alone: the frame never leaves
  load(0, 0x123, {1});
  b.m.run_for(10 * kMillisecond);
  ASSERT_FALSE(CAN1->TSR & CAN_TSR_TME0);
  CAN1->TSR = CAN_TSR_ABRQ0;
  EXPECT_EQ(CAN_TSR_RQCP0 | CAN_TSR_TME0, CAN1->TSR & (CAN_TSR_RQCP0 | CAN_TSR_TXOK0 | CAN_TSR_TME0));
}

TEST(BxCan, ReceiveFifosHoldThreeAndOverrunByOverwritingOrLocking) {
  struct Case {
    const char* what;
    std::uint32_t mcr;
    std::uint32_t third_id;  // what the output mailbox's third message is after the overrun
  };
  const Case cases[] = {{"overwrite", 0, 0x203}, {"locked", CAN_MCR_RFLM, 0x202}};
  Bench b;
  b.add_peer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(b, c.mcr);
    // Four frames for three places. The first two stay in either case; 0x203 replaces 0x202 unless
    // RFLM locks the FIFO, and then 0x203 itself is lost.
    for (std::uint32_t id : {0x200u, 0x201u, 0x202u, 0x203u}) b.peer.to_send.push_back(frame(id, {7}));
    b.bus.request(&b.peer);
    b.m.run_for(kMillisecond);
    EXPECT_EQ(3u | CAN_RF0R_FULL0 | CAN_RF0R_FOVR0, static_cast<std::uint32_t>(CAN1->RF0R));
    std::vector<std::uint32_t> ids;
    while (CAN1->RF0R & CAN_RF0R_FMP0) {
      ids.push_back(CAN1->sFIFOMailBox[0].RIR >> CAN_RI0R_STID_Pos);
      EXPECT_EQ(1u, CAN1->sFIFOMailBox[0].RDTR & CAN_RDT0R_DLC);
      EXPECT_EQ(7u, CAN1->sFIFOMailBox[0].RDLR & 0xFFu);
      CAN1->RF0R = CAN_RF0R_RFOM0;
    }
    EXPECT_EQ((std::vector<std::uint32_t>{0x200, 0x201, c.third_id}), ids);
    // The overrun flag outlasts the messages and has to be cleared by writing 1, or the next pass
    // would start with it.
    EXPECT_EQ(CAN_RF0R_FOVR0, static_cast<std::uint32_t>(CAN1->RF0R)) << "FULL clears as it drains";
    CAN1->RF0R = CAN_RF0R_FOVR0;
    EXPECT_EQ(0u, static_cast<std::uint32_t>(CAN1->RF0R));
    EXPECT_TRUE(mcu::can1().guest_errors().empty());
  }
}

TEST(BxCan, TheReceiveInterruptRunsWhileMessagesArePending) {
  Bench b;
  b.add_peer();
  start(b);
  mcu::nvic().set_vector(CAN1_RX0_IRQn, &on_rx0);
  nvicEnableVector(CAN1_RX0_IRQn, 11);
  CAN1->IER = CAN_IER_FMPIE0;
  // Sixteen messages through a FIFO of three arrive whole only if the handler drains it between
  // frames.
  for (std::uint32_t id = 0x10; id < 0x20; ++id) b.peer.to_send.push_back(frame(id, {}));
  b.bus.request(&b.peer);
  b.m.run_for(2 * kMillisecond);
  ASSERT_EQ(16u, g_rx_ids.size()) << "drained as they come, never overrun";
  EXPECT_EQ(0x1Fu, g_rx_ids.back());
  EXPECT_EQ(0u, static_cast<std::uint32_t>(CAN1->RF0R));
}

TEST(BxCan, FiltersAcceptByScaleModeAndPriorityIntoTheirFifo) {
  // Bank set-ups and what they do with four frames.
  struct Bank {
    // In a mask bank of 32 bits fr1 is the identifier and fr2 the mask; at 16 bits each register
    // holds one filter, identifier in the low half and mask in the high half. A list bank has
    // identifiers everywhere.
    int bank;
    bool wide;  // 32-bit scale
    bool list;
    int fifo;
    std::uint32_t fr1, fr2;
  };
  struct Case {
    const char* what;
    std::vector<Bank> banks;
    vm::CanFrame f;
    int fifo;  // -1: dropped
    // The filter match index, counted for each FIFO separately over its banks: a bank takes 4
    // numbers as a 16-bit list, 2 as a 16-bit mask or 32-bit list, and 1 as a 32-bit mask.
    int fmi;
  };
  // The standard identifier sits in the top 11 bits of its filter, from bit 21 at 32 bits and from
  // bit 5 at 16; 0x12 becomes 0x240 in the short form.
  const auto std32 = [](std::uint32_t id) { return id << 21; };
  const auto std16 = [](std::uint32_t id) { return id << 5; };
  const std::vector<Bank> mixed = {
      {0, false, true, 0, std16(0x10) | std16(0x11) << 16, std16(0x12) | std16(0x13) << 16},  // FMI 0-3
      {1, true, false, 0, std32(0x100), std32(0x700)},                                        // FMI 4
      {2, true, true, 1, std32(0x0AB), std32(0x0CD)},                                         // FIFO 1, FMI 0-1
      {3, false, false, 1, std16(0x0C0) | (std16(0x7F0) << 16), std16(0x200) | (std16(0x700) << 16)},  // 2-3
  };
  // 0x0CD also passes bank 3, as 0x0CD & 0x7F0 is 0x0C0, but the 32-bit bank 2 goes first. In the
  // remote row 2u is the RTR bit, which the mask compares and the identifier has at 0; in the
  // extended row 4u is the IDE bit below the shifted identifier.
  const Case cases[] = {
      {"16-bit list, third id", mixed, frame(0x12, {}), 0, 2},
      {"32-bit mask, upper bits", mixed, frame(0x1FF, {}), 0, 4},
      {"32-bit list into FIFO 1", mixed, frame(0x0CD, {}), 1, 1},
      {"16-bit mask, first filter", mixed, frame(0x0C5, {}), 1, 2},
      {"16-bit mask, second filter", mixed, frame(0x2AB, {}), 1, 3},
      {"nothing matches", mixed, frame(0x400, {}), -1, 0},
      {"32-bit mask wins over a 16-bit list",
       {{0, false, true, 0, std16(0x150) | std16(0x151) << 16, 0}, {1, true, false, 1, std32(0x100), std32(0x700)}},
       frame(0x150, {}), 1, 0},
      {"list wins over mask at one scale",
       {{0, true, false, 0, 0, 0}, {1, true, true, 1, std32(0x042), std32(0x043)}}, frame(0x043, {}), 1, 1},
      {"a remote frame needs RTR in the mask",
       {{0, true, false, 0, std32(0x42), std32(0x7FF) | 2u}}, frame(0x42, {}, false, true), -1, 0},
      {"extended identifiers in 32-bit list",
       {{0, true, true, 0, 0x12345678u << 3 | 4u, 0}}, frame(0x12345678, {}, true), 0, 0},
  };
  Bench b;
  b.add_peer();
  start(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAN1->FMR |= CAN_FMR_FINIT;
    // Switching all banks off also drops those of the case before; scale, mode and FIFO are in
    // place before FA1R turns this case's banks on.
    CAN1->FA1R = 0;
    std::uint32_t fs = 0, fm = 0, ffa = 0, fa = 0;
    for (const Bank& k : c.banks) {
      if (k.wide) fs |= 1u << k.bank;
      if (k.list) fm |= 1u << k.bank;
      if (k.fifo) ffa |= 1u << k.bank;
      fa |= 1u << k.bank;
      CAN1->sFilterRegister[k.bank].FR1 = k.fr1;
      CAN1->sFilterRegister[k.bank].FR2 = k.fr2;
    }
    CAN1->FS1R = fs;
    CAN1->FM1R = fm;
    CAN1->FFA1R = ffa;
    CAN1->FA1R = fa;
    CAN1->FMR &= ~CAN_FMR_FINIT;
    b.peer.to_send.push_back(c.f);
    b.bus.request(&b.peer);
    b.m.run_for(kMillisecond);
    ASSERT_EQ(std::vector<bool>{true}, b.peer.results) << "acknowledged whatever the filters say";
    b.peer.results.clear();
    const std::uint32_t fmp0 = CAN1->RF0R & CAN_RF0R_FMP0;
    const std::uint32_t fmp1 = CAN1->RF1R & CAN_RF1R_FMP1;
    EXPECT_EQ(c.fifo == 0 ? 1u : 0u, fmp0);
    EXPECT_EQ(c.fifo == 1 ? 1u : 0u, fmp1);
    if (c.fifo >= 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(c.fmi),
                (CAN1->sFIFOMailBox[c.fifo].RDTR & CAN_RDT0R_FMI) >> CAN_RDT0R_FMI_Pos);
      const std::uint32_t rir = CAN1->sFIFOMailBox[c.fifo].RIR;
      EXPECT_EQ(c.f.id, c.f.extended ? rir >> CAN_RI0R_EXID_Pos : rir >> CAN_RI0R_STID_Pos);
      (c.fifo == 0 ? CAN1->RF0R : CAN1->RF1R) = CAN_RF0R_RFOM0;
    }
  }
  EXPECT_TRUE(mcu::can1().guest_errors().empty());
}

TEST(BxCan, FilterSetUpIsGuardedAndHoldsReception) {
  Bench b;
  b.add_peer();
  start(b);
  CAN1->FS1R = 0;  // outside filter initialisation
  CAN1->sFilterRegister[0].FR2 = 0x7FFu << 21;  // bank 0 is active
  // Both writes were refused, with one error each, and FS1R keeps the 1 from start().
  EXPECT_EQ(2u, mcu::can1().guest_errors().size());
  EXPECT_EQ(1u, static_cast<std::uint32_t>(CAN1->FS1R));
  CAN1->FMR |= CAN_FMR_FINIT;
  b.peer.to_send.push_back(frame(0x55, {}));
  b.bus.request(&b.peer);
  b.m.run_for(kMillisecond);
  EXPECT_EQ(1u, b.peer.results.size());
  EXPECT_EQ(0u, CAN1->RF0R & CAN_RF0R_FMP0) << "no reception while the filters are held";
}

TEST(BxCan, NodesAtAnotherBitRateOrWithoutPinsTakeNoPart) {
  Bench b;
  b.add_peer();
  b.peer.bit = 2 * kBit;  // 500 kbit/s
  start(b);
  load(0, 0x123, {1});
  b.m.run_for(5 * kMillisecond);
  EXPECT_TRUE(b.peer.heard.empty());
  EXPECT_FALSE(b.wire.empty());
  EXPECT_FALSE(b.wire[0].acked);
  // Gives up the frame still waiting in mailbox 0, so that the box can be loaded again below.
  CAN1->TSR = CAN_TSR_ABRQ0;
  // PD1 back to an input: CAN1 is off the bus.
  b.peer.bit = kBit;
  // Zero in PD1's field makes it an input, and without its transmit pin the controller reports a
  // bit time of 0, though BTR has not been touched.
  GPIOD->MODER = 2u << 0;
  EXPECT_EQ(0u, mcu::can1().bit_time());
  b.wire.clear();
  load(0, 0x124, {1});
  b.m.run_for(kMillisecond);
  EXPECT_TRUE(b.wire.empty());
}
