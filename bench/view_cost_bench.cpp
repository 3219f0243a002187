// What the live view costs a --fast run: two virtual minutes of the
// robot driving, without --view and with --view and a page connected that
// reads everything the simulator sends (snapshots at 20 per second). The
// page's drawing happens in the browser, not in the simulator.
#include <sys/wait.h>
#include <unistd.h>

// Boost 1.74's asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr double kVirtualSeconds = 120;

pid_t start(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::string sim = TARLO2_SIM;
    argv.push_back(sim.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Page {
  std::atomic<long> messages{0}, bytes{0};
  std::thread reader;

  explicit Page(int port) {
    reader = std::thread([this, port] {
      asio::io_context io;
      beast::websocket::stream<asio::ip::tcp::socket> ws(io);
      for (int tries = 0; tries < 500; ++tries) {
        beast::error_code ec;
        ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        if (!ec) break;
        ws.next_layer().close(ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      beast::error_code ec;
      ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
      if (ec) return;
      for (;;) {
        beast::flat_buffer b;
        ws.read(b, ec);
        if (ec) return;
        ++messages;
        bytes += static_cast<long>(b.size());
      }
    });
  }
  ~Page() {
    if (reader.joinable()) reader.join();
  }
};

long page_messages = 0;

double run_seconds(const std::vector<std::string>& extra, int view_port) {
  std::vector<std::string> args = {"--usb", "none", "--fast", "--for", "120s", "--remote", "1s:0:2:1s"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = start(args);
  std::unique_ptr<Page> page;
  if (view_port != 0) page = std::make_unique<Page>(view_port);
  int status = 0;
  waitpid(pid, &status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (page) {
    page->reader.join();
    page_messages = page->messages;
    page->reader = std::thread();
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "view_cost_bench: the run failed\n");
  return wall;
}

}  // namespace

int main() {
  // The better of three runs each, against the machine's other load.
  double plain = 1e9, viewed = 1e9;
  for (int i = 0; i < 3; ++i) {
    plain = std::min(plain, run_seconds({}, 0));
    const int port = free_port();
    viewed = std::min(viewed, run_seconds({"--view", std::to_string(port)}, port));
  }
  std::printf("fast_run_speed: %.2f x real time\n", kVirtualSeconds / plain);
  std::printf("fast_run_with_view_speed: %.2f x real time\n", kVirtualSeconds / viewed);
  std::printf("view_kept_speed: %.3f ratio\n", plain / viewed);
  std::printf("view_page_messages: %ld messages\n", page_messages);
  return 0;
}
