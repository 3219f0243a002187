// STM32F407 embedded flash: 1 MB of main memory in twelve sectors and the
// flash interface that erases and programs it (reference manual RM0090,
// "Embedded Flash memory interface"; timings from the STM32F407 datasheet).
//
// Three faces:
//  - firmware: the register block `FLASH` with the usual field and bit names
//    (`FLASH->CR |= FLASH_CR_STRT;`), stores into main memory through
//    `flash_store()` (a plain store on the target), plain reads through
//    pointers, and the linker symbols `_config_start` / `_config_end`;
//  - test: power cut after N programmed bytes, direct access to the array,
//    operation counters, complaints;
//  - runner: `mcu::flash().attach_file(path, error)` backs the memory with
//    a 1 MB image file so saved settings survive a restart.
//
// Main memory is a 1 MB array of the host. The firmware holds real host
// pointers into it; `flash_host_address` / `flash_target_address` convert
// between those and the chip's addresses (0x08000000 + offset).
// `_config_start` and `_config_end` are assembler aliases of the array at
// the offsets of sector 11 and of the end of flash, so `&_config_start` is
// the host address of sector 11, as the linker script gives it on the target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vm_time.h"

// ---------------------------------------------------------------- memory map
inline constexpr std::uint32_t FLASH_BASE = 0x08000000u;    // main memory
inline constexpr std::uint32_t FLASH_R_BASE = 0x40023C00u;  // interface registers

// ------------------------------------------------------------ register bits
inline constexpr std::uint32_t FLASH_KEY1 = 0x45670123u;
inline constexpr std::uint32_t FLASH_KEY2 = 0xCDEF89ABu;
inline constexpr std::uint32_t FLASH_OPT_KEY1 = 0x08192A3Bu;
inline constexpr std::uint32_t FLASH_OPT_KEY2 = 0x4C5D6E7Fu;

// FLASH_ACR: access control (wait states, prefetch, caches).
inline constexpr std::uint32_t FLASH_ACR_LATENCY = 0x7u << 0;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_0WS = 0u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_1WS = 1u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_2WS = 2u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_3WS = 3u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_4WS = 4u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_5WS = 5u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_6WS = 6u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_7WS = 7u;
inline constexpr std::uint32_t FLASH_ACR_PRFTEN = 1u << 8;
inline constexpr std::uint32_t FLASH_ACR_ICEN = 1u << 9;
inline constexpr std::uint32_t FLASH_ACR_DCEN = 1u << 10;
inline constexpr std::uint32_t FLASH_ACR_ICRST = 1u << 11;
inline constexpr std::uint32_t FLASH_ACR_DCRST = 1u << 12;

// FLASH_SR: status. Error flags and EOP are cleared by writing 1.
inline constexpr std::uint32_t FLASH_SR_EOP = 1u << 0;
inline constexpr std::uint32_t FLASH_SR_OPERR = 1u << 1;
inline constexpr std::uint32_t FLASH_SR_WRPERR = 1u << 4;
inline constexpr std::uint32_t FLASH_SR_PGAERR = 1u << 5;
inline constexpr std::uint32_t FLASH_SR_PGPERR = 1u << 6;
inline constexpr std::uint32_t FLASH_SR_PGSERR = 1u << 7;
inline constexpr std::uint32_t FLASH_SR_BSY = 1u << 16;

// FLASH_CR: control. Locked (all writes ignored) from reset until the keys.
inline constexpr std::uint32_t FLASH_CR_PG = 1u << 0;
inline constexpr std::uint32_t FLASH_CR_SER = 1u << 1;
inline constexpr std::uint32_t FLASH_CR_MER = 1u << 2;
inline constexpr std::uint32_t FLASH_CR_SNB_Pos = 3;
inline constexpr std::uint32_t FLASH_CR_SNB = 0xFu << FLASH_CR_SNB_Pos;
inline constexpr std::uint32_t FLASH_CR_SNB_0 = 1u << 3;
inline constexpr std::uint32_t FLASH_CR_SNB_1 = 1u << 4;
inline constexpr std::uint32_t FLASH_CR_SNB_2 = 1u << 5;
inline constexpr std::uint32_t FLASH_CR_SNB_3 = 1u << 6;
inline constexpr std::uint32_t FLASH_CR_PSIZE_Pos = 8;
inline constexpr std::uint32_t FLASH_CR_PSIZE = 0x3u << FLASH_CR_PSIZE_Pos;
inline constexpr std::uint32_t FLASH_CR_PSIZE_0 = 1u << 8;  // x16
inline constexpr std::uint32_t FLASH_CR_PSIZE_1 = 1u << 9;  // x32
inline constexpr std::uint32_t FLASH_CR_STRT = 1u << 16;
inline constexpr std::uint32_t FLASH_CR_EOPIE = 1u << 24;
inline constexpr std::uint32_t FLASH_CR_ERRIE = 1u << 25;
inline constexpr std::uint32_t FLASH_CR_LOCK = 1u << 31;

