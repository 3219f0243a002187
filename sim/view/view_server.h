// The live view's server on 127.0.0.1: the page (HTML, JavaScript and CSS
// built into the program) over HTTP, and a WebSocket per open page that
// carries snapshots and the USB terminal's output to it and the page's
// controls back. Single-threaded: the runner polls it between slices, so
// it never touches the board while the board runs.
//
// Only requests that name the server as loopback (Host 127.0.0.1:PORT or
// localhost:PORT, and a browser's Origin likewise) are served; others get
// 403, so a page of another site cannot drive the robot.
//
// The page speaks lines of text: "button 1", "button 0", "selector N",
// "remote CMD", "pause 1|0", "step MS", "speed X", "fast", "place X Y" (mm),
// "usb TEXT", "select N" (the robot of a swarm the page follows).
// Anything else is answered with an "error" message and ignored.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace view {

struct Command {
  enum class Kind { kButton, kSelector, kRemote, kPause, kStep, kSpeed, kFast, kPlace, kUsb, kSelect };
  Kind kind;
  double value = 0;  // button 1/0, position, key, pause 1/0, milliseconds, factor, x
  double value2 = 0;  // y
  std::string text;  // the bytes typed into the terminal
};

// Parses one message of the page; false and a reason on a bad one.
bool parse_command(std::string_view message, Command* out, std::string* why);

class Server {
 public:
  // Listens on 127.0.0.1:port; nullptr and a reason when it cannot.
  static std::unique_ptr<Server> open(int port, std::string arena_json, std::string* error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves what is ready, without waiting; or waits up to `limit` for a
  // client to do something.
  void poll();
  void wait(std::chrono::milliseconds limit);

  int clients() const;
  // Time for a new snapshot: a page is open and the last one is old enough.
  bool snapshot_due() const;
  void publish(const std::string& snapshot_json);
  // The robot's USB output, to every open page's terminal.
  void terminal_output(std::string_view bytes);
  // A camera image (camera_json) to every page; kept for pages that come later.
  void publish_camera(std::string camera_json);
  std::vector<Command> take_commands();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace view
