// The Aseba CAN transport on its own, with a scripted controller: packets
// cut into frames as the protocol lays them out, queues that refuse what
// does not fit, reassembly per source, and the malformed frame sequences a
// bus may carry dropped whole; the check that keeps hosts' commands inside
// the VM's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "aseba/can_buffer.h"
#include "aseba/can_net.h"
#include "aseba_vm/aseba_node.h"
#include "harness/machine.h"

using harness::Machine;

namespace {

constexpr uint16_t kNode = 5;

// What the scripted controller has seen. The transport takes plain function pointers, so the
// record is kept at file scope. init() does not reset it; a test that needs a clean start clears
// g_sent itself.
std::vector<CanFrame> g_sent;
bool g_room = true;
int g_tx_dropped = 0;
int g_rx_dropped = 0;
// Storage lent to the transport by init(). The size passed may be smaller than the array, which
// lets a test fill a queue with a few frames.
CanFrame g_send_queue[96];
CanFrame g_recv_queue[96];

void send_frame(const CanFrame* f) { g_sent.push_back(*f); }
// While this says no, the transport keeps frames in its send queue; once it says yes,
// AsebaCanFrameSent() gets them moving again.
int is_room() { return g_room ? 1 : 0; }
void rx_dropped() { ++g_rx_dropped; }
void tx_dropped() { ++g_tx_dropped; }

void init(size_t send_size = 96, size_t recv_size = 96) {
  vmState.nodeId = kNode;  // the firmware's filter keeps this node's commands
  AsebaCanInit(kNode, send_frame, is_room, rx_dropped, tx_dropped, g_send_queue, send_size, g_recv_queue, recv_size);
}

// Runs `body` in a firmware thread (the transport takes a kernel mutex).
void in_guest(std::function<void()> body) {
  // The kernel takes a lambda without captures, so the body is parked in a static where that
  // lambda can reach it. Bodies may capture the caller's locals by reference because the machine
  // has finished with them before this function returns.
  static std::function<void()> b;
  b = std::move(body);
  Machine m = Machine::kernel([] { b(); });
  m.run_for(harness::kMillisecond);
  // A kernel halt would otherwise end the body early and leave its remaining checks undone without
  // a failure.
  ASSERT_FALSE(m.halted()) << m.halt_reason();
}

// Builds a packet of at least 2 bytes: the type in little-endian order, 0xA011 becoming 0x11 0xA0,
// then bytes that equal their index. The pattern makes lost or swapped frames visible. From 4
// bytes up, the second word is the destination, set to this node.
std::vector<uint8_t> packet(uint16_t type, size_t size) {
  std::vector<uint8_t> p(size);
  p[0] = static_cast<uint8_t>(type & 0xFF);
  p[1] = static_cast<uint8_t>(type >> 8);
  for (size_t i = 2; i < size; ++i) p[i] = static_cast<uint8_t>(i);
  if (size >= 4) {
    p[2] = kNode;  // destination
    p[3] = 0;
  }
  return p;
}

CanFrame frame(unsigned type, unsigned source, const uint8_t* data, unsigned len) {
  CanFrame f{};
  // Packs type and source into the 11 bits of a standard identifier. The length is taken as given,
  // so tests can build frames with a length that does not suit their type.
  f.id = ASEBA_CAN_ID(type, source) & 0x7FFU;
  f.len = len & 0xFU;
  for (unsigned i = 0; i < len && i < 8; ++i) f.data[i] = data[i];
  return f;
}

// The frames a host would send for `p`.
std::vector<CanFrame> cut(const std::vector<uint8_t>& p, unsigned source) {
  // Up to 8 bytes go out as a single frame. Longer packets always start with a full frame.
  if (p.size() <= 8) return {frame(ASEBA_CAN_FRAME_SINGLE, source, p.data(), static_cast<unsigned>(p.size()))};
  std::vector<CanFrame> out{frame(ASEBA_CAN_FRAME_START, source, p.data(), 8)};
  size_t at = 8;
  // Goes on only while more than 8 bytes are left, so the stop frame carries 1 to 8 bytes and is
  // never empty. For 40 bytes that makes a start, three middles and a stop; for 16, just a start
  // and a stop of 8.
  for (; p.size() - at > 8; at += 8) out.push_back(frame(ASEBA_CAN_FRAME_MIDDLE, source, p.data() + at, 8));
  out.push_back(frame(ASEBA_CAN_FRAME_STOP, source, p.data() + at, static_cast<unsigned>(p.size() - at)));
  return out;
}

// Hands the frames over one at a time in the order given, as a receive interrupt would.
void feed(const std::vector<CanFrame>& frames) {
  for (const CanFrame& f : frames) AsebaCanFrameReceived(&f);
}

struct Got {
  std::vector<uint8_t> data;
  uint16_t source;
};
// Collects packets until the transport returns 0, which means that no complete one is left. The
// buffer holds the largest packet, 518 bytes, and the source starts at 0xFFFF so that one never
// filled in would stand out.
std::vector<Got> drain() {
  std::vector<Got> out;
  for (;;) {
    uint8_t buf[518];
    uint16_t source = 0xFFFF;
    const uint16_t n = AsebaCanRecv(buf, sizeof buf, &source);
    if (n == 0) return out;
    out.push_back({std::vector<uint8_t>(buf, buf + n), source});
  }
}

constexpr uint16_t kListNodes = 0xA011;
constexpr uint16_t kSetVariables = 0xA00C;

}  // namespace

