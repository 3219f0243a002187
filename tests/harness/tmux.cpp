/*
 * Drives a private tmux server by building shell command lines and collecting what they print. The
 * socket name carries the process id, so test processes running side by side do not share a
 * server. The constructor has to learn the pane's tty before the settings can be read, and both
 * waits poll fresh output until a limit.
 */
#include "harness/tmux.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace harness {

namespace {

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

template <typename F>
bool poll_until(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tried before the clock is read, so even a zero limit gives one try.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Tmux::Tmux() : socket_("tarlo2-test-" + std::to_string(getpid())) {
  tmux("new-session -d -s t -x 100 -y 24 'env PS1=\"$ \" ENV= dash -i'");
  tty_ = tmux("display-message -p -t t '#{pane_tty}'");
  while (!tty_.empty() && (tty_.back() == '\n' || tty_.back() == '\r')) tty_.pop_back();
  ok_ = !tty_.empty() && wait_for("$");
}

Tmux::~Tmux() { tmux("kill-server"); }

std::string Tmux::tmux(const std::string& args) const {
  return capture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

void Tmux::keys(const std::string& keys) { tmux("send-keys -t t " + keys); }

void Tmux::type(const std::string& text) { tmux("send-keys -t t -l " + shell_quote(text)); }

std::string Tmux::screen() const { return tmux("capture-pane -p -t t"); }

bool Tmux::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
  return poll_until([&] { return screen().find(text) != std::string::npos; }, limit);
}

std::string Tmux::stty() const { return capture("stty -a -F " + tty_ + " 2>&1"); }

bool Tmux::wait_for_stty(const std::string& setting, std::chrono::milliseconds limit) const {
  return poll_until(
      [&] {
        // The padding makes settings match as whole words: "icanon" is not found in "-icanon".
        const std::string s = " " + stty() + " ";
        return s.find(" " + setting + " ") != std::string::npos || s.find(" " + setting + "\n") != std::string::npos;
      },
      limit);
}

}  // namespace harness
