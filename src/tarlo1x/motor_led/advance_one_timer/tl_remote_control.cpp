/*
 * Reads the fields of the last decoded frame in separate calls, so a frame arriving between two
 * calls can mix old and new fields.
 */
#include "tarlo1x/motor_led/advance_one_timer/tl_remote_control.h"

#include "ir_remote.h"

// The receiver is started by main.
void tl_init_remote_control(void) {}

unsigned char tl_get_check(void) { return ir_remote_get_toggle(); }
unsigned char tl_get_address(void) { return ir_remote_get_address(); }
unsigned char tl_get_data(void) { return ir_remote_get_data(); }
