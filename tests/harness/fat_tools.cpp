/*
 * Runs external FAT tools through the shell and returns their exit status together with their
 * output. The helpers build a command line with quoted paths and hand it to run_command, which
 * blocks until the command ends. Option and argument strings go in unquoted, so they may hold
 * several words, and the caller quotes them where needed.
 */
#include "fat_tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace harness {

CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  // The settings are a prefix and the redirection a suffix, so they cover the whole of cmd only
  // when it is one simple command.
  const std::string full = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/tarlo2-fat-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (d == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  dir_ = d;
}

TempDir::~TempDir() { run_command("rm -rf " + shell_quote(dir_)); }

CommandResult make_fat_image(const std::string& image, const std::string& options, unsigned kib) {
  // mkfs.fat -C creates the file itself and refuses one that already exists.
  run_command("rm -f " + shell_quote(image));
  return run_command("/usr/sbin/mkfs.fat " + options + " -C " + shell_quote(image) + " " + std::to_string(kib));
}

CommandResult mtools(const std::string& tool, const std::string& image, const std::string& args) {
  return run_command("/usr/bin/" + tool + " -i " + shell_quote(image) + " " + args);
}

CommandResult fsck_fat(const std::string& image) { return run_command("/usr/sbin/fsck.fat -n " + shell_quote(image)); }

}  // namespace harness
