#include "aseba/can_net.h"

#include <cstring>

#include "ch.h"

namespace {

// An Aseba packet as the CAN layer carries it: type and payload.
constexpr unsigned kMaxPacket = 518;
constexpr int kSources = 256;

struct Ring {
  CanFrame* frames = nullptr;
  uint16_t size = 0;
  uint16_t insert = 0;
  uint16_t consume = 0;

  uint16_t next(uint16_t i) const { return static_cast<uint16_t>(i + 1 == size ? 0 : i + 1); }
  uint16_t used() const { return static_cast<uint16_t>(insert >= consume ? insert - consume : size - consume + insert); }
  uint16_t free() const { return static_cast<uint16_t>(size - used() - 1); }
};

// Where each source is in its packet.
enum class Phase : uint8_t { kIdle, kCollecting, kDropping };
struct Source {
  Phase phase = Phase::kIdle;
  uint16_t start = 0;  // ring slot of the unfinished packet's start frame
  uint16_t bytes = 0;
};

struct Transport {
  uint16_t id = 0;
  AsebaCanSendFrameFP send_frame = nullptr;
  AsebaCanIntVoidFP is_frame_room = nullptr;
  AsebaCanVoidVoidFP rx_dropped = nullptr;
  AsebaCanVoidVoidFP tx_dropped = nullptr;
  Ring tx;
  Ring rx;
  bool pushing = false;
  uint32_t frames_sent = 0;
  Source sources[kSources];
};

Transport g;
// Ready before AsebaCanInit: a receive thread may already be running.
MUTEX_DECL(g_rx_lock);

void call(AsebaCanVoidVoidFP f) {
  if (f != nullptr) f();
}

// Hands queued frames to the controller while it has room. A flag keeps a
// call from the send callback itself from pushing twice.
void push() {
  if (g.pushing) return;
  g.pushing = true;
  while (g.tx.insert != g.tx.consume && g.is_frame_room()) {
    const CanFrame f = g.tx.frames[g.tx.consume];
    g.tx.consume = g.tx.next(g.tx.consume);
    ++g.frames_sent;
    g.send_frame(&f);
  }
  g.pushing = false;
}

void enqueue(uint16_t type, const uint8_t* data, size_t len) {
  CanFrame& f = g.tx.frames[g.tx.insert];
  std::memcpy(f.data, data, len);
  f.id = ASEBA_CAN_ID(type, g.id) & 0x7FFU;
  f.len = static_cast<unsigned>(len) & 0xFU;
  f.used = 1;
  g.tx.insert = g.tx.next(g.tx.insert);
}

// ---------------------------------------------------------- reception
// Called with rx_lock held.

void advance_consume() {
  while (g.rx.consume != g.rx.insert && !g.rx.frames[g.rx.consume].used) g.rx.consume = g.rx.next(g.rx.consume);
}

// Drops the source's unfinished packet: its start and middle frames from
// its start slot on (its single frames are packets of their own).
void abandon(unsigned source) {
  Source& s = g.sources[source];
  if (s.phase == Phase::kCollecting) {
    for (uint16_t i = s.start; i != g.rx.insert; i = g.rx.next(i)) {
      CanFrame& f = g.rx.frames[i];
      if (f.used && ASEBA_CAN_SOURCE(f.id) == source && ASEBA_CAN_TYPE(f.id) != ASEBA_CAN_FRAME_SINGLE) f.used = 0;
    }
    advance_consume();
  }
  s.phase = Phase::kIdle;
  s.bytes = 0;
}

// Room for one more frame, if need be by dropping the unfinished packet
// that holds the oldest slot.
bool make_room() {
  if (g.rx.free() > 1) return true;
  if (g.rx.consume != g.rx.insert) {
    const CanFrame& oldest = g.rx.frames[g.rx.consume];
    const unsigned source = ASEBA_CAN_SOURCE(oldest.id);
    Source& s = g.sources[source];
    if (s.phase == Phase::kCollecting && ASEBA_CAN_TYPE(oldest.id) != ASEBA_CAN_FRAME_SINGLE &&
        s.start == g.rx.consume) {
      abandon(source);
      s.phase = Phase::kDropping;  // its remaining frames have nothing to join
      call(g.rx_dropped);
    }
  }
  return g.rx.free() > 1;
}

bool store(const CanFrame& frame) {
  if (!make_room()) return false;
  CanFrame& slot = g.rx.frames[g.rx.insert];
  slot = frame;
  slot.used = 1;
  g.rx.insert = g.rx.next(g.rx.insert);
  return true;
}

void received(const CanFrame& frame) {
  const unsigned source = ASEBA_CAN_SOURCE(frame.id);
  Source& s = g.sources[source];
  const unsigned len = frame.len > 8 ? 8 : frame.len;
  switch (ASEBA_CAN_TYPE(frame.id)) {
    case ASEBA_CAN_FRAME_SINGLE:
      if (len < 2 || AsebaShouldDropPacket(static_cast<uint16_t>(source), frame.data)) return;
      if (!store(frame)) call(g.rx_dropped);
      return;
    case ASEBA_CAN_FRAME_START:
      abandon(source);
      if (len != 8 || AsebaShouldDropPacket(static_cast<uint16_t>(source), frame.data)) {
        s.phase = Phase::kDropping;
        return;
      }
      if (!store(frame)) {
        s.phase = Phase::kDropping;
        call(g.rx_dropped);
        return;
      }
      s.phase = Phase::kCollecting;
      s.start = static_cast<uint16_t>(g.rx.insert == 0 ? g.rx.size - 1 : g.rx.insert - 1);
      s.bytes = 8;
      return;
    case ASEBA_CAN_FRAME_MIDDLE:
      if (s.phase != Phase::kCollecting) return;
      // A middle frame is full and leaves at least one byte for the stop frame.
      if (len != 8 || s.bytes + 8u + 1u > kMaxPacket) {
        abandon(source);
        s.phase = Phase::kDropping;
        return;
      }
      if (!store(frame)) {
        abandon(source);
        s.phase = Phase::kDropping;
        call(g.rx_dropped);
        return;
      }
      s.bytes = static_cast<uint16_t>(s.bytes + 8);
      return;
    case ASEBA_CAN_FRAME_STOP:
      if (s.phase != Phase::kCollecting) {
        s.phase = Phase::kIdle;
        return;
      }
      if (len == 0 || s.bytes + len > kMaxPacket) {
        abandon(source);
        return;
      }
      if (!store(frame)) {
        abandon(source);
        call(g.rx_dropped);
        return;
      }
      s.phase = Phase::kIdle;
      return;
    default:
      return;  // types 4-7 are not Aseba's
  }
}

}  // namespace