// The sizes sit on either side of each change of layout: 8 and 9 bytes, then 16 and 17. The
// controller has room throughout, so the frames are already in g_sent when AsebaCanSend() returns.
TEST(AsebaCanNet, PacketsAreCutIntoFramesAsTheProtocolLaysThemOut) {
  struct Case {
    size_t size;
    std::vector<unsigned> types;  // of the frames, in order
    unsigned last_len;
  };
  const Case cases[] = {
      {2, {ASEBA_CAN_FRAME_SINGLE}, 2},
      {8, {ASEBA_CAN_FRAME_SINGLE}, 8},
      {9, {ASEBA_CAN_FRAME_START, ASEBA_CAN_FRAME_STOP}, 1},
      {16, {ASEBA_CAN_FRAME_START, ASEBA_CAN_FRAME_STOP}, 8},
      {17, {ASEBA_CAN_FRAME_START, ASEBA_CAN_FRAME_MIDDLE, ASEBA_CAN_FRAME_STOP}, 1},
  };
  in_guest([&] {
    init();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      g_sent.clear();
      const std::vector<uint8_t> p = packet(kListNodes, c.size);
      ASSERT_EQ(1, AsebaCanSend(p.data(), p.size()));
      ASSERT_EQ(c.types.size(), g_sent.size());
      std::vector<uint8_t> joined;
      for (size_t i = 0; i < g_sent.size(); ++i) {
        EXPECT_EQ(c.types[i], ASEBA_CAN_TYPE(g_sent[i].id));
        EXPECT_EQ(kNode, ASEBA_CAN_SOURCE(g_sent[i].id));
        EXPECT_LE(g_sent[i].len, 8u);
        joined.insert(joined.end(), g_sent[i].data, g_sent[i].data + g_sent[i].len);
      }
      EXPECT_EQ(c.last_len, g_sent.back().len);
      // Since each byte holds its own index, equality shows that no byte was lost, repeated or
      // moved between frames.
      EXPECT_EQ(p, joined);
    }
    // The largest packet: 65 frames.
    g_sent.clear();
    // 518 bytes are 64 full frames and a last one of 6. One byte more is past the largest packet
    // and is refused, although the queue of 96 would have room for its frames.
    const std::vector<uint8_t> big = packet(kListNodes, 518);
    ASSERT_EQ(1, AsebaCanSend(big.data(), big.size()));
    EXPECT_EQ(65u, g_sent.size());
    const std::vector<uint8_t> too_big = packet(kListNodes, 519);
    EXPECT_EQ(0, AsebaCanSend(too_big.data(), too_big.size()));
  });
}

// One slot of the ring stays empty, and a packet needs fewer frames than there are free slots.
// With 9 free, 9 frames are refused and 8 accepted; that leaves 1 free, so even a single frame is
// refused.
TEST(AsebaCanNet, TheSendQueueTakesAPacketOnlyWithMoreFreeFramesThanItNeeds) {
  in_guest([] {
    init(10);  // nine usable slots
    // Set after init() and before the first send, so that frames pile up in the queue instead of
    // going straight out.
    g_room = false;  // the controller's mailboxes are full
    const std::vector<uint8_t> p9 = packet(kListNodes, 65);  // 9 frames
    EXPECT_EQ(0, AsebaCanSend(p9.data(), p9.size()));
    EXPECT_EQ(1, g_tx_dropped);
    const std::vector<uint8_t> p8 = packet(kListNodes, 64);  // 8 frames
    EXPECT_EQ(1, AsebaCanSend(p8.data(), p8.size()));
    EXPECT_TRUE(g_sent.empty());
    const std::vector<uint8_t> p1 = packet(kListNodes, 2);
    EXPECT_EQ(0, AsebaCanSend(p1.data(), p1.size())) << "one slot left, which stays empty";
    // Room again: the queue drains in order.
    g_room = true;
    // Plays the controller's transmit interrupt. One call has to send all 8 queued frames, as
    // nothing else drives the queue here.
    AsebaCanFrameSent();
    ASSERT_EQ(8u, g_sent.size());
    EXPECT_EQ(ASEBA_CAN_FRAME_START, ASEBA_CAN_TYPE(g_sent.front().id));
    EXPECT_EQ(ASEBA_CAN_FRAME_STOP, ASEBA_CAN_TYPE(g_sent.back().id));
    EXPECT_EQ(0, AsebaCanSend(p9.data(), p9.size())) << "never: nine free slots at most";
    // g_sent still holds the first 8 frames, hence the total of 16 below.
    EXPECT_EQ(1, AsebaCanSend(p8.data(), p8.size()));
    EXPECT_EQ(16u, g_sent.size());
  });
}

