// What the swarm's coordinator and its robot processes exchange at each
// quantum boundary, and its encoding: fixed-size fields in the host's byte
// order (all ranks of one job run on the same kind of machine).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "vm_time.h"
#include "world/arena.h"

namespace runner::swarm {

// The fixed quantum of the lockstep: everything one robot does to another
// reaches it exactly one quantum later, at the same offset within the
// quantum. Much shorter than an infrared symbol (2.6 ms), so a reply is not
// held up by more than a fraction of a symbol; the link's 81 us sampling
// sees every edge at its own time whatever the quantum.
inline constexpr vm::Time kQuantum = vm::kMillisecond;

// An emitter group of a robot switched on or off (swarm time).
struct EmitterEdge {
  vm::Time at;
  std::uint8_t group;
  std::uint8_t level;
};

// A value the range-and-bearing board sent.
struct RabTransmission {
  vm::Time at;
  std::uint16_t data;
  std::uint8_t range_setting;
};

// A value another robot's board heard, as its board reports it.
struct RabDelivery {
  vm::Time at;
  std::uint16_t data;
  double bearing;  // rad, counter-clockwise from the receiver's front
  std::uint16_t range;
  std::uint8_t sensor;
};

// LED bits of a report.
enum LedBit : std::uint8_t {
  kLed1 = 1, kLed3 = 2, kLed5 = 4, kLed7 = 8, kLedBody = 16, kLedFront = 32,
};

// Robot to coordinator, at the end of a quantum.
struct Report {
  world::Pose pose;
  std::uint8_t emitters_at_start = 0;  // bit g: group g lit when the quantum began
  std::vector<EmitterEdge> edges;
  std::vector<RabTransmission> rab;
  std::uint8_t leds = 0;
  std::array<std::uint16_t, 8> proximity{};  // the last sample of each sensor
  std::uint8_t powered = 0;
  std::uint8_t halted = 0;
  // For a live view, only when the coordinator asks (Quantum::look): the
  // robot's own snapshot (JSON), its USB output since the last report, and
  // its latest camera image (JSON) when it changed.
  std::vector<std::uint8_t> detail, usb, camera;
};

// Another robot as a robot needs it for the next quantum.
struct BodyState {
  std::uint32_t id = 0;
  world::Pose pose;
  std::uint8_t emitters_at_start = 0;
  std::vector<EmitterEdge> edges;  // already moved one quantum later
};

// Coordinator to robot: the next quantum.
struct Quantum {
  std::uint8_t stop = 0;
  vm::Time until = 0;  // swarm time at the quantum's end
  std::vector<BodyState> bodies;
  std::vector<RabDelivery> rab;
  // A live view's wishes, applied at the quantum's start: LookBit values,
  // and the page's controls as length-prefixed command lines.
  std::uint8_t look = 0;
  std::vector<std::uint8_t> controls;
};

enum LookBit : std::uint8_t {
  kLookDetail = 1,  // report detail (and camera) at the quantum's end
  kLookUsb = 2,     // a page holds the USB port open and reads it
};

class Writer {
 public:
  template <typename T>
  void put(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes_.insert(bytes_.end(), p, p + sizeof v);
  }
  template <typename T>
  void put_all(const std::vector<T>& items) {
    put(static_cast<std::uint32_t>(items.size()));
    for (const T& i : items) put(i);
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  T get() {
    T v{};
    if (at_ + sizeof v > bytes_.size()) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  template <typename T>
  std::vector<T> get_all() {
    const auto n = get<std::uint32_t>();
    std::vector<T> items;
    if (!ok_ || n > (bytes_.size() - at_) / sizeof(T)) {
      ok_ = false;
      return items;
    }
    items.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) items.push_back(get<T>());
    return items;
  }
  bool good() const { return ok_; }
  // Everything read, nothing left over.
  bool ok() const { return ok_ && at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

inline std::vector<std::uint8_t> encode(const Report& r) {
  Writer w;
  w.put(r.pose);
  w.put(r.emitters_at_start);
  w.put_all(r.edges);
  w.put_all(r.rab);
  w.put(r.leds);
  w.put(r.proximity);
  w.put(r.powered);
  w.put(r.halted);
  w.put_all(r.detail);
  w.put_all(r.usb);
  w.put_all(r.camera);
  return std::move(w.bytes());
}

inline std::optional<Report> decode_report(std::span<const std::uint8_t> bytes) {
  Reader rd(bytes);
  Report r;
  r.pose = rd.get<world::Pose>();
  r.emitters_at_start = rd.get<std::uint8_t>();
  r.edges = rd.get_all<EmitterEdge>();
  r.rab = rd.get_all<RabTransmission>();
  r.leds = rd.get<std::uint8_t>();
  r.proximity = rd.get<std::array<std::uint16_t, 8>>();
  r.powered = rd.get<std::uint8_t>();
  r.halted = rd.get<std::uint8_t>();
  r.detail = rd.get_all<std::uint8_t>();
  r.usb = rd.get_all<std::uint8_t>();
  r.camera = rd.get_all<std::uint8_t>();
  if (!rd.ok()) return std::nullopt;
  return r;
}

inline std::vector<std::uint8_t> encode(const Quantum& q) {
  Writer w;
  w.put(q.stop);
  w.put(q.until);
  w.put(static_cast<std::uint32_t>(q.bodies.size()));
  for (const BodyState& b : q.bodies) {
    w.put(b.id);
    w.put(b.pose);
    w.put(b.emitters_at_start);
    w.put_all(b.edges);
  }
  w.put_all(q.rab);
  w.put(q.look);
  w.put_all(q.controls);
  return std::move(w.bytes());
}

inline std::optional<Quantum> decode_quantum(std::span<const std::uint8_t> bytes) {
  Reader rd(bytes);
  Quantum q;
  q.stop = rd.get<std::uint8_t>();
  q.until = rd.get<vm::Time>();
  const auto n = rd.get<std::uint32_t>();
  if (n > bytes.size()) return std::nullopt;
  for (std::uint32_t i = 0; i < n && rd.good(); ++i) {
    BodyState b;
    b.id = rd.get<std::uint32_t>();
    b.pose = rd.get<world::Pose>();
    b.emitters_at_start = rd.get<std::uint8_t>();
    b.edges = rd.get_all<EmitterEdge>();
    q.bodies.push_back(std::move(b));
  }
  q.rab = rd.get_all<RabDelivery>();
  q.look = rd.get<std::uint8_t>();
  q.controls = rd.get_all<std::uint8_t>();
  if (!rd.ok()) return std::nullopt;
  return q;
}

}  // namespace runner::swarm
