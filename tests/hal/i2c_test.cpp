// The I2C driver on the board's bus: results and error flags, transfers that
// last as long as on the wire at the programmed clock, a held clock that
// times out and locks the driver, and the checks that halt on misuse.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/i2c_bus_model.h"
#include "devices/register_file.h"
#include "hal.h"
#include "harness/machine.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

constexpr uint8_t kFileAddr = 0x50;
// Has no entry in g_bus, so nothing answers there.
constexpr uint8_t kNobody = 0x51;

// Register i holds i + 0x10, wrapping at 0xF0 to 0x00. A byte read back thus tells which register
// it came from: 0x15 is register 5.
std::array<uint8_t, 256> file_bytes() {
  std::array<uint8_t, 256> b{};
  for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i + 0x10);
  return b;
}

sim::RegisterFile g_file(file_bytes());
// The one bus the tests share, with the register file as its only device. Faults set on it belong
// to the bus and not to a machine.
sim::I2cBusModel g_bus({{kFileAddr, &g_file}});

const I2CConfig kFast200k = {OPMODE_I2C, 200000, FAST_DUTY_CYCLE_2};

// The port is set before the machine is made. Passing nullptr leaves the connector empty, as the
// test with nothing fitted does.
Machine boot(std::function<void()> body, vm::I2cBusPort* bus = &g_bus) {
  vm::board_interface().i2c1 = bus;
  return Machine::hal(std::move(body));
}

// The defaults are values the tests do not expect, so a transfer that never ran fails the checks.
struct Outcome {
  msg_t msg = 99;
  i2cflags_t errors = 0xFF;
  i2cstate_t state = I2C_UNINIT;
  Time took = 0;
};

// Runs on the machine's thread and sleeps there until the transfer ends. With rxn at 0 it is a
// plain write; otherwise a repeated start and the read follow the written bytes. The timeout is in
// system ticks.
Outcome transmit(const std::vector<uint8_t>& tx, uint8_t* rx, size_t rxn, uint8_t addr = kFileAddr,
                 systime_t timeout = 4) {
  Outcome o;
  const Time t0 = vm::cpu().now();
  o.msg = i2cMasterTransmitTimeout(&I2CD1, addr, tx.data(), tx.size(), rx, rxn, timeout);
  // Taken before the errors and state are fetched, so the time covers the transfer call alone.
  o.took = vm::cpu().now() - t0;
  o.errors = i2cGetErrors(&I2CD1);
  o.state = I2CD1.state;
  return o;
}

// A call returns as its STOP goes out: it costs its bits on the wire but the
// STOP's, plus the driver's and the kernel's code
// around it (more in the sanitizer build, whose checks are code too).
constexpr Time kOverhead = 10 * kMicrosecond;

