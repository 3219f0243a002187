// Command line of tarlo2-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/rc5_remote.h"
#include "vm_time.h"

namespace runner {

struct Endpoint {
  enum class Kind { kNone, kStdio, kPty, kTcp };
  Kind kind = Kind::kNone;
  int port = 0;
};

struct Options {
  int selector = 8;
  std::optional<vm::Time> duration;  // run for this much virtual time, then exit 0
  bool fast = false;
  double speed = 1.0;
  Endpoint usb{Endpoint::Kind::kStdio, 0};
  Endpoint uart{Endpoint::Kind::kNone, 0};
  Endpoint aseba{Endpoint::Kind::kNone, 0};  // the Aseba tools' bridge to the CAN bus
  std::string trace_file;
  // Kinds the trace keeps: all when empty, else only these, or all but
  // these when trace_kinds_exclude.
  std::vector<std::string> trace_kinds;
  bool trace_kinds_exclude = false;
  // Hold virtual time at power-on until each pty or TCP port has a client.
  bool wait_client = false;
  std::uint64_t seed = 1;
  std::string world_file;
  // --sound FILE.wav[@X,Y] (repeatable) and --mic-out FILE.wav.
  std::vector<std::string> sounds;
  std::string mic_out;
  std::string flash_file;
  // Chips fitted on the board.
  bool ground_module = true;
  bool range_bearing = false;
  bool tof = true;
  double battery_volts = 3.9;  // open-circuit at power-on
  std::string imu = "mpu9250";  // mpu9250, mpu9250-0x69, icm20948, none
  double imu_noise = 1.0;       // scales the IMU's noise and zero offsets
  std::vector<std::string> i2c_faults;  // ADDR:absent|nak|held|nakreg=R[/N]
  std::string camera = "po8030";  // po8030, po6030, ov7670, none
  // The co-processor saves each image it receives here as a PNG file.
  std::string save_images;
  // The user button: pressed at a time, for a while.
  struct Press {
    vm::Time at;
    std::optional<vm::Time> duration;
  };
  std::vector<Press> button_presses;
  // Keys of the RC5 remote control.
  std::vector<sim::Rc5Remote::Press> remote_presses;
  // The microSD card's image and its comings and goings; the speaker's recording.
  std::string sd_image;
  bool sd_read_only = false;
  std::optional<vm::Time> sd_eject_at;
  std::optional<vm::Time> sd_insert_at;
  std::string speaker_file;
  // A fault a firmware thread commits at a virtual time.
  struct Fault {
    std::string kind;
    vm::Time at;
  };
  std::optional<Fault> fault;
  // Ways to look at the run: waveforms, the path drawn at the end, a live
  // page on 127.0.0.1 (port 0: none).
  std::string vcd_file;
  std::string plot_path_file;
  int view_port = 0;
  // A swarm's robot process whose view the coordinator serves: its index.
  int view_robot = -1;
  bool help = false;
  // Several robots in one world: a count or a robots file (docs/swarm.md).
  std::string robots;
  // The swarm's processes are ranks of an MPI job (rank 0 the coordinator).
  bool swarm_mpi = false;
  bool usb_given = false;  // --usb was on the command line
  bool swarm() const { return !robots.empty() || swarm_mpi; }
};

// Every kind of trace line the board writes.
inline constexpr std::string_view kTraceKinds[] = {
    "pin",  "thread", "halt", "usb", "uart",  "i2c",      "driver", "spi",   "pwm",
    "adc",  "rgb",    "button", "selector", "pose", "flash", "guest", "unimp", "reg",
    "remote", "can", "dcmi", "image", "sd", "dac", "i2s"};

// The fastest pace a run may ask for: beyond it virtual time could not keep
// the count, and no host runs the board that fast anyway (--fast does what
// it can).
inline constexpr double kMaxSpeed = 1e6;

// Parses the arguments; on a bad option returns nullopt and a one-line reason.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

// "3s", "250ms", "20us", "1.5m" (minutes), "2h", and "0", as virtual time.
std::optional<vm::Time> parse_duration(const std::string& text);

// A value for an error line: a short prefix, control characters masked.
std::string quote(const std::string& value);

extern const char* const kUsage;

}  // namespace runner
