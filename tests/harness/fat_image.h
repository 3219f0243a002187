// Reading and damaging FAT images by hand, for tests of bad input: the
// geometry from the boot sector, FAT entries, and directory entries found
// by their 8.3 name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

struct FatGeometry {
  unsigned spc = 0;  // sectors per cluster
  unsigned rsvd = 0;
  unsigned nfats = 0;
  unsigned rootents = 0;
  uint32_t fatsz = 0;
  uint32_t totsec = 0;
  uint32_t rootclus = 0;  // FAT32
  unsigned type = 0;  // 12, 16 or 32
  uint32_t clusters = 0;

  uint32_t root_sector() const { return rsvd + nfats * fatsz; }
  uint32_t data_sector() const { return root_sector() + rootents / 16; }
  std::size_t cluster_offset(uint32_t c) const { return (data_sector() + static_cast<std::size_t>(c - 2) * spc) * 512; }
  std::size_t cluster_bytes() const { return spc * 512u; }
};

FatGeometry fat_geometry(const std::vector<uint8_t>& img);

// The entry of cluster `c` in the first FAT (FAT32: its 28 bits).
uint32_t fat_entry(const std::vector<uint8_t>& img, const FatGeometry& g, uint32_t c);
// Sets it in every FAT copy.
void set_fat_entry(std::vector<uint8_t>& img, const FatGeometry& g, uint32_t c, uint32_t v);

// The byte offset of the entry named `sfn` (11 bytes) in the directory at
// cluster `dir` (0: the root), or 0 if there is none.
std::size_t find_entry(const std::vector<uint8_t>& img, const FatGeometry& g, uint32_t dir, const std::string& sfn);
uint32_t entry_cluster(const std::vector<uint8_t>& img, std::size_t entry);
void set_entry_cluster(std::vector<uint8_t>& img, std::size_t entry, uint32_t c);
void put_le(std::vector<uint8_t>& img, std::size_t at, uint32_t v, unsigned bytes);

}  // namespace harness
