// A disk image in memory as drive 0 of the FAT layer (its disk-I/O
// interface), for tests: a card that can be taken out, write protected, or
// made to fail, and that refuses and counts every request past its end. Also
// runs test bodies on the virtual CPU, where the layer takes its volume lock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fatfs/ff.h"

namespace harness {

struct FatDisk {
  std::vector<uint8_t> image;  // the medium: its sectors, a partial last one ignored
  bool present = true;  // a card in the slot
  bool write_protected = false;
  bool initialised = false;
  // The read or write with this number (counting from 1 over the disk's
  // life) fails, and every one after it while `fail_sticky` holds; 0 never.
  uint64_t fail_read_at = 0;
  uint64_t fail_write_at = 0;
  bool fail_sticky = false;
  // Called before each read and each write, from the calling thread: a
  // driver that waits for its transfer, or one that holds the layer inside
  // an operation.
  std::function<void()> on_read;
  std::function<void()> on_write;
  DWORD fattime = (DWORD{2024 - 1980} << 25) | (3u << 21) | (14u << 16) | (15u << 11) | (9u << 5) | 13u;

  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t syncs = 0;
  uint64_t initialisations = 0;
  uint64_t out_of_range = 0;  // requests past the end, refused
  std::set<LBA_t> written;  // every sector written

  LBA_t sectors() const { return static_cast<LBA_t>(image.size() / 512); }
  void remove_card() {
    present = false;
    initialised = false;
  }
  void insert_card() { present = true; }
};

// Drive 0.
FatDisk& fat_disk();

// A fresh image from mkfs.fat with `options` (e.g. "-F 16") as drive 0's
// medium; false (with mkfs.fat's words in `why`) if it could not be made.
bool format_disk(const std::string& options, unsigned kib, std::string* why = nullptr);

// Whole files through the FAT layer.
FRESULT write_whole(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_whole(const char* path, std::vector<uint8_t>* out);
// Lists the tree below `path` (a buffer of `size` bytes, changed and
// restored on the way) recursively as the firmware's listing does, counting
// the entries; stops with FR_OK and `too_deep` set where the buffer would
// overflow.
FRESULT scan_tree(char* path, std::size_t size, unsigned* entries, bool* too_deep);

// Bytes that differ from offset to offset and from seed to seed.
std::vector<uint8_t> pattern(std::size_t n, uint32_t seed);

bool read_file(const std::string& path, std::vector<uint8_t>* out);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);

// Runs `body` as the main thread of a kernel on the virtual CPU until it
// returns: a test failure if it has not within `limit_s` seconds of
// virtual time, or as soon as `stuck` (asked between slices of virtual
// time) gives a reason.
void run_on_core(const std::function<void()>& body, unsigned limit_s = 3600,
                 const std::function<std::string()>& stuck = {});

}  // namespace harness
