// The debug shell as a person meets it: tarlo2-sim at selector 1 with the
// USB port on a pseudo-terminal, picocom in a terminal, commands typed and
// the screen read back.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "harness/fat_tools.h"
#include "harness/sim_process.h"
#include "harness/tmux.h"

using harness::SimProcess;

namespace {

// Cuts the device path out of the announcement on standard error, from "/dev/" up to the next
// space: "on /dev/pts/5 (" would give "/dev/pts/5". Without a space the path runs to the end of
// the line. An empty result means that no announcement came.
std::string announced_pty(SimProcess& p) {
  const auto line = p.wait_for_stderr("USB serial port on /dev/");
  if (!line) return {};
  const std::size_t at = line->find("/dev/");
  return line->substr(at, line->find(' ', at) - at);
}

TEST(ShellOnAPseudoTerminal, PicocomGetsThePromptAndTheCommandsAnswer) {
  harness::TempDir dir;
  const std::string card = dir.path("card.img");
  ASSERT_EQ(0, harness::make_fat_image(card, "-F 32", 40 * 1024).status);
  harness::write_file(dir.path("readme.txt"), "hello from the card\n");
  // The card is filled before the simulator starts with it, and the directory comes first because
  // mcopy needs it as its target.
  ASSERT_EQ(0, harness::mtools("mmd", card, "::/sounds").status);
  ASSERT_EQ(0, harness::mtools("mcopy", card, harness::shell_quote(dir.path("readme.txt")) + " ::/sounds/").status);
  SimProcess sim({"--selector", "1", "--usb", "pty", "--wait-client", "--sd", card});
  const std::string pty = announced_pty(sim);
  ASSERT_FALSE(pty.empty()) << sim.errors();
  harness::Tmux term;
  ASSERT_TRUE(term.ok());
  term.run("picocom -q -b 115200 " + pty);
  // The prompt shows that the shell is reading, so nothing is typed before it appears.
  ASSERT_TRUE(term.wait_for("ChibiOS/RT Shell\nch>")) << term.screen();

  // type() enters only the text; the command is sent by the separate Enter key.
  term.type("help");
  term.keys("Enter");
  EXPECT_TRUE(term.wait_for("Commands: help exit info systime mount unmount getlabel")) << term.screen();
  EXPECT_TRUE(term.wait_for("mic_data sdc")) << term.screen();

  term.type("threads");
  term.keys("Enter");
  EXPECT_TRUE(term.wait_for("addr        stack prio refs         state")) << term.screen();
  // CURRENT is the state of the running thread, here the one that carries out the command.
  EXPECT_TRUE(term.wait_for("CURRENT")) << term.screen();

  // tree walks the mounted file system, so mount has to succeed first.
  term.type("mount");
  term.keys("Enter");
  EXPECT_TRUE(term.wait_for("FS: f_mount() succeeded")) << term.screen();
  term.type("tree");
  term.keys("Enter");
  EXPECT_TRUE(term.wait_for("<DIR> /sounds/")) << term.screen();
  EXPECT_TRUE(term.wait_for("       /sounds/readme.txt")) << term.screen();

  // Control-A Control-X makes picocom quit, before its port goes away with the simulator.
  term.keys("C-a C-x");
  sim.signal(SIGTERM);
  // The run has no --for limit, so the signal ends it, with the shell's convention for a status:
  // 128 + 15 = 143.
  EXPECT_EQ(128 + SIGTERM, sim.wait());
}

}  // namespace
