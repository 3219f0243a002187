/*
 * Connects the web page to the lockstep. The coordinator calls controls_for before a quantum,
 * on_quantum after it and pace_changed last; page commands are taken in on_quantum, either applied
 * to the pace or selection or queued for the selected robot. Pausing works by not returning from
 * on_quantum, which holds the whole swarm at a boundary. Detail for a snapshot is asked for in one
 * quantum and published after the next.
 */
#include "swarm_look.h"

#include <cstring>
#include <utility>

#include "signals.h"
#include "swarm_protocol.h"
#include "view/snapshot.h"

namespace runner::swarm {

namespace {
// The most bytes of commands that may wait for one robot.
constexpr std::size_t kControlsAhead = 1 << 20;
}  // namespace

SwarmLook::SwarmLook(const Options& o, std::unique_ptr<view::Server> server, int robots)
    : server_(std::move(server)), robots_(robots), pace_{o.fast, o.speed} {
  camera_.resize(static_cast<std::size_t>(robots));
  controls_.resize(static_cast<std::size_t>(robots));
}

std::unique_ptr<SwarmLook> SwarmLook::open(const Options& o, const world::Arena& arena, int robots,
                                           std::string* error) {
  auto server = view::Server::open(o.view_port, view::arena_json(arena), error);
  if (!server) return nullptr;
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<SwarmLook>(new SwarmLook(o, std::move(server), robots));
}

// Emptying the queue while handing it over delivers each command once. `look` is written for the
// selected robot only; for the others it keeps the value the caller put there.
void SwarmLook::controls_for(int robot, std::uint8_t* look, std::vector<std::uint8_t>* controls) {
  // A control typed before the page chose another robot still goes to the first.
  *controls = std::exchange(controls_[static_cast<std::size_t>(robot)], {});
  if (robot != selected_) return;
  // USB output is asked for only while a page is connected to show it.
  const bool open = server_->clients() > 0;
  *look = static_cast<std::uint8_t>((ask_detail_ ? kLookDetail : 0) | (open ? kLookUsb : 0));
}

void SwarmLook::take_commands(vm::Time now) {
  for (const view::Command& c : server_->take_commands()) {
    std::string line;
    switch (c.kind) {
      case view::Command::Kind::kPause:
      case view::Command::Kind::kStep:
      case view::Command::Kind::kSpeed:
      case view::Command::Kind::kFast:
        // Pace and selection commands leave `line` empty and so are not forwarded below.
        pace_.apply(c, now);
        break;
      case view::Command::Kind::kSelect:
        if (c.value < robots_ && static_cast<int>(c.value) != selected_) {
          selected_ = static_cast<int>(c.value);
          // The old detail describes the previous robot, and publish() would show it as the new
          // one's entry.
          detail_.clear();
          // The new robot's last picture goes out at once, or a message with just its number if it
          // has sent none.
          server_->publish_camera(camera_[static_cast<std::size_t>(selected_)].empty()
                                      ? "{\"type\":\"camera\",\"robot\":" + std::to_string(selected_) + "}"
                                      : camera_[static_cast<std::size_t>(selected_)]);
        }
        break;
      // The robot's own controls go to its process, in the words the page used.
      case view::Command::Kind::kButton: line = "button " + std::to_string(static_cast<int>(c.value)); break;
      case view::Command::Kind::kSelector: line = "selector " + std::to_string(static_cast<int>(c.value)); break;
      case view::Command::Kind::kRemote: line = "remote " + std::to_string(static_cast<int>(c.value)); break;
      case view::Command::Kind::kPlace: line = "place " + std::to_string(c.value) + " " + std::to_string(c.value2); break;
      case view::Command::Kind::kUsb: line = "usb " + c.text; break;
    }
    if (line.empty()) continue;
    // Each command is framed by its length as four bytes in host order, so that text from the page
    // may hold any character: "button 1" takes 12 bytes.
    const auto n = static_cast<std::uint32_t>(line.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
    std::vector<std::uint8_t>& to = controls_[static_cast<std::size_t>(selected_)];
    // While time stands still they wait; a page that pastes without end loses the excess.
    if (to.size() + sizeof n + line.size() > kControlsAhead) continue;
    to.insert(to.end(), p, p + sizeof n);
    to.insert(to.end(), line.begin(), line.end());
  }
}

bool SwarmLook::pace_changed(bool* fast, double* speed) {
  // Reading the flag clears it, so a change is reported to the coordinator once.
  if (!std::exchange(pace_.changed, false)) return false;
  *fast = pace_.fast;
  *speed = pace_.speed;
  return true;
}

void SwarmLook::on_quantum(vm::Time now, std::span<const RobotView> robots) {
  const RobotView& sel = robots[static_cast<std::size_t>(selected_)];
  if (!sel.usb.empty())
    server_->terminal_output(std::string_view(reinterpret_cast<const char*>(sel.usb.data()), sel.usb.size()));
  if (!sel.detail.empty()) detail_.assign(sel.detail.begin(), sel.detail.end());
  // Pictures are kept for the unselected robots too, so that selecting one can show it
  // immediately.
  for (const RobotView& r : robots) {
    if (r.camera.empty()) continue;
    std::string& c = camera_[static_cast<std::size_t>(r.id)];
    c.assign(r.camera.begin(), r.camera.end());
    if (r.id == selected_) server_->publish_camera(c);
  }
  server_->poll();
  take_commands(now);
  // A single step is over once its time is reached; the loop below then holds the swarm again if
  // it is still paused.
  if (pace_.step_until && now >= *pace_.step_until) pace_.step_until.reset();
  // Time stands still here: the robots wait for their next quantum.
  while (pace_.paused && !pace_.step_until && runner::signals::stop_requested() == 0) {
    if (server_->snapshot_due()) publish(now, robots);
    server_->wait(std::chrono::milliseconds(10));
    // The only way out of the pause besides a signal: a command can lift it or set a step.
    take_commands(now);
    pace_.changed = true;  // the wall clock went on without virtual time
  }
  // A snapshot is due: the selected robot is asked for its detail at the
  // next quantum's end, and the snapshot goes out with its answer.
  const bool due = server_->snapshot_due();
  // ask_detail_ still tells what the quantum just finished was asked for, so the snapshot goes out
  // only when the answer had a chance to arrive. The first due call merely sets the flag.
  if (due && ask_detail_) publish(now, robots);
  ask_detail_ = server_->snapshot_due();
}

void SwarmLook::publish(vm::Time now, std::span<const RobotView> robots) {
  const auto wall = std::chrono::steady_clock::now();
  const double dt = std::chrono::duration<double>(wall - rate_wall_).count();
  // The first call has no earlier moment to measure from, and paused time would drag the rate
  // towards zero. The reference points below move on even then, so the pause is not counted
  // afterwards.
  if (rate_wall_ != std::chrono::steady_clock::time_point{} && dt > 0 && !pace_.paused) {
    // Virtual nanoseconds over wall seconds: 50 ms in 0.1 s is 0.5. With an old rate of 1.0 the
    // smoothed value becomes 0.85; zero means there is no old rate yet.
    const double r = static_cast<double>(now - rate_virtual_) / 1e9 / dt;
    rate_ = rate_ == 0 ? r : 0.7 * rate_ + 0.3 * r;
  }
  rate_wall_ = wall;
  rate_virtual_ = now;
  view::Snapshot s;
  s.now = now;
  s.paused = pace_.paused;
  s.fast = pace_.fast;
  s.speed = pace_.speed;
  s.real_rate = rate_;
  s.selected = selected_;
  s.swarm = true;
  std::vector<std::string> entries;
  for (const RobotView& v : robots) {
    // The selected robot's entry was written by its own process and is passed on as it is; until
    // it arrives, the plain entry below serves.
    if (v.id == selected_ && !detail_.empty()) {
      entries.push_back(detail_);
      continue;
    }
    view::RobotSnapshot r;
    r.id = v.id;
    r.name = "robot " + std::to_string(v.id);
    r.pose = v.pose;
    // The red LEDs are lit when their bit is clear, unlike the body and front ones. A robot
    // without power is therefore blanked separately, as a zero word would show all four lit.
    r.red = {(v.leds & kLed1) == 0, (v.leds & kLed3) == 0, (v.leds & kLed5) == 0, (v.leds & kLed7) == 0};
    if (!v.powered) r.red = {};
    r.body_led = (v.leds & kLedBody) != 0;
    r.front_led = (v.leds & kLedFront) != 0;
    for (std::size_t i = 0; i < 8; ++i) r.proximity[i] = v.proximity[i];
    r.detailed = false;
    entries.push_back(view::robot_json(r));
  }
  server_->publish(view::to_json(s, entries));
}

}  // namespace runner::swarm