// Packets come out in the order in which their last frame arrived, not their first: the single
// frame is fourth in the feed, b's stop seventh and a's stop ninth.
TEST(AsebaCanNet, PacketsArePutBackTogetherPerSourceWhateverTheInterleaving) {
  in_guest([] {
    init();
    const std::vector<uint8_t> a = packet(kSetVariables, 40);
    const std::vector<uint8_t> b = packet(kSetVariables, 23);
    const std::vector<uint8_t> s = packet(kListNodes, 4);
    const std::vector<CanFrame> fa = cut(a, 1), fb = cut(b, 2), fs = cut(s, 3);
    // a and b interleaved frame by frame; the single frame in the middle.
    feed({fa[0], fb[0], fa[1], fs[0], fb[1], fa[2], fb[2], fa[3], fa[4]});
    const std::vector<Got> got = drain();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(s, got[0].data) << "complete first";
    EXPECT_EQ(3, got[0].source);
    EXPECT_EQ(b, got[1].data);
    EXPECT_EQ(2, got[1].source);
    EXPECT_EQ(a, got[2].data);
    EXPECT_EQ(1, got[2].source);
  });
}

// The cases use source 1, the same as the good packet that follows each of them. Anything left
// over from a bad sequence would be joined to that packet and spoil it.
TEST(AsebaCanNet, MalformedFrameSequencesAreDroppedWholeAndLeaveNoTrace) {
  const std::vector<uint8_t> good = packet(kSetVariables, 20);
  const std::vector<CanFrame> g = cut(good, 1);
  // Opens like a set-variables command for this node, type 0xA00C and destination 5. The frames
  // are therefore dropped for their shape and not because of their address.
  const uint8_t bytes[8] = {0x0C, 0xA0, kNode, 0, 1, 2, 3, 4};
  struct Case {
    const char* what;
    std::vector<CanFrame> frames;
  };
  // Well formed and different from the good packet only in its destination, 6 instead of 5.
  const std::vector<uint8_t> other_node = [] {
    std::vector<uint8_t> p = packet(kSetVariables, 20);
    p[2] = kNode + 1;
    return p;
  }();
  const std::vector<uint8_t> too_long = packet(kSetVariables, 519);
  // Cuts 518 valid bytes into 65 frames, then swaps the 6-byte stop for a full middle frame and
  // adds a stop of 8. The result is 66 frames with 528 bytes, which the queue of 96 can hold, so
  // the length alone is at fault.
  std::vector<CanFrame> overlong = cut(std::vector<uint8_t>(too_long.begin(), too_long.end() - 1), 1);
  overlong.back() = frame(ASEBA_CAN_FRAME_MIDDLE, 1, bytes, 8);
  overlong.push_back(frame(ASEBA_CAN_FRAME_STOP, 1, bytes, 8));
  const Case cases[] = {
      {"middle and stop without a start", {g[1], g[2]}},
      {"a stop alone", {g[2]}},
      {"a start of fewer than eight bytes", {frame(ASEBA_CAN_FRAME_START, 1, bytes, 5), g[1], g[2]}},
      {"a short middle frame", {g[0], frame(ASEBA_CAN_FRAME_MIDDLE, 1, bytes, 3), g[2]}},
      {"an empty stop frame", {g[0], g[1], frame(ASEBA_CAN_FRAME_STOP, 1, bytes, 0)}},
      {"longer than an Aseba packet", overlong},
      {"for another node", cut(other_node, 1)},
      {"a single frame of one byte", {frame(ASEBA_CAN_FRAME_SINGLE, 1, bytes, 1)}},
      {"frame types the protocol does not have", {frame(5, 1, bytes, 8), frame(7, 1, bytes, 8)}},
  };
  in_guest([&] {
    init();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      feed(c.frames);
      EXPECT_TRUE(drain().empty());
      // What follows is received intact.
      feed(g);
      const std::vector<Got> after = drain();
      ASSERT_EQ(1u, after.size());
      EXPECT_EQ(good, after[0].data);
    }
    // A start frame drops the source's unfinished packet.
    feed({g[0], g[1]});
    feed(g);
    const std::vector<Got> restarted = drain();
    ASSERT_EQ(1u, restarted.size());
    EXPECT_EQ(good, restarted[0].data);
  });
}

