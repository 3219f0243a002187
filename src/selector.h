// The rotary selector and the mode thread it drives.
#pragma once

#include "ch.h"

extern THD_WORKING_AREA(selector_thd_wa, 2048);

int get_selector(void);
void selector_thd(void* arg);
