// Host endpoints of the runner: where a port of the virtual board meets the
// real machine (the terminal, a pseudo-terminal, a loopback TCP port).
//
// Nothing here blocks the run. Input is read only while its bounded buffer
// has room, so a writer faster than the link it feeds is held back by its own
// pipe or socket; output waits in a bounded buffer until the host takes it.
// Standard input and output are used through descriptors of their own, so
// their flags, which the shell and the rest of a pipeline share, are never
// changed.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace runner {

class HostPort {
 public:
  static constexpr std::size_t kInputLimit = 4096;
  static constexpr std::size_t kOutputLimit = 64 * 1024;

  // Opens the endpoint; nullptr (and a reason) when it cannot be opened,
  // and also for Kind::kNone with an empty reason.
  static std::unique_ptr<HostPort> open(const Endpoint& e, const std::string& what, std::string* error);

  virtual ~HostPort() = default;
  // A client holds the port open. The terminal always does.
  virtual bool client_open() const = 0;
  // A client has been seen since the start.
  bool client_seen() const { return client_seen_; }
  // Descriptors worth waiting on, and for what.
  virtual void add_poll_fds(std::vector<pollfd>& fds) const = 0;
  // Moves what it can between the host and the buffers, and follows clients
  // coming and going. Never blocks.
  virtual void pump() = 0;

  // What the host sent and the link has not taken yet.
  std::string_view input() const { return in_; }
  void consume(std::size_t n) { in_.erase(0, n); }
  // Bytes to the host, in order. Callers stop feeding once output_full().
  void send(const std::uint8_t* data, std::size_t n);
  bool output_full() const { return out_.size() >= kOutputLimit; }
  // A failure of the host's side that ends the run, empty while none.
  const std::string& error() const { return error_; }
  // The host went away for good (standard output closed by its reader).
  bool hung_up() const { return hung_up_; }
  // How to reach the port, for the banner ("/dev/pts/3", "127.0.0.1:5000").
  virtual std::string where() const = 0;

 protected:
  // Reads once, at most the room left; false at the end of input.
  bool read_from(int fd);
  // Writes what the descriptor takes; false when the other end is gone.
  bool write_to(int fd);
  void mark_seen() { client_seen_ = true; }

  std::string in_;
  std::string out_;
  std::string error_;
  bool hung_up_ = false;

 private:
  bool client_seen_ = false;
};

// The terminal (or the pipes) the runner was started with. On a terminal:
// raw bytes both ways while the runner is in the foreground; Ctrl-C,
// Ctrl-Z and Ctrl-\ still reach it as signals.
class StdioPort final : public HostPort {
 public:
  StdioPort();
  ~StdioPort() override;
  bool client_open() const override { return true; }
  void add_poll_fds(std::vector<pollfd>& fds) const override;
  void pump() override;
  std::string where() const override { return "this terminal"; }

  bool interactive() const { return tty_; }
  // Gives the terminal its settings back (before a stop, at the end).
  void release_terminal();
  // Raw mode again if the runner is the terminal's foreground job.
  void take_terminal();

 private:
  bool foreground() const;

  int in_fd_ = -1;
  int out_fd_ = -1;
  bool own_in_ = false;
  bool own_out_ = false;
  bool tty_ = false;
  bool raw_ = false;
  termios saved_{};
};

}  // namespace runner
