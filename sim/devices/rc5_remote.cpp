/*
 * Plays key presses as timed level changes on the receiver's pin. press() files a press in time
 * order, schedule_next() expands the earliest into jittered edges once it is due, and edge_due()
 * drives the pin and calls schedule_next() again. The single event edge_ serves both waits, for
 * the next press and for the next edge, so a press is expanded only when edges_ is empty.
 */
#include "devices/rc5_remote.h"

#include <algorithm>
#include <cstdlib>

#include "board.h"
#include "devices/device_support.h"
#include "trace.h"

namespace sim {

namespace {

constexpr int kPin = 3;  // PD3, the receiver's output
// 2 * 889 us * 14 = 24.892 ms.
constexpr vm::Time kFrameTime = 2 * Rc5Remote::kHalfBit * Rc5Remote::kFrameBits;

std::optional<vm::Time> duration(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  const std::string unit(end);
  // Written as !(v >= 0) so that NaN is refused too. The upper limit applies to the number before
  // its unit is counted in.
  if (!(v >= 0) || v > 1e6) return std::nullopt;
  double scale = 0;
  if (unit == "us") scale = 1e3;
  else if (unit == "ms") scale = 1e6;
  else if (unit == "s") scale = 1e9;
  else if (unit == "m") scale = 60e9;
  else return std::nullopt;
  // Adding 0.5 rounds to the nearest nanosecond instead of cutting off.
  return static_cast<vm::Time>(v * scale + 0.5);
}

std::optional<long> number(const std::string& s, long max) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 takes prefixes: 0x1F is 31, and 010 is octal 8.
  const long v = std::strtol(s.c_str(), &end, 0);
  if (*end != '\0' || v < 0 || v > max) return std::nullopt;
  return v;
}

}  // namespace

Rc5Remote::Rc5Remote(std::uint64_t seed)
    : rng_(seed32(seed) ^ 0x5c5c5c5cU),
      jitter_(-static_cast<std::int64_t>(kJitter), static_cast<std::int64_t>(kJitter)) {
  edge_.bind(&Rc5Remote::edge_due, this, vm::event_priority::kDevice);
  // No carrier: the receiver's output idles high.
  vm::board().pins.drive(vm::kPortD, kPin, true);
}

std::uint16_t Rc5Remote::frame(std::uint8_t address, std::uint8_t command, bool toggle) {
  const unsigned s2 = (command & 0x40) != 0 ? 0 : 1;  // the extended half inverts it
  // Address 5, command 12 and toggle 0 give 0x3000 | 0x140 | 0x0C = 0x314C.
  return static_cast<std::uint16_t>((1U << 13) | (s2 << 12) | ((toggle ? 1U : 0U) << 11) |
                                    ((address & 0x1FU) << 6) | (command & 0x3FU));
}

std::vector<Rc5Remote::Edge> Rc5Remote::frame_edges(std::uint16_t bits, vm::Time start) {
  // Half by half: a 1 is no carrier then carrier, a 0 the other way; the
  // receiver's output is low under the carrier.
  std::vector<Edge> edges;
  // The line idles high and a 1 begins high, so a frame's first edge comes at the middle of its
  // first bit, 889 us after `start`.
  bool level = true;
  for (int i = kFrameBits - 1; i >= 0; --i) {
    const bool one = ((bits >> i) & 1U) != 0;
    const vm::Time bit_start = start + static_cast<vm::Time>(kFrameBits - 1 - i) * 2 * kHalfBit;
    const bool halves[2] = {one, !one};  // output level in each half
    for (int h = 0; h < 2; ++h) {
      // Equal neighbouring halves make one longer pulse: a 1 followed by a 0 stays low for two
      // halves with no edge between.
      if (halves[h] == level) continue;
      level = halves[h];
      edges.push_back({bit_start + static_cast<vm::Time>(h) * kHalfBit, level});
    }
  }
  // A last bit of 1 ends low, so the line has to be released at the end of the frame.
  if (!level) edges.push_back({start + kFrameTime, true});
  return edges;
}

