// The transport between the swarm's coordinator and one robot process:
// whole messages, in order, blocking. A socket pair when the coordinator
// starts the robots itself, MPI when they are ranks of an MPI job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace runner::swarm {

class Link {
 public:
  virtual ~Link() = default;
  virtual bool send(const std::vector<std::uint8_t>& message) = 0;
  // False when the other end has gone.
  virtual bool receive(std::vector<std::uint8_t>& message) = 0;
};

// One end of a SOCK_SEQPACKET socket pair (message boundaries kept); owns fd.
std::unique_ptr<Link> socket_link(int fd);

// MPI, when the build has it.
bool mpi_available();
// MPI_Init; this process's rank and the job's size. False (with a reason)
// when MPI is missing or fails.
bool mpi_start(int* rank, int* size, std::string* error);
void mpi_finish();
std::unique_ptr<Link> mpi_link(int peer_rank);

}  // namespace runner::swarm
