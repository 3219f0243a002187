// The Aseba node of the whole firmware at selector position 0, seen from a
// host on the CAN bus: its description byte for byte, the frames on the
// wire, its natives and settings, its local events, the program record,
// the VM's time, and what bad hosts and bad programs cannot do to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aseba_vm/aseba_node.h"
#include "aseba_vm/skel_user.h"
#include "config_flash_storage.h"
#include "harness/aseba_host.h"
#include "harness/robot.h"
#include "leds.h"
#include "flash_model.h"

using harness::AsebaHost;
using harness::AsebaPacket;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
namespace msg = harness::aseba_msg;

namespace {

// Bytecode words.
constexpr std::uint16_t imm(int v) { return static_cast<std::uint16_t>(0x1000 | (v & 0xFFF)); }
constexpr std::uint16_t load(int a) { return static_cast<std::uint16_t>(0x3000 | a); }
constexpr std::uint16_t store(int a) { return static_cast<std::uint16_t>(0x4000 | a); }
constexpr std::uint16_t native(int id) { return static_cast<std::uint16_t>(0xC000 | id); }
constexpr std::uint16_t kAdd = 0x8002;
constexpr std::uint16_t kSub = 0x8003;
constexpr std::uint16_t kStop = 0x0000;
constexpr std::uint16_t kInit = 0xFFFF;
constexpr std::uint16_t kNewImu = 0xFFFE;
constexpr std::uint16_t kButton = 0xFFFD;
// Variable addresses of the node.
constexpr int kLed1 = 37;
constexpr int kFree = 59;

sim::BoardOptions at_position_0() {
  sim::BoardOptions o;
  o.selector = 0;
  o.usb_attached = false;
  return o;
}

std::string text(const AsebaPacket& p, std::size_t& at) {
  const std::size_t n = p.payload.at(at);
  std::string s(p.payload.begin() + static_cast<std::ptrdiff_t>(at + 1),
                p.payload.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
  at += 1 + n;
  return s;
}

std::string error_text(const AsebaPacket& p) {
  std::size_t at = 2;
  return text(p, at);
}

void put_string(std::vector<std::uint8_t>& v, const std::string& s) {
  v.push_back(static_cast<std::uint8_t>(s.size()));
  v.insert(v.end(), s.begin(), s.end());
}

void put_word(std::vector<std::uint8_t>& v, std::uint16_t w) {
  v.push_back(static_cast<std::uint8_t>(w & 0xFF));
  v.push_back(static_cast<std::uint8_t>(w >> 8));
}

struct Booted {
  Robot r{at_position_0()};
  AsebaHost host{r};
  std::vector<sim::CanBus::Record> wire;
  Booted() {
    r.board().can_bus().set_monitor([this](const sim::CanBus::Record& rec) { wire.push_back(rec); });
    EXPECT_TRUE(host.wait_node());
    // The node answers from boot; the VM runs once the mode thread has
    // started it, after its start-up pause.
    EXPECT_TRUE(r.run_until([this] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
    r.run_for(kSecond);
  }
};

// Every frame a standard data frame of at most 8 bytes with an Aseba frame
// type, the node's frames from its identifier, and each source's frames
// forming start, middles, stop runs.
void expect_well_formed(const std::vector<sim::CanBus::Record>& wire) {
  std::vector<int> open(256, 0);
  for (const auto& r : wire) {
    const vm::CanFrame& f = r.frame;
    ASSERT_FALSE(f.extended);
    ASSERT_FALSE(f.remote);
    ASSERT_LE(f.dlc, 8);
    const unsigned type = (f.id >> 8) & 7u, source = f.id & 0xFFu;
    ASSERT_LE(type, 3u);
    if (r.sender == "CAN1") {
      ASSERT_EQ(AsebaHost::kNode, source);
    }
    switch (type) {
      case 1: ASSERT_FALSE(open[source]); ASSERT_EQ(8, f.dlc); open[source] = 1; break;
      case 0: ASSERT_TRUE(open[source]); ASSERT_EQ(8, f.dlc); break;
      case 2: ASSERT_TRUE(open[source]); ASSERT_GE(f.dlc, 1); open[source] = 0; break;
      default: ASSERT_GE(f.dlc, 2); break;
    }
  }
}

void run_program(Booted& b, const std::vector<std::uint16_t>& program) {
  b.host.upload(program);
  b.r.run_for(50 * kMillisecond);
}

}  // namespace

TEST(AsebaNode, AFreshRobotIsNode42AndDescribesItselfByteForByte) {
  Booted b;
  const auto present = b.host.received(msg::kNodePresent);
  ASSERT_FALSE(present.empty());
  EXPECT_EQ(AsebaHost::kNode, present[0].source);
  EXPECT_EQ(5, present[0].word(0));
  b.host.clear();
  b.host.send(msg::kGetNodeDescription, {AsebaHost::kNode, 5});
  b.r.run_for(500 * kMillisecond);
  // The burst (the answers to ListNodes queued before the VM ran aside).
  std::vector<AsebaPacket> all;
  for (const AsebaPacket& p : b.host.received())
    if (p.type != msg::kNodePresent) all.push_back(p);
  ASSERT_EQ(1u + 15u + 2u + 27u, all.size());
  // The head, exactly as the protocol lays it out.
  std::vector<std::uint8_t> head;
  put_string(head, "Velmar-KelpraDunvik tarlo V2.0_F");
  for (std::uint16_t w : {5, 1534, 128, 315, 15, 2, 27}) put_word(head, w);
  EXPECT_EQ(msg::kDescription, all[0].type);
  EXPECT_EQ(head, all[0].payload);
  const std::pair<int, const char*> variables[] = {
      {1, "_id"},   {1, "event.source"}, {32, "event.args"}, {2, "_fwversion"}, {1, "_productId"},
      {1, "led1"},  {3, "led2"},         {1, "led3"},        {3, "led4"},       {1, "led5"},
      {3, "led6"},  {1, "led7"},         {3, "led8"},        {3, "acc"},        {3, "gyro"}};
  for (int i = 0; i < 15; ++i) {
    std::vector<std::uint8_t> expected;
    put_word(expected, static_cast<std::uint16_t>(variables[i].first));
    put_string(expected, variables[i].second);
    EXPECT_EQ(msg::kNamedVariable, all[1 + i].type);
    EXPECT_EQ(expected, all[1 + i].payload) << variables[i].second;
  }
  const std::pair<const char*, const char*> events[] = {{"new_imu", "New imu measurement"},
                                                        {"button", "User button clicked"}};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> expected;
    put_string(expected, events[i].first);
    put_string(expected, events[i].second);
    EXPECT_EQ(expected, all[16 + i].payload);
  }
  const char* const natives[] = {
      "_system.reboot", "_system.settings.read", "_system.settings.write", "_system.settings.flash",
      "_system.settings.erase", "leds.clear_all", "math.copy", "math.fill", "math.addscalar", "math.add",
      "math.sub", "math.mul", "math.div", "math.min", "math.max", "math.clamp", "math.dot", "math.stat",
      "math.argbounds", "math.sort", "math.muldiv", "math.atan2", "math.sin", "math.cos", "math.rot2",
      "math.sqrt", "math.rand"};
  for (int i = 0; i < 27; ++i) {
    const AsebaPacket& p = all[18 + i];
    ASSERT_EQ(msg::kNativeFunction, p.type);
    std::size_t at = 0;
    EXPECT_EQ(natives[i], text(p, at));
  }
  std::vector<std::uint8_t> read_native;
  put_string(read_native, "_system.settings.read");
  put_string(read_native, "Read a setting");
  for (std::uint16_t w : {2, 1}) put_word(read_native, w);
  put_string(read_native, "address");
  put_word(read_native, 1);
  put_string(read_native, "value");
  EXPECT_EQ(read_native, all[19].payload);
  // The variables of a fresh robot.
  EXPECT_EQ((std::vector<std::int16_t>{42}), b.host.variables(0, 1));
  EXPECT_EQ((std::vector<std::int16_t>{0, 1, 0}), b.host.variables(34, 3));
  expect_well_formed(b.wire);
  // Multi-frame packets did cross the bus and came back together.
  EXPECT_GT(std::count_if(b.wire.begin(), b.wire.end(), [](const auto& r) { return (r.frame.id >> 8) == 1; }), 20);
  EXPECT_EQ(0u, b.host.dongle().malformed());
}

TEST(AsebaNode, SettingsNativesKeepSixteenBitsAndRefuseAddressesOutsideTheTable) {
  Booted b;
  // s3 = -1 written at 3; read back into 61; then a read of 32 into 63.
  run_program(b, harness::aseba_program({{kInit,
                                          {imm(3), store(kFree), imm(-1), store(kFree + 1),
                                           imm(kFree + 1), imm(kFree), native(2),
                                           imm(kFree + 2), imm(kFree), native(1),
                                           imm(32), store(kFree + 3), imm(99), store(kFree + 4),
                                           imm(kFree + 4), imm(kFree + 3), native(1), kStop}}}));
  EXPECT_EQ(65535, parameter_integer_get(&aseba_settings[3]));
  EXPECT_EQ((std::vector<std::int16_t>{-1, 32, 99}), b.host.variables(kFree + 2, 3));
  const auto errors = b.host.received(msg::kNodeSpecificError);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Invalid settings address.", error_text(errors[0]));
  // The stack was popped all the same: the VM is not left with stale values.
  EXPECT_EQ(-1, vmState.sp);
}

TEST(AsebaNode, SettingsFlashAndEraseActOnTheConfigurationSector) {
  Booted b;
  run_program(b, harness::aseba_program({{kInit,
                                          {imm(5), store(kFree), imm(77), store(kFree + 1),
                                           imm(kFree + 1), imm(kFree), native(2), native(3), kStop}}}));
  b.r.run_for(3 * kSecond);  // the sector erase stalls the chip
  EXPECT_TRUE(b.host.received(msg::kNodeSpecificError).empty()) << "the save was confirmed";
  ASSERT_TRUE(config_block_is_valid(_config_start));
  b.host.clear();
  run_program(b, harness::aseba_program({{kInit, {native(4), kStop}}}));
  b.r.run_for(3 * kSecond);
  EXPECT_FALSE(config_block_is_valid(_config_start));
  EXPECT_EQ(77, parameter_integer_get(&aseba_settings[5])) << "the value in memory stays";
}

TEST(AsebaNode, NewImuRunsWheneverTheVmIsIdleAndButtonNever) {
  Booted b;
  run_program(b, harness::aseba_program({{kNewImu, {load(kFree), imm(1), kAdd, store(kFree), kStop}},
                                         {kButton, {load(kFree + 1), imm(1), kAdd, store(kFree + 1), kStop}}}));
  b.r.board().coprocessor_spi().schedule_press(b.r.now(), 300 * kMillisecond);
  const std::int16_t before = vmVariables.freeSpace[0];
  b.r.run_for(100 * kMillisecond);
  const int runs = static_cast<std::int16_t>(vmVariables.freeSpace[0] - before);
  // A VM cycle takes some microseconds: thousands of runs in 100 ms.
  EXPECT_GT(runs, 1000);
  EXPECT_EQ(0, vmVariables.freeSpace[1]);
  EXPECT_EQ(AsebaHost::kNode, vmVariables.source) << "a local event comes from the node itself";
}

TEST(AsebaNode, TheLedVariablesDriveTheLeds) {
  Booted b;
  run_program(b, harness::aseba_program({{kInit,
                                          {imm(1), store(kLed1), imm(1), store(kLed1 + 4), imm(0x1FF),
                                           store(kLed1 + 1), kStop}}}));
  EXPECT_FALSE(b.r.pin(vm::kPortD, 5)) << "LED1 lit (low)";
  EXPECT_FALSE(b.r.pin(vm::kPortD, 6)) << "LED3 lit";
  EXPECT_TRUE(b.r.pin(vm::kPortD, 10)) << "LED5 dark";
  std::uint8_t rgb[12];
  get_all_rgb_state(rgb);
  EXPECT_EQ(0xFF, rgb[0]) << "the low byte of led2's red";
  run_program(b, harness::aseba_program({{kInit, {native(5), kStop}}}));
  EXPECT_TRUE(b.r.pin(vm::kPortD, 5));
  EXPECT_EQ(0, vmVariables.led2[0]);
}

TEST(AsebaNode, AFullProgramIsStoredInSectorTenWordForWord) {
  Booted b;
  std::vector<std::uint16_t> program(1534);
  // An event table with no handler, then immediates (a branch would have
  // its 'when' bit cleared by the VM as it takes the bytecode).
  program[0] = 1;
  for (std::size_t i = 1; i < program.size(); ++i) program[i] = imm(static_cast<int>(i * 2654435761u >> 7));
  b.host.upload(program);
  b.host.send(msg::kWriteBytecode, {AsebaHost::kNode});
  b.r.run_for(5 * kSecond);
  const std::uint8_t* record = mcu::flash().memory().data() + 0xC0000;
  EXPECT_EQ(1534, record[0] | record[1] << 8);
  for (std::size_t i = 0; i < program.size(); ++i)
    ASSERT_EQ(program[i], record[2 + 2 * i] | record[3 + 2 * i] << 8) << i;
  expect_well_formed(b.wire);
  EXPECT_TRUE(mcu::flash().guest_errors().empty());
}

TEST(AsebaNode, AStoredProgramOfTheFullSizeIsLoadedAtStartUpUnchanged) {
  std::uint8_t* record = mcu::flash().memory().data() + 0xC0000;
  record[0] = 1534 & 0xFF;
  record[1] = 1534 >> 8;
  const auto word = [](std::size_t i) { return static_cast<std::uint16_t>(i == 0 ? 1 : i ^ 0x5A5A); };
  for (std::size_t i = 0; i < 1534; ++i) {
    record[2 + 2 * i] = word(i) & 0xFF;
    record[3 + 2 * i] = word(i) >> 8;
  }
  Robot r(at_position_0());
  r.run_for(3 * kSecond);
  for (std::size_t i = 0; i < 1534; ++i) ASSERT_EQ(word(i), vmState.bytecode[i]) << i;
}

TEST(AsebaNode, AnEventTableLongerThanTheBytecodeIsADamagedRecord) {
  std::uint8_t* record = mcu::flash().memory().data() + 0xC0000;
  record[0] = 1534 & 0xFF;
  record[1] = 1534 >> 8;
  record[2] = 0xFF;  // table size 0x7FFF
  record[3] = 0x7F;
  Robot r(at_position_0());
  AsebaHost host(r);
  ASSERT_TRUE(host.wait_node());
  EXPECT_EQ(0, vmState.bytecode[0]) << "started with the empty program";
}

TEST(AsebaNode, BytecodeIsChargedAt70CyclesAnInstruction) {
  Booted b;
  // new_imu: count to 20000 (8 instructions a turn), then toggle led1.
  run_program(b, harness::aseba_program({{kNewImu,
                                          {imm(0), store(kFree), load(kFree), 0x2000, 20000, 0xA00E, 7,
                                           load(kFree), imm(1), kAdd, store(kFree), 0x9FF7, imm(1), load(kLed1),
                                           kSub, store(kLed1), kStop}}}));
  std::vector<Time> toggles;
  bool last = b.r.pin(vm::kPortD, 5);
  const Time end = b.r.now() + kSecond;
  while (b.r.now() < end) {
    b.r.run_for(100 * harness::kMicrosecond);
    if (b.r.pin(vm::kPortD, 5) != last) {
      last = !last;
      toggles.push_back(b.r.now());
    }
  }
  ASSERT_GE(toggles.size(), 5u);
  // 160 008 instructions at 416 2/3 ns, with the VM loop's own cycles and
  // the other threads' and interrupts' share (some 6 %, and the
  // microphones' processing and its interrupts some 5 % more) on top, but
  // not an extra basic block (7 cycles, 10 %) an instruction beyond that.
  const Time instructions = 160008ull * 1250 / 3;
#if defined(TARLO2_ASAN)
  // The sanitizer's checks are blocks of the firmware's own code too.
  constexpr Time kPercent = 142;
#else
  constexpr Time kPercent = 118;
#endif
  for (std::size_t i = 2; i < toggles.size(); ++i) {
    EXPECT_GE(toggles[i] - toggles[i - 1], instructions);
    EXPECT_LT(toggles[i] - toggles[i - 1], instructions * kPercent / 100);
  }
}

TEST(AsebaNode, BadHostCommandsAreRefusedAndTheNodeGoesOn) {
  Booted b;
  run_program(b, harness::aseba_program({{kInit, {imm(7), store(kFree), kStop}}}));
  const std::uint16_t n = AsebaHost::kNode;
  b.host.clear();
  b.host.send(msg::kSetBytecode, {n, 1533, 0x1111, 0x2222});  // past the end
  b.host.send(msg::kGetVariables, {n, 0, 300});                // longer than a packet
  b.host.send(msg::kGetVariables, {n, 310, 10});               // past the variables
  b.host.send(msg::kSetVariables, {n, 314, 1, 2});             // past the variables
  b.host.send_bytes(msg::kGetVariables, {static_cast<std::uint8_t>(n)});  // truncated
  b.r.run_for(100 * kMillisecond);
  EXPECT_TRUE(b.host.received(msg::kVariables).empty());
  EXPECT_EQ(7, vmVariables.freeSpace[0]) << "the program still there";
  EXPECT_EQ(0, vmState.bytecode[1533]);
  EXPECT_EQ((std::vector<std::int16_t>{7}), b.host.variables(kFree, 1));
}

TEST(AsebaNode, BadProgramsStopWithAnErrorInsteadOfReachingPastTheVmsMemory) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> code;
    const char* error;
  };
  const Case cases[] = {
      {"a store past the variables", {imm(1), store(4000), kStop}, "VM check failed: variable out of bounds"},
      {"a native without its arguments", {native(6), kStop}, "Invalid native function arguments."},
      {"a native of another node", {native(40), kStop}, "Invalid native function."},
      {"a jump out of the bytecode", {0x97FF, kStop}, "VM check failed: bytecode address out of bounds"},
  };
  Booted b;
  const std::vector<std::int16_t> stack_before(vmState.stack, vmState.stack + 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.host.clear();
    std::vector<std::uint16_t> code = c.code;
    run_program(b, harness::aseba_program({{kInit, code}}));
    const auto errors = b.host.received(msg::kNodeSpecificError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.error, error_text(errors[0]));
    EXPECT_FALSE(b.r.machine().halted());
  }
  // Still a node: it answers.
  EXPECT_EQ((std::vector<std::int16_t>{42}), b.host.variables(0, 1));
}

