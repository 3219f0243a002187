/*
 * Turns the probe calls of a run into a VCD file in two stages. Each call derives the levels of
 * its signals, often at times already past, and change() queues them in pending_. flush() sorts
 * the queue and writes what is older than kWindow to a temporary file, since signals can still be
 * added and the header has to list them all. finish() comes last: it writes the header and initial
 * values to the real file, then appends the temporary one.
 */
#include "vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "board_interface.h"
#include "cpu.h"
#include "runner/board_nets.h"

namespace vcd {

namespace {

// Longer than any step a model reports at its end: a UART frame at 1200
// baud, a long SPI stretch.
constexpr vm::Time kWindow = 50 * vm::kMillisecond;

// The scope a net belongs to, from its name.
std::string scope_of(std::string_view net) {
  static const struct {
    std::string_view prefix, scope;
  } kGroups[] = {{"MOT_L_", "motor_left"}, {"MOT_R_", "motor_right"}, {"LED", "leds"},
                 {"SEL", "selector"},     {"IR_GROUP", "proximity"}, {"USB_", "usb"},
                 {"SPI1_", "spi1"},       {"I2C1_", "i2c1"},         {"USART3_", "usart3"}};
  // The first matching prefix wins, and a net that matches none, or an empty name, lands in
  // "gpio".
  for (const auto& g : kGroups)
    if (net.substr(0, g.prefix.size()) == g.prefix) return std::string(g.scope);
  return "gpio";
}

// Lines drawn from the bus models' steps rather than from the pins, which
// the models leave idle.
bool drawn_from_bus(std::string_view net) {
  return net == "I2C1_SCL" || net == "I2C1_SDA" || net == "USART3_TX" || net == "USART3_RX";
}

}  // namespace

std::unique_ptr<Writer> Writer::open(const std::string& path, std::string* error) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    *error = std::strerror(errno);
    return nullptr;
  }
  std::FILE* body = std::tmpfile();
  if (body == nullptr) {
    *error = std::string("no temporary file: ") + std::strerror(errno);
    // No Writer exists yet to own the output file, so it is closed here; after construction the
    // destructor closes both.
    std::fclose(out);
    return nullptr;
  }
  return std::unique_ptr<Writer>(new Writer(path, out, body));
}

Writer::Writer(std::string path, std::FILE* out, std::FILE* body)
    : path_(std::move(path)), out_(out), body_(body) {
  // -1 marks a signal not yet created; the probe methods add it on first use.
  for (auto& port : pins_) std::fill(std::begin(port), std::end(port), -1);
  for (auto& u : uart_) std::fill(std::begin(u), std::end(u), -1);
  for (auto& s : spi_) std::fill(std::begin(s), std::end(s), -1);
  for (auto& t : timer_) std::fill(std::begin(t), std::end(t), -1);
  // The board's nets are always listed, at their levels now.
  const vm::PinBus& bus = vm::board_interface().pins;
  for (const runner::Net& n : runner::kBoardNets) {
    // A pin such as "PB12" gives port 1 and pad 12.
    const int port = n.pin[1] - 'A';
    const int pad = std::stoi(std::string(n.pin.substr(2)));
    if (n.name == "I2C1_SCL" || n.name == "I2C1_SDA") {
      // Creates SCL, SDA and the byte signal together; the second of the two nets finds them
      // already there.
      i2c(1);
    } else if (n.name == "USART3_TX" || n.name == "USART3_RX") {
      const bool tx = n.name == "USART3_TX";
      // Row 2 is USART3, and slots 0 and 1 are the TX and RX levels that uart_frame() looks up, so
      // it reuses these signals. The byte signals wait for the first frame.
      uart_[2][tx ? 0 : 1] = add_signal("usart3", std::string(n.name), 1, 1);
    } else {
      pins_[port][pad] = add_signal(scope_of(n.name), std::string(n.name), 1, bus.level(port, pad) ? 1 : 0);
    }
  }
}

// Everything in the output file is written by finish(); without that call it is closed empty.
Writer::~Writer() {
  if (body_ != nullptr) std::fclose(body_);
  if (out_ != nullptr) std::fclose(out_);
}

int Writer::add_signal(std::string scope, std::string name, int width, std::uint64_t initial) {
  // The index returned is a signal's lasting handle, as signals_ only grows, and its id is made
  // from the same number. The initial value is kept apart from the running one because the header
  // is written last.
  signals_.push_back({std::move(scope), std::move(name), width, initial, initial,
                      make_id(static_cast<int>(signals_.size()))});
  return static_cast<int>(signals_.size()) - 1;
}

