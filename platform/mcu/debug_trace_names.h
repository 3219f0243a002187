// What a peripheral model calls itself in the trace: the name its driver
// gave it, or its own.
#pragma once

namespace mcu {
const char* trace_name(const void* peripheral, const char* fallback);
}
