/*
 * Opens one file descriptor, on a TCP connection or a terminal device, and gives both the same
 * time-limited reads. The constructor picks the kind by the tcp: prefix, and the object owns the
 * descriptor until its destructor closes it. The three public reads differ in when they stop; each
 * collects bytes through read_some, which waits with poll and then reads once. A time-out returns
 * whatever came, while a failed or closed link throws.
 */
#include "link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

int open_tcp(const std::string& where) {
  // tcp:HOST:PORT, or tcp:PORT for this machine.
  std::string rest = where.substr(4);
  std::string host = "127.0.0.1";
  std::string port = rest;
  // The last colon splits host from port, so an IPv6 host keeps its own: tcp:::1:2000 gives host
  // ::1 and port 2000. Without a colon, as in tcp:2000, the whole rest is the port.
  if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
    throw std::runtime_error(where + ": needs tcp:HOST:PORT");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
    throw std::runtime_error(where + ": " + gai_strerror(e));
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // Saved before close, which may change errno.
      why = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error(where + ": " + why);
  return fd;
}

int open_serial(const std::string& where) {
  const int fd = open(where.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(where + ": " + std::strerror(errno));
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    throw std::runtime_error(where + ": not a serial port or terminal");
  }
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // With both at 0 a read returns at once even when nothing came, so read_some must poll first to
  // tell "no data yet" from the end of the link.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    close(fd);
    throw std::runtime_error(where + ": cannot set 115200 baud, raw");
  }
  return fd;
}

}  // namespace

Link::Link(const std::string& where) {
  fd_ = where.rfind("tcp:", 0) == 0 ? open_tcp(where) : open_serial(where);
}

Link::~Link() {
  if (fd_ >= 0) close(fd_);
}

void Link::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) throw std::runtime_error(std::string("write to the robot failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

bool Link::read_some(std::string& out, std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  const int r = poll(&p, 1, static_cast<int>(wait.count()));
  if (r < 0 && errno == EINTR) return false;
  if (r < 0) throw std::runtime_error(std::string("waiting for the robot: ") + std::strerror(errno));
  if (r == 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n < 0) throw std::runtime_error(std::string("read from the robot failed: ") + std::strerror(errno));
  if (n == 0) {
    // A pseudo-terminal with nobody on the other side reads as an error or
    // end; a closed socket as end.
    throw std::runtime_error("the robot's end of the link closed");
  }
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

// The result is shorter than n after a time-out and can be longer, because read_some takes up to
// 4096 bytes whatever n is.
std::string Link::read_exact(std::size_t n, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = Clock::now() + limit;
  while (out.size() < n && Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The floor of 1 ms matters near the end: the cast cuts 0.4 ms to 0, and a negative time would
    // make poll wait without limit.
    read_some(out, std::max(left, std::chrono::milliseconds(1)));
  }
  return out;
}

// The wait for the first byte is bounded by quiet too, and the last wait is not cut to fit, so a
// call can last about limit plus quiet.
std::string Link::read_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end)
    if (!read_some(out, quiet)) break;
  return out;
}

std::string Link::read_until(const std::string& suffix, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (out.size() >= suffix.size() && out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    read_some(out, std::max(left, std::chrono::milliseconds(1)));
  }
  return out;
}

}  // namespace remote
