// A terminal that a person would type into, for tests of what a program
// does to it: a tmux server of the test's own, one window running an
// interactive shell with job control, keys sent as typed (C-z, C-c) and the
// screen and the terminal's settings read back. The shell is dash, which
// leaves the terminal as a stopped or finished job left it (bash would put
// its own settings back), so the settings seen are the program's doing.
#pragma once

#include <chrono>
#include <string>

namespace harness {

class Tmux {
 public:
  // Starts a server on a socket of its own with `dash -i` in a 100x24 window.
  Tmux();
  ~Tmux();  // kills the server
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool ok() const { return ok_; }
  // Keys in tmux's send-keys notation ("C-z", "Enter"); `literal` sends the
  // text as typed characters.
  void keys(const std::string& keys);
  void type(const std::string& text);
  // A command line typed and entered at the shell prompt.
  void run(const std::string& command) {
    type(command);
    keys("Enter");
  }
  std::string screen() const;
  // Waits until the screen shows `text`; false after `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // The pane's terminal settings as `stty -a` prints them.
  std::string stty() const;
  // Waits until the terminal's settings contain `setting` (e.g. "-icanon").
  bool wait_for_stty(const std::string& setting,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::string tmux(const std::string& args) const;
  std::string socket_;
  std::string tty_;
  bool ok_ = false;
};

}  // namespace harness
