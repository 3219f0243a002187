// `--aseba tcp:PORT`: the Aseba tools' way onto the robot's CAN bus. A TCP
// server on 127.0.0.1 only, speaking the Aseba stream framing (length,
// source and type, 16 bits each, little-endian, then the payload), in
// front of the dongle on the bus. Several clients may connect: each is a
// segment of the bus, so every packet from the bus goes to all of them and
// a client's packet goes to the bus and to the other clients.
//
// A client that announces a payload longer than Aseba allows is
// disconnected (the stream cannot be resynchronised); one that does not
// read its packets is disconnected once a megabyte waits for it. While the
// dongle's queue is full, the clients are not read: TCP holds them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/aseba_can_dongle.h"

namespace runner {

class AsebaBridge {
 public:
  static constexpr std::size_t kMaxPayload = 516;
  static constexpr std::size_t kMaxPending = 1 << 20;

  // Listens on 127.0.0.1:port; nullptr and a reason when it cannot.
  static std::unique_ptr<AsebaBridge> open(int port, sim::AsebaCanDongle& dongle, std::string* error);
  ~AsebaBridge();
  AsebaBridge(const AsebaBridge&) = delete;
  AsebaBridge& operator=(const AsebaBridge&) = delete;

  // Descriptors worth waiting on.
  std::vector<int> poll_fds() const;
  // Accepts clients, reads what they sent, writes what waits for them.
  // Never blocks.
  void poll();

 private:
  struct Client {
    int fd;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool dead = false;
  };
  AsebaBridge(int listen_fd, sim::AsebaCanDongle& dongle);
  void accept_clients();
  void read_client(Client& c);
  // Takes the complete packets off the client's input while the dongle has room.
  void take_packets(Client& c);
  void to_clients(const std::vector<std::uint8_t>& outer, const Client* except);
  void flush(Client& c);

  int listen_fd_;
  sim::AsebaCanDongle& dongle_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace runner