// The cases run one after another on a single machine, and their order counts: the first reads
// register 5 while it still holds 0x15, the second then writes 0xAB to it.
TEST(I2cDriver, TransfersLastTheirBitsOnTheWireAndReportWhatTheDeviceDid) {
  struct Case {
    const char* what;
    sim::I2cFault fault;
    uint8_t addr;
    std::vector<uint8_t> tx;
    size_t rxn;
    msg_t msg;
    i2cflags_t errors;
    // For the register read: 1 + 18 + 1 + 18 + 1 = 39 bits, of which 38 are waited for, 190 us at
    // 5 us each. An absent address ends after START and nine bits, 50 us.
    unsigned bits;  // START, bytes of nine bits, repeated START, STOP (not waited for)
  };
  static const Case kCases[] = {
      {"register read", {}, kFileAddr, {0x05}, 1, MSG_OK, I2C_NO_ERROR, 1 + 18 + 1 + 18 + 1},
      {"register write", {}, kFileAddr, {0x05, 0xAB}, 0, MSG_OK, I2C_NO_ERROR, 1 + 27 + 1},
      {"burst read", {}, kFileAddr, {0x00}, 21, MSG_OK, I2C_NO_ERROR, 1 + 18 + 1 + 9 * 22 + 1},
      {"absent address", {}, kNobody, {0x05}, 1, MSG_RESET, I2C_ACK_FAILURE, 1 + 9 + 1},
      {"data byte refused", sim::I2cFault::nak(), kFileAddr, {0x05, 0x01}, 0, MSG_RESET, I2C_ACK_FAILURE,
       1 + 18 + 1},
      {"made absent", sim::I2cFault::absent(), kFileAddr, {0x05}, 1, MSG_RESET, I2C_ACK_FAILURE, 1 + 9 + 1},
  };
  static std::vector<Outcome> got;
  static std::vector<std::array<uint8_t, 21>> read;
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    for (const Case& c : kCases) {
      g_bus.set_fault(kFileAddr, c.fault);
      std::array<uint8_t, 21> rx{};
      // A filler that none of the expected reads contains, so an untouched buffer can be
      // recognised.
      rx.fill(0xEE);
      got.push_back(transmit(c.tx, c.rxn ? rx.data() : nullptr, c.rxn, c.addr));
      read.push_back(rx);
    }
    // The last case leaves the device marked absent, and g_bus outlives this machine.
    g_bus.clear_fault(kFileAddr);
  });
  m.run_for(20 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(std::size(kCases), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.msg, got[i].msg);
    EXPECT_EQ(c.errors, got[i].errors);
    EXPECT_EQ(I2C_READY, got[i].state);
    const Time wire = (c.bits - 1) * 5 * kMicrosecond;  // 200 kHz, up to the STOP
    // Both bounds matter: a shorter call would mean bits skipped, a longer one extra waiting in
    // the driver.
    EXPECT_GE(got[i].took, wire);
    EXPECT_LT(got[i].took, wire + kOverhead);
    if (c.msg != MSG_OK) {
      EXPECT_EQ(0xEE, read[i][0]) << "a failed read leaves the buffer";
    }
  }
  EXPECT_EQ(0x15, read[0][0]);
  EXPECT_EQ(0x10, read[2][0]);
  // Twenty-one registers from 0 end at register 20. Just the two ends are compared; register 5 in
  // between holds 0xAB by now.
  EXPECT_EQ(0x10 + 20, read[2][20]);
  EXPECT_EQ(0xAB, g_file.at(0x05)) << "the write reached the device";
}

TEST(I2cDriver, TheProgrammedClockSetsTheBitTime) {
  struct Case {
    I2CConfig cfg;
    // In nanoseconds, after the divider is truncated. At 70 kHz it is 42 MHz / (2 * 70000) = 300,
    // so a bit takes 600 bus clocks, 14286 ns. In the 16:9 mode a bit takes 25 * 4 = 100 clocks,
    // 2381 ns instead of 2500.
    Time bit;  // SCL period the clock divider gives from the 42 MHz bus
  };
  static const Case kCases[] = {
      {{OPMODE_I2C, 100000, STD_DUTY_CYCLE}, 10000},
      {{OPMODE_I2C, 200000, FAST_DUTY_CYCLE_2}, 5000},
      {{OPMODE_I2C, 400000, FAST_DUTY_CYCLE_2}, 2500},
      {{OPMODE_I2C, 400000, FAST_DUTY_CYCLE_16_9}, 2381},  // divider 4.2 truncated to 4
      {{OPMODE_I2C, 70000, STD_DUTY_CYCLE}, 14286},
  };
  static std::vector<Time> took;
  Machine m = boot([] {
    for (const Case& c : kCases) {
      // Started again without a stop in between: a ready driver accepts this and takes on the new
      // clock.
      i2cStart(&I2CD1, &c.cfg);
      took.push_back(transmit({0x01}, nullptr, 0).took);  // 20 bits, 19 before the STOP
    }
  });
  m.run_for(20 * kMillisecond);
  ASSERT_EQ(std::size(kCases), took.size());
  for (size_t i = 0; i < took.size(); ++i) {
    SCOPED_TRACE(kCases[i].cfg.clock_speed);
    EXPECT_GE(took[i], 19 * kCases[i].bit);
    EXPECT_LT(took[i], 19 * kCases[i].bit + kOverhead);
  }
}

