/*
 * Runs several robots in one world, each in a process of its own, with one coordinator joined to
 * every robot by a link. main checks the options, loads the arena and the robots, and hands them
 * to one of two launchers: run_mpi uses the ranks of an MPI job, run_sockets forks children over
 * socket pairs. In both, robot processes call run_robot while the coordinator's process runs
 * Coordinator.
 */
#include "swarm.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "swarm_config.h"
#include "swarm_coordinator.h"
#include "swarm_link.h"
#include "swarm_look.h"
#include "swarm_robot.h"
#include "world/arena_file.h"

namespace runner {
namespace {
std::string who_name = "tarlo2-sim";
}  // namespace

const char* who() { return who_name.c_str(); }
// Copies the text, so a temporary such as the one in become_robot will do. A pointer from who()
// holds only until the next call.
void set_who(const char* name) { who_name = name; }

namespace swarm {
namespace {

constexpr int kBadOption = 2;
constexpr int kOwnFault = 4;

int complain(const std::string& why, int status) {
  std::fprintf(stderr, "%s: %s\n", who(), why.c_str());
  return status;
}

void become_robot(int index) { set_who(("tarlo2-sim robot " + std::to_string(index)).c_str()); }

// Maps a waitpid status to the runner's exit codes: a child killed by signal 9 counts as 137.
int exit_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return kOwnFault;
}

// Every rank runs this with the same robots: rank 0 coordinates and rank r drives robot r-1.
int run_mpi(const Options& o, std::vector<RobotSpec> robots, world::Arena arena, const RobotRun& run_robot) {
  int rank = 0, size = 0;
  std::string error;
  if (!mpi_start(&rank, &size, &error)) return complain(error, kBadOption);
  const int n = static_cast<int>(robots.size());
  if (size != n + 1) {
    // All ranks see the mismatch and leave; one prints it.
    if (rank == 0)
      complain("--swarm: " + std::to_string(n) + " robots need " + std::to_string(n + 1) +
                   " MPI processes (mpirun -np " + std::to_string(n + 1) + "), not " + std::to_string(size),
               kBadOption);
    mpi_finish();
    return kBadOption;
  }
  int rc = 0;
  if (rank == 0) {
    std::vector<std::unique_ptr<Link>> links;
    for (int r = 1; r <= n; ++r) links.push_back(mpi_link(r));
    // Declared before the coordinator, so it outlives the observer pointer given to it.
    std::unique_ptr<SwarmLook> look;
    if (o.view_port != 0) {
      look = SwarmLook::open(o, arena, n, &error);
      if (!look) complain(error, 1);
    }
    if (o.view_port != 0 && !look) {
      // The robot ranks are separate processes, so they are told to stop by message.
      Quantum stop;
      stop.stop = 1;
      for (auto& l : links) l->send(encode(stop));
      rc = 1;
    } else {
      Coordinator c(o, std::move(robots), std::move(arena), std::move(links));
      c.set_observer(look.get());
      rc = c.run();
    }
  } else {
    const int index = rank - 1;
    become_robot(index);
    const RobotSpec& spec = robots[static_cast<std::size_t>(index)];
    SwarmRobot robot(mpi_link(0), spec.pose, spec.power_on);
    rc = run_robot(robot_options(o, spec, index), &robot);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  mpi_finish();
  return rc;
}

int run_sockets(const Options& o, std::vector<RobotSpec> robots, world::Arena arena, const RobotRun& run_robot) {
  std::vector<std::unique_ptr<Link>> links;
  std::vector<int> parent_ends;
  std::vector<pid_t> children;
  // Output still buffered at the fork would be copied into each child and printed again.
  std::fflush(stdout);
  std::fflush(stderr);
  for (std::size_t i = 0; i < robots.size(); ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return complain("socketpair failed", kOwnFault);
    const pid_t pid = ::fork();
    if (pid < 0) return complain("fork failed", kOwnFault);
    if (pid == 0) {
      // The child inherits the parent's ends for earlier robots. Held open here, they would keep
      // those robots from hearing the end when the coordinator closes its links.
      for (int fd : parent_ends) ::close(fd);
      ::close(fds[0]);
      const int index = static_cast<int>(i);
      become_robot(index);
      int rc;
      {
        // The inner block destroys the robot and its link before _exit, which runs no destructors.
        SwarmRobot robot(socket_link(fds[1]), robots[i].pose, robots[i].power_on);
        rc = run_robot(robot_options(o, robots[i], index), &robot);
      }
      // _exit does not flush stdio either.
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(rc);
    }
    ::close(fds[1]);
    parent_ends.push_back(fds[0]);
    links.push_back(socket_link(fds[0]));
    children.push_back(pid);
  }
  int rc;
  {
    std::unique_ptr<SwarmLook> look;
    std::string error;
    if (o.view_port != 0) look = SwarmLook::open(o, arena, static_cast<int>(robots.size()), &error);
    if (o.view_port != 0 && !look) {
      rc = complain(error, 1);
      links.clear();
    } else {
      Coordinator c(o, std::move(robots), std::move(arena), std::move(links));
      c.set_observer(look.get());
      rc = c.run();
    }
  }  // the links close here: a robot still waiting hears the end
  int first = 0;
  for (pid_t pid : children) {
    int ws = 0;
    // A signal can interrupt the wait; trying again keeps the child's status from being lost.
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    const int s = exit_status(ws);
    if (first == 0) first = s;
  }
  // The coordinator's failure comes first, then the first failing robot by index, not by time: 0,
  // 3, 137 gives 3.
  return rc != 0 ? rc : first;
}

}  // namespace

// An arena file that lists robots also makes a swarm. One that fails to load gives false here.
bool wanted(const Options& o) {
  if (o.swarm()) return true;
  if (o.world_file.empty()) return false;
  const world::ArenaResult a = world::load_arena(o.world_file);
  return a.arena && !a.arena->robots.empty();
}

int main(const Options& o, const RobotRun& run_robot) {
  // Stdio as the mere default passes; only an explicit request is refused.
  if (o.usb_given && o.usb.kind == Endpoint::Kind::kStdio)
    return complain("--usb stdio: a swarm's robots take pty, tcp:BASE (one port per robot) or none", kBadOption);
  if (o.aseba.kind != Endpoint::Kind::kNone) return complain("--aseba: one robot at a time", kBadOption);
  world::ArenaResult a =
      o.world_file.empty() ? world::ArenaResult{world::default_arena(), {}} : world::load_arena(o.world_file);
  if (!a.arena) return complain(a.error, kBadOption);
  if (o.robots.empty() && a.arena->robots.empty())
    return complain("--swarm needs --robots N, --robots FILE or robot lines in the --world file", kBadOption);
  std::string error;
  auto robots = load_robots(o, *a.arena, &error);
  if (!robots) return complain(error, kBadOption);
  if (o.swarm_mpi) return run_mpi(o, std::move(*robots), std::move(*a.arena), run_robot);
  return run_sockets(o, std::move(*robots), std::move(*a.arena), run_robot);
}

}  // namespace swarm
}  // namespace runner
