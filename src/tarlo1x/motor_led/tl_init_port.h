// The board revision the first-generation callers ask about.
#pragma once

// Always 1: this board has what revision 1.3 had (gyroscope, temperature,
// battery value).
unsigned char isTarloVersion1_3(void);