// A thread at the lowest priority gets the processor only once main blocks. A time of running that
// lies inside the transfer therefore shows that the driver sleeps instead of polling.
TEST(I2cDriver, TheCallerSleepsDuringTheTransferAndOthersRun) {
  static Time transfer_start = 0, transfer_end = 0, low_ran = 0;
  static THD_WORKING_AREA(low_wa, 256);
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    // Created before the transfer, but unable to run yet because main has the higher priority.
    chThdCreateStatic(low_wa, sizeof low_wa, LOWPRIO, [](void*) { low_ran = vm::cpu().now(); }, nullptr);
    uint8_t rx[21];
    transfer_start = vm::cpu().now();
    transmit({0x00}, rx, sizeof rx);
    transfer_end = vm::cpu().now();
  });
  m.run_for(5 * kMillisecond);
  EXPECT_GT(low_ran, transfer_start);
  EXPECT_LT(low_ran, transfer_end);
  // START, two bytes, a repeated START and 22 bytes are 218 bits, 1.09 ms at 5 us a bit.
  EXPECT_GT(transfer_end - transfer_start, kMillisecond) << "21 bytes at 200 kHz";
}

// The caller's timeout ends the first transfer and leaves the driver in I2C_LOCKED. Only a stop
// and a start bring it back, after which the same read succeeds.
TEST(I2cDriver, AHeldClockTimesOutAndLocksTheDriverUntilStoppedAndStarted) {
  static Outcome held, after;
  static uint8_t value = 0;
  static systime_t started = 0, ended = 0;
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    chThdSleep(1);  // start on a tick boundary
    // Limited to one transfer, so that the read after the restart finds a working device.
    g_bus.set_fault(kFileAddr, sim::I2cFault::hold_clock().times(1));
    started = chVTGetSystemTime();
    uint8_t rx = 0xEE;
    held = transmit({0x05}, &rx, 1, kFileAddr, 4);
    ended = chVTGetSystemTime();
    i2cStop(&I2CD1);
    i2cStart(&I2CD1, &kFast200k);
    after = transmit({0x05}, &value, 1);
  });
  m.run_for(20 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(MSG_TIMEOUT, held.msg);
  EXPECT_EQ(I2C_LOCKED, held.state);
  EXPECT_EQ(I2C_NO_ERROR, held.errors) << "the caller's timeout is no peripheral flag";
  // Exact, which it can be only because the transfer started on a tick boundary.
  EXPECT_EQ(4u, ended - started);
  EXPECT_EQ(MSG_OK, after.msg);
  EXPECT_EQ(I2C_READY, after.state);
  EXPECT_EQ(0x15, value);
  // The driver's own trace shows the order of events: the lock falls between the first start and
  // the stop, and nothing else is logged.
  const auto driver = m.trace_lines("driver");
  EXPECT_EQ((std::vector<std::string>{"I2CD1 start 200000 Hz", "I2CD1 locked", "I2CD1 stop",
                                      "I2CD1 start 200000 Hz"}),
            driver);
}

TEST(I2cDriver, ErrorFlagsAreClearedWhenTheNextTransferStarts) {
  // after_ok starts with flags set, so it can become I2C_NO_ERROR only through the second
  // transfer.
  static i2cflags_t after_nak = 0, after_ok = 0xFF;
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    uint8_t rx;
    // Leaves an acknowledge failure behind for the next transfer to clear; no restart comes
    // between the two.
    after_nak = transmit({0x00}, &rx, 1, kNobody).errors;
    after_ok = transmit({0x00}, &rx, 1).errors;
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(I2C_ACK_FAILURE, after_nak);
  EXPECT_EQ(I2C_NO_ERROR, after_ok);
}

