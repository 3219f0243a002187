/*
 * Connects a running board to those who watch it: a VCD recording, a plot of the path driven, and
 * a live web view that can also steer the run. Commands from the page arrive through poll and
 * wait, those relayed by a swarm's coordinator through relay_in, and both end in apply, which acts
 * on the board or on the shared pace_. The run loop asks holding and limit how far it may go, then
 * calls after_slice to record and publish. open comes first and finish last, because the VCD
 * writer is installed as the global probe in between.
 */
#include "looking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_image.h"
#include "cpu.h"
#include "host_files.h"
#include "swarm_protocol.h"
#include "devices/board_model.h"
#include "devices/proximity_sensors.h"
#include "devices/vl53l0x.h"
#include "plot/path_plot.h"
#include "vcd/vcd_writer.h"
#include "view/snapshot.h"
#include "view/view_server.h"
#include "world/body.h"

namespace runner {

namespace {

// A press from the page lasts at least this long, so that a quick click
// reaches the firmware as the co-processor samples the button.
constexpr vm::Time kShortestPress = 200 * vm::kMillisecond;
// Where the distance sensor sits on the body and how far it sees.
constexpr world::Vec2 kDistanceSensorAt = {33, 0};
constexpr double kDistanceReach = 2000;  // mm
// 1,048,576 bytes. It bounds two separate queues: text waiting to go to the firmware, and firmware
// output waiting for the coordinator.
constexpr std::size_t kTypedAhead = 1 << 20;
// The camera image goes to the page at most this often.
constexpr auto kCameraPeriod = std::chrono::milliseconds(250);

// Casts a ray from a point on the body and returns it in world coordinates. A hit at 350 mm ends
// the ray there and reports 350; a miss draws the ray to its full reach but reports a distance of
// 0, so 0 stands for nothing in range.
view::Ray ray_from(const world::World& w, world::Vec2 body_point, double body_angle, double reach,
                   double* distance) {
  const world::Vec2 from = w.to_world(body_point);
  const auto hit = w.cast_from_body(body_point, body_angle, reach);
  const double d = hit ? hit->distance : reach;
  const world::Vec2 to = from + world::unit(w.to_world_angle(body_angle)) * d;
  if (distance != nullptr) *distance = hit ? hit->distance : 0;
  return {from.x, from.y, to.x, to.y, hit.has_value()};
}

bool pin_high(int port, int pad) { return vm::board_interface().pins.level(port, pad); }

// What the page shows of one robot.
view::RobotSnapshot robot_snapshot(sim::BoardModel& b, int id) {
  view::RobotSnapshot r;
  const world::World& w = b.world();
  const vm::Time now = vm::cpu().now();
  r.id = id;
  r.name = "robot " + std::to_string(id);
  r.pose = w.pose();
  // The red ring is lit by a low pin, the body and front lights by a high one.
  r.red = {!pin_high(vm::kPortD, 5), !pin_high(vm::kPortD, 6), !pin_high(vm::kPortD, 10), !pin_high(vm::kPortD, 11)};
  r.body_led = pin_high(vm::kPortB, 2);
  r.front_led = pin_high(vm::kPortD, 14);
  r.rgb = b.coprocessor_spi().rgb();
  const double ambient = b.proximity().ambient_count();
  for (int i = 0; i < 8; ++i) {
    const double angle = sim::kProximitySensors[static_cast<std::size_t>(i)].angle_deg * world::kPi / 180;
    r.proximity_rays[static_cast<std::size_t>(i)] =
        ray_from(w, world::unit(angle) * world::body::kRadius, angle, sim::ProximitySensors::kMaxRange, nullptr);
    // Shown as the drop below the ambient count: ambient 900 with a reflection of 850 gives 50,
    // and a reflection above ambient gives 0.
    r.proximity[static_cast<std::size_t>(i)] =
        static_cast<int>(std::lround(std::max(0.0, ambient - b.proximity().reflection(i))));
  }
  if (b.tof().fitted()) r.distance_ray = ray_from(w, kDistanceSensorAt, 0, kDistanceReach, &r.distance_mm);
  const world::Motion m = w.motion(now);
  r.speed_mm_s = m.speed;
  r.yaw_rate = m.yaw_rate;
  // Half the turn is taken from the first wheel and added to the second. With a spacing of 50 mm,
  // 100 mm/s and 1 rad/s would give 75 and 125 mm/s.
  r.wheel_mm_s = {m.speed - m.yaw_rate * world::body::kWheelSpacing / 2,
                  m.speed + m.yaw_rate * world::body::kWheelSpacing / 2};
  r.selector = b.selector().position();
  r.button = b.coprocessor_spi().pressed();
  r.touching = w.touching();
  return r;
}

}  // namespace

// A null member means that its option was not given, so the pointer tests throughout double as
// feature switches.
struct Looking::Parts {
  std::unique_ptr<vcd::Writer> vcd;
  std::unique_ptr<plot::PathRecorder> path;
  std::unique_ptr<view::Server> view;
};

Looking::Looking(const Options& o, sim::BoardModel& board)
    : o_(o), board_(board), parts_(std::make_unique<Parts>()), pace_{o.fast, o.speed} {}

// The probe is global and would be left pointing at a freed writer. This also covers open failing
// after the probe was set; after finish it finds the probe already cleared.
Looking::~Looking() {
  if (parts_->vcd && vm::probe() == parts_->vcd.get()) vm::set_probe(nullptr);
}

// On nullptr, status is 2 for a bad output file and 1 when the view cannot be opened. It is set to
// 2 on success as well, so it means something only when nullptr is returned.
std::unique_ptr<Looking> Looking::open(const Options& o, sim::BoardModel& board, std::string* error, int* status) {
  std::unique_ptr<Looking> l(new Looking(o, board));
  *status = 2;
  // Both paths are vetted before either output is opened, so a refused plot path does not touch
  // the VCD file.
  for (const auto& [option, file] : {std::pair{"--vcd ", &o.vcd_file}, std::pair{"--plot-path ", &o.plot_path_file}}) {
    if (file->empty()) continue;
    const std::string refused = refuse_output(*file, true);
    if (!refused.empty()) {
      *error = option + quote(*file) + ": " + refused;
      return nullptr;
    }
  }
  if (!o.vcd_file.empty()) {
    l->parts_->vcd = vcd::Writer::open(o.vcd_file, error);
    if (!l->parts_->vcd) {
      *error = "--vcd " + quote(o.vcd_file) + ": " + *error;
      return nullptr;
    }
    vm::set_probe(l->parts_->vcd.get());
  }
  if (!o.plot_path_file.empty()) {
    l->parts_->path = std::make_unique<plot::PathRecorder>();
    // The starting pose is recorded before anything runs, so the plotted path begins where the
    // robot was put.
    l->parts_->path->sample(board.world().pose());
  }
  if (o.view_port != 0) {
    l->parts_->view = view::Server::open(o.view_port, view::arena_json(board.world().arena()), error);
    if (!l->parts_->view) {
      *status = 1;
      return nullptr;
    }
  }
  return l;
}

void Looking::poll() {
  if (parts_->view) parts_->view->poll();
  // A relayed robot may have no view of its own, yet a delayed button release still has to be
  // carried out for it.
  if (parts_->view || relaying()) apply_controls();
}

void Looking::relay_in(std::uint8_t look, std::span<const std::uint8_t> controls) {
  relay_holds_usb_ = (look & swarm::kLookUsb) != 0;
  // Output kept for a terminal that has let go of the port is dropped, so the next holder does not
  // get stale text.
  if (!relay_holds_usb_) relay_usb_.clear();
  std::vector<view::Command> commands;
  // Each line: its length (4 bytes, host order), then its bytes.
  for (std::size_t at = 0; at + 4 <= controls.size();) {
    std::uint32_t n = 0;
    std::memcpy(&n, controls.data() + at, 4);
    at += 4;
    // Compared by subtraction, as at is within the buffer here and a huge n cannot wrap the sum. A
    // line cut short ends the loop, but the commands before it are still applied.
    if (n > controls.size() - at) break;
    view::Command c{};
    std::string why;
    const std::string_view line(reinterpret_cast<const char*>(controls.data() + at), n);
    at += n;
    // A line that does not parse is skipped and the ones after it still count.
    if (view::parse_command(line, &c, &why)) commands.push_back(std::move(c));
  }
  if (!commands.empty()) apply(commands);
}

std::string Looking::relay_detail() {
  view::RobotSnapshot r = robot_snapshot(board_, o_.view_robot);
  return view::robot_json(r);
}

// Returns an empty string when there is nothing to send. A frame held back by the period is not
// marked as sent: with new frames at 0, 100, 200 and 300 ms, the first goes out, the next two
// calls return empty, and the call at 300 ms sends the latest.
std::string Looking::camera_update() {
  const sim::CameraSensor* cam = board_.camera();
  if (cam == nullptr || cam->frames_rendered() == camera_frames_) return {};
  const auto wall = std::chrono::steady_clock::now();
  if (wall - camera_wall_ < kCameraPeriod) return {};
  const sim::CameraSensor::Setup setup = cam->current_setup();
  const std::vector<std::uint8_t> rgb =
      decode_camera_image(cam->last_frame(), setup.format, setup.window.width, setup.window.height);
  if (rgb.empty()) return {};
  camera_frames_ = cam->frames_rendered();
  camera_wall_ = wall;
  return view::camera_json(std::max(0, o_.view_robot), setup.window.width, setup.window.height, rgb);
}

void Looking::apply_controls() {
  const vm::Time now = vm::cpu().now();
  // An overdue release goes before new commands, so that a press arriving now counts as a fresh
  // one.
  if (release_at_ && now >= *release_at_) {
    board_.coprocessor_spi().release();
    release_at_.reset();
  }
  if (parts_->view) apply(parts_->view->take_commands());
}

void Looking::apply(const std::vector<view::Command>& commands) {
  const vm::Time now = vm::cpu().now();
  sim::CoprocessorSpi& spi = board_.coprocessor_spi();
  for (const view::Command& c : commands) {
    switch (c.kind) {
      case view::Command::Kind::kButton:
        // Pressing again cancels a pending release but does not restart pressed_at_, so the
        // shortest press is measured from the first one.
        if (c.value != 0) {
          release_at_.reset();
          if (!spi.pressed()) {
            spi.press();
            pressed_at_ = now;
          }
        } else if (spi.pressed()) {
          // In virtual time: pressed at 1000 ms and let go at 1050, the button stays down until
          // 1200; let go at 1300, it is released at once.
          if (now >= pressed_at_ + kShortestPress) spi.release();
          else release_at_ = pressed_at_ + kShortestPress;
        }
        break;
      case view::Command::Kind::kSelector: board_.selector().set(static_cast<int>(c.value)); break;
      case view::Command::Kind::kRemote:
        board_.remote().press({now, 0, static_cast<std::uint8_t>(c.value), 0});
        break;
      case view::Command::Kind::kPause:
      case view::Command::Kind::kStep:
      case view::Command::Kind::kSpeed:
      case view::Command::Kind::kFast:
        pace_.apply(c, now);
        break;
      case view::Command::Kind::kPlace: {
        // Picked up and put down by hand: same heading, no motion.
        world::Pose p = board_.world().pose();
        p.x = c.value;
        p.y = c.value2;
        board_.world().place(p);
        break;
      }
      case view::Command::Kind::kUsb:
        // Typed or pasted text waits for the link; beyond a bound, a page
        // that pastes without end loses what does not fit.
        if (usb_input_.size() + c.text.size() <= kTypedAhead) usb_input_ += c.text;
        break;
      case view::Command::Kind::kSelect: break;  // one robot: always the one shown
    }
  }
}

// A paused run still moves while a step is under way, and is held again once virtual time reaches
// step_until.
bool Looking::holding() const {
  if (!pace_.paused) return false;
  return !pace_.step_until || vm::cpu().now() >= *pace_.step_until;
}

// Cuts a slice at the end of the step, but not before the present: at 100 ms with a target of 150,
// a step end of 120 gives 120, and one of 90 gives 100.
vm::Time Looking::limit(vm::Time target) const {
  return pace_.step_until ? std::min(target, std::max(*pace_.step_until, vm::cpu().now())) : target;
}

// Sleeps in the view's server and applies what arrived, so that a paused run can be resumed from
// here. With no view it returns at once.
void Looking::wait(std::chrono::milliseconds limit) {
  if (parts_->view) {
    parts_->view->wait(limit);
    apply_controls();
  }
  // A held view still shows the latest state to a page that just came.
  if (parts_->view && parts_->view->snapshot_due()) publish();
}

std::string Looking::take_usb_input(std::size_t room) {
  // substr stops at the end of the text, so room may exceed what is waiting; the rest keeps its
  // order for the next call.
  const std::string taken = usb_input_.substr(0, room);
  usb_input_.erase(0, taken.size());
  return taken;
}

bool Looking::holds_usb_port() const {
  return relaying() ? relay_holds_usb_ : parts_->view && parts_->view->clients() > 0;
}

// A chunk that would take the relay's queue past its bound is dropped whole, not cut. The view's
// terminal gets its copy regardless.
void Looking::usb_output(std::span<const std::uint8_t> bytes) {
  // Bounded: the coordinator takes it every quantum.
  if (relay_holds_usb_ && relay_usb_.size() + bytes.size() <= kTypedAhead)
    relay_usb_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (parts_->view)
    parts_->view->terminal_output(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Looking::after_slice() {
  const vm::Time now = vm::cpu().now();
  if (parts_->vcd) parts_->vcd->flush(now);
  // One pose per slice, so the length of the slices sets how finely the path is drawn.
  if (parts_->path) parts_->path->sample(board_.world().pose());
  if (parts_->view) {
    // With the finished step cleared, paused alone decides whether the run is held, and limit no
    // longer caps the target.
    if (pace_.step_until && now >= *pace_.step_until) pace_.step_until.reset();
    if (parts_->view->snapshot_due()) publish();
  }
}

// Needs a view: the callers test for one before they get here.
void Looking::publish() {
  const auto wall = std::chrono::steady_clock::now();
  const vm::Time now = vm::cpu().now();
  const double dt = std::chrono::duration<double>(wall - rate_wall_).count();
  // The zero time point marks the first call, which has nothing to compare with. Afterwards 50 ms
  // of virtual time in 100 ms of real time is a rate of 0.5; the first is taken as it is, later
  // ones are smoothed, so 1.0 followed by 0.5 shows 0.85.
  if (rate_wall_ != std::chrono::steady_clock::time_point{} && dt > 0) {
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
  s.robots.push_back(robot_snapshot(board_, 0));
  parts_->view->publish(view::to_json(s));
  if (std::string image = camera_update(); !image.empty()) parts_->view->publish_camera(std::move(image));
}

bool Looking::finish(std::string* error) {
  bool ok = true;
  if (parts_->vcd) {
    // The probe comes off first, so no pin change reaches the writer while it is being closed.
    vm::set_probe(nullptr);
    if (!parts_->vcd->finish(vm::cpu().now())) {
      *error = "--vcd " + quote(o_.vcd_file) + ": " + parts_->vcd->error();
      ok = false;
    }
  }
  if (parts_->path) {
    // The last slice may have ended before the final position, so the end of the path is sampled
    // here.
    parts_->path->sample(board_.world().pose());
    std::string why;
    if (!plot::draw_path(board_.world().arena(), parts_->path->poses(), o_.plot_path_file, &why)) {
      // The plot is attempted even if the VCD file failed, but the first reason is the one
      // reported.
      if (ok) *error = "--plot-path " + quote(o_.plot_path_file) + ": " + why;
      ok = false;
    }
  }
  return ok;
}

}  // namespace runner
