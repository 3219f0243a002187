#include "camera/ov7670.h"

#include "ch.h"
#include "hal.h"
#include "i2c_bus.h"

struct ov7670_configuration ov7670_conf;

namespace {

constexpr systime_t kTimeout = MS2ST(50);
// Horizontal positions wrap at the sensor's line length.
constexpr unsigned int kLineLength = 784;
constexpr unsigned int kHorizontalOffset = 183, kVerticalOffset = 10;

#define RETURN_IF_FAILED(expr)      \
  do {                              \
    const int8_t err_ = (expr);     \
    if (err_ != MSG_OK) return err_; \
  } while (0)

int8_t wr(uint8_t reg, uint8_t value) { return ov7670_write_reg(OV7670_ADDR, reg, value); }
int8_t rd(uint8_t reg, uint8_t* value) { return ov7670_read_reg(OV7670_ADDR, reg, value); }

// After a failure: the error recorded, and a driver left locked by a
// timeout stopped and started again.
void after_failure(void) {
  i2c_update_last_error();
  if (I2CD1.state == I2C_LOCKED) {
    const I2CConfig* cfg = I2CD1.config;
    i2cStop(&I2CD1);
    i2cStart(&I2CD1, cfg);
  }
}

// Read-modify-write of one bit.
int8_t set_bit(uint8_t reg, uint8_t bit, bool on) {
  uint8_t v = 0;
  RETURN_IF_FAILED(rd(reg, &v));
  v = on ? static_cast<uint8_t>(v | bit) : static_cast<uint8_t>(v & ~bit);
  return wr(reg, v);
}

}  // namespace

int8_t ov7670_write_reg(uint8_t addr, uint8_t reg, uint8_t value) {
  const uint8_t tx[2] = {reg, value};
  msg_t status = MSG_OK;
  i2cAcquireBus(&I2CD1);
  if (I2CD1.state != I2C_STOP) {
    status = i2cMasterTransmitTimeout(&I2CD1, addr, tx, sizeof tx, nullptr, 0, kTimeout);
    if (status != MSG_OK) after_failure();
  }
  i2cReleaseBus(&I2CD1);
  return static_cast<int8_t>(status);
}

int8_t ov7670_read_reg(uint8_t addr, uint8_t reg, uint8_t* value) {
  msg_t status = MSG_OK;
  i2cAcquireBus(&I2CD1);
  if (I2CD1.state != I2C_STOP) {
    status = i2cMasterTransmitTimeout(&I2CD1, addr, &reg, 1, nullptr, 0, kTimeout);
    if (status == MSG_OK) status = i2cMasterReceiveTimeout(&I2CD1, addr, value, 1, kTimeout);
    if (status != MSG_OK) after_failure();
  }
  i2cReleaseBus(&I2CD1);
  return static_cast<int8_t>(status);
}

int8_t ov7670_read_id(uint16_t* id) {
  uint8_t high = 0, low = 0;
  RETURN_IF_FAILED(rd(0x0A, &high));
  RETURN_IF_FAILED(rd(0x0B, &low));
  *id = static_cast<uint16_t>(high << 8 | low);
  return MSG_OK;
}

uint8_t ov7670_is_connected(void) {
  uint16_t id = 0;
  return ov7670_read_id(&id) == MSG_OK && id == OV7670_ID ? 1 : 0;
}

int8_t ov7670_start(void) {
  RETURN_IF_FAILED(wr(0x12, 0x80));  // reset
  chThdSleepMilliseconds(10);
  RETURN_IF_FAILED(wr(0x11, 0x80));
  RETURN_IF_FAILED(wr(0x3A, 0x04));
  RETURN_IF_FAILED(wr(0x12, 0x04));
  RETURN_IF_FAILED(wr(0x40, 0xD0));
  RETURN_IF_FAILED(wr(0x15, 0x02));
  RETURN_IF_FAILED(wr(0xB0, 0x84));
  return ov7670_advanced_config(OV7670_FORMAT_RGB565, 240, 180, 160, 120, SUBSAMPLING_X1, SUBSAMPLING_X1);
}