// Changes may be queued in any order of time. seq_ keeps those at the same time in the order of
// the calls, which matters when clamping or a bit time of 0 puts several on one instant.
void Writer::change(int signal, vm::Time at, std::uint64_t value) {
  // Nothing goes before what is already written.
  pending_.push_back({std::max(at, written_until_), seq_++, signal, value});
}

Writer::I2cLines& Writer::i2c(int number) {
  I2cLines& l = i2c_[number - 1];
  if (l.scl < 0) {
    const std::string n = "I2C" + std::to_string(number);
    const std::string scope = "i2c" + std::to_string(number);
    l.scl = add_signal(scope, n + "_SCL", 1, 1);
    l.sda = add_signal(scope, n + "_SDA", 1, 1);
    l.byte = add_signal(scope, n + "_byte", 8, kUnknown);
  }
  return l;
}

void Writer::pin(int port, int pad, bool level) {
  int& s = pins_[port][pad];
  if (s < 0) {
    const std::string name = vm::pin_name(port, pad);
    const std::string_view net = runner::net_of(name);
    // Leaves pins_ at -1 for these nets, so their pin changes end here each time and cannot
    // disturb the levels drawn by the bus methods.
    if (drawn_from_bus(net)) return;
    // The signal starts at the opposite level, since a call means the pin has just changed;
    // starting at the new level would make write_changes() drop this first edge.
    s = add_signal("gpio", name, 1, level ? 0 : 1);
  }
  change(s, vm::cpu().now(), level ? 1 : 0);
}

// The levels of the last `bit` before now: SDA falls while SCL is high,
// then SCL falls. On a repeated START both are released first.
void Writer::i2c_start(int number, vm::Time bit) {
  const I2cLines& l = i2c(number);
  const vm::Time t = vm::cpu().now() - bit;
  // With a bit of 8 units, SDA is released at 1, SCL at 2, SDA falls at 4 and SCL at 8. On an idle
  // bus the two releases change nothing and are not written.
  change(l.sda, t + bit / 8, 1);
  change(l.scl, t + bit / 4, 1);
  change(l.sda, t + bit / 2, 0);
  change(l.scl, t + bit, 0);
}

// Nine clocks ending now: eight data bits, most significant first, and the
// acknowledge (low) or its absence (high). SDA changes while SCL is low.
void Writer::i2c_byte(int number, std::uint8_t byte, bool acked, bool read, vm::Time bit) {
  (void)read;
  const I2cLines& l = i2c(number);
  const vm::Time t0 = vm::cpu().now() - 9 * bit;
  for (int i = 0; i < 9; ++i) {
    const bool level = i < 8 ? ((byte >> (7 - i)) & 1) != 0 : !acked;
    const vm::Time s = t0 + static_cast<vm::Time>(i) * bit;
    // With a bit of 2000 ns, SDA settles at 500, SCL rises at 1000 and falls at 2000, so data
    // never moves while the clock is high, which a viewer would take for a START or STOP.
    change(l.sda, s + bit / 4, level ? 1 : 0);
    change(l.scl, s + bit / 2, 1);
    change(l.scl, s + bit, 0);
  }
  // The value appears once the eighth data bit is over, as the acknowledge clock begins.
  change(l.byte, vm::cpu().now() - bit, byte);
}

// SCL rises with SDA low, then SDA rises. A bus given up without a STOP
// (bit 0) is simply released.
void Writer::i2c_stop(int number, vm::Time bit) {
  const I2cLines& l = i2c(number);
  const vm::Time t = vm::cpu().now() - bit;
  // After a byte without acknowledge SDA is high, so it has to be pulled low first for its later
  // rise to show as a STOP.
  if (bit > 0) change(l.sda, t + bit / 8, 0);
  change(l.scl, t + bit / 2, 1);
  change(l.sda, t + bit, 1);
}

