// The debug probe's trace: the lines drivers write at their state changes
// ("usb state ACTIVE", "I2CD1 stop"), and the names peripherals go by in
// their own lines (a driver names the peripheral it owns after itself). On
// the virtual board both reach the run's trace; the formatting is the
// probe's work, so a line costs the core the call only, traced or not.
#pragma once

void debug_trace(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// `peripheral` is the register block of the peripheral; `name` must live
// as long as the run.
void debug_trace_name(const void* peripheral, const char* name);
