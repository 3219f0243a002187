/*
 * Steps the robots through virtual time, one quantum per round. A round of run() builds a message
 * per robot from the last reports, sends them, then waits for a report from each link before going
 * on. What one robot does to another passes through last_ and rab_next_ and arrives a quantum
 * late, which lets the processes run side by side. An observer, if set, adds page controls and can
 * change the pace.
 */
#include "swarm_coordinator.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "devices/range_bearing_link.h"
#include "lockstep.h"
#include "signals.h"
#include "world/body.h"

namespace runner::swarm {

// Needs one link per robot, in the same order, since run() uses one index for both. The options
// are held by reference and must outlive the coordinator.
Coordinator::Coordinator(const Options& options, std::vector<RobotSpec> robots, world::Arena arena,
                         std::vector<std::unique_ptr<Link>> links)
    : options_(options), robots_(std::move(robots)), world_(std::move(arena)), links_(std::move(links)) {
  last_.resize(robots_.size());
  rab_next_.resize(robots_.size());
  views_.resize(robots_.size());
  for (std::size_t i = 0; i < robots_.size(); ++i) {
    // The first quantum goes out before any report exists, so the start poses stand in for one.
    last_[i].pose = robots_[i].pose;
    views_[i].id = static_cast<int>(i);
  }
}

// The shift by a quantum moves the delivery into the quantum about to run; the time of sending
// already lies behind the receiver.
std::optional<RabDelivery> Coordinator::rab_heard(int from, int to, const RabTransmission& t) const {
  const auto m = sim::range_bearing_heard(world_, last_[static_cast<std::size_t>(from)].pose, from,
                                          last_[static_cast<std::size_t>(to)].pose, to, t.data, t.range_setting);
  if (!m) return std::nullopt;
  return RabDelivery{t.at + kQuantum, m->data, m->bearing_rad, m->range, m->sensor};
}

Quantum Coordinator::quantum_for(int robot, vm::Time until) const {
  Quantum q;
  q.until = until;
  for (std::size_t j = 0; j < robots_.size(); ++j) {
    if (static_cast<int>(j) == robot) continue;
    BodyState b;
    b.id = static_cast<std::uint32_t>(j);
    b.pose = last_[j].pose;
    b.emitters_at_start = last_[j].emitters_at_start;
    b.edges = last_[j].edges;
    // These edges happened in the quantum just finished, so they are replayed at the same offset
    // in the next one.
    for (EmitterEdge& e : b.edges) e.at += kQuantum;
    q.bodies.push_back(std::move(b));
  }
  q.rab = rab_next_[static_cast<std::size_t>(robot)];
  return q;
}

bool Coordinator::send_all(const std::vector<Quantum>& q) {
  bool ok = true;
  // send() stands before `&& ok` so that one broken link does not keep the others from getting
  // their message.
  for (std::size_t i = 0; i < links_.size(); ++i) ok = links_[i]->send(encode(q[i])) && ok;
  return ok;
}

int Coordinator::run() {
  using clock = std::chrono::steady_clock;
  auto wall0 = clock::now();
  vm::Time virtual0 = 0;
  bool fast = options_.fast;
  double speed = options_.speed;
  const std::size_t n = robots_.size();
  std::vector<std::uint8_t> buffer;
  std::vector<Quantum> next(n);
  int status = 0;
  for (vm::Time start = 0;; start += kQuantum) {
    vm::Time until = start + kQuantum;
    // The last quantum is cut short when the duration is not a multiple of kQuantum.
    if (options_.duration) until = std::min(until, *options_.duration);
    if (runner::signals::stop_requested() != 0 || (options_.duration && start >= *options_.duration)) break;
    for (std::size_t i = 0; i < n; ++i) {
      next[i] = quantum_for(static_cast<int>(i), until);
      if (observer_ != nullptr) observer_->controls_for(static_cast<int>(i), &next[i].look, &next[i].controls);
    }
    if (!send_all(next)) {
      status = 4;
      break;
    }
    // The messages hold copies, so the lists can be emptied here and refilled from this round's
    // reports.
    for (auto& r : rab_next_) r.clear();
    std::vector<world::Vec2> centres;
    bool lost = false;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Report> r;
      if (links_[i]->receive(buffer)) r = decode_report(buffer);
      if (!r) {
        std::fprintf(stderr, "%s: robot %zu ended unexpectedly\n", who(), i);
        lost = true;
        break;
      }
      last_[i] = std::move(*r);
      centres.push_back(last_[i].pose.position());
    }
    if (lost) {
      status = 4;
      break;
    }
    // Comes after the last report and before the hearing, so that transmissions are judged with
    // the bodies at one common moment.
    world_.set_other_bodies(centres);
    for (std::size_t j = 0; j < n; ++j)
      for (const RabTransmission& t : last_[j].rab)
        for (std::size_t i = 0; i < n; ++i)
          if (i != j && robots_[i].range_bearing)
            if (auto d = rab_heard(static_cast<int>(j), static_cast<int>(i), t)) rab_next_[i].push_back(*d);
    if (observer_ != nullptr) {
      for (std::size_t i = 0; i < n; ++i) {
        RobotView& v = views_[i];
        v.pose = last_[i].pose;
        v.leds = last_[i].leds;
        v.emitters = last_[i].emitters_at_start;
        v.proximity = last_[i].proximity;
        v.powered = last_[i].powered != 0;
        v.halted = last_[i].halted != 0;
        v.detail = last_[i].detail;
        v.usb = last_[i].usb;
        v.camera = last_[i].camera;
      }
      observer_->on_quantum(until, views_);
      // A new pace starts from new origins; otherwise the run would hurry to catch up time spent
      // paused.
      if (observer_->pace_changed(&fast, &speed)) {
        wall0 = clock::now();
        virtual0 = until;
      }
    }
    // At speed 2, 10 ms of virtual time are due 5 ms after the origin. Leads up to 2 ms are not
    // slept off but left to add up, and the absolute deadline keeps errors from accumulating.
    if (!fast) {
      const auto due = wall0 + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   static_cast<double>(until - virtual0) / speed));
      if (due > clock::now() + std::chrono::milliseconds(2)) std::this_thread::sleep_until(due);
    }
  }
  Quantum stop;
  stop.stop = 1;
  // Sent after a loss too, so that the surviving robots end; a failed send no longer matters.
  for (auto& l : links_) l->send(encode(stop));
  // A lost robot's 4 takes precedence; otherwise signal 2 gives 130.
  if (const int sig = runner::signals::stop_requested(); sig != 0 && status == 0) status = 128 + sig;
  return status;
}

}  // namespace runner::swarm
