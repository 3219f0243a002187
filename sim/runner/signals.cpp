/*
 * Signal handlers that mostly just set flags, which the run's loop polls and acts on outside the
 * handler. A second stop request is the exception: it exits from inside the handler.
 */
#include "signals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace runner::signals {
namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_suspend = 0;
volatile std::sig_atomic_t g_continued = 0;
termios g_terminal{};
volatile std::sig_atomic_t g_restore_terminal = 0;

void on_stop(int sig) {
  if (g_stop != 0) {
    // Asked twice: the loop did not get to it; leave now.
    if (g_restore_terminal != 0) tcsetattr(0, TCSANOW, &g_terminal);
    // _exit skips destructors and stdio flushing. SIGINT, signal 2, gives status 130.
    _exit(128 + sig);
  }
  g_stop = sig;
}

void on_suspend(int) { g_suspend = 1; }
void on_continue(int) { g_continued = 1; }

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call returns, and the loop looks at the flags.
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) handle(sig, on_stop);
  handle(SIGTSTP, on_suspend);
  handle(SIGCONT, on_continue);
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
}

int stop_requested() { return g_stop; }

bool take_suspend() {
  const bool s = g_suspend != 0;
  g_suspend = 0;
  return s;
}

bool take_continued() {
  const bool c = g_continued != 0;
  g_continued = 0;
  return c;
}

void suspend_self() {
  // The default action must be back for raise to stop the process; the handler returns after
  // SIGCONT.
  handle(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  handle(SIGTSTP, on_suspend);
}

void set_terminal_to_restore(const termios* t) {
  // The flag is down during the copy, so on_stop skips the terminal if a signal lands midway.
  g_restore_terminal = 0;
  if (t != nullptr) {
    g_terminal = *t;
    g_restore_terminal = 1;
  }
}

}  // namespace runner::signals
