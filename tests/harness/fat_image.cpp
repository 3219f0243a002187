/*
 * Reads and patches raw FAT12, FAT16 and FAT32 structures in an image held as a byte vector, with
 * no FAT driver involved. fat_geometry comes first: it decodes the boot sector, and the FAT and
 * directory functions take its result to turn cluster numbers into byte offsets. The offsets
 * assume 512-byte sectors and must lie inside the image. Directory lookups walk cluster chains
 * through fat_entry, and every multi-byte field goes through the two little-endian helpers.
 */
#include "fat_image.h"

#include <cstring>

namespace harness {

namespace {

uint32_t le(const std::vector<uint8_t>& img, std::size_t at, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(img[at + i]) << (8 * i);
  return v;
}

}  // namespace

void put_le(std::vector<uint8_t>& img, std::size_t at, uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) img[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

FatGeometry fat_geometry(const std::vector<uint8_t>& img) {
  FatGeometry g;
  g.spc = img[13];
  g.rsvd = le(img, 14, 2);
  g.nfats = img[16];
  g.rootents = le(img, 17, 2);
  g.totsec = le(img, 19, 2);
  // The 16-bit sector count is zero when the volume needs the 32-bit one at offset 32.
  if (g.totsec == 0) g.totsec = le(img, 32, 4);
  g.fatsz = le(img, 22, 2);
  // A zero 16-bit FAT size marks a FAT32 boot sector, the kind that has a root cluster field.
  if (g.fatsz == 0) g.fatsz = le(img, 36, 4), g.rootclus = le(img, 44, 4);
  g.clusters = (g.totsec - g.data_sector()) / g.spc;
  // The cluster count alone decides the type: 4084 clusters is FAT12, 4085 is FAT16 and 65525 is
  // FAT32.
  g.type = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  return g;
}

uint32_t fat_entry(const std::vector<uint8_t>& img, const FatGeometry& g, uint32_t c) {
  const std::size_t fat = g.rsvd * 512u;
  if (g.type == 12) {
    // Entries are 12 bits, so two share three bytes: cluster 5 is read at byte 5 + 2 = 7 and,
    // being odd, takes the upper 12 bits.
    const uint32_t w = le(img, fat + c + c / 2, 2);
    return (c & 1) ? w >> 4 : w & 0xFFF;
  }
  if (g.type == 16) return le(img, fat + c * 2, 2);
  return le(img, fat + c * 4, 4) & 0x0FFFFFFF;
}

void set_fat_entry(std::vector<uint8_t>& img, const FatGeometry& g, uint32_t c, uint32_t v) {
  for (unsigned n = 0; n < g.nfats; ++n) {
    const std::size_t fat = (g.rsvd + n * g.fatsz) * 512u;
    if (g.type == 12) {
      const std::size_t at = fat + c + c / 2;
      uint32_t w = le(img, at, 2);
      // The nibble that belongs to the neighbouring entry is kept; for an odd cluster, put_le
      // drops whatever v << 4 pushes past 16 bits.
      w = (c & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
      put_le(img, at, w, 2);
    } else if (g.type == 16) {
      put_le(img, fat + c * 2, v, 2);
    } else {
      // The top four bits are not part of a FAT32 entry, so their old value is preserved.
      put_le(img, fat + c * 4, (v & 0x0FFFFFFF) | (le(img, fat + c * 4, 4) & 0xF0000000), 4);
    }
  }
}

std::size_t find_entry(const std::vector<uint8_t>& img, const FatGeometry& g, uint32_t dir, const std::string& sfn) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // byte ranges of the directory
  if (dir == 0 && g.type != 32) {
    spans.push_back({g.root_sector() * 512u, g.rootents * 32u});
  } else {
    uint32_t c = dir == 0 ? g.rootclus : dir;
    // An end mark, a free entry or an out-of-range link stops the walk, and the guard ends a chain
    // that loops after 1000 clusters.
    for (unsigned guard = 0; c >= 2 && c < g.clusters + 2 && guard < 1000; ++guard) {
      spans.push_back({g.cluster_offset(c), g.cluster_bytes()});
      c = fat_entry(img, g, c);
    }
  }
  for (const auto& [start, len] : spans) {
    for (std::size_t at = start; at < start + len; at += 32) {
      // A zero first byte ends the whole directory, so later spans are not searched. Returning 0
      // is unambiguous because offset 0 is the boot sector.
      if (img[at] == 0) return 0;
      // Attribute 0x0F marks a long-name piece, whose bytes are not an 8.3 name.
      if (img[at + 11] != 0x0F && std::memcmp(&img[at], sfn.data(), 11) == 0) return at;
    }
  }
  return 0;
}

uint32_t entry_cluster(const std::vector<uint8_t>& img, std::size_t entry) {
  // The cluster number is split in the entry: low half at offset 26, high half at 20.
  return le(img, entry + 26, 2) | le(img, entry + 20, 2) << 16;
}

void set_entry_cluster(std::vector<uint8_t>& img, std::size_t entry, uint32_t c) {
  put_le(img, entry + 26, c & 0xFFFF, 2);
  put_le(img, entry + 20, c >> 16, 2);
}

}  // namespace harness
