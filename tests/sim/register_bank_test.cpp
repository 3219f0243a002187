// The shared register dispatcher and the register-pointer protocol, through
// a small chip declared the way every model declares its table.
#include "devices/register_bank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i2c_test_util.h"
#include "trace.h"

namespace sim {
namespace {

using bus_test::read_regs;
using bus_test::write_regs;

// One register of each kind, plus hooks.
class Chip final : public RegisterPointerDevice {
 public:
  // The bank is given log_, which is declared ahead of regs_ and so already exists when the bank
  // is constructed.
  Chip() : regs_(*this, log_, table()) {}

  DeviceLog log_{"chip"};
  std::uint8_t provided = 0x42;
  std::vector<std::string> hook_calls;
  RegisterBank<Chip>& bank() { return regs_; }

  // A row gives address, name, reset value and access kind, then optionally the reserved bits, a
  // read provider, a write hook and whether the register is modelled. Address 0x07 has no row,
  // which makes it the unassigned register in the cases below.
  static std::span<const RegisterDef<Chip>> table() {
    static constexpr auto kTable = std::to_array<RegisterDef<Chip>>({
        {0x00, "ID", 0x5A, Access::kReadOnly},
        {0x01, "CMD", 0x00, Access::kWriteOnly},
        {0x02, "CFG", 0x11, Access::kReadWrite, 0xC0, nullptr, &Chip::wrote},
        {0x03, "FLAGS", 0xF0, Access::kWriteOneToClear},
        {0x04, "STATUS", 0x00, Access::kReadToClear},
        {0x05, "LIVE", 0x00, Access::kReadOnly, 0x01, &Chip::provide},
        {0x06, "SPARE", 0x00, Access::kReadWrite, 0, nullptr, nullptr, false},
        {0x08, "LAST", 0x00, Access::kReadWrite},
    });
    return kTable;
  }

 private:
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }
  // Sets the burst order: one up each time, through the unassigned 0x07 as well, and from 0x08
  // back to 0x00.
  std::uint8_t next_register(std::uint8_t reg) const override {
    return reg == 0x08 ? 0x00 : static_cast<std::uint8_t>(reg + 1);
  }

  std::uint8_t provide(std::uint8_t) { return provided; }
  void wrote(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value) {
    char s[32];
    std::snprintf(s, sizeof s, "%02x:%02x->%02x", addr, old_value, new_value);
    hook_calls.push_back(s);
  }

  RegisterBank<Chip> regs_;
};

// One access scenario. The two error counts cover the whole of it, the optional write and both
// reads together. An empty write means no write at all, which differs from writing 0x00.
struct AccessCase {
  const char* name;
  std::uint8_t reg;
  std::optional<std::uint8_t> write;  // written first, if any
  std::uint8_t first_read;
  std::uint8_t second_read;
  std::size_t guest_errors;
  std::size_t unimplemented;
};

class Accesses : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Accesses, FollowTheDeclaredRules) {
  const AccessCase& c = GetParam();
  Chip chip;
  // Setting through the bank bypasses the access rules, which would refuse a guest's write to
  // STATUS.
  chip.bank().set(0x04, 0x81);  // STATUS flags raised by the model
  I2cBusModel bus({{0x10, &chip}});

  if (c.write) {
    ASSERT_EQ(write_regs(bus, 0x10, c.reg, {*c.write}), vm::I2cStatus::kOk);
  }
  EXPECT_EQ(read_regs(bus, 0x10, c.reg, 1)[0], c.first_read);
  // The second read tells a register that clears on reading (0x81, then 0x00) from one that keeps
  // its value.
  EXPECT_EQ(read_regs(bus, 0x10, c.reg, 1)[0], c.second_read);
  EXPECT_EQ(chip.log_.count(DeviceLog::Kind::kGuestError), c.guest_errors);
  EXPECT_EQ(chip.log_.count(DeviceLog::Kind::kUnimplemented), c.unimplemented);
}

