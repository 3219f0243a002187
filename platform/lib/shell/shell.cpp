#include "shell.h"

#include <cstdint>
#include <cstring>

#include "chprintf.h"

// Initialised here rather than only by shellInit, so that a shell ending
// before anyone called it broadcasts on a valid, empty source.
EVENTSOURCE_DECL(shell_terminated);

namespace {

constexpr uint8_t kCtrlD = 0x04;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kReturn = 0x0D;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstPrintable = 0x20;

void usage(BaseSequentialStream* chp, const char* name) { chprintf(chp, "Usage: %s\r\n", name); }

void cmd_info(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    usage(chp, "info");
    return;
  }
  chprintf(chp, "Kernel:       %s\r\n", CH_KERNEL_VERSION);
  chprintf(chp, "Compiler:     %s\r\n", PORT_COMPILER_NAME);
  chprintf(chp, "Architecture: %s\r\n", PORT_ARCHITECTURE_NAME);
  chprintf(chp, "Core Variant: %s\r\n", PORT_CORE_VARIANT_NAME);
  chprintf(chp, "Port Info:    %s\r\n", PORT_INFO);
  chprintf(chp, "Build time:   %s - %s\r\n", __DATE__, __TIME__);
}

void cmd_systime(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    usage(chp, "systime");
    return;
  }
  chprintf(chp, "%lu\r\n", static_cast<unsigned long>(chVTGetSystemTime()));
}

// The built-ins after help and exit, which the thread handles itself.
const ShellCommand kBuiltins[] = {{"info", cmd_info}, {"systime", cmd_systime}, {nullptr, nullptr}};

void list_commands(BaseSequentialStream* chp, const ShellCommand* scp) {
  for (; scp->sc_name != nullptr; scp++) chprintf(chp, "%s ", scp->sc_name);
}

bool run_command(const ShellCommand* scp, BaseSequentialStream* chp, const char* name, int argc,
                 char* argv[]) {
  for (; scp->sc_name != nullptr; scp++) {
    if (std::strcmp(scp->sc_name, name) == 0) {
      scp->sc_function(chp, argc, argv);
      return true;
    }
  }
  return false;
}

// The next word at `*pos`, terminated in place; NULL at the end of the line.
char* next_word(char** pos) {
  char* s = *pos;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '\0') {
    *pos = s;
    return nullptr;
  }
  char* word = s;
  while (*s != '\0' && *s != ' ' && *s != '\t') s++;
  if (*s != '\0') *s++ = '\0';
  *pos = s;
  return word;
}

THD_FUNCTION(shell_thread, p) {
  const auto* scp = static_cast<const ShellConfig*>(p);
  BaseSequentialStream* chp = scp->sc_channel;
  char line[SHELL_MAX_LINE_LENGTH];
  char* args[SHELL_MAX_ARGUMENTS + 1];

  chRegSetThreadName("shell");
  chprintf(chp, "\r\nChibiOS/RT Shell\r\n");
  // A termination request is seen between lines.
  while (!chThdShouldTerminateX()) {
    chprintf(chp, "ch> ");
    if (shellGetLine(chp, line, sizeof line)) {
      chprintf(chp, "\r\nlogout");
      break;
    }
    char* pos = line;
    const char* cmd = next_word(&pos);
    if (cmd == nullptr) continue;
    int argc = 0;
    bool too_many = false;
    for (char* word = next_word(&pos); word != nullptr; word = next_word(&pos)) {
      if (argc == SHELL_MAX_ARGUMENTS) {
        too_many = true;
        break;
      }
      args[argc++] = word;
    }
    if (too_many) {
      chprintf(chp, "too many arguments\r\n");
      continue;
    }
    args[argc] = nullptr;
    if (std::strcmp(cmd, "exit") == 0) {
      if (argc == 0) break;
      usage(chp, "exit");
    } else if (std::strcmp(cmd, "help") == 0) {
      if (argc > 0) {
        usage(chp, "help");
        continue;
      }
      chprintf(chp, "Commands: help exit ");
      list_commands(chp, kBuiltins);
      if (scp->sc_commands != nullptr) list_commands(chp, scp->sc_commands);
      chprintf(chp, "\r\n");
    } else if (!run_command(kBuiltins, chp, cmd, argc, args) &&
               (scp->sc_commands == nullptr || !run_command(scp->sc_commands, chp, cmd, argc, args))) {
      chprintf(chp, "%s ?\r\n", cmd);
    }
  }
  shellExit(MSG_OK);
}

}  // namespace

void shellInit(void) { chEvtObjectInit(&shell_terminated); }

thread_t* shellCreate(const ShellConfig* scp, size_t size, tprio_t prio) {
  return chThdCreateFromHeap(nullptr, size, prio, shell_thread, const_cast<ShellConfig*>(scp));
}

thread_t* shellCreateStatic(const ShellConfig* scp, void* wsp, size_t size, tprio_t prio) {
  return chThdCreateStatic(wsp, size, prio, shell_thread, const_cast<ShellConfig*>(scp));
}

void shellExit(msg_t msg) {
  // One critical zone: no listener runs before this thread is final.
  chSysLock();
  chEvtBroadcastI(&shell_terminated);
  chThdExitS(msg);
}

bool shellGetLine(BaseSequentialStream* chp, char* line, unsigned size) {
  chDbgCheck(chp != nullptr && line != nullptr && size > 0);
  unsigned len = 0;
  for (;;) {
    // Unsigned, as the target's char: bytes from 0x80 up are printable.
    uint8_t c = 0;
    if (streamRead(chp, &c, 1) == 0) break;
    if (c == kCtrlD) {
      chprintf(chp, "^D");
      break;
    }
    if (c == kBackspace || c == kDelete) {
      if (len > 0) {
        streamPut(chp, kBackspace);
        streamPut(chp, ' ');
        streamPut(chp, kBackspace);
        len--;
      }
      continue;
    }
    if (c == kReturn) {
      chprintf(chp, "\r\n");
      line[len] = '\0';
      return false;
    }
    if (c < kFirstPrintable) continue;
    // Beyond the buffer, characters are dropped without an echo.
    if (len < size - 1) {
      streamPut(chp, c);
      line[len++] = static_cast<char>(c);
    }
  }
  // The session ended; what was typed stays a valid string.
  line[len] = '\0';
  return true;
}
