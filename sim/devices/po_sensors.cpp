/*
 * Models two paged camera sensors that share one register store and bus behaviour, and differ in
 * their register table and in how setup() decodes it. A bus access goes to the page selected last,
 * while setup() names the page of each register it reads, so the guest's current page does not
 * affect the picture settings. Window registers pass through axis(), which turns inclusive output
 * coordinates into an array origin and an output size.
 */
#include "devices/po_sensors.h"

#include <algorithm>

namespace sim {

namespace {

using Known = PoSensor::Known;

// Each entry is page, register, reset value and an optional read-only mark. A zero reset value
// still matters, because being listed is what keeps an access from being logged as unimplemented.
constexpr Known kPo8030[] = {
    {0, 0x00, 0x80, true}, {0, 0x01, 0x30, true},
    {0, 0x08, 0x00}, {0, 0x09, 0x01}, {0, 0x0A, 0x00}, {0, 0x0B, 0x01},
    {0, 0x0C, 0x02}, {0, 0x0D, 0x80}, {0, 0x0E, 0x01}, {0, 0x0F, 0xE0},
    {0, 0x11, 0x0A}, {0, 0x17, 0x02}, {0, 0x18, 0x00}, {0, 0x19, 0x00},
    {0, 0x23, 0x40}, {0, 0x24, 0x40}, {0, 0x25, 0x40},
    {0, 0x35, 0}, {0, 0x36, 0}, {0, 0x37, 0}, {0, 0x38, 0}, {0, 0x39, 0}, {0, 0x3A, 0}, {0, 0x3B, 0}, {0, 0x3C, 0},
    {0, 0x3D, 0}, {0, 0x3E, 0}, {0, 0x3F, 0}, {0, 0x40, 0}, {0, 0x41, 0}, {0, 0x42, 0}, {0, 0x43, 0}, {0, 0x44, 0},
    {0, 0x5B, 0}, {0, 0x6C, 0},
    {1, 0x4E, 0x02}, {1, 0x93, 0x20}, {1, 0x94, 0x20}, {1, 0x95, 0}, {1, 0x96, 0}, {1, 0x9D, 0x40}, {1, 0x9E, 0},
    {1, 0xB7, 0},
    {2, 0x04, 0},
};

constexpr Known kPo6030[] = {
    {0, 0x00, 0x60, true}, {0, 0x01, 0x30, true}, {0, 0x90, 0x35},
    {1, 0x38, 0x02},
    {1, 0x50, 0x00}, {1, 0x51, 0x08}, {1, 0x52, 0x00}, {1, 0x53, 0x04},
    {1, 0x54, 0x02}, {1, 0x55, 0x87}, {1, 0x56, 0x01}, {1, 0x57, 0xE3},
    {1, 0x60, 0}, {1, 0x61, 0}, {1, 0x62, 0}, {1, 0x63, 0}, {1, 0x68, 0},
    {1, 0x80, 0x20}, {1, 0x81, 0x20}, {1, 0x82, 0}, {1, 0x91, 0x40}, {1, 0x92, 0},
    {2, 0x04, 0},
    {2, 0x10, 0}, {2, 0x11, 0}, {2, 0x12, 0}, {2, 0x13, 0}, {2, 0x14, 0}, {2, 0x15, 0}, {2, 0x16, 0}, {2, 0x17, 0},
    {2, 0x18, 0}, {2, 0x19, 0}, {2, 0x1A, 0}, {2, 0x1B, 0}, {2, 0x1C, 0}, {2, 0x1D, 0}, {2, 0x1E, 0}, {2, 0x1F, 0},
    {2, 0x4C, 0x02}, {2, 0x4D, 0x00}, {2, 0x4E, 0x00}, {2, 0x50, 0},
    {2, 0xA4, 0x40}, {2, 0xA5, 0x40}, {2, 0xA6, 0x40},
};

// Codes outside the list give kUnsupported, so a guest may write such a value and only the
// resulting format shows it.
PixelFormat po8030_format(std::uint8_t code) {
  switch (code) {
    case 0x00: return PixelFormat::kCbycry;
    case 0x01: return PixelFormat::kCrycby;
    case 0x02: return PixelFormat::kYcbycr;
    case 0x03: return PixelFormat::kYcrycb;
    case 0x30: return PixelFormat::kRgb565;
    case 0x31: return PixelFormat::kRgb565Swapped;
    case 0x32: return PixelFormat::kBgr565;
    case 0x33: return PixelFormat::kBgr565Swapped;
    case 0x44: return PixelFormat::kY8;
    default: return PixelFormat::kUnsupported;
  }
}

// The codes are numbered differently from po8030_format(): RGB565 is 8 here and 0x30 there, so the
// two tables can't be shared.
PixelFormat po6030_format(std::uint8_t code) {
  switch (code) {
    case 0: return PixelFormat::kCbycry;
    case 1: return PixelFormat::kCrycby;
    case 2: return PixelFormat::kYcbycr;
    case 3: return PixelFormat::kYcrycb;
    case 8: return PixelFormat::kRgb565;
    case 9: return PixelFormat::kBgr565;
    case 13: return PixelFormat::kY8;
    default: return PixelFormat::kUnsupported;
  }
}

// Sign and magnitude, 127 = full scale.
double sign_magnitude(std::uint8_t v) { return ((v & 0x80) != 0 ? -1.0 : 1.0) * (v & 0x7F) / 127.0; }

}  // namespace

// The span does not own its entries, so the table passed in must outlive the sensor. Registers
// missing from it start at 0 through the member initialiser.
PoSensor::PoSensor(const world::World& world, const char* name, std::span<const Known> known)
    : CameraSensor(world, name), known_(known) {
  for (const Known& k : known_) regs_[index(k.page, k.addr)] = k.reset;
}

// Searches the current page only, so the same register number can be known on one page and unknown
// on another.
const Known* PoSensor::find(std::uint8_t reg) const {
  for (const Known& k : known_)
    if (k.page == page_ && k.addr == reg) return &k;
  return nullptr;
}

std::uint8_t PoSensor::read_register(std::uint8_t r) {
  // Answered from page_ before the lookup, which makes the page register readable on every page;
  // its byte in regs_ is not used.
  if (r == kPageRegister) return static_cast<std::uint8_t>(page_);
  if (find(r) == nullptr) log().unimplemented(register_log::key(register_log::kRead, r) | page_ << 12,
                                              "read of page %d register 0x%02x", page_, r);
  return regs_[index(page_, r)];
}

void PoSensor::write_register(std::uint8_t r, std::uint8_t value) {
  if (r == kPageRegister) {
    // A page number out of range is logged and then wrapped, which keeps index() inside the array:
    // 5 selects page 1.
    if (value >= kPages) log().guest_error(register_log::key(register_log::kValue, r), "page %u", value);
    page_ = value % kPages;
    return;
  }
  const Known* k = find(r);
  // An unknown register is logged and still stored, whereas a read-only one is logged and left
  // unchanged.
  if (k == nullptr) {
    log().unimplemented(register_log::key(register_log::kWrite, r) | page_ << 12, "write of page %d register 0x%02x",
                        page_, r);
  } else if (k->read_only) {
    log().guest_error(register_log::key(register_log::kWrite, r), "write to read-only register 0x%02x", r);
    return;
  }
  regs_[index(page_, r)] = value;
}

void PoSensor::axis(unsigned first, unsigned last, int step, int offset, int& origin, int& size) {
  // Both ends belong to the window, so 1 to 640 is 640 pixels. A last below first gives size 0
  // instead of an unsigned wrap.
  size = last >= first ? static_cast<int>(last - first + 1) : 0;
  // The origin is in array pixels while the size stays in output pixels. With step 2 and offset 0,
  // first 11 gives (11 - 1) * 2 = 20. The offset is subtracted after scaling, and the result may
  // be negative.
  origin = (step == 1 ? static_cast<int>(first) : (static_cast<int>(first) - 1) * step) - offset;
}

Po8030::Po8030(const world::World& world) : PoSensor(world, "PO8030", kPo8030) {}

CameraSensor::Setup Po8030::setup() const {
  Setup s;
  s.window.sx = subsampling(reg(1, 0x93));
  s.window.sy = subsampling(reg(1, 0x94));
  axis(word(0, 0x08), word(0, 0x0C), s.window.sx, 0, s.window.col0, s.window.width);
  axis(word(0, 0x0A), word(0, 0x0E), s.window.sy, 0, s.window.row0, s.window.height);
  s.format = po8030_format(reg(1, 0x4E));
  s.flip = (reg(0, 0x6C) & 0x80) != 0;
  s.mirror = (reg(0, 0x6C) & 0x40) != 0;
  s.auto_white_balance = (reg(2, 0x04) & 0x04) == 0;
  // Either of the two bits fixes the exposure; the reset value 0 leaves both automatic controls
  // on.
  s.auto_exposure = (reg(2, 0x04) & 0x03) == 0;
  // The third byte adds a fraction of a line: 0x0200 with 0x80 is 512.5 lines.
  s.exposure_lines = word(0, 0x17) + reg(0, 0x19) / 256.0;
  s.gains = {reg(0, 0x23) / 64.0, reg(0, 0x24) / 64.0, reg(0, 0x25) / 64.0};
  s.contrast = reg(1, 0x9D) / 64.0;
  s.brightness = sign_magnitude(reg(1, 0x9E));
  // Weaker in red and blue: the start-up gains (70, 64, 80) balance it.
  s.response = {64.0 / 70.0, 1.0, 64.0 / 80.0};
  return s;
}

Po6030::Po6030(const world::World& world) : PoSensor(world, "PO6030", kPo6030) {}

CameraSensor::Setup Po6030::setup() const {
  Setup s;
  s.window.sx = subsampling(reg(1, 0x80));
  s.window.sy = subsampling(reg(1, 0x81));
  axis(word(1, 0x50), word(1, 0x54), s.window.sx, 8, s.window.col0, s.window.width);
  axis(word(1, 0x52), word(1, 0x56), s.window.sy, 4, s.window.row0, s.window.height);
  s.format = po6030_format(reg(1, 0x38));
  // The polarity is the reverse of the PO8030's: the reset value 0x35 has bits 7 and 6 clear, so
  // both flip and mirror start out true.
  s.flip = (reg(0, 0x90) & 0x80) == 0;
  s.mirror = (reg(0, 0x90) & 0x40) == 0;
  s.auto_white_balance = (reg(2, 0x04) & 0x04) == 0;
  s.auto_exposure = (reg(2, 0x04) & 0x03) == 0;
  s.exposure_lines = word(2, 0x4C) + reg(2, 0x4E) / 256.0;
  s.gains = {reg(2, 0xA4) / 64.0, reg(2, 0xA5) / 64.0, reg(2, 0xA6) / 64.0};
  s.contrast = reg(1, 0x91) / 64.0;
  // The cast makes bytes from 0x80 up negative: 0xFF is -1/127, where sign_magnitude() would give
  // -1. The lowest value, -128/127, falls slightly below -1.
  s.brightness = static_cast<std::int8_t>(reg(1, 0x92)) / 127.0;
  s.frame_lines = 520;
  return s;
}

}  // namespace sim