TEST(AsebaNode, AFloodOfPacketsNeverStopsTheNode) {
  Booted b;
  run_program(b, harness::aseba_program({{kNewImu, {load(kFree), imm(1), kAdd, store(kFree), kStop}},
                                         {3, {load(kFree + 1), imm(1), kAdd, store(kFree + 1), kStop}}}));
  // Two thousand 32-argument user events of id 3 back to back, as fast as
  // the bus carries them.
  std::vector<std::uint16_t> args(32, 0x55AA);
  for (int i = 0; i < 2000; ++i) b.host.send(3, args);
  b.r.run_for(5 * kSecond);
  const std::int16_t handled = vmVariables.freeSpace[1];
  EXPECT_GT(handled, 100) << "events were taken";
  const std::int16_t counting = vmVariables.freeSpace[0];
  b.r.run_for(100 * kMillisecond);
  EXPECT_NE(counting, vmVariables.freeSpace[0]) << "new_imu still runs";
  b.host.clear();
  EXPECT_EQ((std::vector<std::int16_t>{42}), b.host.variables(0, 1));
  EXPECT_FALSE(b.r.machine().halted());
}

TEST(AsebaNode, AloneOnTheBusAScriptThatEmitsKeepsRunning) {
  Robot r(at_position_0());
  // No host: store a program that emits a 32-word event at every new_imu.
  const std::vector<std::uint16_t> program = harness::aseba_program(
      {{kNewImu, {load(kFree), imm(1), kAdd, store(kFree), 0xB003, 2, 32, kStop}}});
  std::uint8_t* record = mcu::flash().memory().data() + 0xC0000;
  record[0] = 1534 & 0xFF;
  record[1] = 1534 >> 8;
  for (std::size_t i = 0; i < 1534; ++i) {
    const std::uint16_t w = i < program.size() ? program[i] : 0;
    record[2 + 2 * i] = w & 0xFF;
    record[3 + 2 * i] = w >> 8;
  }
  r.run_for(8 * kSecond);
  // The queue is long full; the VM goes on with its events.
  for (int i = 0; i < 20; ++i) {
    const std::int16_t before = vmVariables.freeSpace[0];
    r.run_for(50 * kMillisecond);
    ASSERT_NE(before, vmVariables.freeSpace[0]) << "stuck at " << r.now();
  }
  EXPECT_FALSE(r.machine().halted());
}