// Start bit, eight data bits least significant first, stop bit.
void Writer::uart_frame(int number, bool tx, std::uint8_t byte, vm::Time frame) {
  if (number < 1 || number > 6) return;
  int* u = uart_[number - 1];
  const std::string n = "USART" + std::to_string(number);
  const std::string scope = "usart" + std::to_string(number);
  int& line = u[tx ? 0 : 1];
  int& value = u[tx ? 2 : 3];
  if (line < 0) line = add_signal(scope, n + (tx ? "_TX" : "_RX"), 1, 1);
  if (value < 0) value = add_signal(scope, n + (tx ? "_TX_byte" : "_RX_byte"), 8, kUnknown);
  // A frame is ten bits long. With a frame of 1000 ns, the start bit is at 0, data bit i at (i +
  // 1) * 100, and the stop bit at 900, where the byte's value is shown too.
  const vm::Time bit = frame / 10;
  const vm::Time t0 = vm::cpu().now() - frame;
  change(line, t0, 0);
  for (int i = 0; i < 8; ++i) change(line, t0 + static_cast<vm::Time>(i + 1) * bit, (byte >> i) & 1);
  change(line, t0 + 9 * bit, 1);
  change(value, t0 + 9 * bit, byte);
}

// Each byte's value from the end of its frame.
void Writer::spi_frames(int number, std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso,
                        vm::Time frame) {
  if (number < 1 || number > 3 || mosi.empty()) return;
  int* s = spi_[number - 1];
  const std::string n = "SPI" + std::to_string(number);
  const std::string scope = "spi" + std::to_string(number);
  if (s[0] < 0) s[0] = add_signal(scope, n + "_MOSI_byte", 8, kUnknown);
  if (s[1] < 0) s[1] = add_signal(scope, n + "_MISO_byte", 8, kUnknown);
  // At least 1, so that the bytes of a stretch reported with frame 0 still get separate times.
  const vm::Time per_byte = std::max<vm::Time>(1, frame);
  const vm::Time now = vm::cpu().now();
  const vm::Time span = per_byte * mosi.size();
  // A stretch longer than the time run so far is placed from time 0 rather than before it.
  const vm::Time t0 = now > span ? now - span : 0;
  for (std::size_t i = 0; i < mosi.size(); ++i) {
    const vm::Time at = t0 + static_cast<vm::Time>(i) * per_byte;
    change(s[0], at, mosi[i]);
    // MISO may be shorter than MOSI; its signal then keeps the last value.
    if (i < miso.size()) change(s[1], at, miso[i]);
  }
}

void Writer::timer_output(int number, int channel, bool level, vm::Time at) {
  // timer_ is indexed by the timer number itself, unlike the bus arrays, so its row 0 stays
  // unused. Channels count from 0 but are named from OC1REF.
  if (number < 1 || number > 14 || channel < 0 || channel > 3) return;
  int& s = timer_[number][channel];
  // As in pin(), the opposite initial level makes the first change visible. The time comes from
  // the caller, not from the clock.
  if (s < 0)
    s = add_signal("tim" + std::to_string(number),
                   "TIM" + std::to_string(number) + "_OC" + std::to_string(channel + 1) + "REF", 1, level ? 0 : 1);
  change(s, at, level ? 1 : 0);
}