// CFG reserves 0xC0, so writing 0xFF stores 0x3F and logs one error. FLAGS starts at 0xF0, and
// writing 0x30 clears those bits to leave 0xC0. An access that breaks the rules counts each time:
// CMD may be written but not read, giving 2, while the unassigned address fails on the write and
// both reads, giving 3.
INSTANTIATE_TEST_SUITE_P(
    RegisterBank, Accesses,
    ::testing::Values(AccessCase{"read_only_reset_value", 0x00, {}, 0x5A, 0x5A, 0, 0},
                      AccessCase{"read_only_ignores_write", 0x00, 0x12, 0x5A, 0x5A, 1, 0},
                      AccessCase{"write_only_reads_zero", 0x01, 0x33, 0x00, 0x00, 2, 0},
                      AccessCase{"read_write_keeps_value", 0x02, 0x2B, 0x2B, 0x2B, 0, 0},
                      AccessCase{"reserved_bits_dropped", 0x02, 0xFF, 0x3F, 0x3F, 1, 0},
                      AccessCase{"write_one_clears", 0x03, 0x30, 0xC0, 0xC0, 0, 0},
                      AccessCase{"read_clears", 0x04, {}, 0x81, 0x00, 0, 0},
                      AccessCase{"read_to_clear_is_not_writable", 0x04, 0x00, 0x81, 0x00, 1, 0},
                      AccessCase{"provider_without_reserved_bit", 0x05, {}, 0x42, 0x42, 0, 0},
                      AccessCase{"unmodelled_stores_and_complains", 0x06, 0x77, 0x77, 0x77, 0, 3},
                      AccessCase{"unassigned", 0x07, 0x01, 0x00, 0x00, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterBank, WriteHookSeesOldAndNewStoredValue) {
  Chip chip;
  I2cBusModel bus({{0x10, &chip}});
  ASSERT_EQ(write_regs(bus, 0x10, 0x02, {0x25, 0xC3}), vm::I2cStatus::kOk);  // CFG, then FLAGS
  // The burst runs on into FLAGS, which has no hook, so only the CFG write is recorded, with its
  // reset value 0x11 as the old one.
  EXPECT_EQ(chip.hook_calls, std::vector<std::string>{"02:11->25"});
}

TEST(RegisterBank, TableWithADuplicateIsABrokenModel) {
  struct Owner {};
  static constexpr auto kTable = std::to_array<RegisterDef<Owner>>({{0x01, "A"}, {0x01, "B"}});
  Owner owner;
  DeviceLog log("dup");
  // The clash of two rows at 0x01 is found while the bank is being built, before any register is
  // accessed.
  EXPECT_THROW((RegisterBank<Owner>(owner, log, kTable)), std::logic_error);
}

TEST(RegisterBank, ResetRestoresDeclaredValues) {
  Chip chip;
  I2cBusModel bus({{0x10, &chip}});
  write_regs(bus, 0x10, 0x02, {0x01});
  chip.bank().reset();
  EXPECT_EQ(read_regs(bus, 0x10, 0x02, 1)[0], 0x11);
}

TEST(RegisterPointer, BurstsAutoIncrementAndReadsContinueFromThePointer) {
  Chip chip;
  I2cBusModel bus({{0x10, &chip}});
  // A burst from CFG: CFG, FLAGS (W1C), STATUS (read-only, dropped).
  ASSERT_EQ(write_regs(bus, 0x10, 0x02, {0x05, 0x10}), vm::I2cStatus::kOk);
  // Two bytes written from 0x02 leave the pointer on 0x04, the register after the last one
  // written.
  EXPECT_EQ(chip.pointer(), 0x04);

  // FLAGS went from 0xF0 to 0xE0 because the burst wrote a 1 to bit 4. Reading two registers
  // leaves the pointer at 0x04 again, where the next transfer picks up.
  EXPECT_EQ(read_regs(bus, 0x10, 0x02, 2), (std::vector<std::uint8_t>{0x05, 0xE0}));
  // A read with no write part goes on from where the last one stopped.
  std::uint8_t rx[2];
  ASSERT_EQ(bus.transfer(0x10, {}, rx).status, vm::I2cStatus::kOk);
  EXPECT_EQ(rx[0], 0x00);  // STATUS
  EXPECT_EQ(rx[1], 0x42);  // LIVE
}

TEST(RegisterPointer, ModelDecidesWhereABurstWraps) {
  Chip chip;
  I2cBusModel bus({{0x10, &chip}});
  // LAST reads its reset value 0x00, then next_register leads back to ID, 0x5A.
  EXPECT_EQ(read_regs(bus, 0x10, 0x08, 2), (std::vector<std::uint8_t>{0x00, 0x5A}));
}

TEST(DeviceLog, RepeatedComplaintIsCountedButTracedOnce) {
  // The trace is shared by the whole process, so text captured by an earlier test has to be
  // cleared before this one compares its own.
  vm::trace().clear_captured();
  vm::trace().set_capture(true);
  Chip chip;
  I2cBusModel bus({{0x10, &chip}}, nullptr);
  for (int i = 0; i < 3; ++i) write_regs(bus, 0x10, 0x00, {0x12});
  read_regs(bus, 0x10, 0x06, 1);
  const std::string text = vm::trace().captured();
  vm::trace().set_capture(false);

  EXPECT_EQ(chip.log_.count(DeviceLog::Kind::kGuestError), 3u);
  EXPECT_EQ(text,
            "0 guest chip write 0x12 to read-only ID (0x00)\n"
            "0 unimp chip read of SPARE (0x06)\n");
  // Four complaints make two entries: the three identical writes to ID share one, and the read of
  // SPARE has the other.
  ASSERT_EQ(chip.log_.entries().size(), 2u);
  EXPECT_EQ(chip.log_.entries()[0].kind, DeviceLog::Kind::kGuestError);
}

TEST(RegisterBank, AccessTraceIsOptIn) {
  vm::trace().clear_captured();
  vm::trace().set_capture(true);
  Chip chip;
  I2cBusModel bus({{0x10, &chip}}, nullptr);
  read_regs(bus, 0x10, 0x00, 1);
  // The read before this line leaves no trace, so the expected text holds only the read and the
  // write that follow.
  chip.bank().set_trace(true);
  read_regs(bus, 0x10, 0x00, 1);
  write_regs(bus, 0x10, 0x02, {0x01});
  const std::string text = vm::trace().captured();
  vm::trace().set_capture(false);
  EXPECT_EQ(text, "0 reg chip r 0x00 ID=0x5a\n0 reg chip w 0x02 CFG=0x01\n");
}

}  // namespace
}  // namespace sim
