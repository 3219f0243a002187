// The first generation's data EEPROM, of which only the hardware version
// word is left: synthesised from the detected hardware.
#pragma once

// Page 0x7F, offset 0xFFFE: 0xFFF5 with the ICM-20948, else 0xFFF6 with an
// OV7670 camera, else 0xFFF7. Any other address reads 0. Always 0.
int ReadEE(int Page, int Offset, int* DataOut, int Size);
