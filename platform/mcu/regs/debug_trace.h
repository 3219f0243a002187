// The debug probe's trace: the lines drivers write at their state changes
// ("usb state ACTIVE", "I2CD1 stop"), and the names peripherals go by in
// their own lines (a driver names the peripheral it owns after itself). On
// the virtual board both reach the run's trace; the formatting is the
// probe's work, so a line costs the core the call only, traced or not.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(TARLO2_TARGET)
// The chip has no probe attached in the field: the lines cost nothing.
inline void debug_trace(const char*, const char*, ...) {}
inline void debug_trace_name(const void*, const char*) {}
inline void debug_trace_i2c(const void*, std::uint8_t, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, bool,
                            const char*, int) {}
#else
void debug_trace(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// `peripheral` is the register block of the peripheral; `name` must live
// as long as the run.
void debug_trace_name(const void* peripheral, const char* name);

// An I2C master's transfer on the controller `peripheral`, as it ended:
// "i2c addr=0x68 w=[3a] r=[01 ff] ok". The bytes read are shown when
// `read_ran`, else only how many were asked; `outcome` ("ok", "nak", ...)
// gets "@N" when `at` is 0 or more. A "timeout" while a device holds the
// clock is shown as "held", which the probe sees on the wire.
void debug_trace_i2c(const void* peripheral, std::uint8_t addr7, const std::uint8_t* tx, std::size_t txn, const std::uint8_t* rx,
                     std::size_t rxn, bool read_ran, const char* outcome, int at);
#endif
