/*
 * Carries whole messages between coordinator and robot over a sequenced-packet socket or MPI,
 * behind one interface. Both kinds learn a message's size before taking it, so the receiver's
 * buffer is fitted to it. Without MPI in the build, stubs keep the same functions linkable and
 * mpi_start gives the reason.
 */
#include "swarm_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#if defined(TARLO2_HAVE_MPI)
#include <mpi.h>
#endif

namespace runner::swarm {
namespace {

class SocketLink final : public Link {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}
  ~SocketLink() override { ::close(fd_); }

  bool send(const std::vector<std::uint8_t>& m) override {
    for (;;) {
      // MSG_NOSIGNAL turns writing to an ended process into an error return; SIGPIPE would
      // otherwise kill the sender.
      const ssize_t n = ::send(fd_, m.data(), m.size(), MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(m.size())) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool receive(std::vector<std::uint8_t>& m) override {
    for (;;) {
      // The size first, then the message whole.
      const ssize_t size = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      // Peeking leaves the message queued, so an interrupted call can start over without losing
      // it.
      if (size < 0 && errno == EINTR) continue;
      // Zero means the other end has closed, so an empty message cannot be told from that and must
      // not be sent.
      if (size <= 0) return false;
      m.resize(static_cast<std::size_t>(size));
      const ssize_t n = ::recv(fd_, m.data(), m.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      return n == size;
    }
  }

 private:
  int fd_;
};

#if defined(TARLO2_HAVE_MPI)
// Both ends must agree on it, as probe and receive match this tag alone.
constexpr int kTag = 23;

class MpiLink final : public Link {
 public:
  explicit MpiLink(int peer) : peer_(peer) {}

  bool send(const std::vector<std::uint8_t>& m) override {
    return MPI_Send(m.data(), static_cast<int>(m.size()), MPI_BYTE, peer_, kTag, MPI_COMM_WORLD) == MPI_SUCCESS;
  }

  bool receive(std::vector<std::uint8_t>& m) override {
    MPI_Status status;
    if (MPI_Probe(peer_, kTag, MPI_COMM_WORLD, &status) != MPI_SUCCESS) return false;
    int count = 0;
    // Valid because the probe has already waited for a matching message.
    MPI_Get_count(&status, MPI_BYTE, &count);
    m.resize(static_cast<std::size_t>(count));
    return MPI_Recv(m.data(), count, MPI_BYTE, peer_, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE) == MPI_SUCCESS;
  }

 private:
  int peer_;
};
#endif

}  // namespace

std::unique_ptr<Link> socket_link(int fd) { return std::make_unique<SocketLink>(fd); }

#if defined(TARLO2_HAVE_MPI)
bool mpi_available() { return true; }

bool mpi_start(int* rank, int* size, std::string* error) {
  if (MPI_Init(nullptr, nullptr) != MPI_SUCCESS) {
    *error = "MPI could not start";
    return false;
  }
  MPI_Comm_rank(MPI_COMM_WORLD, rank);
  MPI_Comm_size(MPI_COMM_WORLD, size);
  return true;
}

void mpi_finish() { MPI_Finalize(); }

std::unique_ptr<Link> mpi_link(int peer_rank) { return std::make_unique<MpiLink>(peer_rank); }
#else
bool mpi_available() { return false; }

bool mpi_start(int*, int*, std::string* error) {
  *error = "--swarm: this tarlo2-sim was built without MPI (scripts/deps.sh installs Open MPI)";
  return false;
}

void mpi_finish() {}

// Callers must heed mpi_start's false before using a link.
std::unique_ptr<Link> mpi_link(int) { return nullptr; }
#endif

}  // namespace runner::swarm
