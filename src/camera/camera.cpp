#include "camera/camera.h"

#include "camera/ov7670.h"
#include "camera/po6030.h"
#include "camera/po8030.h"
#include "ch.h"
#include "hal.h"
#include "i2c_bus.h"

namespace {

int8_t curr_cam = -1;  // 0 PO8030, 1 PO6030, 2 OV7670
format_t curr_format = FORMAT_COLOR;

enum : int8_t { kPo8030 = 0, kPo6030 = 1, kOv7670 = 2 };

// TIM5 channel 1 counting at 42 MHz over 2 ticks, high for 1: 21 MHz.
const PWMConfig cam_clock_cfg = {
    42000000,
    2,
    nullptr,
    {{PWM_OUTPUT_ACTIVE_HIGH, nullptr},
     {PWM_OUTPUT_DISABLED, nullptr},
     {PWM_OUTPUT_DISABLED, nullptr},
     {PWM_OUTPUT_DISABLED, nullptr}},
    0,
    0,
};

constexpr systime_t kWakeUp = MS2ST(1000);

// Sign and magnitude, as the PO8030 and the OV7670 take it.
uint8_t sign_magnitude(int8_t v) {
  return v < 0 ? static_cast<uint8_t>(0x80 | static_cast<uint8_t>(-static_cast<int>(v))) : static_cast<uint8_t>(v);
}

}  // namespace

void cam_start(void) {
  i2c_start();
  pwmStart(&PWMD5, &cam_clock_cfg);
  pwmEnableChannel(&PWMD5, 0, 1);
  chThdSleep(kWakeUp);
  if (po8030_is_connected()) {
    curr_cam = kPo8030;
    (void)po8030_start();
  } else if (po6030_is_connected()) {
    curr_cam = kPo6030;
    (void)po6030_start();
    (void)po6030_set_mirror(1, 1);
  } else if (ov7670_is_connected()) {
    curr_cam = kOv7670;
    (void)ov7670_start();
  }
}

int8_t cam_advanced_config(format_t fmt, unsigned int x1, unsigned int y1, unsigned int width, unsigned int height,
                           subsampling_t subsampling_x, subsampling_t subsampling_y) {
  const bool grey = fmt == FORMAT_GREYSCALE;
  switch (curr_cam) {
    case kPo8030:
      curr_format = fmt;
      return po8030_advanced_config(grey ? PO8030_FORMAT_YYYY : PO8030_FORMAT_RGB565, x1, y1, width, height,
                                    subsampling_x, subsampling_y);
    case kPo6030:
      curr_format = fmt;
      return po6030_advanced_config(grey ? PO6030_FORMAT_YYYY : PO6030_FORMAT_RGB565, x1, y1, width, height,
                                    subsampling_x, subsampling_y);
    case kOv7670:
      curr_format = fmt;
      return ov7670_advanced_config(grey ? OV7670_FORMAT_GREYSCALE : OV7670_FORMAT_RGB565, x1, y1, width, height,
                                    subsampling_x, subsampling_y);
    default: return -1;
  }
}

int8_t cam_set_brightness(int8_t value) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_brightness(sign_magnitude(value));
    case kPo6030: return po6030_set_brightness(static_cast<uint8_t>(value));
    case kOv7670: return ov7670_set_brightness(sign_magnitude(value));
    default: return -1;
  }
}

int8_t cam_set_contrast(uint8_t value) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_contrast(value);
    case kPo6030: return po6030_set_contrast(value);
    case kOv7670: return ov7670_set_contrast(value);
    default: return -1;
  }
}

int8_t cam_set_mirror(uint8_t vertical, uint8_t horizontal) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_mirror(vertical, horizontal);
    case kPo6030: return po6030_set_mirror(vertical, horizontal);
    case kOv7670: return ov7670_set_mirror(vertical, horizontal);
    default: return -1;
  }
}

int8_t cam_set_awb(uint8_t awb) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_awb(awb);
    case kPo6030: return po6030_set_awb(awb);
    case kOv7670: return ov7670_set_awb(awb);
    default: return -1;
  }
}

int8_t cam_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_rgb_gain(r, g, b);
    case kPo6030: return po6030_set_rgb_gain(r, g, b);
    case kOv7670: return ov7670_set_rgb_gain(r, g, b);
    default: return -1;
  }
}

int8_t cam_set_ae(uint8_t ae) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_ae(ae);
    case kPo6030: return po6030_set_ae(ae);
    case kOv7670: return ov7670_set_ae(ae);
    default: return -1;
  }
}

int8_t cam_set_exposure(uint16_t integral, uint8_t fractional) {
  switch (curr_cam) {
    case kPo8030: return po8030_set_exposure(integral, fractional);
    case kPo6030: return po6030_set_exposure(integral, fractional);
    case kOv7670: return ov7670_set_exposure(integral, fractional);
    default: return -1;
  }
}

uint16_t cam_get_id(void) {
  switch (curr_cam) {
    case kPo8030: return 0x8030;
    case kPo6030: return 0x6030;
    case kOv7670: return 0x7670;
    default: return 0;
  }
}

uint32_t cam_get_image_size(void) {
  switch (curr_cam) {
    case kPo8030: return po8030_get_image_size();
    case kPo6030: return po6030_get_image_size();
    case kOv7670: return ov7670_get_image_size();
    default: return 0;
  }
}

uint32_t cam_get_mem_required(void) {
  const uint32_t size = cam_get_image_size();
  if (curr_cam == kOv7670 && ov7670_conf.curr_format == OV7670_FORMAT_GREYSCALE) return 2 * size;
  return size;
}

format_t cam_get_format(void) { return curr_format; }
