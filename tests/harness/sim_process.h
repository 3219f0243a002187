// The tarlo2-sim program run as a user runs it, for tests that watch it
// from outside: a process of its own, its standard error read line by line,
// its exit awaited with a limit (generous: CI machines are loaded), its
// resource use reported by the kernel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// build/tarlo2-sim.
std::string sim_binary();
// A fresh path under the test's temporary folder (nothing is created).
std::string temp_path(const std::string& name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// A loopback TCP port that nothing listens on now.
int free_tcp_port();

class SimProcess {
 public:
  struct Io {
    std::string stdin_path = "/dev/null";
    // Empty: standard output is a pipe the test reads (output()).
    std::string stdout_path;
    // A shell command whose output is piped into standard input instead of
    // stdin_path (e.g. "cat /dev/zero").
    std::string stdin_command;
    // RLIMIT_FSIZE in bytes, 0 for none.
    long file_size_limit = 0;
  };

  explicit SimProcess(const std::vector<std::string>& args) : SimProcess(args, Io{}) {}
  SimProcess(const std::vector<std::string>& args, const Io& io);
  ~SimProcess();  // kills a process still running
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for a line of standard error containing `text`; the line, or
  // nullopt if the process ended or `limit` passed first.
  std::optional<std::string> wait_for_stderr(const std::string& text, std::chrono::milliseconds limit = 60s);
  // Waits for the exit: the status, 128+N for a signal, nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit = 120s);
  // Still running after `d` (checked without waiting beyond it).
  bool running_after(std::chrono::milliseconds d);
  void signal(int sig) const;
  // Standard error and (when piped) output so far.
  const std::string& errors() const { return err_; }
  const std::string& output() const { return out_; }
  // Peak resident memory of the exited process, in KiB.
  long max_rss_kib() const { return max_rss_kib_; }

 private:
  void read_some(int timeout_ms);

  pid_t pid_ = -1;
  int err_fd_ = -1;
  int out_fd_ = -1;
  std::string err_;
  std::string out_;
  std::size_t err_seen_ = 0;  // lines already returned end here
  std::optional<int> status_;
  long max_rss_kib_ = 0;
};

}  // namespace harness
