/*
 * Turns capture settings into register writes for the sensor. A window is shifted into the
 * sensor's coordinates, checked, converted by po_window_for for each axis, written out, and last
 * recorded in po6030_conf. The image size is computed from that record rather than read from the
 * sensor, so the two agree only after a configuration has run to its end. The selected page is
 * state held in the sensor: a helper that changes it changes where the next register write lands.
 */
#include "camera/po6030.h"

#include "camera/po_window.h"
#include "i2c_bus.h"

struct po6030_configuration po6030_conf;

namespace {

constexpr uint8_t kPage = 0x03;
// The window registers count from column 8 and line 4 of the caller's
// coordinates.
constexpr unsigned int kColumnOffset = 8, kLineOffset = 4;

// Returns from the enclosing function with the first code other than MSG_OK, so it fits only
// functions that can return an int8_t; expr is evaluated once.
#define RETURN_IF_FAILED(expr)      \
  do {                              \
    const int8_t err_ = (expr);     \
    if (err_ != MSG_OK) return err_; \
  } while (0)

int8_t wr(uint8_t reg, uint8_t value) { return write_reg(PO6030_ADDR, reg, value); }
int8_t page(uint8_t p) { return wr(kPage, p); }
int8_t wr16(uint8_t reg_high, unsigned int value) {
  RETURN_IF_FAILED(wr(reg_high, static_cast<uint8_t>(value >> 8)));
  return wr(static_cast<uint8_t>(reg_high + 1), static_cast<uint8_t>(value & 0xFF));
}

// Reads the register back so that the other bits survive. With bits 0x03 and a register of 0x07,
// on = 1 writes 0x04; another value of on writes 0x07.
int8_t auto_bits(uint8_t bits, uint8_t on) {
  RETURN_IF_FAILED(page(2));
  uint8_t v = 0;
  RETURN_IF_FAILED(read_reg(PO6030_ADDR, 0x04, &v));
  v = on == 1 ? static_cast<uint8_t>(v & ~bits) : static_cast<uint8_t>(v | bits);
  return wr(0x04, v);
}

}  // namespace

int8_t po6030_read_id(uint16_t* id) {
  uint8_t high = 0, low = 0;
  RETURN_IF_FAILED(page(0));
  RETURN_IF_FAILED(read_reg(PO6030_ADDR, 0x00, &high));
  RETURN_IF_FAILED(read_reg(PO6030_ADDR, 0x01, &low));
  *id = static_cast<uint16_t>(high << 8 | low);
  return MSG_OK;
}

uint8_t po6030_is_connected(void) {
  uint16_t id = 0;
  return po6030_read_id(&id) == MSG_OK && id == PO6030_ID ? 1 : 0;
}

int8_t po6030_start(void) {
  return po6030_advanced_config(PO6030_FORMAT_YCBYCR, 240, 180, 160, 120, SUBSAMPLING_X1, SUBSAMPLING_X1);
}

int8_t po6030_set_format(po6030_format_t fmt) {
  RETURN_IF_FAILED(page(1));
  RETURN_IF_FAILED(wr(0x38, static_cast<uint8_t>(fmt)));
  po6030_conf.curr_format = fmt;
  return MSG_OK;
}

