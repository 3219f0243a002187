#include "host_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "signals.h"

namespace runner {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A descriptor of our own on what `fd` is (a pipe or a terminal), so that
// making it non-blocking leaves the one the shell shares alone. -1 where
// that cannot be (a regular file, a socket, a closed descriptor).
int reopen_own(int fd, int flags) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

// ------------------------------------------------------------- buffers

void HostPort::send(const std::uint8_t* data, std::size_t n) {
  out_.append(reinterpret_cast<const char*>(data), n);
}

bool HostPort::read_from(int fd) {
  if (in_.size() >= kInputLimit) return true;
  char buf[kInputLimit];
  const ssize_t n = ::read(fd, buf, kInputLimit - in_.size());
  if (n > 0) {
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool HostPort::write_to(int fd) {
  while (!out_.empty()) {
    const ssize_t w = ::write(fd, out_.data(), out_.size());
    if (w > 0) {
      out_.erase(0, static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) return true;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ terminal

StdioPort::StdioPort() {
  in_fd_ = reopen_own(0, O_RDONLY);
  own_in_ = in_fd_ >= 0;
  if (!own_in_) in_fd_ = 0;
  out_fd_ = reopen_own(1, O_WRONLY);
  own_out_ = out_fd_ >= 0;
  if (!own_out_) out_fd_ = 1;
  tty_ = isatty(0) != 0 && tcgetattr(0, &saved_) == 0;
  mark_seen();
  take_terminal();
}

StdioPort::~StdioPort() {
  // What the firmware sent last still reaches a pipe or a file.
  if (out_fd_ >= 0 && !out_.empty()) {
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) & ~O_NONBLOCK);
    write_to(out_fd_);
  }
  release_terminal();
  if (own_in_) ::close(in_fd_);
  if (own_out_) ::close(out_fd_);
}

bool StdioPort::foreground() const { return tcgetpgrp(0) == getpgrp(); }

void StdioPort::take_terminal() {
  if (!tty_ || raw_ || !foreground()) return;
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;
  raw.c_oflag |= OPOST | ONLCR;
  signals::set_terminal_to_restore(&saved_);
  if (tcsetattr(0, TCSANOW, &raw) == 0) raw_ = true;
}

void StdioPort::release_terminal() {
  if (!raw_) return;
  tcsetattr(0, TCSANOW, &saved_);
  signals::set_terminal_to_restore(nullptr);
  raw_ = false;
}

void StdioPort::add_poll_fds(std::vector<pollfd>& fds) const {
  if (in_fd_ >= 0 && in_.size() < kInputLimit && (!tty_ || raw_)) fds.push_back({in_fd_, POLLIN, 0});
  if (out_fd_ >= 0 && !out_.empty()) fds.push_back({out_fd_, POLLOUT, 0});
}

void StdioPort::pump() {
  // A terminal is read only by its foreground job, and then in raw mode.
  if (in_fd_ >= 0 && in_.size() < kInputLimit && (!tty_ || raw_)) {
    pollfd p{in_fd_, POLLIN, 0};
    // Our own descriptor never blocks; a shared one is read only when ready.
    const bool ready = own_in_ || (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0);
    // The end of standard input does not end the run.
    if (ready && !read_from(in_fd_)) {
      if (own_in_) ::close(in_fd_);
      in_fd_ = -1;
    }
  }
  if (out_fd_ >= 0 && !out_.empty() && !write_to(out_fd_)) {
    if (errno == EPIPE) {
      hung_up_ = true;
    } else if (error_.empty()) {
      error_ = std::string("standard output: ") + std::strerror(errno);
    }
    out_.clear();
    if (own_out_) ::close(out_fd_);
    out_fd_ = -1;
  }
}

namespace {

// ------------------------------------------------------ pseudo-terminal

// A client is whoever has the terminal side open: opens and closes of it are
// watched, as a computer's driver knows whether its port is open. A new
// client counts once it has had a moment to set the line up: terminal
// programs flush what is waiting right after they open the port.
class PtyPort final : public HostPort {
 public:
  static constexpr std::chrono::milliseconds kSettle{100};

  static std::unique_ptr<PtyPort> open(const std::string& what, std::string* error) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
      *error = what + ": cannot open a pseudo-terminal: " + std::strerror(errno);
      if (m >= 0) ::close(m);
      return nullptr;
    }
    const std::string name = ptsname(m);
    // Our own handle on the terminal side keeps its raw settings while
    // clients come and go; it is opened before the watch, so not counted.
    const int s = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (s >= 0 && tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s < 0 || watch < 0 || inotify_add_watch(watch, name.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      *error = what + ": cannot watch " + name + ": " + std::strerror(errno);
      ::close(m);
      if (s >= 0) ::close(s);
      if (watch >= 0) ::close(watch);
      return nullptr;
    }
    set_nonblocking(m);
    return std::unique_ptr<PtyPort>(new PtyPort(m, s, watch, name));
  }
  ~PtyPort() override {
    ::close(watch_);
    ::close(master_);
    ::close(slave_);
  }
  bool client_open() const override { return opens_ > 0 && settled_; }
  std::string where() const override { return name_; }
  void add_poll_fds(std::vector<pollfd>& fds) const override {
    fds.push_back({watch_, POLLIN, 0});
    short events = in_.size() < kInputLimit ? POLLIN : 0;
    if (!out_.empty() && client_open()) events |= POLLOUT;
    if (events != 0) fds.push_back({master_, events, 0});
  }
  void pump() override {
    follow_clients();
    // Bytes a client wrote just before it closed are still delivered.
    read_from(master_);
    if (!client_open()) {
      out_.clear();
      return;
    }
    write_to(master_);
  }

 private:
  PtyPort(int m, int s, int watch, std::string name) : master_(m), slave_(s), watch_(watch), name_(std::move(name)) {}

  void follow_clients() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(watch_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_OPEN) {
          if (opens_++ == 0) {
            opened_at_ = std::chrono::steady_clock::now();
            settled_ = false;
          }
        } else if ((e->mask & IN_CLOSE) && opens_ > 0) {
          // A descriptor inherited across a fork closes without an open of
          // its own: never below zero.
          if (--opens_ == 0) tcflush(slave_, TCIFLUSH);  // what nobody read stays unread
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (opens_ > 0 && !settled_ && std::chrono::steady_clock::now() - opened_at_ >= kSettle) {
      settled_ = true;
      mark_seen();
    }
  }

  int master_;
  int slave_;
  int watch_;
  std::string name_;
  int opens_ = 0;
  bool settled_ = false;
  std::chrono::steady_clock::time_point opened_at_;
};

// ------------------------------------------------------------------ TCP

// One client at a time on 127.0.0.1:PORT; a second one is told so and
// closed, so its bytes never reach the board later.
class TcpPort final : public HostPort {
 public:
  static std::unique_ptr<TcpPort> open(int port, const std::string& what, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      *error = what + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<TcpPort>(new TcpPort(fd, port, what));
  }
  ~TcpPort() override {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  bool client_open() const override { return client_ >= 0; }
  std::string where() const override { return "tcp 127.0.0.1:" + std::to_string(port_); }
  void add_poll_fds(std::vector<pollfd>& fds) const override {
    fds.push_back({listen_, POLLIN, 0});
    if (client_ < 0) return;
    short events = in_.size() < kInputLimit ? POLLIN : 0;
    if (!out_.empty()) events |= POLLOUT;
    if (events != 0) fds.push_back({client_, events, 0});
  }
  void pump() override {
    accept_clients();
    if (client_ < 0) {
      out_.clear();  // nobody listens: the bytes are gone, as on a radio link
      return;
    }
    if (!read_from(client_) || !write_to(client_)) drop_client();
  }

 private:
  TcpPort(int fd, int port, std::string what) : listen_(fd), port_(port), what_(std::move(what)) {}

  void accept_clients() {
    for (;;) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;
      if (client_ < 0) {
        client_ = c;
        mark_seen();
        continue;
      }
      const std::string line = "tarlo2-sim: the " + what_ + " already has a client; try again later\r\n";
      [[maybe_unused]] const ssize_t w = ::write(c, line.data(), line.size());
      ::close(c);
      std::fprintf(stderr, "tarlo2-sim: refused a second client on %s\n", where().c_str());
    }
  }

  void drop_client() {
    ::close(client_);
    client_ = -1;
    out_.clear();
  }

  int listen_;
  int port_;
  std::string what_;
  int client_ = -1;
};

}  // namespace

std::unique_ptr<HostPort> HostPort::open(const Endpoint& e, const std::string& what, std::string* error) {
  switch (e.kind) {
    case Endpoint::Kind::kNone: return nullptr;
    case Endpoint::Kind::kStdio: return std::make_unique<StdioPort>();
    case Endpoint::Kind::kPty: return PtyPort::open(what, error);
    case Endpoint::Kind::kTcp: return TcpPort::open(e.port, what, error);
  }
  return nullptr;
}

}  // namespace runner