// FLASH_OPTCR: option bytes (read protection, write protection, BOR).
inline constexpr std::uint32_t FLASH_OPTCR_OPTLOCK = 1u << 0;
inline constexpr std::uint32_t FLASH_OPTCR_OPTSTRT = 1u << 1;

namespace mcu {

// ------------------------------------------------------------ the model
class FlashInterface {
 public:
  static constexpr std::size_t kSize = 1u << 20;
  static constexpr int kSectorCount = 12;
  struct Sector {
    std::uint32_t offset;
    std::uint32_t size;
  };
  // 4 x 16 KB, 64 KB, 7 x 128 KB.
  static constexpr std::array<Sector, kSectorCount> kSectors = {{
      {0x00000, 0x4000},
      {0x04000, 0x4000},
      {0x08000, 0x4000},
      {0x0C000, 0x4000},
      {0x10000, 0x10000},
      {0x20000, 0x20000},
      {0x40000, 0x20000},
      {0x60000, 0x20000},
      {0x80000, 0x20000},
      {0xA0000, 0x20000},
      {0xC0000, 0x20000},
      {0xE0000, 0x20000},
  }};
  // Sector holding `offset`, or -1 past the end of flash.
  static int sector_at(std::uint32_t offset);

  // Datasheet typical times at 2.7-3.6 V, by parallelism x8, x16, x32 (x64
  // needs VPP and is timed as x32).
  static constexpr std::array<vm::Time, 3> kErase16k = {
      400 * vm::kMillisecond, 300 * vm::kMillisecond, 250 * vm::kMillisecond};
  static constexpr std::array<vm::Time, 3> kErase64k = {
      1200 * vm::kMillisecond, 700 * vm::kMillisecond, 550 * vm::kMillisecond};
  static constexpr std::array<vm::Time, 3> kErase128k = {
      2000 * vm::kMillisecond, 1300 * vm::kMillisecond, 1000 * vm::kMillisecond};
  static constexpr std::array<vm::Time, 3> kMassErase = {16 * vm::kSecond, 11 * vm::kSecond,
                                                         8 * vm::kSecond};
  static constexpr vm::Time kProgramTime = 16 * vm::kMicrosecond;

  // Register offsets from FLASH_R_BASE.
  static constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptkeyr = 0x08, kSr = 0x0C, kCr = 0x10,
                                 kOptcr = 0x14;
  static constexpr std::uint32_t kOptcrReset = 0x0FFFAAEDu;

  explicit FlashInterface(std::span<std::uint8_t, kSize> memory);
  ~FlashInterface();
  FlashInterface(const FlashInterface&) = delete;
  FlashInterface& operator=(const FlashInterface&) = delete;

  // ---- bus face (the CPU)
  std::uint32_t read_register(std::uint32_t offset) const;
  void write_register(std::uint32_t offset, std::uint32_t value);
  // A store of `size` bytes (1, 2 or 4) into main memory at `offset`.
  void store(std::uint32_t offset, std::uint32_t value, unsigned size);

  // System reset: registers to their reset values (locked, flags clear).
  // Main memory is non-volatile and keeps its contents.
  void reset();

  // ---- runner face
  // Backs main memory with a 1 MB image file: an existing image is loaded,
  // a missing or empty file becomes an erased image. Every later erase and
  // program is written through, each erase synced; a failure is kept in
  // file_error(). A file of another size, or one in use by
  // another run, is refused and left untouched.
  bool attach_file(const std::string& path, std::string& error);
  // Syncs the image (as every erase does) and lets it go.
  void detach_file();
  // The first write or sync of the image that failed, empty while none.
  const std::string& file_error() const { return file_error_; }

  // ---- test face
  std::span<std::uint8_t, kSize> memory() { return memory_; }
  // Whole memory back to 0xFF, registers reset, power restored, counters
  // cleared: a chip fresh from the factory.
  void factory_reset();
  // Power loss: after `bytes` more bytes are programmed the supply is gone;
  // later programs and erases change nothing.
  void cut_power_after(std::size_t bytes);
  // Power loss during the next erase: its first `bytes` bytes are erased,
  // the rest of the sector keeps what it held, as an interrupted erase
  // leaves a sector part erased.
  void cut_power_during_erase(std::size_t bytes);
  // Power back on: the cut is cleared and the interface resets.
  void restore_power();
  bool power_lost() const { return power_lost_; }

