/*
 * Backs FatFs's disk calls with a sector image in memory, so file system code runs against a disk
 * that tests can fill, inspect and make fail. The disk functions at the end work on one shared
 * g_disk, whose switches and hooks steer them and whose counters record what they did. The helpers
 * above them load an image, move whole files through FatFs or the host's files, walk a directory
 * tree, and run a test body on a simulated machine.
 */
#include "fat_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "fatfs/diskio.h"
#include "harness/fat_tools.h"
#include "harness/machine.h"

namespace harness {

namespace {

FatDisk g_disk;

// Compares by subtraction so that sector + count cannot overflow. On a disk of 100 sectors, sector
// 98 with count 2 passes and sector 99 with count 2 is refused and counted.
bool in_range(LBA_t sector, UINT count) {
  if (sector < g_disk.sectors() && count <= g_disk.sectors() - sector) return true;
  ++g_disk.out_of_range;
  return false;
}

// n counts from 1 and an at of 0 turns the failure off. With at = 3 the third access fails, and
// with fail_sticky every later one too.
bool fails(uint64_t n, uint64_t at) { return at != 0 && (n == at || (g_disk.fail_sticky && n > at)); }

}  // namespace

FatDisk& fat_disk() { return g_disk; }

bool format_disk(const std::string& options, unsigned kib, std::string* why) {
  TempDir tmp;
  const std::string image = tmp.path("disk.img");
  const CommandResult r = make_fat_image(image, options, kib);
  // The tool's output is handed over on success as well as on failure.
  if (why != nullptr) *why = r.out;
  return r.status == 0 && read_file(image, &g_disk.image);
}

FRESULT write_whole(const char* path, const std::vector<uint8_t>& data, BYTE mode) {
  FIL f;
  FRESULT res = f_open(&f, path, mode);
  if (res != FR_OK) return res;
  UINT bw = 0;
  res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
  const FRESULT closed = f_close(&f);
  // FatFs reports a full volume as FR_OK with a short count, so that case is turned into an error
  // here.
  if (res == FR_OK && bw != data.size()) res = FR_DENIED;
  // The file is closed in either case; the close result matters because closing flushes cached
  // data, but an earlier error takes precedence.
  return res != FR_OK ? res : closed;
}

FRESULT read_whole(const char* path, std::vector<uint8_t>* out) {
  FIL f;
  FRESULT res = f_open(&f, path, FA_READ);
  if (res != FR_OK) return res;
  out->clear();
  uint8_t buf[1000];
  UINT br = 0;
  do {
    res = f_read(&f, buf, sizeof buf, &br);
    out->insert(out->end(), buf, buf + br);
  } while (res == FR_OK && br == sizeof buf);
  const FRESULT closed = f_close(&f);
  return res != FR_OK ? res : closed;
}

// Walks depth first, using path as one shared buffer that grows by a name on the way down. Entries
// are added to the caller's count, so it must start at zero.
FRESULT scan_tree(char* path, std::size_t size, unsigned* entries, bool* too_deep) {
  DIR d;
  FRESULT res = f_opendir(&d, path);
  if (res != FR_OK) return res;
  FILINFO fi;
  for (;;) {
    res = f_readdir(&d, &fi);
    if (res != FR_OK || fi.fname[0] == 0) break;
    ++*entries;
    if (!(fi.fattrib & AM_DIR)) continue;
    const std::size_t len = std::strlen(path);
    // Room is needed for the slash, the name and the terminating zero. A directory that doesn't
    // fit is counted but not entered, and the walk goes on.
    if (len + 1 + std::strlen(fi.fname) + 1 > size) {
      *too_deep = true;
      continue;
    }
    path[len] = '/';
    std::strcpy(path + len + 1, fi.fname);
    res = scan_tree(path, size, entries, too_deep);
    // Cut back before the error check, so the caller gets its path unchanged even when the walk
    // fails.
    path[len] = 0;
    if (res != FR_OK) break;
  }
  f_closedir(&d);
  return res;
}

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The added 1 lets seed 0 start from 1, as a zero state would stay zero for good. Seed 0 gives
  // 0x21 as its first byte.
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void run_on_core(const std::function<void()>& body, unsigned limit_s, const std::function<std::string()>& stuck) {
  static bool done = false;
  // Static, because the lambda passed to the machine captures nothing and can still reach it.
  static std::function<void()> g_body;
  g_body = body;
  Machine m = Machine::kernel([] {
    g_body();
    done = true;
  });
  std::string reason;
  const bool returned = m.run_until(
      [&] {
        // Asked at each poll until the body is done; a non-empty answer ends the run early and
        // becomes the failure text.
        if (!done && stuck) reason = stuck();
        return done || !reason.empty();
      },
      limit_s * kSecond, 10 * kMillisecond);
  if (!reason.empty()) {
    ADD_FAILURE() << reason;
  } else if (!returned) {
    ADD_FAILURE() << (m.halted() ? "halted: " + m.halt_reason()
                                 : "did not finish in " + std::to_string(limit_s) + " s of virtual time");
  }
}

}  // namespace harness

