// Debian's FAT tools as peers of the FAT layer: mkfs.fat makes images,
// mtools fills and reads them, fsck.fat checks them. Images live in a
// temporary directory of the test's own.
#pragma once

#include <string>
#include <vector>

namespace harness {

struct CommandResult {
  int status = -1;  // the exit status, -1 if the command did not run or died
  std::string out;  // standard output and error
};

// Through /bin/sh, with mtools told not to be picky about images and to take
// names as UTF-8.
CommandResult run_command(const std::string& cmd);

std::string shell_quote(const std::string& s);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// An image of `kib` KiB made by mkfs.fat with `options` (e.g. "-F 16").
CommandResult make_fat_image(const std::string& image, const std::string& options, unsigned kib);

// mtools on `image`: e.g. mtools("mcopy", image, "-b local ::/remote").
CommandResult mtools(const std::string& tool, const std::string& image, const std::string& args);

// fsck.fat -n: checks without changing anything.
CommandResult fsck_fat(const std::string& image);

}  // namespace harness
