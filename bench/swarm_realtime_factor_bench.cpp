// Several robots at selector 9 (the infrared transceiver) in one world:
// simulated seconds per wall second for 1, 2, 4 and 8 robots, each robot a
// process of its own in lockstep with the coordinator; the 8-robot world
// again on 1, 2 and 4 cores to show how it scales with the host's cores;
// and one robot run alone (no swarm) for comparison. Runs tarlo2-sim as a
// user would (socket pairs, --fast).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kSimulatedSeconds = 10;

std::string sim_binary() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));  // build/bench
  return path.substr(0, path.rfind('/')) + "/tarlo2-sim";
}

// Wall seconds of one run, on the first `cores` cores (0: all).
double run(const std::vector<std::string>& args, int cores) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (cores > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    std::vector<std::string> a = {sim_binary()};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "tarlo2-sim failed (%d)\n", status);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> swarm(int robots) {
  return {"--robots", std::to_string(robots), "--selector", "9", "--usb", "none", "--fast", "--for", "10s"};
}

}  // namespace

int main() {
  const double alone = run({"--selector", "9", "--usb", "none", "--fast", "--for", "10s"}, 0);
  std::printf("selector9_alone_realtime_factor: %.1f x\n", kSimulatedSeconds / alone);
  for (int n : {1, 2, 4, 8})
    std::printf("swarm_realtime_factor_%d_robots: %.1f x\n", n, kSimulatedSeconds / run(swarm(n), 0));
  for (int cores : {1, 2, 4})
    std::printf("swarm_realtime_factor_8_robots_on_%d_cores: %.1f x\n", cores,
                kSimulatedSeconds / run(swarm(8), cores));
  return 0;
}
