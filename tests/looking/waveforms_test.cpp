// --vcd as a user meets it: GTKWave opens the file and finds the board's
// nets in their groups; read back by a parser of this test's own, the
// pins change exactly as the trace says and the I2C lines, decoded bit by
// bit, carry the transfers the trace lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

// ---------------------------------------------------------------- VCD
struct Change {
  // The trace counts in microseconds, so the tests divide this by 1000 before comparing.
  unsigned long long at;  // ns
  std::string id;
  std::string value;  // "0", "1", "x" or the bits of a vector
  bool initial;       // the value at the start, from $dumpvars
};

struct Vcd {
  std::map<std::string, std::string> name_of;  // id -> scope.path.name
  std::map<std::string, std::string> id_of;    // scope.path.name -> id
  std::vector<Change> changes;                 // in file order
  // The last time stamp seen, even if no change follows it.
  unsigned long long end = 0;
};

// Reads the file word by word in two phases: declarations up to $enddefinitions, which build the
// two name maps, then time stamps and value changes. It accepts what this test needs and does not
// check the syntax.
Vcd parse_vcd(const std::string& text) {
  Vcd v;
  std::istringstream in(text);
  std::vector<std::string> scopes;
  std::string word;
  unsigned long long now = 0;
  bool body = false, dump = false;
  while (in >> word) {
    if (!body) {
      if (word == "$scope") {
        std::string kind, name;
        in >> kind >> name;
        // The open scopes form a stack, so a variable I2C1_SCL inside tarlo2 and i2c1 becomes
        // "tarlo2.i2c1.I2C1_SCL".
        scopes.push_back(name);
      } else if (word == "$upscope") {
        scopes.pop_back();
      } else if (word == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        std::string full;
        for (const std::string& s : scopes) full += s + ".";
        v.name_of[id] = full + name;
        v.id_of[full + name] = id;
      } else if (word == "$enddefinitions") {
        body = true;
      }
      // Skips what is left of a declaration, such as a comment's text, up to its $end. The $end of
      // $enddefinitions is left for the body, where it merely clears dump.
      if (word != "$enddefinitions" && word[0] == '$')
        while (word != "$end" && in >> word) {
        }
      continue;
    }
    if (word == "$dumpvars" || word == "$end") {
      // True between $dumpvars and its $end, which marks the changes in that block as initial
      // values.
      dump = word == "$dumpvars";
      continue;
    }
    if (word[0] == '#') {
      now = std::stoull(word.substr(1));
      v.end = now;
    } else if (word[0] == 'b') {
      // A vector has a space between value and id, as in "b0101 #", so the id is the next word. A
      // single bit has its id attached, as in "1!".
      std::string id;
      in >> id;
      v.changes.push_back({now, id, word.substr(1), dump});
    } else {
      v.changes.push_back({now, word.substr(1), word.substr(0, 1), dump});
    }
  }
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Files {
  std::string vcd, trace;
};

// Both files come from the same run, so they can be compared change by change. They are read only
// after the process has exited and finished writing.
Files run(const std::vector<std::string>& extra) {
  const std::string vcd = harness::temp_path("run.vcd"), trace = harness::temp_path("run.trace");
  std::vector<std::string> args = {"--usb", "none", "--fast", "--vcd", vcd, "--trace", trace};
  args.insert(args.end(), extra.begin(), extra.end());
  SimProcess p(args);
  EXPECT_EQ(0, p.wait()) << p.errors();
  return {harness::read_file(vcd), harness::read_file(trace)};
}

// ------------------------------------------------------- I2C decoding
// Transfers from the SCL and SDA levels alone: START is SDA falling while
// SCL is high, STOP SDA rising while SCL is high, a bit is SDA when SCL
// rises. Each transfer is written as the trace writes it.
struct Decoded {
  unsigned long long stop_at;
  std::string text;
};

// Lists at most 64 bytes and counts the others: 70 bytes give 64 values followed by " +6".
std::string hex_list(const std::vector<int>& bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
    // Enough for a space, two digits and the terminator.
    char b[4];
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", bytes[i]);
    s += b;
  }
  if (bytes.size() > 64) s += " +" + std::to_string(bytes.size() - 64);
  return s + "]";
}

