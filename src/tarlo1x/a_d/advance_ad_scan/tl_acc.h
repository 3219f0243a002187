// The accelerometer in first-generation units and axes: about -3/64 of the
// IMU's counts (one g reads about 768), y mirrored.
#pragma once

typedef struct {
  float acceleration;  // length of the vector, in tl_get_acc units
  float orientation;   // degrees 0..360, direction of the horizontal part
  float inclination;   // degrees 0..180 from the vertical
} TypeAccSpheric;

// captor 0 x, 1 y, 2 z: offset-corrected; z reads about +768 on a level floor
// after tl_acc_calibr.
int tl_get_acc(unsigned int captor);
// Average of the last filter_size raw samples, centred on 2048, no offset.
int tl_get_acc_filtered(unsigned int captor, unsigned int filter_size);
void tl_acc_calibr(void);
TypeAccSpheric tl_read_acc_spheric(void);
float tl_read_orientation(void);
// Lights the ring LED that points downhill (only when the angle moved by
// more than 5 degrees since the last call that changed it).
void tl_display_angle(void);
