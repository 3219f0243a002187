/*
 * Serves the live view over HTTP and WebSocket on one asio context, which runs only inside poll()
 * and wait(), so no handler runs at any other time and nothing is locked. An accepted connection
 * starts as an HttpSession, which answers page requests or hands its socket to a WsSession on an
 * upgrade. Open WsSessions are listed in Impl; publish, terminal_output and publish_camera queue
 * text on each of them. In the other direction, a page's messages go through parse_command into a
 * list that the runner empties with take_commands. Sessions keep themselves alive through the
 * shared pointer in their pending handlers.
 */
#include "view_server.h"

// Boost 1.74's asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>

#include "page_files.h"
#include "snapshot.h"

namespace view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A page that reads slower than the run writes loses snapshots beyond this
// much queued; terminal output is never dropped, and a page that lets four
// times this pile up is disconnected (it reconnects by itself).
constexpr std::size_t kQueueLimit = 256 * 1024;
// About 20 snapshots a second at most, apart from the extra one a newly joined page brings about.
constexpr auto kSnapshotPeriod = std::chrono::milliseconds(50);

}  // namespace

// Splits at the first space only, so "usb a b" keeps "a b" as its text. In the loop, `break` means
// the verb was known but its value was bad, and leads to the same error as an unknown verb. `out`
// may already have its kind set by then, so use it only when the result is true.
bool parse_command(std::string_view m, Command* out, std::string* why) {
  const std::size_t space = m.find(' ');
  const std::string_view verb = m.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : m.substr(space + 1);
  static const struct {
    std::string_view verb;
    Command::Kind kind;
    double lo, hi;  // the value's range; lo > hi: no value
  } kVerbs[] = {{"button", Command::Kind::kButton, 0, 1},     {"selector", Command::Kind::kSelector, 0, 15},
                {"remote", Command::Kind::kRemote, 0, 127},   {"pause", Command::Kind::kPause, 0, 1},
                {"step", Command::Kind::kStep, 1, 10000},     {"speed", Command::Kind::kSpeed, 0.01, 1000},
                {"fast", Command::Kind::kFast, 1, 0},         {"place", Command::Kind::kPlace, 1, 0},
                {"usb", Command::Kind::kUsb, 1, 0},           {"select", Command::Kind::kSelect, 0, 255}};
  for (const auto& v : kVerbs) {
    if (v.verb != verb) continue;
    out->kind = v.kind;
    if (v.kind == Command::Kind::kPlace) {
      // Two numbers, within a hundred metres of the origin.
      const std::string numbers(rest);
      // strtod needs a terminated string, which a string_view doesn't promise, hence the copy. The
      // first number must stop at a space and the second at the end of the text: "place 120 -45.5"
      // passes, "place 120" does not.
      char* end = nullptr;
      const double x = std::strtod(numbers.c_str(), &end);
      if (end == numbers.c_str() || *end != ' ') break;
      const char* second = end + 1;
      const double y = std::strtod(second, &end);
      if (end == second || *end != '\0' || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e5 ||
          std::fabs(y) > 1e5)
        break;
      out->value = x;
      out->value2 = y;
      return true;
    }
    if (v.kind == Command::Kind::kUsb) {
      if (rest.empty()) break;
      out->text = std::string(rest);
      return true;
    }
    // Only "fast" gets here with lo > hi, as place and usb have returned or failed above.
    if (v.lo > v.hi) {
      if (!rest.empty()) break;
      return true;
    }
    const std::string number(rest);
    char* end = nullptr;
    const double x = std::strtod(number.c_str(), &end);
    // strtod also reads "nan" and "inf". A NaN would slip through both range comparisons, so it
    // has to be ruled out by itself.
    if (number.empty() || *end != '\0' || !std::isfinite(x) || x < v.lo || x > v.hi) break;
    // Speed alone may be a fraction: "speed 2.5" passes, "step 2.5" is refused.
    const bool whole = v.kind != Command::Kind::kSpeed;
    if (whole && x != std::floor(x)) break;
    out->value = x;
    return true;
  }
  *why = "not a command: " + std::string(m.substr(0, 40));
  return false;
}

struct Server::Impl {
  class WsSession;
  class HttpSession;

