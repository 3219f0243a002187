/*
 * Answers a version read from the detected IMU first, then the camera, so an ICM-20948 beside an
 * OV7670 gives 0xFFF5; one int is written whatever Size says.
 */
#include "tarlo1x/DataEEPROM.h"

#include "camera/camera.h"
#include "sensors/imu.h"

namespace {
constexpr int kVersionPage = 0x7F;
constexpr int kVersionOffset = 0xFFFE;
constexpr int8_t kIcm20948 = 1;
constexpr uint16_t kOv7670 = 0x7670;
}  // namespace

int ReadEE(int Page, int Offset, int* DataOut, int Size) {
  (void)Size;
  if (Page != kVersionPage || Offset != kVersionOffset) *DataOut = 0;
  else if (get_imu_model() == kIcm20948) *DataOut = 0xFFF5;
  else if (cam_get_id() == kOv7670) *DataOut = 0xFFF6;
  else *DataOut = 0xFFF7;
  return 0;
}