int8_t po6030_advanced_config(po6030_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y) {
  x1 += kColumnOffset;
  y1 += kLineOffset;
  if (width > 640 || height > 480) return -8;
  if (x1 > 648) return -2;
  if (y1 > 484) return -3;
  // An empty window fails here, and so does a single column: with width 1 the last column equals
  // x1, and <= rejects it.
  if (x1 + width - 1 <= x1 || x1 + width - 1 > 648) return -4;
  if (y1 + height - 1 <= y1 || y1 + height - 1 > 484) return -5;
  po_window h{}, v{};
  // Both axes are worked out before the first transfer, so a bad multiple leaves the sensor and
  // po6030_conf as they were. The window from po6030_start has x1 = 248 after the offset and width
  // 160, giving columns 248 to 407.
  RETURN_IF_FAILED(po_window_for(x1, width, subsampling_x, -6, &h));
  RETURN_IF_FAILED(po_window_for(y1, height, subsampling_y, -7, &v));
  const bool grey = fmt == PO6030_FORMAT_YYYY;

  RETURN_IF_FAILED(po6030_set_format(fmt));
  RETURN_IF_FAILED(page(1));
  RETURN_IF_FAILED(wr16(0x50, h.start));
  RETURN_IF_FAILED(wr16(0x52, v.start));
  RETURN_IF_FAILED(wr16(0x54, h.end));
  RETURN_IF_FAILED(wr16(0x56, v.end));
  RETURN_IF_FAILED(wr(0x80, static_cast<uint8_t>(subsampling_x)));
  RETURN_IF_FAILED(wr(0x81, static_cast<uint8_t>(subsampling_y)));
  RETURN_IF_FAILED(wr(0x60, 0x00));
  RETURN_IF_FAILED(wr(0x61, 0x0C));
  RETURN_IF_FAILED(wr(0x62, 0x01));
  RETURN_IF_FAILED(wr(0x63, 0xEC));
  // The grey value is twice the colour value plus one: 1, 3, 7 against 0, 1, 3. Another
  // subsampling leaves the register alone.
  switch (subsampling_x) {
    case SUBSAMPLING_X1: RETURN_IF_FAILED(wr(0x68, grey ? 1 : 0)); break;
    case SUBSAMPLING_X2: RETURN_IF_FAILED(wr(0x68, grey ? 3 : 1)); break;
    case SUBSAMPLING_X4: RETURN_IF_FAILED(wr(0x68, grey ? 7 : 3)); break;
    default: break;
  }
  RETURN_IF_FAILED(wr(0x82, 0x01));
  RETURN_IF_FAILED(page(2));
  RETURN_IF_FAILED(wr16(0x10, h.start));
  RETURN_IF_FAILED(wr16(0x12, v.start));
  // This page takes distances from the start, not end coordinates: 248 to 407 is written as 159.
  RETURN_IF_FAILED(wr16(0x14, h.end - h.start));
  RETURN_IF_FAILED(wr16(0x16, v.end - v.start));
  RETURN_IF_FAILED(wr16(0x18, h.auto_start));
  RETURN_IF_FAILED(wr16(0x1A, v.auto_start));
  RETURN_IF_FAILED(wr16(0x1C, h.auto_end - h.auto_start));
  RETURN_IF_FAILED(wr16(0x1E, v.auto_end - v.auto_start));

  po6030_conf.width = static_cast<uint16_t>(h.end - h.start + 1);
  po6030_conf.height = static_cast<uint16_t>(v.end - v.start + 1);
  po6030_conf.curr_format = fmt;
  po6030_conf.curr_subsampling_x = subsampling_x;
  po6030_conf.curr_subsampling_y = subsampling_y;
  return MSG_OK;
}

int8_t po6030_set_brightness(uint8_t value) {
  RETURN_IF_FAILED(page(1));
  return wr(0x92, value);
}

int8_t po6030_set_contrast(uint8_t value) {
  RETURN_IF_FAILED(page(1));
  return wr(0x91, value);
}

int8_t po6030_set_mirror(uint8_t vertical, uint8_t horizontal) {
  RETURN_IF_FAILED(page(0));
  // The bits of 0x35 go into every write; a flag counts as on only when it is exactly 1.
  return wr(0x90, static_cast<uint8_t>(0x35 | (vertical == 1 ? 0x80 : 0) | (horizontal == 1 ? 0x40 : 0)));
}

int8_t po6030_set_awb(uint8_t awb) { return auto_bits(0x04, awb); }

int8_t po6030_set_ae(uint8_t ae) { return auto_bits(0x03, ae); }

int8_t po6030_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b) {
  RETURN_IF_FAILED(po6030_set_awb(0));
  RETURN_IF_FAILED(page(2));
  RETURN_IF_FAILED(wr(0xA4, r));
  RETURN_IF_FAILED(wr(0xA5, g));
  return wr(0xA6, b);
}

int8_t po6030_set_exposure(uint16_t integral, uint8_t fractional) {
  RETURN_IF_FAILED(po6030_set_ae(0));
  RETURN_IF_FAILED(page(2));
  RETURN_IF_FAILED(wr(0x50, 0x27));
  RETURN_IF_FAILED(wr(0x4C, static_cast<uint8_t>(integral >> 8)));
  RETURN_IF_FAILED(wr(0x4D, static_cast<uint8_t>(integral & 0xFF)));
  return wr(0x4E, fractional);
}

uint32_t po6030_get_image_size(void) {
  // The cast makes this a 32-bit unsigned product. 160 by 120 gives 19200 bytes in grey and 38400
  // otherwise.
  const uint32_t pixels = static_cast<uint32_t>(po6030_conf.width) * po6030_conf.height;
  return po6030_conf.curr_format == PO6030_FORMAT_YYYY ? pixels : 2 * pixels;
}
