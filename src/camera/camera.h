// The camera front-end: clocks the sensor, finds out at start-up which one
// is fitted (PO8030, PO6030 or OV7670) and passes each setting to its
// driver. Thread context only; results are 0, the first failed I2C
// status, a driver's validation code, or -1 when no sensor is known.
#pragma once

#include <cstdint>

typedef enum {
  FORMAT_GREYSCALE = 0,  // one byte per pixel
  FORMAT_COLOR = 1,      // RGB565, two bytes per pixel
} format_t;

// Also the values the PO sensors' subsampling registers take.
typedef enum {
  SUBSAMPLING_X1 = 0x20,
  SUBSAMPLING_X2 = 0x40,
  SUBSAMPLING_X4 = 0x80,
} subsampling_t;

// I2C, the 21 MHz master clock, a second for the sensor to wake, then the
// first sensor that answers with its identity is started. Called once,
// after dcmi_start().
void cam_start(void);
// Window and subsampling in full-resolution pixels of the 640 x 480 array;
// the image is width/sx x height/sy pixels. Prepare the capture again after.
int8_t cam_advanced_config(format_t fmt, unsigned int x1, unsigned int y1, unsigned int width, unsigned int height,
                           subsampling_t subsampling_x, subsampling_t subsampling_y);
int8_t cam_set_brightness(int8_t value);
int8_t cam_set_contrast(uint8_t value);
// 1 = on, anything else off.
int8_t cam_set_mirror(uint8_t vertical, uint8_t horizontal);
int8_t cam_set_awb(uint8_t awb);
// Switches automatic white balance off first.
int8_t cam_set_rgb_gain(uint8_t r, uint8_t g, uint8_t b);
int8_t cam_set_ae(uint8_t ae);
// Switches automatic exposure off first; integral + fractional/256 lines.
int8_t cam_set_exposure(uint16_t integral, uint8_t fractional);
// 0x8030, 0x6030, 0x7670, or 0 without a sensor.
uint16_t cam_get_id(void);
// Bytes of one image as consumers see it; 0 without a sensor.
uint32_t cam_get_image_size(void);
// Bytes the DMA receives per image (twice the above for an OV7670 in
// greyscale, which sends two bytes per pixel).
uint32_t cam_get_mem_required(void);
// The sensor-independent format last requested.
format_t cam_get_format(void);