void AsebaCanInit(uint16_t id, AsebaCanSendFrameFP sendFrameFP, AsebaCanIntVoidFP isFrameRoomFP,
                  AsebaCanVoidVoidFP receivedPacketDroppedFP, AsebaCanVoidVoidFP sentPacketDroppedFP,
                  CanFrame* sendQueue, size_t sendQueueSize, CanFrame* recvQueue, size_t recvQueueSize) {
  chDbgCheck(sendFrameFP != nullptr && isFrameRoomFP != nullptr && sendQueue != nullptr && recvQueue != nullptr &&
             sendQueueSize >= 2 && sendQueueSize <= 0xFFFF && recvQueueSize >= 2 && recvQueueSize <= 0xFFFF);
  g.id = id;
  g.send_frame = sendFrameFP;
  g.is_frame_room = isFrameRoomFP;
  g.rx_dropped = receivedPacketDroppedFP;
  g.tx_dropped = sentPacketDroppedFP;
  g.tx = Ring{sendQueue, static_cast<uint16_t>(sendQueueSize), 0, 0};
  g.pushing = false;
  chMtxLock(&g_rx_lock);
  g.rx = Ring{recvQueue, static_cast<uint16_t>(recvQueueSize), 0, 0};
  for (size_t i = 0; i < recvQueueSize; ++i) recvQueue[i].used = 0;
  for (Source& s : g.sources) s = Source{};
  chMtxUnlock(&g_rx_lock);
}

uint16_t AsebaCanSend(const uint8_t* data, size_t size) {
  if (g.tx.size == 0) return 0;
  push();
  const size_t frames = size <= 8 ? 1 : (size + 7) / 8;
  if (size == 0 || size > kMaxPacket || g.tx.free() <= frames) {
    call(g.tx_dropped);
    return 0;
  }
  if (size <= 8) {
    enqueue(ASEBA_CAN_FRAME_SINGLE, data, size);
  } else {
    enqueue(ASEBA_CAN_FRAME_START, data, 8);
    size_t at = 8;
    for (; size - at > 8; at += 8) enqueue(ASEBA_CAN_FRAME_MIDDLE, data + at, 8);
    enqueue(ASEBA_CAN_FRAME_STOP, data + at, size - at);
  }
  push();
  return 1;
}

void AsebaCanFrameSent(void) { push(); }

uint32_t AsebaCanFramesSent(void) { return g.frames_sent; }

// Frames before AsebaCanInit have nowhere to go.
void AsebaCanFrameReceived(const CanFrame* frame) {
  chMtxLock(&g_rx_lock);
  if (g.rx.size != 0) received(*frame);
  chMtxUnlock(&g_rx_lock);
}

// The first packet complete in arrival order: a single frame, or the frames
// of a source up to its stop frame.
uint16_t AsebaCanRecv(uint8_t* data, size_t size, uint16_t* source) {
  chMtxLock(&g_rx_lock);
  uint16_t got = 0;
  for (uint16_t i = g.rx.consume; i != g.rx.insert; i = g.rx.next(i)) {
    CanFrame& f = g.rx.frames[i];
    if (!f.used) continue;
    const unsigned type = ASEBA_CAN_TYPE(f.id);
    if (type == ASEBA_CAN_FRAME_SINGLE) {
      f.used = 0;
      *source = static_cast<uint16_t>(ASEBA_CAN_SOURCE(f.id));
      if (f.len <= size) {
        std::memcpy(data, f.data, f.len);
        got = static_cast<uint16_t>(f.len);
      }
      break;
    }
    if (type != ASEBA_CAN_FRAME_STOP) continue;
    const unsigned from = ASEBA_CAN_SOURCE(f.id);
    size_t n = 0;
    bool fits = true;
    for (uint16_t j = g.rx.consume;; j = g.rx.next(j)) {
      CanFrame& p = g.rx.frames[j];
      if (p.used && ASEBA_CAN_SOURCE(p.id) == from && ASEBA_CAN_TYPE(p.id) != ASEBA_CAN_FRAME_SINGLE) {
        if (n + p.len > size) fits = false;
        if (fits) std::memcpy(data + n, p.data, p.len);
        n += p.len;
        p.used = 0;
      }
      if (j == i) break;
    }
    *source = static_cast<uint16_t>(from);
    got = fits ? static_cast<uint16_t>(n) : 0;
    break;
  }
  advance_consume();
  chMtxUnlock(&g_rx_lock);
  return got;
}
