/*
 * Relays Aseba packets between TCP clients and the dongle on the bus, over sockets that do not
 * block. Each poll() accepts new clients, then goes through them: it cuts their input into whole
 * packets for the dongle and the other clients, and sends what waits in their output. Packets from
 * the bus come through the dongle's on_packet callback and join the same outputs. A failing client
 * is only marked dead on the way; poll() closes and removes it after the loop, so clients_ does
 * not change while it is being walked.
 */
#include "aseba_bridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace runner {

namespace {

std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put_word(std::vector<std::uint8_t>& v, std::uint16_t w) {
  v.push_back(static_cast<std::uint8_t>(w & 0xFF));
  v.push_back(static_cast<std::uint8_t>(w >> 8));
}

// Length, source and type; the length field counts only the payload after them.
constexpr std::size_t kHeader = 6;

}  // namespace

std::unique_ptr<AsebaBridge> AsebaBridge::open(int port, sim::AsebaCanDongle& dongle, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("--aseba: socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    *error = "--aseba tcp:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<AsebaBridge>(new AsebaBridge(fd, dongle));
}

AsebaBridge::AsebaBridge(int listen_fd, sim::AsebaCanDongle& dongle) : listen_fd_(listen_fd), dongle_(dongle) {
  dongle_.on_packet = [this](std::uint16_t source, const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> outer;
    outer.reserve(packet.size() + 4);
    // The dongle's packet begins with the two-byte type, which the length leaves out: a packet of
    // 6 bytes goes out with length 4, as 10 bytes in all.
    put_word(outer, static_cast<std::uint16_t>(packet.size() - 2));
    put_word(outer, source);
    outer.insert(outer.end(), packet.begin(), packet.end());
    to_clients(outer, nullptr);
  };
}

AsebaBridge::~AsebaBridge() {
  // The callback holds this, so it must go before the object does; the dongle has to outlive the
  // bridge.
  dongle_.on_packet = nullptr;
  for (const auto& c : clients_) ::close(c->fd);
  ::close(listen_fd_);
}

std::vector<int> AsebaBridge::poll_fds() const {
  std::vector<int> fds{listen_fd_};
  for (const auto& c : clients_) fds.push_back(c->fd);
  return fds;
}

void AsebaBridge::poll() {
  accept_clients();
  for (auto& c : clients_) {
    take_packets(*c);  // what the dongle had no room for last time
    read_client(*c);
    flush(*c);
  }
  std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
    if (c->dead) ::close(c->fd);
    return c->dead;
  });
}

void AsebaBridge::accept_clients() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clients_.push_back(std::make_unique<Client>(Client{fd, {}, {}}));
  }
}

// After take_packets, 522 bytes or more can remain only when a whole packet waits for room in the
// dongle; the loop then stops, which keeps the input bounded.
void AsebaBridge::read_client(Client& c) {
  // A client is read only once the dongle has taken what it sent before.
  while (!c.dead && c.in.size() < kHeader + kMaxPayload) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      c.dead = true;  // whatever it left half-sent goes nowhere
      return;
    }
    if (n < 0) return;
    c.in.insert(c.in.end(), buf, buf + n);
    take_packets(c);
  }
}

void AsebaBridge::take_packets(Client& c) {
  std::size_t at = 0;
  while (!c.dead && c.in.size() - at >= kHeader) {
    const std::uint16_t len = word(&c.in[at]);
    if (len > kMaxPayload) {
      c.dead = true;
      break;
    }
    if (c.in.size() - at < kHeader + len) break;
    const std::uint16_t source = word(&c.in[at + 2]);
    const std::uint8_t* inner = &c.in[at + 4];
    // Without room the packet stays in the input for the next poll(). The other clients have not
    // been sent it yet, so the retry does not give it to them twice.
    if (!dongle_.room_for(len + 2u)) break;
    dongle_.send(source, {inner, len + 2u});
    to_clients(std::vector<std::uint8_t>(c.in.begin() + static_cast<std::ptrdiff_t>(at),
                                         c.in.begin() + static_cast<std::ptrdiff_t>(at + kHeader + len)),
               &c);
    at += kHeader + len;
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

void AsebaBridge::to_clients(const std::vector<std::uint8_t>& outer, const Client* except) {
  for (auto& c : clients_) {
    if (c.get() == except || c->dead) continue;
    if (c->out.size() + outer.size() > kMaxPending) {
      c->dead = true;
      continue;
    }
    c->out.insert(c->out.end(), outer.begin(), outer.end());
    flush(*c);
  }
}

void AsebaBridge::flush(Client& c) {
  while (!c.dead && !c.out.empty()) {
    // Without MSG_NOSIGNAL, a client that has gone would raise SIGPIPE, which by default ends the
    // process. After a partial send the rest stays queued.
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
      return;
    }
    c.out.erase(c.out.begin(), c.out.begin() + n);
  }
}

}  // namespace runner
