/*
 * Starts the simulator as a child process, collects its piped output and reports how it ended. The
 * constructor forks, wires up the three standard streams and executes the program; the parent
 * keeps the read ends of the pipes. Output is gathered only inside read_some, which the waiting
 * methods call in short slices, so a test must keep calling one of them or a talkative child
 * blocks on a full pipe. Once wait has reaped the child, the stored status answers later calls and
 * stops further signals to that pid.
 */
#include "harness/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

namespace harness {

std::string sim_binary() { return std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim"; }

std::string temp_path(const std::string& name) {
  // The process id keeps tests that run in parallel out of each other's folders.
  const std::string dir = testing::TempDir() + "tarlo2-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  std::remove(path.c_str());
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero in the address, which makes bind choose a free one; getsockname then tells
  // which. The result is 0 if either call fails.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

SimProcess::SimProcess(const std::vector<std::string>& args, const Io& io) {
  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  // Close-on-exec removes the original descriptors from the executed programs, while the copies
  // made by dup2 stay open. If a pipe cannot be made, pid_ stays -1 and wait returns nullopt at
  // once.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
  if (io.stdout_path.empty() && pipe2(out_pipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv_s = {sim_binary()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // signals to the test's process group do not reach it
    if (io.file_size_limit > 0) {
      // The limit survives execv, so it binds the simulator itself.
      rlimit r{static_cast<rlim_t>(io.file_size_limit), static_cast<rlim_t>(io.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    int in = -1;
    if (!io.stdin_command.empty()) {
      int p[2];
      if (pipe(p) != 0) _exit(126);
      // A second child feeds standard input. It forks before standard error is redirected, so its
      // own messages do not mix with the simulator's.
      if (fork() == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        execl("/bin/sh", "sh", "-c", io.stdin_command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // If the simulator kept this write end, it would not see end of input when the command
      // finishes.
      close(p[1]);
      in = p[0];
    } else {
      in = open(io.stdin_path.c_str(), O_RDONLY);
    }
    const int out = io.stdout_path.empty() ? out_pipe[1] : open(io.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Failures before the program runs show up as exit status 126, and a failed exec as 127, as in
    // a shell.
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its write ends so that the pipes reach end of file once the child side has
  // closed them.
  close(err_pipe[1]);
  err_fd_ = err_pipe[0];
  if (out_pipe[1] >= 0) {
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
}

SimProcess::~SimProcess() {
  // A reaped pid may already belong to another process, so only an unreaped child is killed.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) close(err_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

void SimProcess::read_some(int timeout_ms) {
  pollfd fds[2];
  nfds_t n = 0;
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (n == 0 || poll(fds, n, timeout_ms) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    // A hang-up can arrive with data still buffered, so it is handled by reading too; the
    // descriptor is closed only when read returns no bytes.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[4096];
    const ssize_t r = read(fds[i].fd, buf, sizeof buf);
    std::string& into = fds[i].fd == err_fd_ ? err_ : out_;
    if (r > 0) {
      into.append(buf, static_cast<std::size_t>(r));
    } else {
      close(fds[i].fd);
      (fds[i].fd == err_fd_ ? err_fd_ : out_fd_) = -1;
    }
  }
}

std::optional<std::string> SimProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only complete lines are examined, and each is consumed whether it matches or not, so a later
    // call does not find earlier lines again.
    for (std::size_t nl; (nl = err_.find('\n', err_seen_)) != std::string::npos;) {
      const std::string line = err_.substr(err_seen_, nl - err_seen_);
      err_seen_ = nl + 1;
      if (line.find(text) != std::string::npos) return line;
    }
    // Checked after the buffered lines, so text that has already arrived is found even with a zero
    // limit.
    if (err_fd_ < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    read_some(50);
  }
}

std::optional<int> SimProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int st = 0;
    rusage ru{};
    // wait4 reaps the child without blocking and also delivers its resource usage, which cannot be
    // fetched again later.
    const pid_t r = wait4(pid_, &st, WNOHANG, &ru);
    // The pipes may still hold the last output, so both are read to their end before the status is
    // returned.
    if (r == pid_) {
      while (err_fd_ >= 0 || out_fd_ >= 0) read_some(1000);
      max_rss_kib_ = ru.ru_maxrss;
      // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // Reading doubles as the pause between polls and keeps the child from stalling on a full pipe.
    read_some(20);
  }
  return std::nullopt;
}

bool SimProcess::running_after(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (wait(0ms)) return false;
    read_some(20);
  }
  // A last look catches an exit during the final slice.
  return !wait(0ms).has_value();
}

void SimProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

}  // namespace harness