// A receive sends no register number, so what it returns depends on where the transfer before it
// left the device's pointer.
TEST(I2cDriver, ReceiveReadsOnFromTheDevicesRegisterPointer) {
  static msg_t msg = 99;
  static std::array<uint8_t, 3> rx{};
  static Time took = 0;
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    uint8_t dummy;
    transmit({0x40}, &dummy, 1);  // pointer now at 0x41
    const Time t0 = vm::cpu().now();
    msg = i2cMasterReceiveTimeout(&I2CD1, kFileAddr, rx.data(), rx.size(), 4);
    took = vm::cpu().now() - t0;
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(MSG_OK, msg);
  // Registers 0x41 to 0x43, each holding its number plus 0x10.
  EXPECT_EQ((std::array<uint8_t, 3>{0x51, 0x52, 0x53}), rx);
  // START, then the address and three data bytes at nine bits each: 37 bits, 185 us.
  EXPECT_GE(took, (1 + 9 * 4) * 5 * kMicrosecond);
  EXPECT_LT(took, (1 + 9 * 4) * 5 * kMicrosecond + kOverhead);
  // The last line is the receive; the transfer that set the pointer has a line of its own before
  // it.
  EXPECT_EQ("addr=0x50 r=[51 52 53] ok", m.trace_lines("i2c").back());
}

// In front of the register file: the bus answers the n-th address or
// written byte (from 0) as scripted, everything else as the file does.
class FailingBus final : public vm::I2cBusPort {
 public:
  // The default of -1 matches no count, as counting starts at 0.
  int fail_at = -1;
  vm::I2cAck answer = vm::I2cAck::kAck;
  // The call goes to g_bus first and just its answer is replaced, so the device behind still sees
  // the address or byte that is reported as failed.
  vm::I2cAck start(uint8_t addr7, bool read) override { return next(g_bus.start(addr7, read)); }
  vm::I2cAck write(uint8_t byte) override { return next(g_bus.write(byte)); }
  // Bytes read are neither counted nor altered, so fail_at refers to addresses and written bytes
  // alone.
  vm::I2cAck read(uint8_t& byte, bool ack) override { return g_bus.read(byte, ack); }
  void stop() override { g_bus.stop(); }

 private:
  // The count runs on across transfers and is never reset, so a bus fails once. With fail_at 3,
  // the address is 0 and the third byte 3; the next transfer begins at 4 and goes through.
  vm::I2cAck next(vm::I2cAck a) { return count_++ == fail_at ? answer : a; }
  int count_ = 0;
};