// Walks the changes in file order, with c and d holding the levels of SCL and SDA before each one.
// An SDA change can only be START or STOP, an SCL change only a bit. A transfer is written out at
// its STOP, so one still open at the end of the file is left out.
std::vector<Decoded> decode_i2c(const Vcd& v) {
  // A missing net throws here and fails the test, instead of giving an empty list of transfers.
  const std::string scl = v.id_of.at("tarlo2.i2c1.I2C1_SCL"), sda = v.id_of.at("tarlo2.i2c1.I2C1_SDA");
  std::vector<Decoded> out;
  // An idle bus has both lines high, so the first fall of SDA is seen as a START.
  bool c = true, d = true;
  int bits = 0, value = 0, byte_index = 0;
  int addr = -1;
  bool reading = false, address_nak = false;
  int data_nak = -1;
  std::vector<int> wrote, read;
  bool in_transfer = false;
  for (const Change& ch : v.changes) {
    if (ch.id != scl && ch.id != sda) continue;
    // Anything but "1" counts as low, an unknown "x" included.
    const bool level = ch.value == "1";
    if (ch.id == sda) {
      if (c && d && !level) {  // START or repeated START
        // A repeated START keeps the bytes gathered so far, so writing a register number and then
        // reading makes one transfer with both w= and r=.
        if (!in_transfer) {
          wrote.clear(), read.clear();
          addr = -1, address_nak = false, data_nak = -1;
        }
        in_transfer = true;
        // Clearing the byte index makes the next byte an address, after a repeated START as well.
        bits = 0, value = 0, byte_index = 0;
      } else if (c && !d && level && in_transfer) {  // STOP
        // No address byte was completed if addr is still -1, and the transfer is then shown as
        // "?".
        std::string t = addr < 0 ? "?" : "addr=0x" + std::string(1, "0123456789abcdef"[addr >> 4]) +
                                              std::string(1, "0123456789abcdef"[addr & 15]);
        // One outcome is shown: a refused address comes before a refused data byte, and the bytes
        // are listed only when neither happened.
        if (address_nak) t += " nak";
        else if (data_nak >= 0) t += " nak@" + std::to_string(data_nak);
        else {
          if (!wrote.empty()) t += " w=" + hex_list(wrote);
          if (!read.empty()) t += " r=" + hex_list(read);
          t += " ok";
        }
        out.push_back({ch.at, t});
        in_transfer = false;
      }
      d = level;
      continue;
    }
    if (level && !c && in_transfer) {  // SCL rises: a bit
      if (bits < 8) {
        // Bits arrive most significant first. The address byte 0x52, for example, holds address
        // 0x29 in its upper seven bits and 0, a write, in the lowest.
        value = (value << 1) | (d ? 1 : 0);
        ++bits;
      } else {
        // The ninth clock of each byte carries the acknowledge, which is SDA held low.
        const bool acked = !d;
        if (byte_index == 0) {
          addr = value >> 1;
          reading = (value & 1) != 0;
          if (!acked) address_nak = true;
        } else if (reading) {
          // The acknowledge is not looked at here, because a master normally refuses the last byte
          // it reads to end the transfer.
          read.push_back(value);
        } else {
          // Taken before the byte is added, so the index counts from 0: if the third byte is
          // refused, the result is nak@2. Later refusals do not replace the first.
          if (!acked && data_nak < 0) data_nak = static_cast<int>(wrote.size());
          wrote.push_back(value);
        }
        ++byte_index;
        bits = 0, value = 0;
      }
    }
    c = level;
  }
  return out;
}

// The trace's transfer with what never reached the wire taken out: a
// failed transfer keeps its address and outcome.
std::string as_on_wire(const std::string& details) {
  // The outcome is the last word, so "addr=0x29 w=[13 00] nak@0" becomes "addr=0x29 nak@0", the
  // form decode_i2c gives to a failed transfer.
  const std::string outcome = details.substr(details.rfind(' ') + 1);
  if (outcome == "ok") return details;
  return details.substr(0, details.find(' ')) + " " + outcome;
}

