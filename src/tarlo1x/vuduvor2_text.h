// The text side of the remote-control protocol: arguments read as the C
// library's formatted input reads them, replies written as its formatted
// output writes them, for the few directives the protocol uses.
#pragma once

#include <cstddef>

// Formats into `out` (at most size - 1 characters and a terminating zero)
// with the directives %d (int), %x and %X (unsigned int, hexadecimal in
// lower and upper case) and %%. Returns the length stored.
int dirida_format(char* out, size_t size, const char* fmt, ...);

// Matches `line` against `fmt`: white space in the format skips any white
// space in the line, %d reads an optionally signed decimal integer (after
// white space; beyond int's range it saturates), any other character must
// match itself. Stores converted values into args[0..] in order and stops
// at the first mismatch; returns how many were stored. Variables of
// arguments not reached keep their values.
int dirida_scan(const char* line, const char* fmt, int* const* args, int nargs);
