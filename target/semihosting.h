// Output to the debugger or emulator the image runs under (ARM semihosting):
// text on its console and the end of the run with a status. Only the QEMU
// images use it; on a robot without a debugger a semihosting call faults.
#pragma once

#include "hal_streams.h"

void semihost_write(const char* text);
[[noreturn]] void semihost_exit(int status);
// A stream on the console, line-buffered.
BaseSequentialStream* semihost_stream();
