// The debug shell on the USB serial port: a spawner thread that keeps one
// shell session alive on SDU1 while the USB device is active, and the
// firmware's command table.
#pragma once

#include "shell/shell.h"

// The command table, ended by {NULL, NULL}.
extern const ShellCommand shell_commands[];

// Starts the spawner (position 1 of the selector).
void shell_start(void);
