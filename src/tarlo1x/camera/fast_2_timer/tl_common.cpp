/*
 * Sets the camera up for single windowed captures and pauses the SPI link around each one.
 * Configure first, then launch, then wait: the link is resumed only in the wait, so every launch
 * needs one.
 */
#include "tarlo1x/camera/fast_2_timer/tl_common.h"

#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "spi_comm.h"

namespace {

constexpr unsigned int kArrayWidth = 640;
constexpr unsigned int kArrayHeight = 480;

struct Axis {
  unsigned int start, window;
  subsampling_t subsampling;
};

// Works out one dimension of the window: the image size is size / zoom, and the window is that
// many pixels times the subsampling. Size 640 at zoom 4 gives 160 pixels read from a window of
// 640.
Axis axis(unsigned int start, unsigned int size, unsigned int zoom, unsigned int array) {
  // Zoom 0 is caught before the division and gives an empty window.
  const unsigned int n = zoom == 0 ? 0 : size / zoom;
  switch (zoom) {
    case 1: return {start, n, SUBSAMPLING_X1};
    case 2: return {start, 2 * n, SUBSAMPLING_X2};
    case 4: return {start, 4 * n, SUBSAMPLING_X4};
    // Size 320 at zoom 8 on the 640 array gives n = 40, a window of 160 and a start of 240; the
    // caller's start is ignored.
    default: return {(array - 4 * n) / 2, 4 * n, SUBSAMPLING_X4};  // centred
  }
}

}  // namespace

int tl_poxxxx_init_cam(void) { return cam_get_id(); }

int tl_poxxxx_config_cam(unsigned int sensor_x1, unsigned int sensor_y1, unsigned int sensor_width,
                         unsigned int sensor_height, unsigned int zoom_fact_width, unsigned int zoom_fact_height,
                         int color_mode) {
  const Axis x = axis(sensor_x1, sensor_width, zoom_fact_width, kArrayWidth);
  const Axis y = axis(sensor_y1, sensor_height, zoom_fact_height, kArrayHeight);
  (void)cam_advanced_config(color_mode != 0 ? FORMAT_COLOR : FORMAT_GREYSCALE, x.start, y.start, x.window, y.window,
                            x.subsampling, y.subsampling);
  dcmi_disable_double_buffering();
  dcmi_set_capture_mode(CAPTURE_ONE_SHOT);
  (void)dcmi_prepare();
  return 0;
}

// tl_poxxxx_config_cam has applied the settings already.
void tl_poxxxx_write_cam_registers(void) {}

void tl_poxxxx_launch_capture(char* buf) {
  (void)buf;
  // Suspended before the capture starts, so that no SPI traffic runs alongside the frame.
  spi_comm_suspend();
  dcmi_capture_start();
}

void tl_poxxxx_wait_img_ready(void) {
  (void)wait_image_ready();
  spi_comm_resume();
}
