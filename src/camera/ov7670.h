// OV7670 camera sensor driver, I2C (SCCB) address 0x21. Its register reads
// are two transfers: the register number, then the value, never with a
// repeated start. The sensor always sends two bytes per pixel; the format
// code only changes the bookkeeping.
#pragma once

#include <cstdint>

#include "camera/camera.h"

#define OV7670_ADDR 0x21
#define OV7670_ID 0x7673

typedef enum {
  OV7670_FORMAT_RGB565 = 1,
  OV7670_FORMAT_GREYSCALE = 2,
} ov7670_format_t;

struct ov7670_configuration {
  uint16_t width;
  uint16_t height;
  ov7670_format_t curr_format;
  subsampling_t curr_subsampling_x;
  subsampling_t curr_subsampling_y;
};

extern struct ov7670_configuration ov7670_conf;

int8_t ov7670_write_reg(uint8_t addr, uint8_t reg, uint8_t value);
int8_t ov7670_read_reg(uint8_t addr, uint8_t reg, uint8_t* value);
uint8_t ov7670_is_connected(void);
int8_t ov7670_read_id(uint16_t* id);
int8_t ov7670_start(void);
int8_t ov7670_advanced_config(ov7670_format_t fmt, unsigned int x1, unsigned int y1, unsigned int width,
                              unsigned int height, subsampling_t subsampling_x, subsampling_t subsampling_y);
int8_t ov7670_set_brightness(uint8_t value);
int8_t ov7670_set_contrast(uint8_t value);
int8_t ov7670_set_mirror(uint8_t vertical, uint8_t horizontal);
int8_t ov7670_set_awb(uint8_t awb);
int8_t ov7670_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b);
int8_t ov7670_set_ae(uint8_t ae);
int8_t ov7670_set_exposure(uint16_t integral, uint8_t fractional);
uint32_t ov7670_get_image_size(void);
