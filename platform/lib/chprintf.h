// Formatted printing onto byte streams, with the target library's grammar
// and output, quirks included, so the firmware's texts come out as on the
// robot:
//
//   %[-][0][width|*][.precision|.*][l|L]conversion
//
//   d i      int; D I, or with l/L: long
//   u        unsigned; U, or lu: unsigned long
//   x        hex, always upper-case digits; X, or lx: long
//   o        octal; O, or lo: long
//   c s      character, string ((null) for NULL, precision = at most that many
//            characters, 0 = no limit); zero fill becomes spaces
//   f        double, printed from its single-precision value: integer part,
//            ".", then exactly `precision` fraction digits, truncated, not
//            rounded; no precision, 0 or above 9 gives 9 digits
//   other    printed as the letter itself, consuming no argument; that
//            includes %%, %p, %e, %g and the +, space, #, h, ll, z forms
//
// "-" must come before "0"; with both, zeros pad on the right. With zero fill
// a minus sign goes before the zeros. A width narrower than the text is
// ignored.
//
// Long conversions read a `long` and keep its low 32 bits: the target's long
// is 32 bits, so large values wrap as they do there. Pass long arguments (on
// the host a plain 32-bit int read as a long is formally undefined; only its
// low half is used, which on x86-64 gives the right value in practice).
//
// A format that ends inside a conversion ends the output there.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "hal_streams.h"

// Return the number of characters produced, whether or not the stream took
// them. Output goes byte by byte through the stream's put method.
int chvprintf(BaseSequentialStream* chp, const char* fmt, va_list ap);
int chprintf(BaseSequentialStream* chp, const char* fmt, ...);

// Print into `str`, writing at most `size` bytes including the terminating
// NUL, which is always written when `size` > 0. Return the length the full
// text would have had, so a result >= `size` means it was truncated.
int chvsnprintf(char* str, size_t size, const char* fmt, va_list ap);
int chsnprintf(char* str, size_t size, const char* fmt, ...);
