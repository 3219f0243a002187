// Signals of the runner. SIGINT, SIGTERM and SIGHUP ask the run to end (the
// loop then flushes the trace, syncs the flash image and restores the
// terminal); a second one ends the process at once, terminal restored.
// SIGTSTP (Ctrl-Z) asks the loop to suspend with the terminal restored;
// SIGCONT says the process was continued. SIGPIPE and SIGXFSZ are ignored so
// that a gone client or a full file shows as a failed write.
#pragma once

#include <termios.h>

namespace runner::signals {

void install();
// The signal that asked the run to end, 0 while none did.
int stop_requested();
// Whether Ctrl-Z (SIGTSTP) / SIGCONT arrived since the last call.
bool take_suspend();
bool take_continued();
// Stops the process as SIGTSTP would; returns once it is continued.
void suspend_self();
// Settings the forced exit (second signal) gives the terminal back; nullptr
// while the terminal is not changed.
void set_terminal_to_restore(const termios* t);

}  // namespace runner::signals
