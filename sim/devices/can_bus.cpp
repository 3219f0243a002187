#include "devices/can_bus.h"

#include <algorithm>
#include <cstdio>

#include "cpu.h"
#include "trace.h"

namespace sim {

namespace {

constexpr std::uint16_t kCrc15Polynomial = 0x4599;

// What decides arbitration, most significant first: the base identifier,
// then RTR (standard) or SRR (extended, always recessive), IDE, the
// extension and the extended frame's RTR. Lower wins (dominant is 0).
std::uint64_t arbitration_key(const vm::CanFrame& f) {
  const std::uint64_t rtr = f.remote ? 1 : 0;
  if (!f.extended) return static_cast<std::uint64_t>(f.id & 0x7FFu) << 21 | rtr << 20;
  const std::uint64_t base = (f.id >> 18) & 0x7FFu;
  return base << 21 | 1u << 20 | 1u << 19 | static_cast<std::uint64_t>(f.id & 0x3FFFFu) << 1 | rtr;
}

int data_bytes(const vm::CanFrame& f) { return f.remote ? 0 : std::min<int>(f.dlc, 8); }

std::string describe(const vm::CanFrame& f) {
  char text[96];
  int n = std::snprintf(text, sizeof text, f.extended ? "0x%08X ext" : "0x%03X std", f.id);
  n += std::snprintf(text + n, sizeof text - n, " %s [%u]", f.remote ? "remote" : "data", f.dlc);
  for (int i = 0; i < data_bytes(f); ++i) n += std::snprintf(text + n, sizeof text - n, " %02x", f.data[i]);
  return text;
}

}  // namespace

CanBus::CanBus() {
  arbitrate_.bind(&CanBus::on_arbitrate, this, vm::event_priority::kDevice);
  end_.bind(&CanBus::on_frame_end, this, vm::event_priority::kDevice);
}

CanBus::~CanBus() {
  vm::cpu().cancel(arbitrate_);
  vm::cpu().cancel(end_);
}

unsigned CanBus::frame_bits(const vm::CanFrame& f) {
  std::vector<bool> bits;
  const auto put = [&bits](std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1u);
  };
  put(0, 1);  // start of frame
  if (f.extended) {
    put(f.id >> 18, 11);
    put(1, 1);  // SRR
    put(1, 1);  // IDE
    put(f.id & 0x3FFFFu, 18);
    put(f.remote ? 1 : 0, 1);
    put(0, 2);  // r1, r0
  } else {
    put(f.id, 11);
    put(f.remote ? 1 : 0, 1);
    put(0, 2);  // IDE, r0
  }
  put(f.dlc, 4);
  for (int i = 0; i < data_bytes(f); ++i) put(f.data[i], 8);
  std::uint16_t crc = 0;
  for (bool b : bits) {
    const bool next = b != (((crc >> 14) & 1u) != 0);
    crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFFu);
    if (next) crc ^= kCrc15Polynomial;
  }
  put(crc, 15);
  // A stuff bit of the other level follows every five equal bits, and
  // itself starts the next run.
  unsigned stuffed = 0;
  int run = 0;
  bool level = true;
  for (bool b : bits) {
    if (run > 0 && b == level) ++run;
    else {
      level = b;
      run = 1;
    }
    if (run == 5) {
      ++stuffed;
      level = !level;
      run = 1;
    }
  }
  return static_cast<unsigned>(bits.size()) + stuffed + kTrailerBits;
}

void CanBus::attach(vm::CanNode* node, const char* name) {
  for (const Attached& a : nodes_)
    if (a.node == node) return;
  nodes_.push_back({node, name});
  waiting_for_company_ = false;
  arm_arbitration();
}

void CanBus::request(vm::CanNode*) {
  waiting_for_company_ = false;
  arm_arbitration();
}

void CanBus::arm_arbitration() {
  if (on_wire_ >= 0 || arbitrate_.armed()) return;
  vm::cpu().schedule_at(arbitrate_, std::max(idle_from_, vm::cpu().now()));
}

void CanBus::on_arbitrate(void* self) { static_cast<CanBus*>(self)->arbitrate(); }
void CanBus::on_frame_end(void* self) { static_cast<CanBus*>(self)->end_frame(); }

// Every node with a candidate starts its frame; the lowest key wins and the
// others back off to receive. Equal keys (two nodes sending the same
// identifier) go to the node attached first.
void CanBus::arbitrate() {
  if (on_wire_ >= 0 || waiting_for_company_) return;
  int winner = -1;
  std::uint64_t best = 0;
  std::vector<int> contenders;
  for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
    if (nodes_[i].node->bit_time() == 0) continue;
    const vm::CanFrame* f = nodes_[i].node->candidate();
    if (f == nullptr) continue;
    contenders.push_back(i);
    const std::uint64_t key = arbitration_key(*f);
    if (winner < 0 || key < best) {
      winner = i;
      best = key;
      frame_ = *f;
    }
  }
  if (winner < 0) return;
  for (int i : contenders)
    if (i != winner) nodes_[i].node->lost_arbitration();
  on_wire_ = winner;
  bit_ = nodes_[winner].node->bit_time();
  frame_start_ = vm::cpu().now();
  receivers_.clear();
  for (int i = 0; i < static_cast<int>(nodes_.size()); ++i)
    if (i != winner && nodes_[i].node->bit_time() == bit_) receivers_.push_back(i);
  vm::cpu().schedule_in(end_, frame_bits(frame_) * bit_);
}

void CanBus::end_frame() {
  const int sender = on_wire_;
  if (sender < 0) return;
  bool acked = false;
  for (int i : receivers_)
    if (nodes_[i].node->bit_time() == bit_ && nodes_[i].node->received(frame_)) acked = true;
  on_wire_ = -1;
  ++frames_;
  vm::trace().line("can", "%s %s %s", nodes_[sender].name, describe(frame_).c_str(), acked ? "ack" : "noack");
  if (monitor_) monitor_({nodes_[sender].name, frame_, frame_start_, vm::cpu().now(), acked});
  // Without an acknowledge the end of frame gives way to an error frame.
  const unsigned tail = acked ? kIntermissionBits : kErrorFrameBits - 7 + kIntermissionBits;
  idle_from_ = vm::cpu().now() + tail * bit_;
  unacked_alone_ = (!acked && receivers_.empty()) ? unacked_alone_ + 1 : 0;
  nodes_[sender].node->transmitted(acked);
  if (unacked_alone_ >= kAttemptsToPassive) {
    waiting_for_company_ = true;
    unacked_alone_ = 0;
    vm::trace().line("can", "%s alone on the bus: its frame waits for another node", nodes_[sender].name);
    return;
  }
  arm_arbitration();
}

}  // namespace sim