TEST(I2cDriver, ARefusedByteALostArbitrationAndABusErrorEndTheTransferWithTheirFlags) {
  struct Case {
    const char* what;
    // A repeated start would count as well, but the failing transfers here only write.
    int fail_at;  // 0: the address, 1..: the written bytes
    vm::I2cAck answer;
    i2cflags_t errors;
    // The trace numbers the written bytes from 0, without the address: the byte at fail_at 3
    // appears as nak@2.
    const char* line;
  };
  static const Case kCases[] = {
      {"third byte refused", 3, vm::I2cAck::kNak, I2C_ACK_FAILURE, "addr=0x50 w=[20 01 02 03] nak@2"},
      {"first byte refused", 1, vm::I2cAck::kNak, I2C_ACK_FAILURE, "addr=0x50 w=[20 01 02 03] nak@0"},
      {"last byte refused", 4, vm::I2cAck::kNak, I2C_ACK_FAILURE, "addr=0x50 w=[20 01 02 03] nak@3"},
      {"arbitration lost", 2, vm::I2cAck::kArbitrationLost, I2C_ARBITRATION_LOST, "addr=0x50 w=[20 01 02 03] arlo"},
      {"bus error", 0, vm::I2cAck::kBusError, I2C_BUS_ERROR, "addr=0x50 w=[20 01 02 03] berr"},
  };
  static std::vector<Outcome> failed, after;
  // One bus for each case, so every count starts at 0. They are static because the board's
  // interface keeps a pointer to them while the machine runs.
  static std::vector<FailingBus> buses(std::size(kCases));
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    for (size_t i = 0; i < std::size(kCases); ++i) {
      buses[i].fail_at = kCases[i].fail_at;
      buses[i].answer = kCases[i].answer;
      // Changed while the driver is started and idle; the transfers that follow go to the new bus
      // without a restart.
      vm::board_interface().i2c1 = &buses[i];
      failed.push_back(transmit({0x20, 0x01, 0x02, 0x03}, nullptr, 0));
      uint8_t v = 0;
      // On the same bus and without a stop or start: these errors, unlike a timeout, leave the
      // driver ready.
      after.push_back(transmit({0x05}, &v, 1));
    }
  });
  m.run_for(50 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(std::size(kCases), failed.size());
  const auto lines = m.trace_lines("i2c");
  // Two transfers a case, so the failed one of case i is at 2 * i and the good one right after it.
  ASSERT_EQ(2 * std::size(kCases), lines.size());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    EXPECT_EQ(MSG_RESET, failed[i].msg);
    EXPECT_EQ(kCases[i].errors, failed[i].errors);
    EXPECT_EQ(I2C_READY, failed[i].state);
    EXPECT_EQ(kCases[i].line, lines[2 * i]);
    EXPECT_EQ(MSG_OK, after[i].msg) << "the next transfer goes through";
  }
}

TEST(I2cDriver, WithNothingFittedEveryAddressNaks) {
  static Outcome o;
  Machine m = boot(
      [] {
        i2cStart(&I2CD1, &kFast200k);
        uint8_t rx = 0xEE;
        o = transmit({0x00}, &rx, 1);
      },
      nullptr);
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(MSG_RESET, o.msg);
  EXPECT_EQ(I2C_ACK_FAILURE, o.errors);
  // START and the nine bits of the address, 50 us: an empty bus still takes its time on the wire
  // before the missing acknowledge is seen.
  EXPECT_GE(o.took, 10 * 5 * kMicrosecond);
}

// The driver starts normally and then loses its clock pin. No acknowledge failure comes back, so
// the transfer lasts until the caller's timeout and locks the driver.
TEST(I2cDriver, WithTheClockLineOffItsAlternateFunctionNothingReachesTheBus) {
  static Outcome o;
  Machine m = boot([] {
    i2cStart(&I2CD1, &kFast200k);
    // Has to follow i2cStart here: the driver is already set up when the pad is taken from the
    // peripheral.
    palSetPadMode(GPIOB, 8, PAL_MODE_OUTPUT_OPENDRAIN);
    uint8_t rx = 0xEE;
    o = transmit({0x00}, &rx, 1);
  });
  m.run_for(10 * kMillisecond);
  EXPECT_EQ(MSG_TIMEOUT, o.msg);
  EXPECT_EQ(I2C_LOCKED, o.state);
  EXPECT_TRUE(m.trace_lines("i2c").empty());
}

// ---- Misuse halts with the name of the function that checked.
struct Misuse {
  const char* name;
  void (*body)();
  const char* reason;
};

