/*
 * Keeps one robot in lockstep with the coordinator by alternating report() and next_quantum():
 * what its board did during a quantum goes out, then what the other robots did comes in and
 * horizon() moves on. Callbacks installed by attach() fill edges_ and rab_sent_ as the board runs,
 * so attach() has to come before power_on(). Messages carry swarm time while the board counts from
 * its own switch-on, so power_on_ is added to times going out and taken off in apply().
 */
#include "swarm_robot.h"

#include <algorithm>
#include <cstdio>

#include "board_interface.h"
#include "devices/proximity_sensors.h"
#include "looking.h"

namespace runner::swarm {
namespace {

struct Pin {
  int port, pad;
};
// The index is the group number: it picks the bit in emitters_ and the row of a coupling, so the
// order matters.
constexpr Pin kEmitterPins[4] = {{vm::kPortB, 12}, {vm::kPortB, 14}, {vm::kPortE, 2}, {vm::kPortE, 3}};
constexpr struct {
  Pin pin;
  LedBit bit;
} kLeds[] = {{{vm::kPortD, 5}, kLed1},  {{vm::kPortD, 6}, kLed3},    {{vm::kPortD, 10}, kLed5},
             {{vm::kPortD, 11}, kLed7}, {{vm::kPortB, 2}, kLedBody}, {{vm::kPortD, 14}, kLedFront}};

}  // namespace

SwarmRobot::SwarmRobot(std::unique_ptr<Link> link, world::Pose start, vm::Time power_on)
    : link_(std::move(link)), start_(start), power_on_(power_on) {
  delivery_.bind(&deliver_event, this, vm::event_priority::kHost);
}

// The event is bound to this object; left scheduled, it would call deliver_event() on a destroyed
// robot.
SwarmRobot::~SwarmRobot() { vm::cpu().cancel(delivery_); }

void SwarmRobot::attach(sim::BoardModel& board) {
  board_ = &board;
  vm::PinBus& pins = vm::board_interface().pins;
  for (int g = 0; g < 4; ++g) {
    pins.watch(kEmitterPins[g].port, kEmitterPins[g].pad, [this, g](bool level) {
      const auto bit = static_cast<std::uint8_t>(1U << g);
      // A notification that repeats the known level is dropped, so edges_ holds real changes only.
      // Group 2, for example, is bit 4 of emitters_.
      if (((emitters_ & bit) != 0) == level) return;
      emitters_ = static_cast<std::uint8_t>(level ? emitters_ | bit : emitters_ & ~bit);
      edges_.push_back({vm::cpu().now() + power_on_, static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(level)});
    });
  }
  board.proximity().set_foreign_light([this](int sensor, vm::Time at) { return foreign_light(sensor, at); });
  board.range_bearing().set_on_transmit([this](const sim::RangeBearing::Transmission& t) {
    rab_sent_.push_back({t.at + power_on_, t.data, t.range_setting});
  });
}

std::uint8_t SwarmRobot::led_bits() const {
  std::uint8_t bits = 0;
  for (const auto& l : kLeds)
    if (vm::board_interface().pins.level(l.pin.port, l.pin.pad)) bits = static_cast<std::uint8_t>(bits | l.bit);
  return bits;
}

bool SwarmRobot::report(bool powered, bool halted) {
  Report r;
  r.pose = board_->world().pose();
  r.emitters_at_start = emitters_at_start_;
  r.edges = std::move(edges_);
  r.rab = std::move(rab_sent_);
  r.leds = powered ? led_bits() : 0;
  for (int s = 0; s < 8; ++s) r.proximity[static_cast<std::size_t>(s)] = board_->proximity().last_sample(s);
  r.powered = powered ? 1 : 0;
  r.halted = halted ? 1 : 0;
  if (looking_ != nullptr && looking_->relaying()) {
    const auto bytes = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    r.usb = bytes(looking_->relay_usb());
    if (watched_ && powered) {
      r.detail = bytes(looking_->relay_detail());
      r.camera = bytes(looking_->camera_update());
    }
  }
  // A moved-from vector has no guaranteed contents, so both are emptied explicitly before the next
  // quantum records into them.
  edges_.clear();
  rab_sent_.clear();
  // Must follow the copy into the report: the state at the end of this quantum is the starting
  // state of the next.
  emitters_at_start_ = emitters_;
  return link_->send(encode(r));
}

bool SwarmRobot::next_quantum() {
  if (stopped_) return false;
  if (!link_->receive(buffer_)) {
    std::fprintf(stderr, "%s: the coordinator has gone; the robot stops\n", who());
    stopped_ = true;
    return false;
  }
  auto q = decode_quantum(buffer_);
  // A stop and an undecodable message end the run alike. stopped_ stays set, so later calls return
  // false without touching the link.
  if (!q || q->stop != 0) {
    if (!q) std::fprintf(stderr, "%s: a garbled message from the coordinator\n", who());
    stopped_ = true;
    return false;
  }
  apply(std::move(*q));
  return true;
}

void SwarmRobot::apply(Quantum q) {
  until_ = q.until;
  watched_ = (q.look & kLookDetail) != 0;
  if (looking_ != nullptr && looking_->relaying()) looking_->relay_in(q.look, q.controls);
  const world::Pose self = board_->world().pose();
  std::vector<world::Vec2> centres;
  centres.reserve(q.bodies.size());
  // The centres keep the order of q.bodies, because the index i given to coupling() below refers
  // to the same list.
  for (const BodyState& b : q.bodies) centres.push_back(b.pose.position());
  if (centres != board_->world().other_bodies()) board_->world().set_other_bodies(centres);
  others_.resize(q.bodies.size());
  for (std::size_t i = 0; i < q.bodies.size(); ++i) {
    Other& o = others_[i];
    o.state = std::move(q.bodies[i]);
    // With power_on_ at 5 ms, an edge at 5.3 ms becomes 0.3 ms; one at 4.8 ms becomes 0, as the
    // robot has no earlier time.
    for (EmitterEdge& e : o.state.edges) e.at = e.at > power_on_ ? e.at - power_on_ : 0;
    // The coupling is kept while neither robot has moved and recomputed when either pose differs.
    // It uses the world, so the bodies are set first.
    if (!o.has_coupling || !(o.coupled_self == self) || !(o.coupled_other == o.state.pose)) {
      o.coupling = sim::InterRobotIr::coupling(board_->world(), self, o.state.pose, static_cast<int>(i));
      o.coupled_self = self;
      o.coupled_other = o.state.pose;
      o.has_coupling = true;
      o.lit = false;
      for (const auto& g : o.coupling)
        for (double c : g) o.lit = o.lit || c > 0;
    }
  }
  for (const RabDelivery& d : q.rab) rab_due_.emplace(d.at > power_on_ ? d.at - power_on_ : 0, d);
  arm_delivery();
}

double SwarmRobot::foreign_light(int sensor, vm::Time at) const {
  const auto s = static_cast<std::size_t>(sensor);
  double sum = 0;
  for (const Other& o : others_) {
    if (!o.lit) continue;
    for (std::size_t g = 0; g < 4; ++g) {
      const double c = o.coupling[g][s];
      if (c == 0) continue;
      bool on = (o.state.emitters_at_start >> g & 1U) != 0;
      bool edge_seen = false;
      vm::Time since = 0;
      // Stopping at the first later edge relies on the edges being in time order; the last
      // matching one at or before `at` decides the state.
      for (const EmitterEdge& e : o.state.edges) {
        if (e.at > at) break;
        if (e.group != g) continue;
        on = e.level != 0;
        since = e.at;
        edge_seen = true;
      }
      if (!on) continue;
      const double rise = static_cast<double>(sim::ProximitySensors::kEmitterRise);
      // A group switched on within this quantum ramps up linearly: half of kEmitterRise after its
      // edge it gives c / 2. Without an edge it was already lit and counts in full. Switching off
      // takes effect at once.
      sum += edge_seen ? c * std::min(1.0, static_cast<double>(at - since) / rise) : c;
    }
  }
  return sum;
}

void SwarmRobot::arm_delivery() {
  // One event serves the whole queue, set for its earliest entry; an entry already overdue is
  // scheduled for now.
  if (rab_due_.empty()) vm::cpu().cancel(delivery_);
  else vm::cpu().schedule_at(delivery_, std::max(rab_due_.begin()->first, vm::cpu().now()));
}

void SwarmRobot::deliver_event(void* self) {
  auto* r = static_cast<SwarmRobot*>(self);
  const vm::Time now = vm::cpu().now();
  while (!r->rab_due_.empty() && r->rab_due_.begin()->first <= now) {
    const RabDelivery d = r->rab_due_.begin()->second;
    r->rab_due_.erase(r->rab_due_.begin());
    r->board_->range_bearing().receive({d.data, d.bearing, d.range, d.sensor});
  }
  r->arm_delivery();
}

bool SwarmRobot::power_on() {
  if (!next_quantum()) return false;
  // Quanta that end before the switch-on pass with the robot off.
  while (until_ <= power_on_) {
    if (!report(false, false) || !next_quantum()) return false;
  }
  return true;
}

bool SwarmRobot::exchange() { return report(true, false) && next_quantum(); }

void SwarmRobot::idle() {
  // Keeps answering the coordinator, quantum after quantum, until it sends a stop or the link
  // fails.
  while (!stopped_) {
    if (!report(true, vm::cpu().halted()) || !next_quantum()) return;
  }
}

}  // namespace runner::swarm
