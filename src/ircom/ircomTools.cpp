#include "ircom/ircomTools.h"

const float lutCoeff[IRCOM_LUT_SIZE] = {3408.4f, 2270.2f, 1277.3f, 805.8f, 614.7f, 486.6f,
                                        408.3f,  371.9f,  336.9f,  287.9f, 257.9f};
const float lutDistance[IRCOM_LUT_SIZE] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f,
                                           4.0f, 4.5f, 5.0f, 5.5f, 6.0f};
const float lutAngle[IRCOM_SENSORS] = {5.9865f, 5.4105f, 4.7124f, 3.6652f,
                                       2.6180f, 1.5708f, 0.8727f, 0.2967f};

float ircomEstimateDistanceNew(int amplitude) {
  const float a = static_cast<float>(amplitude);
  if (a >= lutCoeff[0]) return lutDistance[0];
  for (int i = 0; i < IRCOM_LUT_SIZE - 1; ++i) {
    if (lutCoeff[i + 1] <= a)
      return lutDistance[i] +
             (lutDistance[i + 1] - lutDistance[i]) * (lutCoeff[i] - a) / (lutCoeff[i] - lutCoeff[i + 1]);
  }
  return lutDistance[IRCOM_LUT_SIZE - 1];
}

float ircomEstimateDirection(int sensor) {
  if (sensor < 0 || sensor >= IRCOM_SENSORS) return 0.0f;
  return lutAngle[sensor];
}

void ircomInt2Bin(int n, char* bin) {
  for (int i = 0; i < IRCOM_DATA_BITS; ++i) bin[i] = static_cast<char>((n >> (IRCOM_DATA_BITS - 1 - i)) & 1);
}

int ircomBin2Int(char* bin) {
  int n = 0;
  for (int i = 0; i < IRCOM_DATA_BITS; ++i) n = (n << 1) | (bin[i] != 0 ? 1 : 0);
  return n;
}
