// Image capture: the one image memory of the system, filled by the DCMI
// and its DMA stream from the camera sensor, and the capture interface its
// consumers use. Thread context only.
//
// Buffering: single (one image of up to 38 400 bytes in image_buff0) or
// double (two images of up to 19 200 bytes, image_buff0 and image_buff1,
// written alternately; a buffer a consumer holds is never overwritten).
// Mode: one frame per dcmi_capture_start, or frames without pause until
// dcmi_capture_stop.
#pragma once

#include <cstdint>

#include "ch.h"

typedef enum {
  CAPTURE_ONE_SHOT = 0,
  CAPTURE_CONTINUOUS = 1,
} capture_mode_t;

#define MAX_BUFF_SIZE 38400U

void dcmi_start(void);
void dcmi_enable_double_buffering(void);
void dcmi_disable_double_buffering(void);
uint8_t dcmi_double_buffering_enabled(void);
void dcmi_set_capture_mode(capture_mode_t mode);
// 0, or -1 when the configured image does not fit the buffering (or is no
// whole number of 32-bit words, or there is no image at all).
int8_t dcmi_prepare(void);
void dcmi_unprepare(void);
// 1 while a transfer is prepared.
uint8_t dcmi_is_prepared(void);
void dcmi_capture_start(void);
// -3 when not prepared; 0 in one-shot mode; in continuous mode 0 once the
// stream has stopped, -1 when it did not stop within 200 ms.
msg_t dcmi_capture_stop(void);
// 0 once a frame is in memory, -1 after an error. In one-shot mode a frame
// that ended before the call counts; otherwise it waits for the next frame.
int8_t wait_image_ready(void);
// The newest complete image, marked busy until released; null while a
// buffer is held.
uint8_t* dcmi_get_last_image_ptr(void);
void dcmi_release_last_image_ptr(void);
// As dcmi_get_last_image_ptr, an OV7670's greyscale image first compacted
// to one byte per pixel.
uint8_t* cam_get_last_image_ptr(void);
uint8_t* dcmi_get_first_buffer_ptr(void);
uint8_t* dcmi_get_second_buffer_ptr(void);
uint8_t dcmi_get_error(void);
void dcmi_reset_error(void);
// After an error: the transfer released and prepared again.
void dcmi_restart(void);
