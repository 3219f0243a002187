// STM32F407 embedded flash: 1 MB of main memory in twelve sectors and the
// flash interface that erases and programs it (timings from the STM32F407
// datasheet).
//
// Three faces:
//  - firmware: the register block `FLASH` (regs/stm32_flash.h), main memory
//    at its address 0x08000000, read through pointers and programmed by
//    plain stores while PG is set, as on the chip;
//  - test: power cut after N programmed bytes, the memory array, operation
//    counters, complaints;
//  - runner: `mcu::flash().attach_file(path, error)` backs the memory with
//    a 1 MB image file so saved settings survive a restart.
//
// Main memory is mapped at 0x08000000 of the process, read-only, over a
// memory file the model also maps writable. A store of the firmware into
// it faults; the fault's handler decodes the store (a MOV of 1, 2, 4 or 8
// bytes from a register or an immediate) and has the model apply it, as
// the interface applies a programming write, before the code goes on after
// the store. The pages on either side are reserved, so an access past
// either end of flash faults as the chip's bus would answer it. Flash
// operations stall the core for their time, after the access that started
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "register.h"
#include "stm32_flash.h"
#include "vm_time.h"

namespace mcu {

// ------------------------------------------------------------ the model
class FlashInterface final : public RegisterModel {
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

  // The registers, by their offsets from FLASH_R_BASE in words.
  enum Id { kAcr, kKeyr, kOptkeyr, kSr, kCr, kOptcr };
  static constexpr std::uint32_t kOptcrReset = 0x0FFFAAEDu;

  // `memory`: main memory as the model writes it (the firmware's view of
  // it is mapped at FLASH_BASE).
  explicit FlashInterface(std::span<std::uint8_t, kSize> memory);
  ~FlashInterface() override;
  FlashInterface(const FlashInterface&) = delete;
  FlashInterface& operator=(const FlashInterface&) = delete;

  // ---- bus face (the CPU)
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;
  // A store of `size` bytes into main memory at `offset`, then the core's
  // stall for the programming time.
  void program(std::uint32_t offset, std::uint32_t value, unsigned size);
  FLASH_TypeDef* regs() { return &regs_; }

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
  void store(std::uint32_t offset, std::uint32_t value, unsigned size);
  // The stall an access started, once the access is done.
  void finish_access() override;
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

  vm::Time stall_owed_ = 0;
  FLASH_TypeDef regs_;
};

// The one flash of the chip.
FlashInterface& flash();

}  // namespace mcu