TEST(Waveforms, GtkwaveLoadsTheFileWithTheBoardsNetsInTheirGroups) {
  const std::string vcd = harness::temp_path("gtkwave.vcd");
  {
    SimProcess p({"--usb", "none", "--fast", "--for", "3500ms", "--vcd", vcd, "--remote", "3s:0:2:1s"});
    ASSERT_EQ(0, p.wait()) << p.errors();
  }
  const std::string script = harness::temp_path("list.tcl");
  // The script prints every net and the end time, then quits; without that last command GTKWave
  // would stay open until the timeout stopped it.
  harness::write_file(script,
                      "set n [gtkwave::getNumFacs]\n"
                      "for {set i 0} {$i < $n} {incr i} { puts \"fac [gtkwave::getFacName $i]\" }\n"
                      "puts \"max [gtkwave::getMaxTime]\"\n"
                      "gtkwave::/File/Quit\n");
  const std::string out = harness::temp_path("gtkwave.out");
  // GTKWave needs a display, which xvfb-run provides. A run stopped by timeout gives a nonzero
  // status and fails the assertion below.
  const std::string cmd = "timeout 120 xvfb-run -a gtkwave -S " + script + " " + vcd + " > " + out + " 2>&1";
  ASSERT_EQ(0, std::system(cmd.c_str())) << harness::read_file(out);
  const std::string listed = harness::read_file(out);
  // Without its first letter the word matches both "Error" and "error".
  EXPECT_EQ(std::string::npos, listed.find("rror")) << listed;
  // The run of 3500 ms in the file's nanoseconds.
  EXPECT_NE(std::string::npos, listed.find("max 3500000000")) << listed;
  // The search below includes the newline after the name, so a longer name that merely starts the
  // same does not count.
  for (const char* name : {"tarlo2.i2c1.I2C1_SCL", "tarlo2.i2c1.I2C1_SDA", "tarlo2.i2c1.I2C1_byte[7:0]",
                           "tarlo2.spi1.SPI1_CS", "tarlo2.spi1.SPI1_MOSI_byte[7:0]", "tarlo2.spi1.SPI1_MISO_byte[7:0]",
                           "tarlo2.usart3.USART3_TX", "tarlo2.motor_left.MOT_L_PH0", "tarlo2.motor_right.MOT_R_PH3",
                           "tarlo2.leds.LED1", "tarlo2.leds.LED_BODY", "tarlo2.proximity.IR_GROUP0",
                           "tarlo2.selector.SEL3", "tarlo2.gpio.REMOTE"})
    EXPECT_NE(std::string::npos, listed.find(std::string("fac ") + name + "\n")) << name << "\n" << listed;
  // The motors' timers run in PWM mode: their outputs are there too.
  EXPECT_NE(std::string::npos, listed.find("REF\n")) << listed;
}

TEST(Waveforms, PinsChangeAsTheTraceSays) {
  const Files r = run({"--for", "4s", "--trace-kinds", "pin", "--remote", "3s:0:2:1s"});
  const Vcd v = parse_vcd(r.vcd);
  std::multimap<unsigned long long, std::string> from_vcd, from_trace;
  for (const Change& c : v.changes) {
    // Pins start low; the board drives some high as it is built, before
    // the run, which the trace shows as changes at 0.
    if (c.initial && c.value != "1") continue;
    const std::string name = v.name_of.at(c.id);
    // Leaves out the I2C and USART nets, vectors, timer outputs and byte nets. The trace side
    // drops the I2C and USART pins as well; the two filters must agree or the counts below differ.
    if (name.find(".i2c1.") != std::string::npos || name.find(".usart3.") != std::string::npos ||
        c.value.size() != 1 || name.find("REF") != std::string::npos || name.find("_byte") != std::string::npos)
      continue;
    // Whole microseconds, rounded down: a change at 1999 ns is filed under 1.
    from_vcd.insert({c.at / 1000, name.substr(name.rfind('.') + 1) + " " + c.value});
  }
  int motor_lines = 0;
  for (const std::string& l : lines_of(r.trace)) {
    std::istringstream in(l);
    unsigned long long us;
    std::string kind, pin, a, b;
    in >> us >> kind >> pin >> a >> b;
    // A line may have one word more between the kind and the level. With four fields the net is
    // the third and the level the fourth; with three, b stays empty and they are the second and
    // third.
    const std::string net = b.empty() ? pin : a, level = b.empty() ? a : b;
    if (net.rfind("I2C1_", 0) == 0 || net.rfind("USART3_", 0) == 0) continue;
    if (net.rfind("MOT_", 0) == 0) ++motor_lines;
    from_trace.insert({us, net + " " + level});
  }
  // Guards against a run in which nothing moved, where two nearly empty lists would agree.
  EXPECT_GT(motor_lines, 100) << "the robot drove";
  // Must hold before the loop below, which advances both iterators but checks only one for its
  // end.
  ASSERT_EQ(from_trace.size(), from_vcd.size());
  // Same changes in each microsecond, whatever their order within it.
  auto t = from_trace.begin();
  auto w = from_vcd.begin();
  for (; t != from_trace.end(); ++t, ++w) {
    ASSERT_EQ(t->first, w->first) << t->second << " / " << w->second;
  }
  // Takes all changes of one microsecond at a time and then jumps to the next one. Multisets keep
  // repeats, so a pin that goes high twice within a microsecond must do so in both files.
  for (auto it = from_trace.begin(); it != from_trace.end();) {
    const auto [a, e] = from_trace.equal_range(it->first);
    const auto [b, f] = from_vcd.equal_range(it->first);
    std::multiset<std::string> x, y;
    for (auto i = a; i != e; ++i) x.insert(i->second);
    for (auto i = b; i != f; ++i) y.insert(i->second);
    ASSERT_EQ(x, y) << "at " << it->first << " us";
    it = e;
  }
}

