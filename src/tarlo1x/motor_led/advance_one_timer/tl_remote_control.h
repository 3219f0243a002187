// The last RC5 frame the IR receiver decoded; nothing waits or clears.
#pragma once

void tl_init_remote_control(void);
unsigned char tl_get_check(void);    // the toggle bit
unsigned char tl_get_address(void);
unsigned char tl_get_data(void);     // the key code