  // Requests must name this server as loopback (a page of another site,
  // or one reached through a rebound name, may not drive the robot): the
  // Host header, and a browser's Origin when it sends one.
  bool ours(const http::request<http::string_body>& req) const {
    // The port is read from the listening socket, and both headers must carry it.
    const std::string port = ":" + std::to_string(acceptor.local_endpoint().port());
    const auto one_of = [&port](std::string_view v, std::string_view scheme) {
      for (const char* host : {"127.0.0.1", "localhost"})
        if (v == std::string(scheme) + host + port) return true;
      return false;
    };
    const auto host = req[http::field::host];
    if (!one_of(std::string_view(host.data(), host.size()), "")) return false;
    const auto origin = req[http::field::origin];
    // Clients other than browsers often send no Origin, so a missing one is accepted; the Host
    // check has been made by then.
    return origin.empty() || one_of(std::string_view(origin.data(), origin.size()), "http://");
  }

  // Must stay declared before the acceptor, which is built from it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::shared_ptr<WsSession>> sessions;
  std::string arena;
  std::string camera;  // the latest image, for a page that comes
  std::vector<Command> commands;
  Clock::time_point last_publish{};

  void accept();
  void join(const std::shared_ptr<WsSession>& s);
  // Drops only the list's reference. The session lives on while a handler or a caller's copy of
  // the list holds it, so it may call this on itself.
  void leave(const WsSession* s) {
    std::erase_if(sessions, [s](const std::shared_ptr<WsSession>& p) { return p.get() == s; });
  }
  void message(WsSession& from, const std::string& text);
};

// One open page. At most one read and one write are pending at a time, as Beast requires; further
// messages wait in queue_. Every pending operation holds a shared pointer to the session, so it is
// freed once it has left the list and its last handler is done.
class Server::Impl::WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Impl* impl) : ws_(std::move(socket)), impl_(impl) {}

  void start(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A longer message makes the read fail, and that closes the session.
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      // The session isn't in the list yet, so returning here frees it.
      if (ec) return;
      self->impl_->join(self);
      self->read();
    });
  }

  // `droppable` messages (snapshots) give way when the page is behind.
  void send(std::string text, bool droppable) {
    if (closed_) return;
    // This check comes first, so a droppable message never causes the disconnect. Both limits are
    // compared before the new text is added, so the queue can pass them by one message.
    if (queued_ > kQueueLimit && droppable) return;
    if (queued_ > 4 * kQueueLimit) return close();
    queued_ += text.size();
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      // Without this the next read would append to the old message and its text would be handled
      // again.
      self->buffer_.consume(self->buffer_.size());
      self->impl_->message(*self, text);
      self->read();
    });
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    // The write refers to the front string without copying it, so that string stays in the queue
    // until the handler runs. Appending to a deque leaves its other elements where they are, so
    // send() may add messages meanwhile.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) return self->close();
      if (self->queue_.empty()) self->writing_ = false;
      else self->write_next();
    });
  }

  // Can be reached from a failed read, a failed write and send(), so repeated calls do nothing.
  // Closing the socket makes pending operations end with an error, which releases their hold on
  // the session.
  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    impl_->leave(this);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // Bytes in queue_, including the message being written.
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  Impl* impl_;
};

// One HTTP connection. run() reads a request, answer() writes the response and calls run() again
// while the connection is kept alive; buffer_ carries over bytes already read of the next request.
class Server::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Impl* impl) : stream_(std::move(socket)), impl_(impl) {}

  void run() {
    // Beast wants an empty message to read into, and this one still holds the last request. The 30
    // seconds set next also cover writing the answer.
    req_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->answer();
    });
  }

 private:
  void answer() {
    // Comes before the upgrade test, so WebSocket connections pass the same check as page
    // requests.
    if (!impl_->ours(req_)) return refuse();
    if (websocket::is_upgrade(req_)) {
      stream_.expires_never();
      // The socket moves to the new session; nothing is pending here any more, so this object goes
      // when the handler returns.
      std::make_shared<WsSession>(stream_.release_socket(), impl_)->start(std::move(req_));
      return;
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req_.version());
    res->set(http::field::server, "tarlo2-sim");
    res->set(http::field::cache_control, "no-store");
    std::string_view target(req_.target().data(), req_.target().size());
    // "/view.js?x=1" is looked up as "/view.js". Without a "?" find gives npos and the target
    // stays whole.
    target = target.substr(0, target.find('?'));
    const PageFile* file = req_.method() == http::verb::get || req_.method() == http::verb::head
                               ? find_page_file(target)
                               : nullptr;
    if (file != nullptr) {
      res->result(http::status::ok);
      res->set(http::field::content_type, std::string(file->mime));
      if (req_.method() == http::verb::get) res->body() = std::string(file->content);
    } else {
      res->result(req_.method() == http::verb::get || req_.method() == http::verb::head ? http::status::not_found
                                                                                          : http::status::method_not_allowed);
      res->set(http::field::content_type, "text/plain");
      res->body() = "not here\n";
    }
    // Set by hand because a HEAD answer for a file has an empty body but must announce the length
    // GET would send.
    res->content_length(file != nullptr ? file->content.size() : res->body().size());
    res->keep_alive(req_.keep_alive());
    // The handler holds `res` because the write only refers to it.
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->run();
    });
  }

  void refuse() {
    auto res = std::make_shared<http::response<http::string_body>>(http::status::forbidden, req_.version());
    res->set(http::field::content_type, "text/plain");
    res->body() = "only pages of this simulator on 127.0.0.1 may connect\n";
    res->prepare_payload();
    res->keep_alive(false);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  Impl* impl_;
};