TEST(Waveforms, TheI2cLinesDecodeToTheTransfersOfTheTrace) {
  // An absent chip and a refused register give failed transfers too.
  const Files r = run({"--for", "4s", "--trace-kinds", "i2c", "--i2c-fault", "0x60:absent", "--i2c-fault",
                     "0x29:nakreg=0x13/3"});
  const std::vector<Decoded> decoded = decode_i2c(parse_vcd(r.vcd));
  std::vector<std::pair<unsigned long long, std::string>> traced;
  for (const std::string& l : lines_of(r.trace)) {
    const std::size_t at = l.find(" i2c ");
    // The number before " i2c " is the time, and the five characters of that marker are skipped to
    // reach the details.
    if (at != std::string::npos) traced.push_back({std::stoull(l.substr(0, at)), as_on_wire(l.substr(at + 5))});
  }
  ASSERT_GT(traced.size(), 100u);
  // The lists are paired by position from here on, so one lost or extra transfer has to stop the
  // test before the loop.
  ASSERT_EQ(traced.size(), decoded.size());
  int failed = 0;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    ASSERT_EQ(traced[i].second, decoded[i].text) << "transfer " << i;
    // The driver writes its line as the STOP goes out.
    const long long lag = static_cast<long long>(traced[i].first) - static_cast<long long>(decoded[i].stop_at / 1000);
    // The difference is signed because the trace's time may be slightly ahead of the STOP; from
    // -19 to 1999 us is accepted.
    EXPECT_GT(lag, -20) << "transfer " << i;
    EXPECT_LT(lag, 2000) << "transfer " << i;
    // Matches a refused address, " nak", and a refused data byte, " nak@" with its index.
    if (traced[i].second.find(" nak") != std::string::npos) ++failed;
  }
  EXPECT_GE(failed, 2);
}

// Bytes from the co-processor's line, as the USART's RX line carries them:
// a start bit, eight data bits least significant first at 115200 baud.
TEST(Waveforms, TheUartLineDecodesToTheBytesOfTheTrace) {
  const int port = harness::free_tcp_port();
  const std::string vcd = harness::temp_path("uart.vcd"), trace = harness::temp_path("uart.trace");
  // Paced, not --fast: the client's bytes are sent just after it connects,
  // and a fast run could end its 1.5 s before a loaded host delivers them.
  SimProcess sim({"--usb", "none", "--for", "1500ms", "--uart", "tcp:" + std::to_string(port), "--wait-client",
                  "--vcd", vcd, "--trace", trace, "--trace-kinds", "uart"});
  // The simulator prints the address once it can be reached; connecting earlier could be refused.
  ASSERT_TRUE(sim.wait_for_stderr("127.0.0.1:" + std::to_string(port)));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  // Besides plain text there are bytes that test the framing: 0x01 and 0x80 have a single bit set
  // at either end, 0xff is low only in its start bit, and 0x55 changes at every bit.
  const std::string sent = "tarlo2 \x01\x80\xff\x55";
  // If the simulator has gone, MSG_NOSIGNAL makes send fail with an error, where a SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(static_cast<ssize_t>(sent.size()), send(fd, sent.data(), sent.size(), MSG_NOSIGNAL));
  // The run ends by its own time limit, and the socket stays open until then.
  ASSERT_EQ(0, sim.wait()) << sim.errors();
  close(fd);
  std::string traced;
  for (const std::string& l : lines_of(harness::read_file(trace)))
    if (l.find(" uart SD3 rx ") != std::string::npos) traced += static_cast<char>(std::stoi(l.substr(l.rfind(' ')), nullptr, 16));
  // Checked first, so that a mismatch further down points to the waveform and not to the
  // connection.
  ASSERT_EQ(sent, traced) << "the trace has what the client sent";
  const Vcd v = parse_vcd(harness::read_file(vcd));
  const std::string rx = v.id_of.at("tarlo2.usart3.USART3_RX");
  std::vector<std::pair<unsigned long long, bool>> line;
  for (const Change& c : v.changes)
    if (c.id == rx && !c.initial) line.push_back({c.at, c.value == "1"});
  // The level at time t is that of the last change at or before it; before the first change the
  // line is idle, which is high.
  const auto level_at = [&line](double t) {
    bool level = true;
    for (const auto& [at, l] : line) {
      if (static_cast<double>(at) > t) break;
      level = l;
    }
    return level;
  };
  // About 8681 ns.
  const double bit = 1e9 / 115200;
  std::string decoded;
  double busy_until = 0;
  for (const auto& [at, level] : line) {
    // A byte starts at a falling edge outside the byte before it. Rising edges, and falls between
    // data bits, are passed over.
    if (static_cast<double>(at) < busy_until || level) continue;
    int byte = 0;
    // Samples the middle of each bit: the start bit takes the first period, so bit 0 is read 1.5
    // periods after the fall, about 13.0 us, and bit 7 after 8.5.
    for (int i = 0; i < 8; ++i) byte |= level_at(static_cast<double>(at) + (i + 1.5) * bit) ? 1 << i : 0;
    EXPECT_TRUE(level_at(static_cast<double>(at) + 9.5 * bit)) << "a stop bit";
    decoded += static_cast<char>(byte);
    // Beyond the last data bit, which ends at 9 periods, but short of 10, where the start bit of a
    // byte sent without a pause falls.
    busy_until = static_cast<double>(at) + 9.7 * bit;
  }
  EXPECT_EQ(sent, decoded);
}

