// A command shell on a byte stream, with the interface of the 16.1 kernel's
// shell: a thread per session that names itself "shell", prints a banner,
// then reads lines after the "ch> " prompt and runs the first word as a
// command with the following words as its arguments.
//
// Line editing: printable bytes (0x20 and above, 0x80-0xFF included) are
// echoed and kept while the line has room; BS or DEL erase the last one; CR
// ends the line; Ctrl-D ends the session; every other control byte, LF and
// TAB included, is ignored. A read of 0 bytes (the stream was reset or its
// host went away) ends the session too, and prints "\r\nlogout".
//
// Commands: "help", "exit", "info" and "systime" are built in and found
// before the application's table, names matched exactly. Words are split on
// spaces; there is no quoting.
#pragma once

#include <cstddef>

#include "ch.h"
#include "hal_streams.h"

// The line buffer, terminating NUL included: at most 63 characters.
#define SHELL_MAX_LINE_LENGTH 64
// Words after the command name; a line with more runs nothing.
#define SHELL_MAX_ARGUMENTS 4

// argv holds the argc words after the command name, then NULL.
typedef void (*shellcmd_t)(BaseSequentialStream* chp, int argc, char* argv[]);

typedef struct {
  const char* sc_name;
  shellcmd_t sc_function;
} ShellCommand;

typedef struct {
  BaseSequentialStream* sc_channel;
  const ShellCommand* sc_commands;  // ended by {NULL, NULL}; may be NULL
} ShellConfig;

// Broadcast by every shell thread as it ends, atomically with its end: a
// listener that sees the event finds the thread in its final state.
extern event_source_t shell_terminated;

// Clears the listeners of `shell_terminated`; call before creating shells.
void shellInit(void);
// A shell thread on a working area taken from the default heap; NULL if the
// heap cannot give `size` bytes. Release it (chThdWait or chThdRelease) once
// it has ended, so its memory returns to the heap.
thread_t* shellCreate(const ShellConfig* scp, size_t size, tprio_t prio);
thread_t* shellCreateStatic(const ShellConfig* scp, void* wsp, size_t size, tprio_t prio);
// Ends the calling shell thread with `msg` as its exit code.
[[noreturn]] void shellExit(msg_t msg);
// Reads one edited line into `line` (`size` bytes, NUL included, size > 0).
// Returns true when the session ended (Ctrl-D or a 0-byte read) instead of
// a line.
bool shellGetLine(BaseSequentialStream* chp, char* line, unsigned size);
