// PO6030 camera sensor driver, I2C address 0x6E (as the PO8030, told apart
// by its identity). Registers are paged:
// register 0x03 selects the page and every operation writes the page it
// needs first. Each operation stops at the first failed transfer.
#pragma once

#include <cstdint>

#include "camera/camera.h"

#define PO6030_ADDR 0x6E
#define PO6030_ID 0x6030

typedef enum {
  PO6030_FORMAT_CBYCRY = 0,
  PO6030_FORMAT_CRYCBY = 1,
  PO6030_FORMAT_YCBYCR = 2,
  PO6030_FORMAT_YCRYCB = 3,
  PO6030_FORMAT_RGGB = 4,
  PO6030_FORMAT_GBRG = 5,
  PO6030_FORMAT_GRBG = 6,
  PO6030_FORMAT_BGGR = 7,
  PO6030_FORMAT_RGB565 = 8,
  PO6030_FORMAT_BGR565 = 9,
  PO6030_FORMAT_MONO_SENSOR = 12,
  PO6030_FORMAT_YYYY = 13,
  PO6030_FORMAT_RGB444 = 14,
} po6030_format_t;

struct po6030_configuration {
  uint16_t width;
  uint16_t height;
  po6030_format_t curr_format;
  subsampling_t curr_subsampling_x;
  subsampling_t curr_subsampling_y;
};

extern struct po6030_configuration po6030_conf;

uint8_t po6030_is_connected(void);
int8_t po6030_read_id(uint16_t* id);
int8_t po6030_start(void);
int8_t po6030_advanced_config(po6030_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y);
int8_t po6030_set_format(po6030_format_t fmt);
int8_t po6030_set_brightness(uint8_t value);
int8_t po6030_set_contrast(uint8_t value);
int8_t po6030_set_mirror(uint8_t vertical, uint8_t horizontal);
int8_t po6030_set_awb(uint8_t awb);
int8_t po6030_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b);
int8_t po6030_set_ae(uint8_t ae);
int8_t po6030_set_exposure(uint16_t integral, uint8_t fractional);
uint32_t po6030_get_image_size(void);
