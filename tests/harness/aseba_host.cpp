/*
 * Drives an Aseba node over the robot's CAN bus: requests leave through the dongle as
 * little-endian bytes, and each packet the dongle delivers is kept in got_ with its arrival time.
 * Replies come only while the robot's virtual time runs, so the waiting methods advance that clock
 * and search got_ as they go. got_ grows until clear() empties it, which is why old packets matter
 * to the searches.
 */
#include "harness/aseba_host.h"

#include <algorithm>

namespace harness {

AsebaHost::AsebaHost(Robot& r) : r_(r), dongle_(r.board().can_bus()) {
  dongle_.on_packet = [this](std::uint16_t source, const std::vector<std::uint8_t>& p) {
    got_.push_back({source, static_cast<std::uint16_t>(p[0] | p[1] << 8), std::vector<std::uint8_t>(p.begin() + 2, p.end()),
                    r_.now()});
  };
}

void AsebaHost::send_bytes(std::uint16_t type, const std::vector<std::uint8_t>& payload, std::uint16_t source) {
  // Low byte first: type 0xA003 goes out as 03 A0, the order in which the packet callback puts it
  // together again.
  std::vector<std::uint8_t> p{static_cast<std::uint8_t>(type & 0xFF), static_cast<std::uint8_t>(type >> 8)};
  p.insert(p.end(), payload.begin(), payload.end());
  // A full dongle queue empties onto the bus as time passes.
  while (!dongle_.room_for(p.size())) r_.run_for(kMillisecond);
  dongle_.send(source, p);
}

void AsebaHost::send(std::uint16_t type, const std::vector<std::uint16_t>& words, std::uint16_t source) {
  std::vector<std::uint8_t> payload;
  for (std::uint16_t w : words) {
    payload.push_back(static_cast<std::uint8_t>(w & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  send_bytes(type, payload, source);
}

bool AsebaHost::wait_node(Time limit) {
  const Time end = r_.now() + limit;
  while (r_.now() < end) {
    // The request is repeated each round, since one sent before the node listens may get no
    // answer.
    send(aseba_msg::kListNodes, {5});
    if (wait_for(aseba_msg::kNodePresent, 100 * kMillisecond)) return true;
  }
  return false;
}

// Searches all kept packets, so one that came before the call ends the wait at once; call clear()
// first to wait for a new one.
bool AsebaHost::wait_for(std::uint16_t type, Time limit) {
  return r_.run_until(
      [&] { return std::any_of(got_.begin(), got_.end(), [&](const AsebaPacket& p) { return p.type == type; }); },
      limit, 100 * kMicrosecond);
}

void AsebaHost::upload(const std::vector<std::uint16_t>& bytecode) {
  // For example, 600 words go out in chunks at 0, 256 and 512, holding 256, 256 and 88 words.
  // Empty bytecode sends only kRun.
  for (std::size_t at = 0; at < bytecode.size(); at += 256) {
    std::vector<std::uint16_t> words{kNode, static_cast<std::uint16_t>(at)};
    const std::size_t n = std::min<std::size_t>(256, bytecode.size() - at);
    words.insert(words.end(), bytecode.begin() + static_cast<std::ptrdiff_t>(at),
                 bytecode.begin() + static_cast<std::ptrdiff_t>(at + n));
    send(aseba_msg::kSetBytecode, words);
  }
  send(aseba_msg::kRun, {kNode});
}

std::vector<std::int16_t> AsebaHost::variables(std::uint16_t start, std::uint16_t n, Time limit) {
  // Packets below this index answer earlier requests, so both searches start here.
  const std::size_t before = got_.size();
  send(aseba_msg::kGetVariables, {kNode, start, n});
  r_.run_until(
      [&] {
        for (std::size_t i = before; i < got_.size(); ++i)
          if (got_[i].type == aseba_msg::kVariables) return true;
        return false;
      },
      limit, 100 * kMicrosecond);
  for (std::size_t i = before; i < got_.size(); ++i) {
    const AsebaPacket& p = got_[i];
    if (p.type != aseba_msg::kVariables || p.word(0) != start) continue;
    std::vector<std::int16_t> v;
    // Word 0 repeats the start address and the values follow: a 6-byte payload gives two values.
    for (std::size_t k = 1; 2 * k < p.payload.size(); ++k) v.push_back(static_cast<std::int16_t>(p.word(k)));
    return v;
  }
  return {};
}

std::vector<AsebaPacket> AsebaHost::received(std::uint16_t type) const {
  std::vector<AsebaPacket> out;
  for (const AsebaPacket& p : got_)
    if (type == 0 || p.type == type) out.push_back(p);
  return out;
}

std::vector<std::uint16_t> aseba_program(
    std::initializer_list<std::pair<std::uint16_t, std::vector<std::uint16_t>>> handlers) {
  std::vector<std::uint16_t> table{static_cast<std::uint16_t>(2 * handlers.size() + 1)};
  std::vector<std::uint16_t> code;
  // Handler addresses count from the start of the table, whose first word is its own length. Two
  // handlers with bodies of 3 and 4 words give a 5-word table, with code at 5 and 8.
  const std::size_t base = table[0];
  for (const auto& [event, body] : handlers) {
    table.push_back(event);
    table.push_back(static_cast<std::uint16_t>(base + code.size()));
    code.insert(code.end(), body.begin(), body.end());
  }
  table.insert(table.end(), code.begin(), code.end());
  return table;
}

}  // namespace harness