  std::uint64_t programmed_bytes() const { return programmed_bytes_; }
  unsigned erase_count(int sector) const { return erase_counts_.at(sector); }
  // Time the CPU spent stalled by flash operations since the factory reset.
  vm::Time busy_time() const { return busy_time_; }
  // Misuse by the firmware ("guest errors") and accesses the model does not
  // implement, one line each.
  const std::vector<std::string>& guest_errors() const { return guest_errors_; }
  const std::vector<std::string>& unimplemented() const { return unimplemented_; }
  // Called on a bus error (wrong key sequence); the chip raises a fault.
  std::function<void(const char* what)> on_bus_error;

 private:
  void write_keyr(std::uint32_t value);
  void write_cr(std::uint32_t value);
  void start_operation();
  void erase_range(std::uint32_t offset, std::uint32_t size, vm::Time duration);
  void finish_operation(vm::Time duration);
  void flag_error(std::uint32_t flags, const std::string& what);
  int psize_index() const;
  void persist(std::uint32_t offset, std::size_t size);
  void guest_error(const std::string& what);
  void gap(const std::string& what);

  std::span<std::uint8_t, kSize> memory_;
  std::uint32_t acr_ = 0;
  std::uint32_t cr_ = FLASH_CR_LOCK;
  std::uint32_t sr_ = 0;
  int key_stage_ = 0;        // 1 after KEY1
  bool locked_out_ = false;  // wrong key sequence: locked until reset

  bool power_cut_armed_ = false;
  std::size_t power_budget_ = 0;
  bool power_lost_ = false;
  bool erase_cut_armed_ = false;
  std::size_t erase_cut_bytes_ = 0;

  std::uint64_t programmed_bytes_ = 0;
  std::array<unsigned, kSectorCount> erase_counts_{};
  vm::Time busy_time_ = 0;
  std::vector<std::string> guest_errors_;
  std::vector<std::string> unimplemented_;

  int fd_ = -1;
  std::string path_;
  std::string file_error_;
  void sync_file();
};

// The one flash of the chip.
FlashInterface& flash();

// --------------------------------------------------- the firmware's view
// One interface register: reads and writes go through the model's rules.
class FlashRegister {
 public:
  explicit constexpr FlashRegister(std::uint32_t offset) : offset_(offset) {}
  FlashRegister(const FlashRegister&) = delete;
  FlashRegister& operator=(const FlashRegister&) = delete;

  operator std::uint32_t() const { return flash().read_register(offset_); }
  void operator=(std::uint32_t v) const { flash().write_register(offset_, v); }
  void operator|=(std::uint32_t v) const { *this = *this | v; }
  void operator&=(std::uint32_t v) const { *this = *this & v; }
  void operator^=(std::uint32_t v) const { *this = *this ^ v; }

 private:
  std::uint32_t offset_;
};

}  // namespace mcu

struct FLASH_TypeDef {
  mcu::FlashRegister ACR{mcu::FlashInterface::kAcr};
  mcu::FlashRegister KEYR{mcu::FlashInterface::kKeyr};
  mcu::FlashRegister OPTKEYR{mcu::FlashInterface::kOptkeyr};
  mcu::FlashRegister SR{mcu::FlashInterface::kSr};
  mcu::FlashRegister CR{mcu::FlashInterface::kCr};
  mcu::FlashRegister OPTCR{mcu::FlashInterface::kOptcr};
};

namespace mcu {
inline constexpr FLASH_TypeDef kFlashRegisters{};
}
inline constexpr const FLASH_TypeDef* FLASH = &mcu::kFlashRegisters;

// Host address of a flash address of the chip (0x08000000..0x080FFFFF), or
// nullptr outside flash.
std::uint8_t* flash_host_address(std::uint32_t target_address);
// Flash address of the chip for a host pointer into main memory, or 0 when
// the pointer is outside it.
std::uint32_t flash_target_address(const volatile void* p);

// A store into main memory: on the target a plain volatile store, here the
// programming path of the interface (it programs only under PG).
void flash_store(volatile std::uint8_t* addr, std::uint8_t value);
void flash_store(volatile std::uint16_t* addr, std::uint16_t value);
void flash_store(volatile std::uint32_t* addr, std::uint32_t value);

// Linker symbols of the configuration sector (sector 11) and of its end, the
// end of flash. Arrays of unknown size, so the compiler neither assumes a
// size nor warns on indexing: `&_config_start` (or `_config_start`) is the
// sector's address and `_config_end - _config_start` its size.
extern std::uint8_t _config_start[];
extern std::uint8_t _config_end[];
