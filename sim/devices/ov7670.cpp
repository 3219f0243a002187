/*
 * Keeps a camera's 256 register bytes and turns them into the window, pixel format, exposure,
 * gains and timing that the shared camera base uses. Bus writes change only the stored bytes, and
 * setup() decodes them afresh on each call, so no derived value can go stale. The reset table
 * supplies both the starting bytes and the set of registers that are accepted without an
 * unimplemented log entry.
 */
#include <algorithm>

#include "devices/ov7670.h"

namespace sim {

namespace {

struct Reset {
  std::uint8_t addr, value;
};

// Entries with value 0x00 still matter: they mark their register as known, which the zero fill in
// reset() does not do.
constexpr Reset kResets[] = {
    {0x01, 0x80}, {0x02, 0x80}, {0x03, 0x03}, {0x04, 0x00}, {0x07, 0x00}, {0x0A, 0x76}, {0x0B, 0x73},
    {0x0C, 0x00}, {0x10, 0x40}, {0x11, 0x80}, {0x12, 0x00}, {0x13, 0x8F}, {0x15, 0x00}, {0x17, 0x11},
    {0x18, 0x61}, {0x19, 0x03}, {0x1A, 0x7B}, {0x1C, 0x7F}, {0x1D, 0xA2}, {0x1E, 0x01}, {0x32, 0x80},
    {0x3A, 0x0D}, {0x3E, 0x00}, {0x40, 0xC0}, {0x55, 0x00}, {0x56, 0x40}, {0x6A, 0x80}, {0x72, 0x11},
    {0x73, 0xF1}, {0xB0, 0x00},
};
constexpr std::uint8_t kReadOnly[] = {0x0A, 0x0B, 0x1C, 0x1D};

bool read_only(std::uint8_t r) {
  for (std::uint8_t x : kReadOnly)
    if (x == r) return true;
  return false;
}

}  // namespace

Ov7670::Ov7670(const world::World& world) : CameraSensor(world, "OV7670") {
  for (const Reset& r : kResets) known_[r.addr] = true;
  reset();
}

void Ov7670::reset() {
  // Zeroing first also clears bytes written to registers outside the table.
  regs_.fill(0);
  for (const Reset& r : kResets) regs_[r.addr] = r.value;
}

std::uint8_t Ov7670::read_register(std::uint8_t r) {
  if (!known_[r]) log().unimplemented(register_log::key(register_log::kRead, r), "read of register 0x%02x", r);
  return regs_[r];
}

void Ov7670::write_register(std::uint8_t r, std::uint8_t value) {
  // Tested before anything is stored, so the identity bytes loaded by reset() stay fixed.
  if (read_only(r)) {
    log().guest_error(register_log::key(register_log::kWrite, r), "write to read-only register 0x%02x", r);
    return;
  }
  // An unknown register is logged but still stored, so a later read returns the written byte.
  if (!known_[r]) log().unimplemented(register_log::key(register_log::kWrite, r), "write of register 0x%02x", r);
  // The early return drops the written byte, so bit 7 does not read back as set and the other bits
  // of that write are lost.
  if (r == 0x12 && (value & 0x80) != 0) {
    reset();
    return;
  }
  regs_[r] = value;
}

CameraSensor::Setup Ov7670::setup() const {
  Setup s;
  const bool downsample = (regs_[0x0C] & 0x04) != 0;
  s.window.sx = downsample ? 1 << (regs_[0x72] & 3) : 1;
  s.window.sy = downsample ? 1 << ((regs_[0x72] >> 4) & 3) : 1;
  const unsigned hstart = static_cast<unsigned>(regs_[0x17]) << 3 | (regs_[0x32] & 7);
  const unsigned hstop = static_cast<unsigned>(regs_[0x18]) << 3 | ((regs_[0x32] >> 3) & 7);
  const unsigned vstart = static_cast<unsigned>(regs_[0x19]) << 2 | (regs_[0x03] & 3);
  const unsigned vstop = static_cast<unsigned>(regs_[0x1A]) << 2 | ((regs_[0x03] >> 2) & 3);
  // Adding kLineCounts before the modulo handles a window that crosses the counter's wrap: start
  // 158, stop 14 gives (14 + 784 - 158) % 784 = 640.
  const unsigned columns = (hstop + kLineCounts - hstart) % kLineCounts;
  const unsigned lines = vstop > vstart ? vstop - vstart : 0;
  s.window.col0 = static_cast<int>(hstart) - static_cast<int>(kColumnOrigin);
  s.window.row0 = static_cast<int>(vstart) - static_cast<int>(kLineOrigin);
  s.window.width = static_cast<int>(columns) / s.window.sx;
  s.window.height = static_cast<int>(lines) / s.window.sy;
  const bool rgb = (regs_[0x12] & 0x04) != 0;
  if ((regs_[0x12] & 0x01) != 0 || (rgb && (regs_[0x40] & 0x30) == 0x30)) s.format = PixelFormat::kUnsupported;
  else s.format = rgb ? PixelFormat::kRgb565 : PixelFormat::kYcbycr;
  s.mirror = (regs_[0x1E] & 0x20) != 0;
  s.flip = (regs_[0x1E] & 0x10) != 0;
  s.auto_white_balance = (regs_[0x13] & 0x02) != 0;
  s.auto_exposure = (regs_[0x13] & 0x01) != 0;
  s.exposure_lines = static_cast<double>((regs_[0x07] & 0x3F) << 10 | regs_[0x10] << 2 | (regs_[0x04] & 3));
  s.gains = {regs_[0x02] / 128.0, regs_[0x6A] / 128.0, regs_[0x01] / 128.0};
  s.brightness = ((regs_[0x55] & 0x80) != 0 ? -1.0 : 1.0) * (regs_[0x55] & 0x7F) / 127.0;
  s.contrast = regs_[0x56] / 64.0;
  s.line_clocks = 2 * kLineCounts;
  s.frame_lines = 510;
  s.first_row = kLineOrigin;
  // A vstart of 6 gives row -4, which becomes 0 while the height stays as computed; col0 is not
  // clamped.
  s.window.row0 = std::max(0, s.window.row0);
  const unsigned prescale = (regs_[0x11] & 0x40) != 0 ? 1u : (regs_[0x11] & 0x3Fu) + 1u;
  const unsigned divider = (regs_[0x3E] & 0x10) != 0 ? 1u << (regs_[0x3E] & 7) : 1u;
  // The prescaler lengthens the line as well as the byte, while the 0x3E divider affects only the
  // byte.
  s.clocks_per_byte = prescale * divider;
  s.line_clocks *= prescale;
  return s;
}

}  // namespace sim