// The stuck packet holds 3 frames and the three others bring 5 each, 18 in all, one more than the
// 17 that fit. The last frame forces the 3 stuck ones out, and the complete packets survive.
TEST(AsebaCanNet, AFullReceiveQueueDropsTheOldestUnfinishedPacketFirst) {
  in_guest([] {
    init(96, 19);  // seventeen frames kept at most (two slots stay free)
    const std::vector<uint8_t> p = packet(kSetVariables, 40);  // 5 frames
    const std::vector<CanFrame> stuck = cut(p, 9);
    // A source that stops half-way, then others keep talking.
    feed({stuck[0], stuck[1], stuck[2]});
    for (unsigned source = 1; source <= 3; ++source) feed(cut(p, source));
    // The callback reports dropped packets, not frames: one call for the three frames removed.
    EXPECT_EQ(1, g_rx_dropped) << "the stuck packet gave way";
    const std::vector<Got> got = drain();
    ASSERT_EQ(3u, got.size());
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(i + 1, got[i].source);
      EXPECT_EQ(p, got[i].data);
    }
    // The rest of the stuck packet goes nowhere; the queue works on.
    feed({stuck[3], stuck[4]});
    EXPECT_TRUE(drain().empty());
    feed(cut(p, 9));
    EXPECT_EQ(1u, drain().size());
  });
}

// The same packet is fed before and after init(). The second delivery shows that the packet itself
// is acceptable, so the first one vanished only because the transport was not ready.
TEST(AsebaCanNet, FramesBeforeInitialisationAreIgnored) {
  in_guest([] {
    const std::vector<uint8_t> p = packet(kListNodes, 4);
    feed(cut(p, 1));
    init();
    EXPECT_TRUE(drain().empty());
    feed(cut(p, 1));
    EXPECT_EQ(1u, drain().size());
  });
}

// Plain host code without a kernel: the check takes the VM it is given, so a local one with known
// sizes will do.
TEST(AsebaBuffer, CommandsThatWouldReachPastTheVmsMemoryAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint16_t> words;  // type, then the payload words
    bool accepted;
  };
  const uint16_t n = kNode;
  // Most rows come in pairs around a limit. For bytecode 1532 + 2 = 1534 fits and 1533 + 2 does
  // not; for variables 310 + 5 = 315 fits and 311 + 5 does not. A read of 258 words lies within
  // the variables, but its 516 bytes leave too little of a 518-byte packet for the reply's header.
  // Commands for other nodes pass unchecked.
  const Case cases[] = {
      {"user event", {3, 1, 2, 3}, true},
      {"list nodes", {0xA011, 5}, true},
      {"a command without its destination", {0xA002}, false},
      {"a command for another node", {0xA00B, 7, 0, 5000}, true},
      {"bytecode up to the end", {0xA001, n, 1532, 1, 2}, true},
      {"bytecode past the end", {0xA001, n, 1533, 1, 2}, false},
      {"bytecode without its address", {0xA001, n}, false},
      {"an event table longer than the bytecode", {0xA001, n, 0, 1535, 0}, false},
      {"variables read up to the end", {0xA00B, n, 310, 5}, true},
      {"variables read past the end", {0xA00B, n, 311, 5}, false},
      {"a variables reply too long for a packet", {0xA00B, n, 0, 258}, false},
      {"variables read without a length", {0xA00B, n, 0}, false},
      {"variables written past the end", {0xA00C, n, 314, 1, 2}, false},
      {"a breakpoint in the bytecode", {0xA008, n, 1533}, true},
      {"a breakpoint past it", {0xA008, n, 1534}, false},
      {"reset", {0xA002, n}, true},
  };
  AsebaVMState vm{};
  vm.nodeId = n;
  // Both sizes count 16-bit words, like the addresses in the table, so the last valid addresses
  // are 1533 and 314.
  vm.bytecodeSize = 1534;
  vm.variablesSize = 315;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes;
    // Words go low byte first, the order in which packet() writes the type.
    for (uint16_t w : c.words) {
      bytes.push_back(static_cast<uint8_t>(w & 0xFF));
      bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    EXPECT_EQ(c.accepted, aseba_packet_acceptable(&vm, bytes.data(), static_cast<uint16_t>(bytes.size())));
  }
  // Too short even for the type word, so it must be refused before the type is read.
  const uint8_t one_byte = 3;
  EXPECT_FALSE(aseba_packet_acceptable(&vm, &one_byte, 1));
}
