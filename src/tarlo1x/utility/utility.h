// Selector, battery and a millisecond stopwatch on the core's cycle counter.
#pragma once

int getselector(void);
unsigned int getBatteryValueRaw(void);
unsigned int getBatteryValuePercentage(void);
void resetTime(void);
// Milliseconds since the last resetTime or call of this function, which
// restarts the count.
float getDiffTimeMsAndReset(void);
