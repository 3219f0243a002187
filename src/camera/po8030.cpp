/*
 * Configures the sensor and remembers what was configured. po8030_advanced_config checks the
 * window, has po_window_for convert each axis, sets the format, writes the window and scaling
 * registers, and fills po8030_conf last; po8030_get_image_size works from that record alone. The
 * automatic controls share one register, which is read, changed and written back, and the manual
 * gain and exposure calls switch the matching control off first. A failure part way leaves the
 * writes already made in place.
 */
#include "camera/po8030.h"

#include "camera/po_window.h"
#include "i2c_bus.h"

struct po8030_configuration po8030_conf;

namespace {

constexpr uint8_t kPage = 0x03;

#define RETURN_IF_FAILED(expr)      \
  do {                              \
    const int8_t err_ = (expr);     \
    if (err_ != MSG_OK) return err_; \
  } while (0)

int8_t wr(uint8_t reg, uint8_t value) { return write_reg(PO8030_ADDR, reg, value); }
int8_t page(uint8_t p) { return wr(kPage, p); }
// A 16-bit value into a high and a low register.
int8_t wr16(uint8_t reg_high, unsigned int value) {
  RETURN_IF_FAILED(wr(reg_high, static_cast<uint8_t>(value >> 8)));
  return wr(static_cast<uint8_t>(reg_high + 1), static_cast<uint8_t>(value & 0xFF));
}

// Bits of page 2 register 0x04: set means the automatic control is off.
int8_t auto_bits(uint8_t bits, uint8_t on) {
  RETURN_IF_FAILED(page(2));
  uint8_t v = 0;
  // Reading first preserves the bits of the other control: white balance uses 0x04, exposure 0x03.
  RETURN_IF_FAILED(read_reg(PO8030_ADDR, 0x04, &v));
  v = on == 1 ? static_cast<uint8_t>(v & ~bits) : static_cast<uint8_t>(v | bits);
  return wr(0x04, v);
}

}  // namespace

// *id is written only when both halves were read; on failure the caller's value stands.
int8_t po8030_read_id(uint16_t* id) {
  uint8_t high = 0, low = 0;
  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(read_reg(PO8030_ADDR, 0x00, &high));
  RETURN_IF_FAILED(read_reg(PO8030_ADDR, 0x01, &low));
  *id = static_cast<uint16_t>(high << 8 | low);
  return MSG_OK;
}

uint8_t po8030_is_connected(void) {
  uint16_t id = 0;
  return po8030_read_id(&id) == MSG_OK && id == PO8030_ID ? 1 : 0;
}

int8_t po8030_start(void) {
  RETURN_IF_FAILED(
      po8030_advanced_config(PO8030_FORMAT_YCBYCR, 240, 180, 160, 120, SUBSAMPLING_X1, SUBSAMPLING_X1));
  // Startup ends with fixed colour gains and automatic exposure. The gains go with white balance
  // off, which po8030_set_rgb_gain also sets by itself.
  RETURN_IF_FAILED(po8030_set_awb(0));
  RETURN_IF_FAILED(po8030_set_rgb_gain(70, 64, 80));
  return po8030_set_ae(1);
}

int8_t po8030_set_format(po8030_format_t fmt) {
  const bool grey = fmt == PO8030_FORMAT_YYYY;
  RETURN_IF_FAILED(page(1));
  RETURN_IF_FAILED(wr(0x4E, static_cast<uint8_t>(fmt)));
  RETURN_IF_FAILED(wr(0xB7, grey ? 1 : 0));
  // The format spans two pages, and page 0 stays selected on return, so a caller must select its
  // own page again.
  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(wr(0x11, grey ? 3 : 10));
  po8030_conf.curr_format = fmt;
  return MSG_OK;
}

