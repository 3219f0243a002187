// The camera in the first generation's terms: a window of the 640 x 480
// array, read with a zoom, delivered as one image of
// sensor_width / zoom_fact_width x sensor_height / zoom_fact_height pixels.
#pragma once

// The detected sensor's identifier; configures nothing.
int tl_poxxxx_init_cam(void);
// Zoom 1, 2 and 4 read the window from (sensor_x1, sensor_y1); any other
// zoom reads a window four times the image, centred on the array. Prepares
// a one-shot capture. Always 0.
int tl_poxxxx_config_cam(unsigned int sensor_x1, unsigned int sensor_y1, unsigned int sensor_width,
                         unsigned int sensor_height, unsigned int zoom_fact_width, unsigned int zoom_fact_height,
                         int color_mode);
void tl_poxxxx_write_cam_registers(void);
// Pauses the co-processor's SPI link and starts the capture; the frame
// lands in the capture layer's image memory, not in `buf`.
void tl_poxxxx_launch_capture(char* buf);
// Waits for the frame, then resumes the SPI link; the caller reads the
// frame with cam_get_last_image_ptr.
void tl_poxxxx_wait_img_ready(void);
