#include "host_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runner {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string drain(int& fd, bool close_on_eof) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
      if (close_on_eof && fd >= 0) {
        if (fd > 2) ::close(fd);
        fd = -1;
      }
    }
    return out;
  }
}

void write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0 && fd >= 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full or gone: a serial line drops what nobody takes
    }
  }
}

// The terminal: raw bytes both ways, Ctrl-C still ends the run. The end of
// standard input does not end the run.
class StdioPort final : public HostPort {
 public:
  StdioPort() {
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_lflag |= ISIG;
      raw.c_oflag |= OPOST | ONLCR;
      tcsetattr(0, TCSANOW, &raw);
      restore_ = true;
    }
    set_nonblocking(0);
  }
  ~StdioPort() override {
    if (restore_) tcsetattr(0, TCSANOW, &saved_);
  }
  std::vector<int> poll_fds() const override { return in_ >= 0 ? std::vector<int>{in_} : std::vector<int>{}; }
  std::string read_available() override { return in_ >= 0 ? drain(in_, true) : std::string(); }
  void write(const std::uint8_t* data, std::size_t n) override {
    std::fwrite(data, 1, n, stdout);
    std::fflush(stdout);
  }

 private:
  int in_ = 0;
  termios saved_{};
  bool restore_ = false;
};

class PtyPort final : public HostPort {
 public:
  static std::unique_ptr<PtyPort> open(const std::string& what, std::string* error) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
      *error = what + ": cannot open a pseudo-terminal: " + std::strerror(errno);
      return nullptr;
    }
    const char* name = ptsname(m);
    // Keep our own handle on the terminal side so clients may come and go.
    const int s = ::open(name, O_RDWR | O_NOCTTY);
    termios t{};
    if (s >= 0 && tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
    set_nonblocking(m);
    std::fprintf(stderr, "tarlo2-sim: %s on %s\n", what.c_str(), name);
    return std::unique_ptr<PtyPort>(new PtyPort(m, s));
  }
  ~PtyPort() override {
    ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  std::vector<int> poll_fds() const override { return {master_}; }
  std::string read_available() override { return drain(master_, false); }
  void write(const std::uint8_t* data, std::size_t n) override { write_all(master_, data, n); }

 private:
  PtyPort(int m, int s) : master_(m), slave_(s) {}
  int master_;
  int slave_;
};

// One client at a time on 127.0.0.1:PORT.
class TcpPort final : public HostPort {
 public:
  static std::unique_ptr<TcpPort> open(int port, const std::string& what, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
      *error = what + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    set_nonblocking(fd);
    std::fprintf(stderr, "tarlo2-sim: %s on tcp 127.0.0.1:%d\n", what.c_str(), port);
    return std::unique_ptr<TcpPort>(new TcpPort(fd));
  }
  ~TcpPort() override {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  std::vector<int> poll_fds() const override {
    return client_ >= 0 ? std::vector<int>{client_} : std::vector<int>{listen_};
  }
  std::string read_available() override {
    if (client_ < 0) {
      client_ = ::accept(listen_, nullptr, nullptr);
      if (client_ < 0) return {};
      set_nonblocking(client_);
    }
    return drain(client_, true);
  }
  void write(const std::uint8_t* data, std::size_t n) override { write_all(client_, data, n); }

 private:
  explicit TcpPort(int fd) : listen_(fd) {}
  int listen_;
  int client_ = -1;
};

}  // namespace

std::unique_ptr<HostPort> HostPort::open(const Endpoint& e, const std::string& what, std::string* error) {
  // A client that goes away must not kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  switch (e.kind) {
    case Endpoint::Kind::kNone: return nullptr;
    case Endpoint::Kind::kStdio: return std::make_unique<StdioPort>();
    case Endpoint::Kind::kPty: return PtyPort::open(what, error);
    case Endpoint::Kind::kTcp: return TcpPort::open(e.port, what, error);
  }
  return nullptr;
}

}  // namespace runner
