// The DirIda loop's processor time per command against the command's time
// on the wire, on the radio co-processor's serial line at 115200 baud (10
// bits a byte): the loop thread's cycles from the request's first byte to
// the reply's last, for a sensor read, the 103-byte sensor packet and a
// 3200-byte image.
#include <cstdio>
#include <string>
#include <vector>

#include "ch.h"
#include "cpu.h"
#include "devices/board_model.h"

int tarlo2_firmware_main();

namespace {

void firmware_reset() { tarlo2_firmware_main(); }

thread_t* loop_thread() {
  for (thread_t* t = ch.rlist.r_older; t != nullptr; t = t->p_newer)
    if (t->p_name != nullptr && std::string(t->p_name) == "selector_thd") return t;
  return nullptr;
}

rttime_t cycles_of(thread_t* t) {
  rttime_t c = t->p_stats.cumulative;
  if (t == currp) c += vm::ns_to_cycles(vm::cpu().now() - vm::cpu().isr_time()) - t->p_stats_start;
  return c;
}

struct Case {
  const char* name;
  std::string request;
  std::size_t reply;
};

}  // namespace

int main() {
  sim::BoardOptions options;
  options.selector = 3;
  std::string error;
  auto board = sim::BoardModel::build(options, &error);
  if (!board) {
    std::fprintf(stderr, "dirida_bench: %s\n", error.c_str());
    return 2;
  }
  auto& uart = board->coprocessor_uart();
  vm::cpu().reset(&firmware_reset);
  // Until the welcome has gone out.
  for (int k = 0; k < 200 && uart.received().size() < 80; ++k) vm::cpu().run_for(50 * vm::kMillisecond);
  vm::cpu().run_for(100 * vm::kMillisecond);
  thread_t* loop = loop_thread();
  if (uart.received().size() < 80 || loop == nullptr) {
    std::fprintf(stderr, "dirida_bench: the loop did not start on the radio channel\n");
    return 1;
  }

  const std::vector<Case> cases = {
      {"text_proximity", "N\r", 0},
      {"binary_proximity", std::string("\xB2\x00", 2), 16},
      {"sensor_packet", std::string("\xF8\x00", 2), 103},
      {"image_3200", std::string("\xB7\x00", 2), 3203},
  };
  constexpr int kRepeats = 5;
  int status = 0;
  for (const Case& c : cases) {
    double share_sum = 0, cpu_us_sum = 0, wire_us = 0;
    for (int rep = 0; rep < kRepeats; ++rep) {
      uart.clear_received();
      const rttime_t c0 = cycles_of(loop);
      uart.send(std::vector<std::uint8_t>(c.request.begin(), c.request.end()));
      // The text reply's length is known once its line ends.
      const vm::Time limit = vm::cpu().now() + 2 * vm::kSecond;
      auto done = [&] {
        const auto& r = uart.received();
        if (c.reply != 0) return r.size() >= c.reply;
        return r.size() >= 2 && r[r.size() - 2] == '\r' && r.back() == '\n';
      };
      while (!done() && vm::cpu().now() < limit) vm::cpu().run_for(20 * vm::kMicrosecond);
      if (!done()) {
        std::fprintf(stderr, "dirida_bench: no reply to %s\n", c.name);
        status = 1;
        break;
      }
      const double cpu_us = static_cast<double>(cycles_of(loop) - c0) / 168.0;
      // Request and reply bytes on the line.
      wire_us = static_cast<double>(c.request.size() + uart.received().size()) * 10.0 * 1e6 / 115200.0;
      cpu_us_sum += cpu_us;
      share_sum += cpu_us / wire_us;
      vm::cpu().run_for(20 * vm::kMillisecond);
    }
    std::printf("dirida_%s_firmware: %.1f us\n", c.name, cpu_us_sum / kRepeats);
    std::printf("dirida_%s_wire: %.1f us\n", c.name, wire_us);
    std::printf("dirida_%s_share: %.2f %%\n", c.name, 100.0 * share_sum / kRepeats);
  }
  return status;
}
