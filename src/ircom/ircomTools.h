// Conversions of the infrared link: symbols to bytes, the sender's distance
// from the received amplitude, its direction from the receiving sensor.
#pragma once

#include "ircom/ircom.h"

#define IRCOM_LUT_SIZE 11

extern const float lutCoeff[IRCOM_LUT_SIZE];
extern const float lutDistance[IRCOM_LUT_SIZE];
extern const float lutAngle[IRCOM_SENSORS];

// Distance of the sender (the table's unit) from the range of a 0 symbol;
// below the table's last amplitude it stays at the table's far end.
float ircomEstimateDistanceNew(int amplitude);
// Direction of the sender (rad) as that of the receiving sensor.
float ircomEstimateDirection(int sensor);
// 8 symbols, most significant bit first.
void ircomInt2Bin(int n, char* bin);
int ircomBin2Int(char* bin);