int8_t ov7670_advanced_config(ov7670_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y) {
  const unsigned int hstart = x1 + kHorizontalOffset;
  unsigned int hstop = hstart + width;
  if (hstop > kLineLength - 1) hstop -= kLineLength;
  const unsigned int vstart = y1 + kVerticalOffset;
  if (width > 640 || height > 480) return -8;
  if (hstart > 640) return -2;
  if (vstart > 480) return -3;
  if (subsampling_x < subsampling_y) return -4;

  uint8_t scaling = 0;
  RETURN_IF_FAILED(rd(0x72, &scaling));
  scaling &= 0xCC;
  unsigned int out_width = width, out_height = height;
  switch (subsampling_x) {
    case SUBSAMPLING_X2:
      if (width % 2 != 0) return -6;
      scaling |= 0x01;
      out_width = width / 2;
      break;
    case SUBSAMPLING_X4:
      if (width % 4 != 0) return -6;
      scaling |= 0x02;
      out_width = width / 4;
      break;
    default: break;
  }
  switch (subsampling_y) {
    case SUBSAMPLING_X2:
      if (height % 2 != 0) return -7;
      scaling |= 0x10;
      out_height = height / 2;
      break;
    case SUBSAMPLING_X4:
      if (height % 4 != 0) return -7;
      scaling |= 0x20;
      out_height = height / 4;
      break;
    default: break;
  }
  ov7670_conf.width = static_cast<uint16_t>(out_width);
  ov7670_conf.height = static_cast<uint16_t>(out_height);

  // The window in the sensor's own counts: the full-resolution extent,
  // which the downsampling then shrinks.
  const unsigned int vstop = vstart + height;
  RETURN_IF_FAILED(wr(0x17, static_cast<uint8_t>(hstart >> 3)));
  RETURN_IF_FAILED(wr(0x18, static_cast<uint8_t>(hstop >> 3)));
  RETURN_IF_FAILED(wr(0x32, static_cast<uint8_t>(((hstop & 7) << 3) | (hstart & 7))));
  RETURN_IF_FAILED(wr(0x19, static_cast<uint8_t>(vstart >> 2)));
  RETURN_IF_FAILED(wr(0x1A, static_cast<uint8_t>(vstop >> 2)));
  RETURN_IF_FAILED(wr(0x03, static_cast<uint8_t>(((vstop & 3) << 2) | (vstart & 3))));

  uint8_t com14 = 0, dsp = 0;
  RETURN_IF_FAILED(rd(0x3E, &com14));
  com14 = static_cast<uint8_t>((com14 & 0xF0) | 0x08);
  RETURN_IF_FAILED(rd(0x73, &dsp));
  dsp = static_cast<uint8_t>((dsp & 0xF8) | 0xF0);
  if (subsampling_x == SUBSAMPLING_X2) {
    com14 |= 0x01;
    dsp |= 0x01;
  } else if (subsampling_x == SUBSAMPLING_X4) {
    com14 |= 0x02;
    dsp |= 0x02;
  }
  const bool full = subsampling_x == SUBSAMPLING_X1 && subsampling_y == SUBSAMPLING_X1;
  RETURN_IF_FAILED(wr(0x0C, full ? 0x00 : 0x04));
  RETURN_IF_FAILED(wr(0x3E, static_cast<uint8_t>(com14 | 0x10)));
  RETURN_IF_FAILED(wr(0x72, scaling));
  RETURN_IF_FAILED(wr(0x73, dsp));

  ov7670_conf.curr_format = fmt;
  ov7670_conf.curr_subsampling_x = subsampling_x;
  ov7670_conf.curr_subsampling_y = subsampling_y;
  return MSG_OK;
}

int8_t ov7670_set_brightness(uint8_t value) { return wr(0x55, value); }

int8_t ov7670_set_contrast(uint8_t value) { return wr(0x56, value); }

int8_t ov7670_set_mirror(uint8_t vertical, uint8_t horizontal) {
  uint8_t v = 0;
  RETURN_IF_FAILED(rd(0x1E, &v));
  v = static_cast<uint8_t>((v & ~0x30) | (vertical == 1 ? 0x10 : 0) | (horizontal == 1 ? 0x20 : 0));
  return wr(0x1E, v);
}

int8_t ov7670_set_awb(uint8_t awb) { return set_bit(0x13, 0x02, awb == 1); }

int8_t ov7670_set_ae(uint8_t ae) { return set_bit(0x13, 0x01, ae == 1); }

int8_t ov7670_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b) {
  RETURN_IF_FAILED(ov7670_set_awb(0));
  RETURN_IF_FAILED(wr(0x02, r));
  RETURN_IF_FAILED(wr(0x6A, g));
  return wr(0x01, b);
}

int8_t ov7670_set_exposure(uint16_t integral, uint8_t fractional) {
  (void)fractional;  // the sensor counts whole lines
  RETURN_IF_FAILED(ov7670_set_ae(0));
  RETURN_IF_FAILED(wr(0x07, static_cast<uint8_t>((integral >> 10) & 0x1F)));
  RETURN_IF_FAILED(wr(0x10, static_cast<uint8_t>((integral >> 2) & 0xFF)));
  return wr(0x04, static_cast<uint8_t>(integral & 3));
}

uint32_t ov7670_get_image_size(void) {
  const uint32_t pixels = static_cast<uint32_t>(ov7670_conf.width) * ov7670_conf.height;
  return ov7670_conf.curr_format == OV7670_FORMAT_GREYSCALE ? pixels : 2 * pixels;
}
