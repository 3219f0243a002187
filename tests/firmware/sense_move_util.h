// Helpers for the scenario tests of the proximity sensors, the motors and
// obstacle avoidance: pin edges from the trace, the start-up of the mode
// thread, and phototransistor inputs the test dictates.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_interface.h"
#include "harness/robot.h"
#include "messagebus/messagebus.h"
#include "sensors/proximity.h"

extern messagebus_t bus;

namespace sense_move {

using harness::Time;

struct PinEdge {
  Time at_us;
  bool level;
};

// Changes of one pin ("PB12"), from the trace.
inline std::vector<PinEdge> edges(const harness::Machine& m, const std::string& pin) {
  std::vector<PinEdge> out;
  std::istringstream in(m.trace());
  std::string line;
  const std::string key = " pin " + pin + " ";
  while (std::getline(in, line)) {
    const std::size_t k = line.find(key);
    if (k == std::string::npos) continue;
    out.push_back({std::strtoull(line.c_str(), nullptr, 10), line[k + key.size()] == '1'});
  }
  return out;
}

inline std::vector<Time> rising(const harness::Machine& m, const std::string& pin, Time from_us = 0,
                                Time to_us = ~Time{0}) {
  std::vector<Time> out;
  for (const PinEdge& e : edges(m, pin))
    if (e.level && e.at_us >= from_us && e.at_us < to_us) out.push_back(e.at_us);
  return out;
}

// Runs until main has started the proximity service (after the services
// started before it, the USB port's reset among them).
inline bool until_running(harness::Robot& r) {
  return r.run_until([] { return ADCD1.state == ADC_ACTIVE; }, 10 * harness::kSecond, 100 * harness::kMicrosecond);
}

// Number of topics on the bus with this name.
inline int topics_named(const char* name) {
  int n = 0;
  for (messagebus_topic_t* t = bus.topics; t != nullptr; t = t->next)
    if (std::string(t->name) == name) ++n;
  return n;
}

// The mode thread waits for "/imu" before its start-up calibrations; until
// the IMU service advertises it, a stand-in does. Then runs until the mode
// thread has calibrated and read the selector.
inline bool wait_startup(harness::Robot& r) {
  r.machine().spawn([] {
    static mutex_t lock;
    static condition_variable_t cv;
    static messagebus_topic_t topic;
    static uint8_t buf[4];
    chMtxObjectInit(&lock);
    chCondObjectInit(&cv);
    messagebus_topic_init(&topic, &lock, &cv, buf, sizeof buf);
    if (messagebus_find_topic(&bus, "/imu") == nullptr) messagebus_advertise_topic(&bus, &topic, "/imu");
  });
  return r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, 20 * harness::kSecond);
}

// Sensor i's ADC input and the emitter output that lights it.
struct SensorWiring {
  int channel;
  int port, pad;
};
inline constexpr std::array<SensorWiring, 8> kWiring = {{
    {12, vm::kPortB, 12},
    {13, vm::kPortB, 14},
    {14, vm::kPortE, 2},
    {15, vm::kPortE, 3},
    {9, vm::kPortB, 12},
    {8, vm::kPortB, 14},
    {10, vm::kPortE, 2},
    {11, vm::kPortE, 3},
}};
inline const char* const kEmitterPins[4] = {"PB12", "PB14", "PE2", "PE3"};

// Replaces the phototransistors: each sensor reads `ambient` while its
// emitter is dark and `ambient - delta` while it is lit, where delta may
// depend on how many lit samples the sensor has had.
class ProximityInputs {
 public:
  struct Conversion {
    Time at;
    int sensor;
    bool lit;              // its own emitter
    int emitters_lit;      // how many of the four outputs were on
  };
  using DeltaFn = std::function<int(int sensor, long lit_index)>;

  ProximityInputs() {
    ambient_.fill(3000);
    delta_.fill(0);
    for (int i = 0; i < 8; ++i)
      vm::board_interface().analog.connect(kWiring[i].channel, [this, i](vm::Time at) { return sample(i, at); });
  }
  ProximityInputs(const ProximityInputs&) = delete;

  void set(int sensor, int ambient, int reflected) {
    ambient_[sensor] = ambient;
    delta_[sensor] = ambient - reflected;
  }
  void set_all(int ambient, int delta) {
    ambient_.fill(ambient);
    delta_.fill(delta);
  }
  void set_delta_fn(DeltaFn f) { fn_ = std::move(f); }
  const std::vector<Conversion>& log() const { return log_; }
  void clear_log() { log_.clear(); }

 private:
  std::uint16_t sample(int i, vm::Time at) {
    const SensorWiring& w = kWiring[i];
    const bool lit = vm::board_interface().pins.level(w.port, w.pad);
    int on = 0;
    for (int g = 0; g < 4; ++g) on += vm::board_interface().pins.level(kWiring[g].port, kWiring[g].pad) ? 1 : 0;
    log_.push_back({at, i, lit, on});
    int v = ambient_[i];
    if (lit) v -= fn_ ? fn_(i, lit_count_[i]++) : delta_[i];
    return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 4095 ? 4095 : v));
  }

  std::array<int, 8> ambient_{}, delta_{};
  std::array<long, 8> lit_count_{};
  DeltaFn fn_;
  std::vector<Conversion> log_;
};

// A firmware thread that runs the test's jobs one at a time, so that a test
// can call blocking firmware functions as often as it likes.
class Guest {
 public:
  explicit Guest(harness::Robot& r, unsigned priority = NORMALPRIO + 1) : r_(r) {
    r.machine().spawn(
        [] {
          for (;;) {
            if (job()) {
              job()();
              job() = nullptr;
            }
            chThdSleepMilliseconds(1);
          }
        },
        priority);
  }
  // Runs `fn` in the guest and lets time pass until it has returned.
  bool run(std::function<void()> fn, Time limit = 10 * harness::kSecond) {
    job() = std::move(fn);
    return r_.run_until([] { return !job(); }, limit, 100 * harness::kMicrosecond);
  }

 private:
  static std::function<void()>& job() {
    static std::function<void()> j;
    return j;
  }
  harness::Robot& r_;
};

// Every "/proximity" record as published, with its time, taken by a
// thread above the service's priority so that none is missed.
struct Record {
  Time at;
  proximity_msg_t msg;
};
inline std::vector<Record>& records() {
  static std::vector<Record> r;
  return r;
}
inline void subscribe(harness::Robot& r) {
  r.machine().spawn(
      [] {
        messagebus_topic_t* t = messagebus_find_topic_blocking(&bus, "/proximity");
        static proximity_msg_t m;
        for (;;) {
          messagebus_topic_wait(t, &m, sizeof m);
          records().push_back({vm::cpu().now(), m});
        }
      },
      NORMALPRIO + 2);
}

}  // namespace sense_move
