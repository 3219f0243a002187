// The plain register file: what the protocol's register commands and the
// 35-byte register image land in.
#include "devices/register_file.h"

#include <gtest/gtest.h>

#include <numeric>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;
using bus_test::write_regs;

TEST(RegisterFile, RegisterImageLandsInOrderOneWriteAtATime) {
  RegisterFile image;
  I2cBusModel bus({{RegisterFile::kImageAddress, &image}});
  // The image as the protocol writes it: 0-23, 146-148, 164-171, then 145 = 1.
  std::vector<std::uint8_t> regs(24);
  std::iota(regs.begin(), regs.end(), 0);
  for (std::uint8_t r : {146, 147, 148}) regs.push_back(r);
  for (int r = 164; r <= 171; ++r) regs.push_back(static_cast<std::uint8_t>(r));
  // 24 + 3 + 8 registers make 35. Register 145 is kept out of the list because it is written
  // separately, after all the others.
  ASSERT_EQ(regs.size(), 35u);

  std::vector<RegisterFile::Write> expected;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    // Values follow the position in the list, not the register number, running from 0xC0 to 0xE2.
    // A byte landing in the wrong register or out of order therefore shows up.
    const auto value = static_cast<std::uint8_t>(0xC0 + i);
    write_reg(bus, RegisterFile::kImageAddress, regs[i], value);
    expected.push_back({regs[i], value});
  }
  write_reg(bus, RegisterFile::kImageAddress, 145, 1);
  expected.push_back({145, 1});

  EXPECT_EQ(image.writes(), expected);
  EXPECT_EQ(image.at(23), 0xC0 + 23);
  // Register 171 is the last of the 35, at index 34.
  EXPECT_EQ(image.at(171), 0xC0 + 34);
  EXPECT_EQ(image.at(145), 1);
  EXPECT_EQ(image.at(24), 0);  // untouched between the groups
}

TEST(RegisterFile, BurstsWrapFromTheLastRegisterToTheFirst) {
  std::array<std::uint8_t, 256> initial{};
  initial[0x00] = 0x5A;
  RegisterFile file(initial);
  I2cBusModel bus({{0x42, &file}});
  // The three bytes go to 0xFE, 0xFF and 0x00, the last replacing the initial 0x5A.
  ASSERT_EQ(write_regs(bus, 0x42, 0xFE, {1, 2, 3}), vm::I2cStatus::kOk);
  EXPECT_EQ(file.at(0xFE), 1);
  EXPECT_EQ(file.at(0xFF), 2);
  EXPECT_EQ(file.at(0x00), 3);
  // Reading wraps the same way: 0xFF, 0x00, then 0x01, which still holds its initial 0.
  EXPECT_EQ(read_regs(bus, 0x42, 0xFF, 3), (std::vector<std::uint8_t>{2, 3, 0}));
}

TEST(RegisterFile, ReadsBackWhatTheBoardSet) {
  RegisterFile file;
  I2cBusModel bus({{0x42, &file}});
  file.set(7, 99);
  EXPECT_EQ(read_reg(bus, 0x42, 7), 99);
  // A value placed with set() is visible on the bus but is not recorded in writes().
  EXPECT_TRUE(file.writes().empty());
}

}  // namespace
}  // namespace sim
