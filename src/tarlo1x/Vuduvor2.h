// The DirIda remote-control loop: text commands answered line by line and
// binary command sequences answered in one piece, on the radio
// co-processor's serial port (selector positions 3 and 15) or the USB
// virtual serial port (every other position), with the IR remote driving
// the wheels while the USB channel has no host.
#pragma once

// Never returns.
int run_vuduvor2(void);