// The options of the three ways of looking, refused before the run.
TEST(LookingOptions, RefusedWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    // The start of the expected line. Where it ends in a colon and a space, the reason that
    // follows is left open.
    std::string message;
    int status;
  };
  // Nothing listens on this port; its case is refused because two options name the same one.
  const std::string taken = std::to_string(harness::free_tcp_port());
  const Case cases[] = {
      {{"--vcd", "/proc/self/status"}, "--vcd /proc/self/status: a file of the kernel's, not storage", 2},
      {{"--vcd", "/tmp"}, "--vcd /tmp: ", 2},
      {{"--plot-path", "/tmp/x.txt"}, "--plot-path /tmp/x.txt: the picture's name ends in .svg or .png", 2},
      {{"--plot-path", "/proc/self/x.png"}, "--plot-path /proc/self/x.png: ", 2},
      {{"--view", "0"}, "--view 0: needs a TCP port from 1 to 65535", 2},
      {{"--view", "65536"}, "--view 65536: needs a TCP port from 1 to 65535", 2},
      {{"--view", "http"}, "--view http: needs a TCP port from 1 to 65535", 2},
      {{"--view", taken, "--uart", "tcp:" + taken}, "--view cannot share a TCP port with --usb, --uart or --aseba", 2},
  };
  for (const Case& c : cases) {
    // The short run time ends the process soon even if an option is wrongly accepted, and the
    // status then shows it.
    std::vector<std::string> args = {"--usb", "none", "--fast", "--for", "10ms"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess p(args);
    EXPECT_EQ(c.status, p.wait()) << c.message;
    EXPECT_NE(std::string::npos, p.errors().find("tarlo2-sim: " + c.message)) << p.errors();
  }
}

TEST(LookingOptions, AViewPortInUseEndsTheRunAsAHostPortFailure) {
  const int port = harness::free_tcp_port();
  // Has no --for, so it holds the port until the signal below.
  SimProcess first({"--usb", "none", "--view", std::to_string(port)});
  // Gives the first process time to open its port and checks that it did not exit; otherwise the
  // second could get the port itself.
  ASSERT_TRUE(first.running_after(std::chrono::milliseconds(300))) << first.errors();
  SimProcess second({"--usb", "none", "--fast", "--for", "10ms", "--view", std::to_string(port)});
  // Status 1 tells a failure on the host from a refused option, which gives 2.
  EXPECT_EQ(1, second.wait());
  EXPECT_NE(std::string::npos, second.errors().find("tarlo2-sim: --view " + std::to_string(port) + ": ")) << second.errors();
  first.signal(SIGTERM);
  // An end by signal is reported as 128 plus its number, 143 for SIGTERM.
  EXPECT_EQ(128 + SIGTERM, first.wait());
}

}  // namespace
