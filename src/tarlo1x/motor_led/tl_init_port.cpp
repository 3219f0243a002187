/*
 * Answers the revision question with a constant, without probing the hardware.
 */
#include "tarlo1x/motor_led/tl_init_port.h"

unsigned char isTarloVersion1_3(void) { return 1; }
