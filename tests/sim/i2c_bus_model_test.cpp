// The board's I2C bus: attachment rules, the byte-level conversation a
// transfer makes with a device, fault interposers and the trace line.
#include "devices/i2c_bus_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace.h"

namespace sim {
namespace {

using vm::I2cStatus;

// A device that writes down what it sees, and refuses what it is told to.
class Probe final : public I2cDevice {
 public:
  // The two address answers are separate, so a case can accept the write phase and refuse the
  // repeated start for reading.
  bool ack_write_address = true;
  bool ack_read_address = true;
  std::optional<std::size_t> nak_byte;  // index among written bytes
  // Counts up with each read, so the order of the received bytes can be checked: a0, a1 and so on.
  std::uint8_t next_read = 0xA0;
  // The calls in order: Sw and Sr for a start to write or read, W with the byte in hex, R for a
  // read and P for a stop.
  std::string events;

  // The event is noted before the answer is given, so a refused start shows in `events` too.
  bool start(bool read) override {
    events += read ? "Sr " : "Sw ";
    return read ? ack_read_address : ack_write_address;
  }
  bool write(std::uint8_t b) override {
    char s[8];
    std::snprintf(s, sizeof s, "W%02x ", b);
    events += s;
    // The index is compared before it is counted up. With nak_byte at 1, the first byte compares 0
    // and is accepted, the second compares 1 and is refused. Without nak_byte nothing is counted.
    return !(nak_byte && written_++ == *nak_byte);
  }
  std::uint8_t read() override {
    events += "R ";
    return next_read++;
  }
  void stop() override { events += "P"; }

 private:
  // Never reset by a start or stop, so nak_byte counts over the probe's whole life and not per
  // transfer.
  std::size_t written_ = 0;
};

// Captures the trace for one scope. Declare it after the setup whose lines should not appear, and
// read text() before it goes out of scope, since the destructor empties the capture.
class Captured {
 public:
  Captured() {
    vm::trace().clear_captured();
    vm::trace().set_capture(true);
  }
  ~Captured() {
    vm::trace().set_capture(false);
    vm::trace().clear_captured();
  }
  std::string text() const { return vm::trace().captured(); }
};

// An address must be free and fit in seven bits, and the device must not be null. The same
// duplicate check guards attach(), and a refused attach leaves the first device in place. A fault
// needs a device at its address.
TEST(I2cBusModel, RefusesBrokenAttachmentLists) {
  Probe a, b;
  EXPECT_THROW(I2cBusModel({{0x20, &a}, {0x20, &b}}), std::invalid_argument);
  EXPECT_THROW(I2cBusModel({{0x80, &a}}), std::invalid_argument);
  EXPECT_THROW(I2cBusModel({{0x20, nullptr}}), std::invalid_argument);

  I2cBusModel bus({{0x20, &a}});
  EXPECT_THROW(bus.attach(0x20, b), std::invalid_argument);
  EXPECT_EQ(bus.device_at(0x20), &a);
  EXPECT_THROW(bus.set_fault(0x21, I2cFault::nak()), std::invalid_argument);
  bus.attach(0x21, b);
  EXPECT_EQ(bus.device_at(0x21), &b);
}

struct TransferCase {
  const char* name;
  std::vector<std::uint8_t> tx;
  std::size_t rx_len;
  bool ack_write_address, ack_read_address;
  std::optional<std::size_t> nak_byte;
  I2cStatus status;
  // Bytes the device acknowledged, not bytes offered: with the second of three refused this is 1.
  std::size_t written;
  const char* events;  // what the device saw
  const char* trace;   // the line after the time stamp
};

class Transfers : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfers, DeviceSeesTheConversationAndTheBusTracesItOnce) {
  const TransferCase& c = GetParam();
  Probe probe;
  probe.ack_write_address = c.ack_write_address;
  probe.ack_read_address = c.ack_read_address;
  probe.nak_byte = c.nak_byte;
  I2cBusModel bus({{0x3C, &probe}});
  Captured trace;

  // The length comes from the case; zero makes an empty span, and the bus then makes no read
  // phase.
  std::vector<std::uint8_t> rx(c.rx_len, 0);
  const vm::I2cResult r = bus.transfer(0x3C, c.tx, rx);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.written, c.written);
  EXPECT_EQ(probe.events, c.events);
  // Comparing the whole text also proves that there is just one line per transfer. It starts with
  // 0, the time stamp here.
  EXPECT_EQ(trace.text(), std::string("0 i2c ") + c.trace + "\n");
}

