// Enabling and disabling interrupt vectors at a priority.
#pragma once

#include <cstdint>

void nvicEnableVector(uint32_t n, uint32_t prio);
void nvicDisableVector(uint32_t n);
