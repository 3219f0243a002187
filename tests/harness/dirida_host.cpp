/*
 * Talks to the DirIda loop of a simulated robot over USB or the radio line, hiding the difference
 * behind send, pending and take. The constructor returns only once the welcome text has come, so
 * callers start with a robot ready for requests. The receive methods and exchange run virtual time
 * and then hand over whatever has arrived.
 */
#include "harness/dirida_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harness {

namespace {

sim::BoardOptions with_selector(sim::BoardOptions o, Channel c, bool keep) {
  if (!keep) o.selector = c == Channel::kUsb ? 8 : 3;
  return o;
}

// Time for a byte on the radio line (10 bits at 115200 baud), with margin.
constexpr Time kRadioByte = 87 * kMicrosecond;

}  // namespace

DiridaHost::DiridaHost(Channel channel, sim::BoardOptions options, bool keep_selector)
    : robot_(with_selector(std::move(options), channel, keep_selector)), channel_(channel) {
  const std::string welcome = receive_until("type \"H\" for help\r\n", 20 * kSecond);
  // Only the tail is compared, so output ahead of the welcome is accepted. The length test comes
  // first because the subtraction would wrap around on a shorter text.
  if (welcome.size() < std::strlen(kWelcome) || welcome.compare(welcome.size() - std::strlen(kWelcome),
                                                                std::string::npos, kWelcome) != 0) {
    std::fprintf(stderr, "DiridaHost: no welcome on the %s channel (got %zu bytes)\n", channel_name(channel),
                 welcome.size());
    std::abort();
  }
}

void DiridaHost::send(const Bytes& bytes) {
  if (channel_ == Channel::kUsb) robot_.board().usb_host().write(std::span<const std::uint8_t>(bytes));
  else robot_.board().coprocessor_uart().send(bytes);
}

void DiridaHost::send(const std::string& text) { send(Bytes(text.begin(), text.end())); }

std::size_t DiridaHost::pending() const {
  auto& b = const_cast<Robot&>(robot_).board();
  if (channel_ == Channel::kUsb) return b.usb_host().received().size();
  // take() leaves the radio buffer in place, so radio_taken_ marks how much of it was already
  // handed out.
  return b.coprocessor_uart().received().size() - radio_taken_;
}

std::string DiridaHost::take() {
  auto& b = robot_.board();
  if (channel_ == Channel::kUsb) return b.usb_host().take_received();
  const auto& r = b.coprocessor_uart().received();
  std::string out(r.begin() + static_cast<std::ptrdiff_t>(radio_taken_), r.end());
  radio_taken_ = r.size();
  return out;
}

// Returns everything waiting, which may be more than n bytes, or fewer when the limit passes
// first.
std::string DiridaHost::receive(std::size_t n, Time limit) {
  robot_.run_until([&] { return pending() >= n; }, limit, 100 * kMicrosecond);
  return take();
}

std::string DiridaHost::receive_until(const std::string& suffix, Time limit) {
  std::string got;
  const Time end = robot_.now() + limit;
  while (robot_.now() < end) {
    // The time left is passed on, so the limit covers the whole wait and not each piece.
    robot_.run_until([&] { return pending() > 0; }, end - robot_.now(), 100 * kMicrosecond);
    got += take();
    // Checked on the collected text, so a suffix split over several takes still matches, but it
    // must be the last thing received.
    if (got.size() >= suffix.size() && got.compare(got.size() - suffix.size(), suffix.size(), suffix) == 0) break;
  }
  return got;
}

std::string DiridaHost::exchange(const std::string& request, Time quiet) {
  return exchange(Bytes(request.begin(), request.end()), quiet);
}

std::string DiridaHost::exchange(const Bytes& request, Time quiet) {
  send(request);
  // The radio line takes its time; USB packets leave at once.
  const Time wire = channel_ == Channel::kRadio ? static_cast<Time>(request.size()) * kRadioByte : 0;
  // A 100-byte radio request adds 8.7 ms before the quiet time begins.
  robot_.run_for(wire + quiet);
  return take();
}

float f32(const std::string& r, std::size_t at) {
  float f;
  // Copying the bytes avoids a misaligned float access; four bytes must exist from at on.
  std::memcpy(&f, r.data() + at, sizeof f);
  return f;
}

}  // namespace harness