int8_t po8030_advanced_config(po8030_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y) {
  if (width > 640 || height > 480) return -8;
  if (x1 > 640) return -2;
  if (y1 > 480) return -3;
  // Widths 0 and 1 both end here, since the last column must lie beyond x1. With x1 = 0 and width
  // 0 the unsigned subtraction wraps to a huge value, which the second test rejects.
  if (x1 + width - 1 <= x1 || x1 + width - 1 > 640) return -4;
  if (y1 + height - 1 <= y1 || y1 + height - 1 > 480) return -5;
  po_window h{}, v{};
  // Both axes are converted before the first transfer, so a rejected window changes nothing in the
  // sensor.
  RETURN_IF_FAILED(po_window_for(x1, width, subsampling_x, -6, &h));
  RETURN_IF_FAILED(po_window_for(y1, height, subsampling_y, -7, &v));

  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(wr(0x5B, 0));
  RETURN_IF_FAILED(po8030_set_format(fmt));
  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(wr16(0x08, h.start));
  RETURN_IF_FAILED(wr16(0x0A, v.start));
  RETURN_IF_FAILED(wr16(0x0C, h.end));
  RETURN_IF_FAILED(wr16(0x0E, v.end));
  RETURN_IF_FAILED(wr16(0x35, h.start));
  RETURN_IF_FAILED(wr16(0x37, h.end));
  RETURN_IF_FAILED(wr16(0x39, v.start));
  RETURN_IF_FAILED(wr16(0x3B, v.end));
  RETURN_IF_FAILED(wr16(0x3D, h.auto_start));
  RETURN_IF_FAILED(wr16(0x3F, h.auto_end));
  RETURN_IF_FAILED(wr16(0x41, v.auto_start));
  RETURN_IF_FAILED(wr16(0x43, v.auto_end));
  RETURN_IF_FAILED(page(1));
  RETURN_IF_FAILED(wr(0x93, static_cast<uint8_t>(subsampling_x)));
  RETURN_IF_FAILED(wr(0x94, static_cast<uint8_t>(subsampling_y)));
  // The scale threshold follows the output width.
  const float w = static_cast<float>(h.end - h.start + 1);
  // For a width of 160, grey gives 168 * 488 / 656, just under 125, and colour gives 488 * 2 * 328
  // / 1304, about 245.5. The cast below drops the fraction, so 124 or 245 is written. The width is
  // at most 640, which keeps 648 - w positive and the cast to unsigned defined.
  const float threshold = fmt == PO8030_FORMAT_YYYY ? (w + 8.0f) * (648.0f - w) / 656.0f
                                                    : (648.0f - w) * 2.0f * (2.0f * w + 8.0f) / 1304.0f;
  RETURN_IF_FAILED(page(1));
  RETURN_IF_FAILED(wr16(0x95, static_cast<unsigned int>(threshold)));

  po8030_conf.width = static_cast<uint16_t>(h.end - h.start + 1);
  po8030_conf.height = static_cast<uint16_t>(v.end - v.start + 1);
  po8030_conf.curr_format = fmt;
  po8030_conf.curr_subsampling_x = subsampling_x;
  po8030_conf.curr_subsampling_y = subsampling_y;
  return MSG_OK;
}

int8_t po8030_set_brightness(uint8_t value) {
  RETURN_IF_FAILED(page(1));
  return wr(0x9E, value);
}

int8_t po8030_set_contrast(uint8_t value) {
  RETURN_IF_FAILED(page(1));
  return wr(0x9D, value);
}

int8_t po8030_set_mirror(uint8_t vertical, uint8_t horizontal) {
  RETURN_IF_FAILED(page(0));
  return wr(0x6C, static_cast<uint8_t>((vertical == 1 ? 0x80 : 0) | (horizontal == 1 ? 0x40 : 0)));
}

int8_t po8030_set_awb(uint8_t awb) { return auto_bits(0x04, awb); }

int8_t po8030_set_ae(uint8_t ae) { return auto_bits(0x03, ae); }

int8_t po8030_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b) {
  RETURN_IF_FAILED(po8030_set_awb(0));
  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(wr(0x23, r));
  RETURN_IF_FAILED(wr(0x24, g));
  return wr(0x25, b);
}

int8_t po8030_set_exposure(uint16_t integral, uint8_t fractional) {
  RETURN_IF_FAILED(po8030_set_ae(0));
  RETURN_IF_FAILED(page(0));
  // The integral part is split over two registers, high byte first: 300 goes out as 0x01 and 0x2C.
  RETURN_IF_FAILED(wr(0x17, static_cast<uint8_t>(integral >> 8)));
  RETURN_IF_FAILED(wr(0x18, static_cast<uint8_t>(integral & 0xFF)));
  return wr(0x19, fractional);
}

uint32_t po8030_get_image_size(void) {
  const uint32_t pixels = static_cast<uint32_t>(po8030_conf.width) * po8030_conf.height;
  return po8030_conf.curr_format == PO8030_FORMAT_YYYY ? pixels : 2 * pixels;
}