std::optional<Rc5Remote::Press> Rc5Remote::parse(const std::string& text, std::string* error) {
  std::vector<std::string> f;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = text.find(':', from);
    // Empty fields are kept, so 1s::5 has three fields and fails on its address.
    f.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  const auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (f.size() < 3 || f.size() > 4) return fail("needs AT:ADDR:CMD[:HOLD]");
  const auto at = duration(f[0]);
  if (!at) return fail("AT is not a time (e.g. 1s, 250ms)");
  const auto address = number(f[1], 31);
  if (!address) return fail("ADDR is not an RC5 address (0 to 31)");
  const auto command = number(f[2], 127);
  if (!command) return fail("CMD is not an RC5 command (0 to 127)");
  vm::Time hold = 0;
  if (f.size() == 4) {
    const auto h = duration(f[3]);
    if (!h) return fail("HOLD is not a duration (e.g. 2s)");
    hold = *h;
  }
  return Press{*at, static_cast<std::uint8_t>(*address), static_cast<std::uint8_t>(*command), hold};
}

void Rc5Remote::press(const Press& p) {
  // upper_bound places a press after those with the same time, which keeps them in the order they
  // were queued.
  const auto pos = std::upper_bound(pending_.begin(), pending_.end(), p.at,
                                    [](vm::Time t, const Press& q) { return t < q.at; });
  pending_.insert(pos, p);
  schedule_next();
}

void Rc5Remote::queue_frames(const Press& p, bool toggle) {
  const vm::Time first = std::max(p.at, busy_until_);
  vm::Time start = first;
  do {
    for (const Edge& e : frame_edges(frame(p.address, p.command, toggle), start)) {
      // Signed arithmetic, since the jitter may be negative. Edges are at least 889 us apart and
      // move by 20 us at most, so they cannot change places.
      const vm::Time shifted = static_cast<vm::Time>(static_cast<std::int64_t>(e.at) + jitter_(rng_));
      edges_.push_back({std::max(shifted, start), e.level});
    }
    start += kRepeat;
  } while (start < first + p.hold);
  // `start` is already one repeat past the last frame, so step back to it and add its length.
  busy_until_ = start - kRepeat + kFrameTime;
  vm::trace().line("remote", "press addr=%u cmd=%u toggle=%d frames=%u", p.address, p.command, toggle ? 1 : 0,
                   static_cast<unsigned>((start - first) / kRepeat));
}

void Rc5Remote::schedule_next() {
  // A press turns into edges when its time comes, so that the toggle follows
  // the presses in the order they happen.
  if (edges_.empty() && !pending_.empty()) {
    // A press made during another's last frame waits until that frame is over, even if its last
    // edge has already played.
    const vm::Time when = std::max(pending_.front().at, busy_until_);
    if (when <= vm::cpu().now()) {
      const Press p = pending_.front();
      pending_.erase(pending_.begin());
      // Flipped once per press, outside the repeat loop, so all frames of a held key carry the
      // same toggle.
      toggle_ = !toggle_;
      queue_frames(p, toggle_);
    } else {
      vm::cpu().schedule_at(edge_, when);
      return;
    }
  }
  // A press queued with a past time can give edges that are already late; these are due at once.
  if (!edges_.empty()) vm::cpu().schedule_at(edge_, std::max(edges_.front().at, vm::cpu().now()));
}

void Rc5Remote::edge_due(void* self) {
  auto* r = static_cast<Rc5Remote*>(self);
  const vm::Time now = vm::cpu().now();
  // Takes every edge that is due, so late ones are caught up in order in one call.
  while (!r->edges_.empty() && r->edges_.front().at <= now) {
    vm::board().pins.drive(vm::kPortD, kPin, r->edges_.front().level);
    r->edges_.pop_front();
  }
  r->schedule_next();
}

}  // namespace sim