using harness::g_disk;

DSTATUS disk_status(BYTE pdrv) {
  if (pdrv != 0 || !g_disk.present) return STA_NOINIT | STA_NODISK;
  DSTATUS st = g_disk.initialised ? 0 : STA_NOINIT;
  if (g_disk.write_protected) st |= STA_PROTECT;
  return st;
}

DSTATUS disk_initialize(BYTE pdrv) {
  if (pdrv == 0 && g_disk.present) {
    g_disk.initialised = true;
    ++g_disk.initialisations;
  }
  return disk_status(pdrv);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
  if (pdrv != 0 || count == 0) return RES_PARERR;
  if (!g_disk.initialised) return RES_NOTRDY;
  // The hook runs before the range and failure checks, so what it changes in g_disk already
  // applies to this read.
  if (g_disk.on_read) g_disk.on_read();
  if (!harness::in_range(sector, count)) return RES_PARERR;
  // One call counts as one read whatever its sector count, and refused requests don't count. A
  // failed read leaves buff untouched.
  if (harness::fails(++g_disk.reads, g_disk.fail_read_at)) return RES_ERROR;
  std::memcpy(buff, g_disk.image.data() + static_cast<size_t>(sector) * 512, static_cast<size_t>(count) * 512);
  return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
  if (pdrv != 0 || count == 0) return RES_PARERR;
  if (!g_disk.initialised) return RES_NOTRDY;
  if (g_disk.write_protected) return RES_WRPRT;
  if (g_disk.on_write) g_disk.on_write();
  if (!harness::in_range(sector, count)) return RES_PARERR;
  // Failing comes before the copy, so a failed write changes neither the image nor the written
  // record.
  if (harness::fails(++g_disk.writes, g_disk.fail_write_at)) return RES_ERROR;
  std::memcpy(g_disk.image.data() + static_cast<size_t>(sector) * 512, buff, static_cast<size_t>(count) * 512);
  for (UINT i = 0; i < count; ++i) g_disk.written.insert(sector + i);
  return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (pdrv != 0) return RES_PARERR;
  if (!g_disk.initialised) return RES_NOTRDY;
  switch (cmd) {
    case CTRL_SYNC:
      ++g_disk.syncs;
      return RES_OK;
    case GET_SECTOR_COUNT:
      *static_cast<LBA_t*>(buff) = g_disk.sectors();
      return RES_OK;
    case GET_SECTOR_SIZE:
      *static_cast<WORD*>(buff) = 512;
      return RES_OK;
    default:
      return RES_PARERR;
  }
}

// Timestamps come from the test's own value, which keeps them repeatable.
DWORD get_fattime(void) { return g_disk.fattime; }
