// Gyroscope and temperature in the first generation's axes: its x is minus
// the IMU's y, its y the IMU's x. Raw counts minus the stored offsets.
#pragma once

int getXAxisGyro(void);
int getYAxisGyro(void);
int getZAxisGyro(void);
void getAllAxesGyro(int* x, int* y, int* z);
// Whole degrees Celsius, truncated, wrapped into a signed byte.
signed char getTemperature(void);
