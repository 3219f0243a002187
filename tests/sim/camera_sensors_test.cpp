// The camera sensor models on the bus, as the microcontroller drives them:
// dead without their master clock, their identities, the PO chips' pages,
// the OV7670's one-register reads and its reset, and the picture's geometry
// following the window registers.
#include <gtest/gtest.h>

#include "devices/i2c_bus_model.h"
#include "devices/ov7670.h"
#include "devices/po_sensors.h"
#include "i2c_test_util.h"
#include "world/arena_file.h"
#include "world/world.h"

namespace {

using namespace sim::bus_test;

struct Clock {
  explicit Clock(double hz) { vm::board_interface().pins.set_clock(vm::kPortA, 0, hz); }
  ~Clock() { vm::board_interface().pins.set_clock(vm::kPortA, 0, 0); }
};

TEST(CameraSensors, WithoutTheMasterClockNoChipAnswers) {
  world::World w(world::default_arena());
  sim::Po8030 po(w);
  sim::Ov7670 ov(w);
  sim::I2cBusModel bus({{sim::PoSensor::kAddress, &po}, {sim::Ov7670::kAddress, &ov}});
  const std::uint8_t reg[] = {0x00};
  std::uint8_t value[1];
  EXPECT_EQ(vm::I2cStatus::kAddressNak, bus.transfer(sim::PoSensor::kAddress, reg, value).status);
  EXPECT_EQ(vm::I2cStatus::kAddressNak, bus.transfer(sim::Ov7670::kAddress, reg, {}).status);
  {
    // Too slow a clock is no clock either.
    Clock slow(1e6);
    EXPECT_EQ(vm::I2cStatus::kAddressNak, bus.transfer(sim::PoSensor::kAddress, reg, value).status);
  }
  Clock running(21e6);
  EXPECT_EQ(0x80, read_reg(bus, sim::PoSensor::kAddress, 0x00));
  EXPECT_EQ(0x30, read_reg(bus, sim::PoSensor::kAddress, 0x01));
}

TEST(CameraSensors, PoPagesSelectTheirRegistersAndTheIdentityIsReadOnly) {
  Clock running(21e6);
  world::World w(world::default_arena());
  sim::Po6030 po(w);
  sim::I2cBusModel bus({{sim::PoSensor::kAddress, &po}});
  EXPECT_EQ(0x60, read_reg(bus, sim::PoSensor::kAddress, 0x00));
  write_reg(bus, sim::PoSensor::kAddress, 0x03, 1);
  EXPECT_EQ(1, read_reg(bus, sim::PoSensor::kAddress, 0x03));
  // Page 1 0x38 is the format: YCbYCr after reset.
  EXPECT_EQ(2, read_reg(bus, sim::PoSensor::kAddress, 0x38));
  write_reg(bus, sim::PoSensor::kAddress, 0x38, 8);
  EXPECT_EQ(sim::PixelFormat::kRgb565, po.current_setup().format);
  // Auto-increment across the window registers, high byte first.
  ASSERT_EQ(vm::I2cStatus::kOk, write_regs(bus, sim::PoSensor::kAddress, 0x50, {0, 9, 0, 5, 0, 168, 0, 124}));
  const sim::CameraSensor::Setup s = po.current_setup();
  EXPECT_EQ(1, s.window.col0);
  EXPECT_EQ(1, s.window.row0);
  EXPECT_EQ(160, s.window.width);
  EXPECT_EQ(120, s.window.height);
  write_reg(bus, sim::PoSensor::kAddress, 0x03, 0);
  write_regs(bus, sim::PoSensor::kAddress, 0x00, {0x12});
  EXPECT_EQ(0x60, read_reg(bus, sim::PoSensor::kAddress, 0x00));
  EXPECT_EQ(1u, static_cast<const sim::CameraSensor&>(po).log().count(sim::DeviceLog::Kind::kGuestError));
}

TEST(CameraSensors, Ov7670ReadsOneRegisterPerTransferAndResetsOnCom7) {
  Clock running(21e6);
  world::World w(world::default_arena());
  sim::Ov7670 ov(w);
  sim::I2cBusModel bus({{sim::Ov7670::kAddress, &ov}});
  // The register number in one transfer, the value in the next.
  const std::uint8_t pid[] = {0x0A};
  ASSERT_EQ(vm::I2cStatus::kOk, bus.transfer(sim::Ov7670::kAddress, pid, {}).status);
  std::uint8_t v[2] = {0, 0};
  ASSERT_EQ(vm::I2cStatus::kOk, bus.transfer(sim::Ov7670::kAddress, {}, v).status);
  EXPECT_EQ(0x76, v[0]);
  EXPECT_EQ(0x76, v[1]) << "no auto-increment";
  write_reg(bus, sim::Ov7670::kAddress, 0x55, 0x10);
  write_reg(bus, sim::Ov7670::kAddress, 0x12, 0x80);
  EXPECT_EQ(0, ov.reg(0x55));
  EXPECT_EQ(0x8F, ov.reg(0x13));
  // The window in counts: start 183 + 0, stop 183 + 640 wrapped at 784,
  // downsampled by 4 both ways.
  for (const auto& [r, value] : std::initializer_list<std::pair<std::uint8_t, std::uint8_t>>{
           {0x17, 183 >> 3}, {0x18, 39 >> 3}, {0x32, ((39 & 7) << 3) | (183 & 7)}, {0x19, 10 >> 2},
           {0x1A, 490 >> 2}, {0x03, ((490 & 3) << 2) | (10 & 3)}, {0x0C, 0x04}, {0x72, 0x22}})
    write_reg(bus, sim::Ov7670::kAddress, r, value);
  const sim::CameraSensor::Setup s = ov.current_setup();
  EXPECT_EQ(0, s.window.col0);
  EXPECT_EQ(160, s.window.width);
  EXPECT_EQ(120, s.window.height);
  EXPECT_EQ(sim::PixelFormat::kYcbycr, s.format) << "COM7 reset: YUV";
}

}  // namespace
