/*
 * Simulates a flash chip on a static byte array. Register writes go through write_register: the
 * key sequence opens cr_, and a start bit written there leads through start_operation to
 * erase_range. Firmware stores take the path flash_store, store_at, store, which checks the same
 * cr_ before it clears bits. Both paths copy the changed bytes to an attached image file and end
 * in finish_operation, which charges the time by stalling the CPU. A simulated power cut sets
 * power_lost_, and from then on both paths leave the memory as it is until power is restored.
 */
#include "stm32_flash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "trace.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Main memory, between two guard areas that AddressSanitizer builds poison:
// a firmware read past either end of flash is reported, not silently
// served. The linker symbols of the configuration sector are aliases into
// it, so the firmware's `&_config_start` is a real pointer into the array,
// as `_config_start` is a real address on the target.
namespace {
constexpr std::size_t kGuard = 0x1000;  // the aliases below assume it
}
extern "C" {
// C linkage keeps the symbol name unmangled, because the assembler aliases below refer to it by
// that exact name.
alignas(4096) std::uint8_t tarlo2_flash_storage[kGuard + mcu::FlashInterface::kSize + kGuard];
}
// The assembler cannot see the C++ constants, so the numbers are repeated here: 0x1000 is kGuard,
// 0xE0000 the offset of the last entry in kSectors and 0x100000 is kSize. They have to change
// together.
asm(".globl _config_start\n"
    ".set _config_start, tarlo2_flash_storage + 0x1000 + 0xE0000\n"
    ".globl _config_end\n"
    ".set _config_end, tarlo2_flash_storage + 0x1000 + 0x100000\n");

namespace {
std::uint8_t* const tarlo2_flash_memory = tarlo2_flash_storage + kGuard;
}