// A refused first address ends without a stop reaching the device, while a refused data byte or
// repeated start is followed by one. In the trace r= holds the bytes when the read took place and
// only the requested length when it did not. The names become part of the test names, so they must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    I2cBusModel, Transfers,
    ::testing::Values(
        TransferCase{"combined",
                     {0x75},
                     2,
                     true,
                     true,
                     {},
                     I2cStatus::kOk,
                     1,
                     "Sw W75 Sr R R P",
                     "addr=0x3c w=[75] r=[a0 a1] ok"},
        TransferCase{"write_only",
                     {0x6b, 0x80},
                     0,
                     true,
                     true,
                     {},
                     I2cStatus::kOk,
                     2,
                     "Sw W6b W80 P",
                     "addr=0x3c w=[6b 80] ok"},
        TransferCase{
            "read_only", {}, 1, true, true, {}, I2cStatus::kOk, 0, "Sr R P", "addr=0x3c r=[a0] ok"},
        TransferCase{"probe", {}, 0, true, true, {}, I2cStatus::kOk, 0, "Sw P", "addr=0x3c ok"},
        TransferCase{"address_refused",
                     {0x00},
                     21,
                     false,
                     true,
                     {},
                     I2cStatus::kAddressNak,
                     0,
                     "Sw ",
                     "addr=0x3c w=[00] r=21 nak"},
        TransferCase{"second_byte_refused",
                     {0x10, 0x01, 0x02},
                     4,
                     true,
                     true,
                     1,
                     I2cStatus::kDataNak,
                     1,
                     "Sw W10 W01 P",
                     "addr=0x3c w=[10 01 02] r=4 nak@1"},
        TransferCase{"repeated_start_refused",
                     {0x10},
                     1,
                     true,
                     false,
                     {},
                     I2cStatus::kAddressNak,
                     1,
                     "Sw W10 Sr P",
                     "addr=0x3c w=[10] r=1 nak"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I2cBusModel, NobodyAtAnAddressIsANak) {
  Probe probe;
  I2cBusModel bus({{0x3C, &probe}});
  Captured trace;
  // The filling must survive, since a transfer nobody answers leaves the receive buffer alone.
  std::uint8_t rx[1] = {0x55};
  const std::uint8_t tx[] = {0};
  EXPECT_EQ(bus.transfer(0x3D, tx, rx).status, I2cStatus::kAddressNak);
  EXPECT_EQ(rx[0], 0x55);
  EXPECT_EQ(probe.events, "");
  EXPECT_EQ(trace.text(), "0 i2c addr=0x3d w=[00] r=1 nak\n");
}

TEST(I2cBusModel, LongTransfersAreShortenedInTheTrace) {
  Probe probe;
  I2cBusModel bus({{0x3C, &probe}});
  Captured trace;
  // Three bytes over the limit, so the trace has to end its list with +3.
  std::vector<std::uint8_t> tx(I2cBusModel::kTraceMaxBytes + 3, 0x11);
  bus.transfer(0x3C, tx, {});
  const std::string line = trace.text();
  EXPECT_NE(line.find(" 11 +3] ok\n"), std::string::npos) << line;
  // The match must begin exactly where the expected tail does, so the count follows the last
  // printed byte directly.
  EXPECT_EQ(line.find("11 11 11 +"), line.size() - std::string("11 11 11 +3] ok\n").size());
}

struct FaultCase {
  const char* name;
  I2cFault fault;
  std::vector<std::uint8_t> tx;
  std::size_t rx_len;
  I2cStatus status;
  // False when the fault answers by itself and the device must see no call at all.
  bool reaches_device;
  const char* trace_status;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, InterposerDecidesOrPassesThrough) {
  const FaultCase& c = GetParam();
  Probe probe;
  I2cBusModel bus({{0x68, &probe}});
  Captured trace;
  {
    // The inner block ends the guard's life before the checks below, which need the bus without
    // its fault.
    ScopedI2cFault guard(bus, 0x68, c.fault);
    std::vector<std::uint8_t> rx(c.rx_len, 0);
    const vm::I2cResult r = bus.transfer(0x68, c.tx, rx);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(!probe.events.empty(), c.reaches_device);
    const std::string text = trace.text();
    // Takes the last word of the line, with its newline: "nak@0\n" for a refused first byte.
    EXPECT_EQ(text.substr(text.rfind(' ') + 1), std::string(c.trace_status) + "\n");
  }
  // Gone with the guard.
  EXPECT_EQ(bus.fault(0x68), I2cFault{});
  // Emptied so that the last check can only be met by the second transfer.
  probe.events.clear();
  std::vector<std::uint8_t> rx(c.rx_len, 0);
  EXPECT_EQ(bus.transfer(0x68, c.tx, rx).status, I2cStatus::kOk);
  EXPECT_FALSE(probe.events.empty());
}

// nak() refuses the first written byte, or the address when there is nothing to write.
// nak_register() looks only at the first written byte, the register number: 0x75 is refused there
// but passes as data after 0x6b.
INSTANTIATE_TEST_SUITE_P(
    I2cBusModel, Faults,
    ::testing::Values(
        FaultCase{"absent", I2cFault::absent(), {0x75}, 1, I2cStatus::kAddressNak, false, "nak"},
        FaultCase{"nak_write", I2cFault::nak(), {0x75}, 1, I2cStatus::kDataNak, false, "nak@0"},
        FaultCase{"nak_read_only", I2cFault::nak(), {}, 1, I2cStatus::kAddressNak, false, "nak"},
        FaultCase{"held", I2cFault::hold_clock(), {0x3a}, 22, I2cStatus::kClockHeld, false, "held"},
        FaultCase{"nak_register_hit",
                  I2cFault::nak_register(0x75),
                  {0x75},
                  1,
                  I2cStatus::kDataNak,
                  false,
                  "nak@0"},
        FaultCase{"nak_register_other",
                  I2cFault::nak_register(0x75),
                  {0x74},
                  2,
                  I2cStatus::kOk,
                  true,
                  "ok"},
        FaultCase{"nak_register_data_byte",
                  I2cFault::nak_register(0x75),
                  {0x6b, 0x75},
                  0,
                  I2cStatus::kOk,
                  true,
                  "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I2cBusModel, CountedFaultRemovesItselfAfterActing) {
  Probe probe;
  I2cBusModel bus({{0x68, &probe}});
  const std::uint8_t wrong[] = {0x74};
  const std::uint8_t hit[] = {0x75};
  std::uint8_t rx[1];
  // Only transfers the fault acts on use up the count. Register 0x74 passes and leaves it at 2,
  // the two hits bring it to 0, and the third hit finds no fault.
  bus.set_fault(0x68, I2cFault::nak_register(0x75).times(2));

  EXPECT_EQ(bus.transfer(0x68, wrong, rx).status, I2cStatus::kOk);  // not counted
  EXPECT_EQ(bus.transfer(0x68, hit, rx).status, I2cStatus::kDataNak);
  EXPECT_EQ(bus.transfer(0x68, hit, rx).status, I2cStatus::kDataNak);
  EXPECT_EQ(bus.transfer(0x68, hit, rx).status, I2cStatus::kOk);
  EXPECT_EQ(bus.fault(0x68), I2cFault{});
}

TEST(I2cBusModel, NestedGuardsRestoreInOrder) {
  Probe probe;
  I2cBusModel bus({{0x68, &probe}});
  const std::uint8_t tx[] = {0x00};
  {
    ScopedI2cFault outer(bus, 0x68, I2cFault::absent());
    {
      // The inner guard replaces the outer fault and puts it back at the end of its scope, so the
      // bus goes from held to absent and then to no fault.
      ScopedI2cFault inner(bus, 0x68, I2cFault::hold_clock());
      EXPECT_EQ(bus.transfer(0x68, tx, {}).status, I2cStatus::kClockHeld);
    }
    EXPECT_EQ(bus.transfer(0x68, tx, {}).status, I2cStatus::kAddressNak);
  }
  EXPECT_EQ(bus.transfer(0x68, tx, {}).status, I2cStatus::kOk);
}

TEST(I2cBusModel, FaultsOnOneAttachmentLeaveOthersAlone) {
  Probe imu, ground;
  I2cBusModel bus({{0x68, &imu}, {0x60, &ground}});
  // The fault belongs to one address; even a held clock at 0x68 does not stop a transfer to 0x60.
  ScopedI2cFault guard(bus, 0x68, I2cFault::hold_clock());
  const std::uint8_t tx[] = {0x00};
  EXPECT_EQ(bus.transfer(0x60, tx, {}).status, I2cStatus::kOk);
}

struct OptionCase {
  const char* text;
  std::optional<I2cFaultOption> expected;
};

TEST(I2cFaultOption, ParsesRunOptions) {
  using F = I2cFault;
  // The form is address:kind, with an optional /count. Numbers may be hex or decimal, so 96 is
  // 0x60 and 117 is 0x75. Refused are an address over seven bits, a register over eight, a count
  // of zero and a missing or unknown part.
  const OptionCase cases[] = {
      {"0x68:held", I2cFaultOption{0x68, F::hold_clock()}},
      {"96:absent", I2cFaultOption{0x60, F::absent()}},
      {"0x20:nak", I2cFaultOption{0x20, F::nak()}},
      {"0x68:nakreg=0x75", I2cFaultOption{0x68, F::nak_register(0x75)}},
      {"0x68:nakreg=117/3", I2cFaultOption{0x68, F::nak_register(117).times(3)}},
      {"0x68:held/1", I2cFaultOption{0x68, F::hold_clock().times(1)}},
      {"0x80:held", std::nullopt},
      {"0x68", std::nullopt},
      {"0x68:", std::nullopt},
      {"0x68:slow", std::nullopt},
      {"0x68:held/0", std::nullopt},
      {"0x68:held/x", std::nullopt},
      {"0x68:nakreg=0x100", std::nullopt},
      {"0x68:nakreg=", std::nullopt},
      {"zz:held", std::nullopt},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_i2c_fault(c.text);
    // Stops on a mismatch, so below a value in `got` means that `expected` holds one as well.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->addr7, c.expected->addr7);
      EXPECT_EQ(got->fault, c.expected->fault);
    }
  }
}

}  // namespace
}  // namespace sim