std::string Writer::make_id(int signal) {
  // Printable identifiers, '!' to '~', in base 94.
  std::string s;
  unsigned n = static_cast<unsigned>(signal);
  // The lowest digit comes first: signal 0 is '!', 93 is '~', and 94 is '!' followed by '"'. The
  // loop runs at least once, so signal 0 gets a character too.
  do {
    s.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return s;
}

namespace {

// A single bit is written with its id directly behind it, a vector as 'b', its digits, a space and
// the id: value 5 in 8 bits gives b00000101. All ones in 64 bits stands for unknown and is written
// as x.
void put_value(std::FILE* f, int width, std::uint64_t value, const std::string& id) {
  if (width == 1) {
    std::fputc(value == ~std::uint64_t{0} ? 'x' : value != 0 ? '1' : '0', f);
    std::fputs(id.c_str(), f);
    std::fputc('\n', f);
    return;
  }
  if (value == ~std::uint64_t{0}) {
    std::fprintf(f, "bx %s\n", id.c_str());
    return;
  }
  char bits[65];
  int n = 0;
  for (int i = width - 1; i >= 0; --i) bits[n++] = ((value >> i) & 1) != 0 ? '1' : '0';
  bits[n] = '\0';
  std::fprintf(f, "b%s %s\n", bits, id.c_str());
}

}  // namespace

void Writer::write_changes(const std::vector<Change>& changes) {
  vm::Time last = ~vm::Time{0};
  for (const Change& c : changes) {
    Signal& s = signals_[static_cast<std::size_t>(c.signal)];
    // Expects changes in time order. One that repeats the current value is dropped before its time
    // is printed, so no empty time stamps arise.
    if (s.value == c.value) continue;
    s.value = c.value;
    if (c.at != last || !time_written_) {
      std::fprintf(body_, "#%llu\n", static_cast<unsigned long long>(c.at));
      last = c.at;
      time_written_ = true;
    }
    put_value(body_, s.width, c.value, s.id);
  }
}

void Writer::flush(vm::Time now) {
  // The first test keeps the subtraction below from going under zero early in the run.
  if (now < kWindow || pending_.empty()) return;
  // Flushing at 120 ms, for instance, writes the changes up to and including 70 ms; later ones
  // wait in case an earlier one is still to be reported.
  const vm::Time until = now - kWindow;
  // What came since the last flush is nearly in order already: sorted on
  // its own and merged with the rest.
  const auto before = [](const Change& a, const Change& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; };
  const auto fresh = pending_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::sort(fresh, pending_.end(), before);
  std::inplace_merge(pending_.begin(), fresh, pending_.end(), before);
  sorted_ = pending_.size();
  const auto end = std::find_if(pending_.begin(), pending_.end(), [until](const Change& c) { return c.at > until; });
  if (end == pending_.begin()) return;
  const std::vector<Change> ready(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  // What is left was sorted along with the rest, so the whole remainder counts as sorted for the
  // next merge.
  sorted_ = pending_.size();
  write_changes(ready);
  // From here on change() moves anything earlier up to this time, which keeps the file's times
  // from running backwards.
  written_until_ = std::max(written_until_, ready.back().at);
  if (std::ferror(body_)) fail("write failed");
}

void Writer::fail(const char* what) {
  // The first failure is kept, as later ones are often its consequences. Writing goes on
  // regardless, and finish() reports the result.
  if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(errno);
}

bool Writer::finish(vm::Time end) {
  // Adding the window makes the limit `end` itself, so changes up to the end of the run reach the
  // temporary file before it is copied.
  flush(end + kWindow);
  // Scopes in the order they first appear, signals within them likewise.
  std::vector<std::string> scopes;
  for (const Signal& s : signals_)
    if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
  std::fprintf(out_, "$version tarlo2-sim $end\n$timescale 1ns $end\n$scope module tarlo2 $end\n");
  for (const std::string& scope : scopes) {
    std::fprintf(out_, "$scope module %s $end\n", scope.c_str());
    std::vector<std::size_t> in_scope;
    for (std::size_t i = 0; i < signals_.size(); ++i)
      if (signals_[i].scope == scope) in_scope.push_back(i);
    // Orders the declarations by name. The changes refer to signals by id, so this does not affect
    // them.
    std::stable_sort(in_scope.begin(), in_scope.end(),
                     [this](std::size_t a, std::size_t b) { return signals_[a].name < signals_[b].name; });
    for (const std::size_t i : in_scope) {
      const Signal& s = signals_[i];
      if (s.width == 1)
        std::fprintf(out_, "$var wire 1 %s %s $end\n", signals_[i].id.c_str(), s.name.c_str());
      else
        std::fprintf(out_, "$var wire %d %s %s [%d:0] $end\n", s.width, signals_[i].id.c_str(),
                     s.name.c_str(), s.width - 1);
    }
    std::fprintf(out_, "$upscope $end\n");
  }
  std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (std::size_t i = 0; i < signals_.size(); ++i)
    put_value(out_, signals_[i].width, signals_[i].initial, signals_[i].id);
  std::fprintf(out_, "$end\n");
  std::rewind(body_);
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, body_)) > 0)
    if (std::fwrite(buffer, 1, n, out_) != n) break;
  // A closing time stamp makes the trace last until the end of the run even if nothing changed for
  // a while, and it never lies before the last change.
  std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(std::max(end, written_until_)));
  if (std::ferror(body_)) fail("temporary file");
  // Flushing first brings out errors that were still hidden in buffered output, including a short
  // write that ended the copy loop.
  if (std::fflush(out_) != 0 || std::ferror(out_)) fail("write failed");
  const bool closed = std::fclose(out_) == 0;
  // The stream is gone whether or not closing succeeded; null keeps the destructor from closing it
  // again. No further finish() may follow.
  out_ = nullptr;
  if (!closed) fail("write failed");
  return error_.empty();
}

}  // namespace vcd