namespace mcu {
namespace {

constexpr std::uint32_t kSrErrors =
    FLASH_SR_OPERR | FLASH_SR_WRPERR | FLASH_SR_PGAERR | FLASH_SR_PGPERR | FLASH_SR_PGSERR;
// BSY is left out, so firmware cannot clear it by writing 1.
constexpr std::uint32_t kSrWriteOneToClear = FLASH_SR_EOP | kSrErrors;
// STRT and LOCK are missing on purpose: write_cr acts on them itself, and STRT is therefore never
// stored or read back as set.
constexpr std::uint32_t kCrWritable = FLASH_CR_PG | FLASH_CR_SER | FLASH_CR_MER | FLASH_CR_SNB |
                                      FLASH_CR_PSIZE | FLASH_CR_EOPIE | FLASH_CR_ERRIE;
constexpr std::uint32_t kAcrWritable = FLASH_ACR_LATENCY | FLASH_ACR_PRFTEN | FLASH_ACR_ICEN |
                                       FLASH_ACR_DCEN | FLASH_ACR_ICRST | FLASH_ACR_DCRST;
// Programming rows are 128 bits wide.
constexpr std::uint32_t kRowBytes = 16;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

// Scans from the last sector down and stops at the first one that starts at or below offset. For
// example, 0x12000 stops at sector 4 (0x10000, 64 KB), while 0x100000 stops at sector 11, fails
// its size check and gives -1.
int FlashInterface::sector_at(std::uint32_t offset) {
  for (int i = kSectorCount - 1; i >= 0; --i) {
    const Sector& s = kSectors[static_cast<std::size_t>(i)];
    if (offset >= s.offset) return offset < s.offset + s.size ? i : -1;
  }
  return -1;
}

FlashInterface::FlashInterface(std::span<std::uint8_t, kSize> memory) : memory_(memory) {
  // Static storage starts as zeros, which would read as fully programmed flash; erased flash reads
  // 0xFF.
  std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(tarlo2_flash_storage, kGuard);
  ASAN_POISON_MEMORY_REGION(tarlo2_flash_storage + kGuard + kSize, kGuard);
#endif
}

FlashInterface::~FlashInterface() { detach_file(); }

// Leaves the power-cut state, the counters and the recorded complaints alone; restore_power and
// factory_reset clear what they need on top of this.
void FlashInterface::reset() {
  acr_ = 0;
  cr_ = FLASH_CR_LOCK;
  sr_ = 0;
  key_stage_ = 0;
  locked_out_ = false;
}

void FlashInterface::factory_reset() {
  std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
  // An attached image is overwritten as well and stays attached.
  persist(0, kSize);
  reset();
  power_cut_armed_ = false;
  erase_cut_armed_ = false;
  power_lost_ = false;
  programmed_bytes_ = 0;
  erase_counts_.fill(0);
  busy_time_ = 0;
  guest_errors_.clear();
  unimplemented_.clear();
}

void FlashInterface::cut_power_after(std::size_t bytes) {
  power_cut_armed_ = true;
  power_budget_ = bytes;
  // A budget of zero has no byte left to trigger the cut, so power is lost at once.
  power_lost_ = bytes == 0;
}

void FlashInterface::cut_power_during_erase(std::size_t bytes) {
  erase_cut_armed_ = true;
  erase_cut_bytes_ = bytes;
}

void FlashInterface::restore_power() {
  power_cut_armed_ = false;
  erase_cut_armed_ = false;
  power_lost_ = false;
  reset();
}

// ------------------------------------------------------------------ registers

std::uint32_t FlashInterface::read_register(std::uint32_t offset) const {
  switch (offset) {
    case kAcr: return acr_;
    case kKeyr:
    case kOptkeyr: return 0;  // write-only
    case kSr: return sr_;
    case kCr: return cr_;
    case kOptcr: return kOptcrReset;
    default: return 0;
  }
}

void FlashInterface::write_register(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAcr: acr_ = value & kAcrWritable; break;
    case kKeyr: write_keyr(value); break;
    case kSr: sr_ &= ~(value & kSrWriteOneToClear); break;
    case kCr: write_cr(value); break;
    case kOptkeyr:
    case kOptcr: gap("option bytes are not modelled (write " + hex(value) + ")"); break;
    default: gap("write to register offset " + hex(offset)); break;
  }
}

// Accepts FLASH_KEY1 and then FLASH_KEY2, with key_stage_ remembering the first. Any other value,
// the keys in the wrong order, or a key written while already unlocked counts as a wrong sequence.
void FlashInterface::write_keyr(std::uint32_t value) {
  if (locked_out_) return;  // the interface already answers with bus errors
  const bool expected =
      (cr_ & FLASH_CR_LOCK) != 0 && (key_stage_ == 0 ? value == FLASH_KEY1 : value == FLASH_KEY2);
  if (!expected) {
    // The chip answers a wrong sequence with a bus error and keeps FLASH_CR
    // locked until the next reset.
    locked_out_ = true;
    key_stage_ = 0;
    cr_ |= FLASH_CR_LOCK;
    guest_error("wrong key sequence (" + hex(value) + "): FLASH_CR locked until reset");
    if (on_bus_error) on_bus_error("FLASH_KEYR");
    return;
  }
  if (key_stage_ == 0) {
    key_stage_ = 1;
  } else {
    key_stage_ = 0;
    cr_ &= ~FLASH_CR_LOCK;
  }
}

void FlashInterface::write_cr(std::uint32_t value) {
  if (cr_ & FLASH_CR_LOCK) return;  // locked: writes are ignored
  cr_ = value & kCrWritable;
  // LOCK wins over STRT in the same write: the return comes before an operation can start.
  // Unlocking again needs both keys from the beginning.
  if (value & FLASH_CR_LOCK) {
    cr_ |= FLASH_CR_LOCK;
    key_stage_ = 0;
    return;
  }
  if (value & FLASH_CR_STRT) start_operation();
}

// The timing tables have three entries, so a PSIZE of 3 is clamped to index 2.
int FlashInterface::psize_index() const {
  return std::min<int>(static_cast<int>((cr_ & FLASH_CR_PSIZE) >> FLASH_CR_PSIZE_Pos), 2);
}

void FlashInterface::start_operation() {
  if ((sr_ & FLASH_SR_BSY) || power_lost_) return;
  const auto p = static_cast<std::size_t>(psize_index());
  if ((cr_ & FLASH_CR_PSIZE) == FLASH_CR_PSIZE) gap("x64 parallelism (needs VPP), timed as x32");
  // Mass erase is tested first, so it takes precedence when SER is set too.
  if (cr_ & FLASH_CR_MER) {
    vm::trace().line("flash", "mass erase");
    erase_range(0, kSize, kMassErase[p]);
    for (auto& n : erase_counts_) ++n;
    return;
  }
  if (!(cr_ & FLASH_CR_SER)) {
    guest_error("STRT without SER or MER");
    return;
  }
  const int snb = static_cast<int>((cr_ & FLASH_CR_SNB) >> FLASH_CR_SNB_Pos);
  // SNB is a four-bit field and can hold 12 to 15, which would index past kSectors.
  if (snb >= kSectorCount) {
    guest_error("sector erase of SNB " + std::to_string(snb) + ", not a sector of this chip");
    return;
  }
  const Sector& s = kSectors[static_cast<std::size_t>(snb)];
  // The sector size picks the table and the parallelism the entry: sector 4 is 64 KB, so with
  // PSIZE 2 it takes 550 ms.
  const vm::Time t = s.size == 0x4000    ? kErase16k[p]
                     : s.size == 0x10000 ? kErase64k[p]
                                         : kErase128k[p];
  vm::trace().line("flash", "erase sector %d", snb);
  erase_range(s.offset, s.size, t);
  ++erase_counts_[static_cast<std::size_t>(snb)];
}

void FlashInterface::erase_range(std::uint32_t offset, std::uint32_t size, vm::Time duration) {
  if (power_lost_) return;
  // An armed cut is used up by one erase and shortens it: with 0x1000 bytes, an erase of sector 11
  // clears only offsets 0xE0000 to 0xE0FFF. Power counts as lost from then on.
  if (erase_cut_armed_) {
    size = static_cast<std::uint32_t>(std::min<std::size_t>(size, erase_cut_bytes_));
    erase_cut_armed_ = false;
    power_lost_ = true;
  }
  std::fill_n(memory_.begin() + offset, size, std::uint8_t{0xFF});
  persist(offset, size);
  sync_file();
  finish_operation(duration);
}

void FlashInterface::finish_operation(vm::Time duration) {
  // Instruction fetches wait for the flash: the whole core stalls. BSY is
  // therefore never seen set by code running from flash.
  sr_ |= FLASH_SR_BSY;
  busy_time_ += duration;
  vm::cpu().stall(duration);
  sr_ &= ~FLASH_SR_BSY;
  // Completion is flagged only while its interrupt enable bit is set, so firmware polling EOP must
  // set EOPIE first.
  if (cr_ & FLASH_CR_EOPIE) sr_ |= FLASH_SR_EOP;
}

// The specific error bits are set in every case, OPERR only when ERRIE is on.
void FlashInterface::flag_error(std::uint32_t flags, const std::string& what) {
  sr_ |= flags;
  if (cr_ & FLASH_CR_ERRIE) sr_ |= FLASH_SR_OPERR;
  guest_error(what);
}

// --------------------------------------------------------------- programming

void FlashInterface::store(std::uint32_t offset, std::uint32_t value, unsigned size) {
  // Testing offset first keeps the subtraction from wrapping. The ~0u that store_at passes for a
  // foreign pointer ends here.
  if (offset >= kSize || size > kSize - offset) {
    guest_error("programming store outside main memory");
    return;
  }
  // Protection and the sequence come first: the write must be a program
  // operation of an unlocked interface with no erase selected.
  if ((cr_ & FLASH_CR_LOCK) || !(cr_ & FLASH_CR_PG) || (cr_ & (FLASH_CR_SER | FLASH_CR_MER))) {
    flag_error(FLASH_SR_PGSERR, "store to flash " + hex(FLASH_BASE + offset) +
                                    " outside a programming sequence (CR " + hex(cr_) + ")");
    return;
  }
  // PSIZE 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes. The flash_store overloads write at most 4, so
  // none of them matches PSIZE 3.
  const unsigned width = 1u << ((cr_ & FLASH_CR_PSIZE) >> FLASH_CR_PSIZE_Pos);
  if (size != width) {
    flag_error(FLASH_SR_PGPERR, std::to_string(size) + "-byte store with PSIZE of " +
                                    std::to_string(width) + " bytes");
    return;
  }
  // A 4-byte store at offset 0x0E gives 14 + 4 = 18, more than 16, and is refused.
  if (offset % kRowBytes + size > kRowBytes) {
    flag_error(FLASH_SR_PGAERR, "store at " + hex(FLASH_BASE + offset) + " crosses a flash row");
    return;
  }
  // Comes after the checks, so misuse is still reported when the power is gone.
  if (power_lost_) return;
  // Bytes go in lowest first and the budget is counted per byte, so a cut can tear a word: with 2
  // bytes left, a 4-byte store changes only its first two.
  for (unsigned i = 0; i < size; ++i) {
    if (power_cut_armed_) {
      if (power_budget_ == 0) {
        power_lost_ = true;
        break;
      }
      --power_budget_;
    }
    // Programming only turns bits from 1 to 0.
    memory_[offset + i] &= static_cast<std::uint8_t>(value >> (8 * i));
    ++programmed_bytes_;
  }
  // Catches a budget that runs out exactly on the last byte of a store. Without it, an erase that
  // follows would still go through.
  if (power_cut_armed_ && power_budget_ == 0) power_lost_ = true;
  persist(offset, size);
  finish_operation(kProgramTime);
}

// ----------------------------------------------------------------- the file

bool FlashInterface::attach_file(const std::string& path, std::string& error) {
  // The old image is let go before the new one is opened, so a failed attach leaves no file
  // attached.
  detach_file();
  file_error_.clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // LOCK_NB makes a second run fail immediately instead of waiting. The lock lasts as long as the
  // descriptor, which is why fd stays open after a successful attach.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path + ": in use by another run";
    ::close(fd);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (st.st_size == 0) {
    std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
  } else if (static_cast<std::uint64_t>(st.st_size) == kSize) {
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from done. A result of 0
    // means the file ended early and is treated as a failure.
    while (done < kSize) {
      const ssize_t n = ::pread(fd, memory_.data() + done, kSize - done, static_cast<off_t>(done));
      if (n <= 0) {
        error = path + ": cannot read the flash image";
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  } else {
    error = path + ": not a flash image (" + std::to_string(st.st_size) + " bytes, expected " +
            std::to_string(kSize) + ")";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  // Has to follow the assignment of fd_, since persist does nothing without a descriptor.
  if (st.st_size == 0) persist(0, kSize);
  return true;
}

void FlashInterface::sync_file() {
  // Only the first failure is kept, as later ones are often its consequences.
  if (fd_ >= 0 && ::fsync(fd_) != 0 && file_error_.empty())
    file_error_ = path_ + ": sync failed: " + std::strerror(errno);
}

// Does nothing when no file is attached, so attach_file and the destructor can call it
// unconditionally.
void FlashInterface::detach_file() {
  if (fd_ < 0) return;
  sync_file();
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void FlashInterface::persist(std::uint32_t offset, std::size_t size) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, memory_.data() + offset + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n <= 0) {
      // A pwrite that returns 0 does not set errno, so a full disk is reported in its place.
      if (file_error_.empty()) file_error_ = path_ + ": write failed: " + std::strerror(n == 0 ? ENOSPC : errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// --------------------------------------------------------------- complaints

void FlashInterface::guest_error(const std::string& what) {
  guest_errors_.push_back(what);
  vm::trace().line("flash", "guest error: %s", what.c_str());
}

void FlashInterface::gap(const std::string& what) {
  unimplemented_.push_back(what);
  vm::trace().line("flash", "unimplemented: %s", what.c_str());
}

FlashInterface& flash() {
  // Built on the first call. The pointer it uses is an address constant, set before any
  // constructor runs, so a static initialiser in another source file can already call this.
  static FlashInterface instance{
      std::span<std::uint8_t, FlashInterface::kSize>(tarlo2_flash_memory, FlashInterface::kSize)};
  return instance;
}

namespace {
// The memory reads erased from the first instruction on, even before the
// model is first used.
[[maybe_unused]] const bool kPoweredOn = (flash(), true);
}  // namespace

}  // namespace mcu

// ------------------------------------------------------ the firmware's view

std::uint8_t* flash_host_address(std::uint32_t target_address) {
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller
  // addresses.
  if (target_address < FLASH_BASE || target_address - FLASH_BASE >= mcu::FlashInterface::kSize)
    return nullptr;
  return tarlo2_flash_memory + (target_address - FLASH_BASE);
}

// Zero can stand for "outside" because flash addresses start at 0x08000000. The start of the
// configuration sector gives 0x080E0000, while _config_end lies one past the array and gives 0.
std::uint32_t flash_target_address(const volatile void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto base = reinterpret_cast<std::uintptr_t>(tarlo2_flash_memory);
  if (a < base || a - base >= mcu::FlashInterface::kSize) return 0;
  return FLASH_BASE + static_cast<std::uint32_t>(a - base);
}

namespace {
void store_at(const volatile void* addr, std::uint32_t value, unsigned size) {
  const std::uint32_t target = flash_target_address(addr);
  // Outside flash the offset is out of range and the model refuses it.
  mcu::flash().store(target == 0 ? ~0u : target - FLASH_BASE, value, size);
}
}  // namespace

// The pointer type of each overload fixes the store size, which must match PSIZE: a uint16_t store
// needs PSIZE 1.
void flash_store(volatile std::uint8_t* addr, std::uint8_t value) { store_at(addr, value, 1); }
void flash_store(volatile std::uint16_t* addr, std::uint16_t value) { store_at(addr, value, 2); }
void flash_store(volatile std::uint32_t* addr, std::uint32_t value) { store_at(addr, value, 4); }
