// The UART to the radio co-processor and the record of its line errors.
#pragma once

#include <cstdint>

void serial_start(void);
uint32_t serial_get_last_errors(void);
void serial_clear_last_errors(void);