// Each body runs on a machine of its own, so it starts the driver itself unless the missing start
// is the misuse.
const Misuse kMisuses[] = {
    {"NothingToSend",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       uint8_t b = 0;
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 0, nullptr, 0, 4);
     },
     "i2cMasterTransmitTimeout"},
    {"ImmediateTimeout",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       uint8_t b = 0;
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 1, nullptr, 0, TIME_IMMEDIATE);
     },
     "i2cMasterTransmitTimeout"},
    {"ReceiveBufferMissing",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       uint8_t b = 0;
       // Two bytes to receive with no buffer; a null buffer is accepted only with a count of 0, as
       // the write cases do.
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 1, nullptr, 2, 4);
     },
     "i2cMasterTransmitTimeout"},
    {"AddressBeyondSevenBits",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       uint8_t b = 0;
       // 0x80 is 128, the first value that seven bits cannot hold.
       i2cMasterTransmitTimeout(&I2CD1, 0x80, &b, 1, nullptr, 0, 4);
     },
     "i2cMasterTransmitTimeout"},
    {"ReceiveFromAddressZero",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       uint8_t b = 0;
       i2cMasterReceiveTimeout(&I2CD1, 0, &b, 1, 4);
     },
     "i2cMasterReceiveTimeout"},
    {"TransferOnAStoppedDriver",
     [] {
       uint8_t b = 0;
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 1, nullptr, 0, 4);
     },
     "i2cMasterTransmitTimeout"},
    {"TransferOnALockedDriver",
     [] {
       i2cStart(&I2CD1, &kFast200k);
       // Without a limit of times, unlike the test of the held clock. The first transfer times out
       // and locks the driver, and the second one is the misuse.
       g_bus.set_fault(kFileAddr, sim::I2cFault::hold_clock());
       uint8_t b = 0;
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 1, nullptr, 0, 4);
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &b, 1, nullptr, 0, 4);
     },
     "i2cMasterTransmitTimeout"},
    {"StandardDutyCycleAbove100kHz",
     [] {
       // The standard duty cycle is accepted up to 100 kHz; the next case is the reverse, a fast
       // duty cycle at a standard speed.
       static const I2CConfig cfg = {OPMODE_I2C, 200000, STD_DUTY_CYCLE};
       i2cStart(&I2CD1, &cfg);
     },
     "i2cStart"},
    {"FastDutyCycleInStandardMode",
     [] {
       static const I2CConfig cfg = {OPMODE_I2C, 100000, FAST_DUTY_CYCLE_2};
       i2cStart(&I2CD1, &cfg);
     },
     "i2cStart"},
    {"ClockAbove400kHz",
     [] {
       static const I2CConfig cfg = {OPMODE_I2C, 1000000, FAST_DUTY_CYCLE_2};
       i2cStart(&I2CD1, &cfg);
     },
     "i2cStart"},
    {"NoConfiguration", [] { i2cStart(&I2CD1, nullptr); }, "i2cStart"},
    {"StopDuringATransfer",
     [] {
       // Static, as the thread goes on using its stack after this body's statement has finished.
       static THD_WORKING_AREA(wa, 256);
       i2cStart(&I2CD1, &kFast200k);
       // Wakes in the middle of main's 1.1 ms transfer, started at tick 1.
       chThdCreateStatic(wa, sizeof wa, NORMALPRIO + 1, [](void*) {
         // The thread has the higher priority, so it starts this sleep before main starts its own
         // shorter one, and it wakes one tick after main.
         chThdSleep(2);
         i2cStop(&I2CD1);
       }, nullptr);
       chThdSleep(1);
       uint8_t rx[21];
       const uint8_t reg = 0;
       // 218 bits, 1.09 ms, with a timeout of 4 ticks: the stop comes while the driver is still
       // busy, before either the end or the timeout.
       i2cMasterTransmitTimeout(&I2CD1, kFileAddr, &reg, 1, rx, sizeof rx, 4);
     },
     "i2cStop"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Misuse.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class I2cMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(I2cMisuse, HaltsWithTheCheckingFunctionsName) {
  // The body is a plain function pointer, so it goes to boot directly and needs no static to carry
  // the case.
  Machine m = boot(GetParam().body);
  m.run_for(10 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(GetParam().reason, m.halt_reason());
}

INSTANTIATE_TEST_SUITE_P(Checks, I2cMisuse, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& info) { return info.param.name; });

}  // namespace
