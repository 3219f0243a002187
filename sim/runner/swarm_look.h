// The live view of a swarm: one page, served by the coordinator, with every
// robot in the arena and the selected robot's sensors, terminal, controls
// and camera. The robots' details and the page's controls travel in the
// lockstep's own exchange (Quantum::look and controls, Report::detail, usb
// and camera), so a control takes effect at a quantum boundary and a run
// without a page is the run without the view.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "swarm_view.h"
#include "view_pace.h"
#include "view/view_server.h"

namespace runner::swarm {

class SwarmLook final : public SwarmObserver {
 public:
  // Listens on o.view_port; nullptr and a reason when it cannot.
  static std::unique_ptr<SwarmLook> open(const Options& o, const world::Arena& arena, int robots,
                                         std::string* error);

  void on_quantum(vm::Time now, std::span<const RobotView> robots) override;
  void controls_for(int robot, std::uint8_t* look, std::vector<std::uint8_t>* controls) override;
  bool pace_changed(bool* fast, double* speed) override;

 private:
  SwarmLook(const Options& o, std::unique_ptr<view::Server> server, int robots);
  void take_commands(vm::Time now);
  void publish(vm::Time now, std::span<const RobotView> robots);

  std::unique_ptr<view::Server> server_;
  int robots_;
  int selected_ = 0;
  ViewPace pace_;
  bool ask_detail_ = false;
  std::string detail_;  // the selected robot's latest snapshot entry
  std::vector<std::string> camera_;  // each robot's latest image
  std::vector<std::vector<std::uint8_t>> controls_;  // per robot, for its next quantum
  std::chrono::steady_clock::time_point rate_wall_{};
  vm::Time rate_virtual_ = 0;
  double rate_ = 0;
};

}  // namespace runner::swarm