// Takes one connection and then waits for the next, even after a failed one. Once the acceptor is
// closed the chain ends.
void Server::Impl::accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<HttpSession>(std::move(socket), this)->run();
    if (acceptor.is_open()) accept();
  });
}

void Server::Impl::join(const std::shared_ptr<WsSession>& s) {
  sessions.push_back(s);
  // The arena goes first and is not droppable; the camera image may be.
  s->send(arena, false);
  if (!camera.empty()) s->send(camera, true);
  last_publish = {};  // the newcomer gets a snapshot at once
}

void Server::Impl::message(WsSession& from, const std::string& text) {
  Command c{};
  std::string why;
  // Commands are only collected here and take effect when the runner takes them.
  if (parse_command(text, &c, &why)) commands.push_back(std::move(c));
  else from.send("{\"type\":\"error\",\"text\":" + json_string(why) + "}", false);
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because Impl is incomplete in the header. Sessions still held by pending handlers
// are freed with the io context.
Server::~Server() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->sessions.clear();
}

std::unique_ptr<Server> Server::open(int port, std::string arena_json, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->arena = std::move(arena_json);
  beast::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  impl->acceptor.open(at.protocol(), ec);
  // Lets a restarted program bind the port while old connections linger. Each step runs only if
  // the ones before it succeeded, so `ec` keeps the first error.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "--view " + std::to_string(port) + ": " + ec.message();
    return nullptr;
  }
  // The pending accept keeps the address of Impl, which doesn't change when the pointer moves into
  // the Server.
  impl->accept();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::poll() {
  // A context that has run out of work stays stopped, and would run nothing until restarted.
  if (impl_->io.stopped()) impl_->io.restart();
  impl_->io.poll();
}

void Server::wait(std::chrono::milliseconds limit) {
  if (impl_->io.stopped()) impl_->io.restart();
  // Waits for one handler at most, then poll() runs whatever else is ready.
  impl_->io.run_one_for(limit);
  impl_->io.poll();
}

int Server::clients() const { return static_cast<int>(impl_->sessions.size()); }

bool Server::snapshot_due() const {
  return !impl_->sessions.empty() && Clock::now() - impl_->last_publish >= kSnapshotPeriod;
}

void Server::publish(const std::string& snapshot_json) {
  impl_->last_publish = Clock::now();
  // Sessions may leave while we send.
  const auto sessions = impl_->sessions;
  for (const auto& s : sessions) s->send(snapshot_json, true);
}

void Server::terminal_output(std::string_view bytes) {
  // With no page open the output is dropped, not kept for later.
  if (impl_->sessions.empty() || bytes.empty()) return;
  const std::string m = "{\"type\":\"usb\",\"data\":" + json_string(bytes) + "}";
  const auto sessions = impl_->sessions;
  for (const auto& s : sessions) s->send(m, false);
}

void Server::publish_camera(std::string camera_json) {
  // Stored even when no page is open, since join() sends it to newcomers.
  impl_->camera = std::move(camera_json);
  const auto sessions = impl_->sessions;
  for (const auto& s : sessions) s->send(impl_->camera, true);
}

// Leaves an empty list behind, so each command is handed out once, in order of arrival.
std::vector<Command> Server::take_commands() { return std::exchange(impl_->commands, {}); }

}  // namespace view
