// PO8030 camera sensor driver, I2C address 0x6E. Registers are paged:
// register 0x03 selects the page and every operation writes the page it
// needs first. Each operation stops at the first failed transfer.
#pragma once

#include <cstdint>

#include "camera/camera.h"

#define PO8030_ADDR 0x6E
// po8030_is_connected compares this with the two identity bytes, high byte first. The PO6030
// answers at the same address, so the address alone does not tell them apart.
#define PO8030_ID 0x8030

// po8030_set_format sends these numbers to the sensor as they stand, so they are register values,
// not free labels. They differ from the PO6030's codes: RGB565 is 0x30 here and 8 there.
typedef enum {
  PO8030_FORMAT_CBYCRY = 0x00,
  PO8030_FORMAT_CRYCBY = 0x01,
  PO8030_FORMAT_YCBYCR = 0x02,
  PO8030_FORMAT_YCRYCB = 0x03,
  PO8030_FORMAT_RGGB = 0x10,
  PO8030_FORMAT_GBRG = 0x11,
  PO8030_FORMAT_GRBG = 0x12,
  PO8030_FORMAT_BGGR = 0x13,
  PO8030_FORMAT_RGB565 = 0x30,
  PO8030_FORMAT_RGB565_BYTE_SWAP = 0x31,
  PO8030_FORMAT_BGR565 = 0x32,
  PO8030_FORMAT_BGR565_BYTE_SWAP = 0x33,
  PO8030_FORMAT_RGB444 = 0x36,
  PO8030_FORMAT_RGB444_BYTE_SWAP = 0x37,
  PO8030_FORMAT_DPC_BAYER = 0x41,
  PO8030_FORMAT_YYYY = 0x44,
} po8030_format_t;

// Width and height count output pixels after subsampling: a 160-pixel window at SUBSAMPLING_X2 is
// stored as 80.
struct po8030_configuration {
  uint16_t width;
  uint16_t height;
  po8030_format_t curr_format;
  subsampling_t curr_subsampling_x;
  subsampling_t curr_subsampling_y;
};

extern struct po8030_configuration po8030_conf;

uint8_t po8030_is_connected(void);
int8_t po8030_read_id(uint16_t* id);
int8_t po8030_start(void);
// Coordinates are full-resolution pixels. Window errors run from -2 to -8 and come back before any
// transfer.
int8_t po8030_advanced_config(po8030_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y);
int8_t po8030_set_format(po8030_format_t fmt);
int8_t po8030_set_brightness(uint8_t value);
int8_t po8030_set_contrast(uint8_t value);
int8_t po8030_set_mirror(uint8_t vertical, uint8_t horizontal);
int8_t po8030_set_awb(uint8_t awb);
int8_t po8030_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b);
int8_t po8030_set_ae(uint8_t ae);
int8_t po8030_set_exposure(uint16_t integral, uint8_t fractional);
uint32_t po8030_get_image_size(void);
