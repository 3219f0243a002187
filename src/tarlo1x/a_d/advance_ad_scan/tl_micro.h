// The microphones' volume in the first generation's 12-bit range.
#pragma once

// 0 to 4095.
int tl_get_micro_volume(unsigned int micro_id);
