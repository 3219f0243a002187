// A microSD card in the board's slot, backed by a disk image file: an SD
// physical-layer card at its commands (identification, addressing, block
// reads and writes, erase, status), a standard-capacity card up to 2 GiB
// and a high-capacity one above, its CSD and CID derived from the image's
// size. Each block written reaches the file whole, as one write of 512
// bytes at the instant the card has received it, so a run that ends during
// a write leaves every sector either old or new. The card-detect switch
// (PE7, low while a card is in) follows removal and insertion.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "board_interface.h"
#include "devices/device_support.h"
#include "timeline.h"

namespace sim {

class SdCard final : public vm::SdCardPort {
 public:
  // Times of the card's own work.
  static constexpr vm::Time kAccessTime = 100 * vm::kMicrosecond;
  static constexpr vm::Time kProgramTime = 250 * vm::kMicrosecond;
  static constexpr vm::Time kEraseTimePerBlock = 2 * vm::kMicrosecond;
  // From the first ACMD41 to the end of the card's power-up.
  static constexpr vm::Time kPowerUpTime = 40 * vm::kMillisecond;
  static constexpr std::uint16_t kRca = 0x5A3C;

  // Opens `path` (read-only when `read_only`, which also sets the card's
  // temporary write protection); nullptr with a reason in `error` if the
  // file cannot be opened or holds less than one block.
  static std::unique_ptr<SdCard> open(const std::string& path, bool read_only, std::string* error);
  ~SdCard() override;

  // The card in the slot or taken out, now or at a virtual time.
  void insert();
  void remove();
  void remove_at(vm::Time at);
  void insert_at(vm::Time at);
  bool inserted() const { return inserted_; }

  std::uint64_t blocks() const { return blocks_; }
  bool high_capacity() const { return high_capacity_; }
  const std::array<std::uint32_t, 4>& cid() const { return cid_; }
  const std::array<std::uint32_t, 4>& csd() const { return csd_; }
  std::uint64_t blocks_read() const { return blocks_read_; }
  std::uint64_t blocks_written() const { return blocks_written_; }
  const DeviceLog& log() const { return log_; }

  // ---- the controller's side
  int command(std::uint8_t index, std::uint32_t arg, vm::Time at, std::array<std::uint32_t, 4>& response) override;
  bool read_block(std::uint8_t* block, vm::Time at) override;
  bool write_block(const std::uint8_t* block, vm::Time at) override;
  vm::Time access_time() const override { return kAccessTime; }
  vm::Time program_time() const override { return kProgramTime; }

 private:
  enum State : std::uint32_t { kIdle, kReady, kIdent, kStby, kTran, kData, kRcv, kPrg, kDis };
  SdCard(int fd, std::uint64_t blocks, bool read_only, std::string path);
  void make_registers();
  State state(vm::Time at);
  std::uint32_t status(vm::Time at);
  int r1(std::array<std::uint32_t, 4>& response, std::uint8_t index, vm::Time at);
  bool block_of(std::uint32_t arg, std::uint64_t* block);
  void reset();
  static void eject_due(void* self);
  static void insert_due(void* self);
  void drive_detect();

  const int fd_;
  std::uint64_t blocks_;
  const bool read_only_;
  const std::string path_;
  bool high_capacity_ = false;
  std::array<std::uint32_t, 4> cid_{}, csd_{};

  bool inserted_ = true;
  State state_ = kIdle;
  bool app_cmd_ = false;
  bool hcs_ = false;  // the host said it takes high-capacity cards
  bool powering_up_ = false;
  vm::Time ready_at_ = 0;
  vm::Time busy_until_ = 0;
  std::uint32_t errors_ = 0;  // status error bits, reported once
  bool multiple_ = false;
  std::uint64_t next_block_ = 0;
  std::uint64_t erase_start_ = 0, erase_end_ = 0;
  std::uint64_t blocks_read_ = 0, blocks_written_ = 0;
  vm::Event eject_ev_, insert_ev_;
  DeviceLog log_{"sd"};
};

}  // namespace sim
