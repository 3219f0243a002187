// The SD/SDIO card host interface: the command path state machine (CPSM)
// and the data path (DPSM) with its 32-word FIFO, to the card in the
// board's slot.
//
// Modelled: power and clock control (SDIO_CK = 48 MHz / (CLKDIV + 2), or
// 48 MHz with BYPASS; 1, 4 or 8 data lines), commands with no, short or
// long responses timed bit by bit on the command line, the response index
// and words, command timeouts (64 clocks without an answer), the CRC failure
// that responses without a CRC (R3) give; block data transfers both ways
// timed on the data lines (start bit, data, CRC and end bit per line, the
// card's access time before a block it sends and its programming time
// after one it receives, during which the data path waits), data timeouts
// (DTIMER clocks), FIFO under- and overruns, DMA requests word by word
// through the shared DMA model, the static flags cleared through ICR and
// the interrupt line they and MASK give. Stream mode, SDIO interrupts, read
// wait and CE-ATA are reported when used.
//
// A block's words cross the FIFO at the instant the block is complete on
// the lines (received) or starts (sent).
#pragma once

#include <array>
#include <cstdint>

#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_sdio.h"
#include "vm_time.h"

namespace mcu {

class Sdio final : public RegisterModel {
 public:
  Sdio();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- test face
  std::uint64_t commands() const { return commands_; }
  std::uint64_t blocks() const { return blocks_; }
  const ModelLog& log() const { return log_; }
  SDIO_TypeDef* regs() { return &regs_; }

 private:
  static constexpr int kFifoWords = 32;
  static constexpr int kBlockBytes = 512;

  vm::Time clocks(std::uint64_t n) const;
  int bus_width() const;
  vm::Time block_time(std::uint32_t bytes) const;
  std::uint32_t block_size() const { return 1u << ((dctrl_ & SDIO_DCTRL_DBLOCKSIZE) >> SDIO_DCTRL_DBLOCKSIZE_Pos); }

  void start_command();
  static void command_due(void* self);
  void start_data();
  void schedule_block(vm::Time at);
  static void data_due(void* self);
  void receive_block(vm::Time at);
  void send_block(vm::Time at);
  void end_data(std::uint32_t flags);
  bool fifo_push(std::uint32_t word);
  std::uint32_t fifo_pop();
  std::uint32_t dynamic_flags() const;
  void update_line();

  std::uint32_t power_ = 0, clkcr_ = 0, arg_ = 0, cmd_ = 0, respcmd_ = 0, dtimer_ = 0, dlen_ = 0, dctrl_ = 0,
                dcount_ = 0, sta_ = 0, mask_ = 0;
  std::array<std::uint32_t, 4> resp_{};
  std::array<std::uint32_t, kFifoWords> fifo_{};
  int fifo_head_ = 0, fifo_count_ = 0;

  bool command_active_ = false;
  vm::Time command_end_ = 0;  // when the last command's response (or its end) was complete
  bool data_active_ = false;
  bool data_waits_for_command_ = false;  // a read armed before its command
  bool receiving_ = false;                // the direction of the transfer under way
  std::array<std::uint8_t, kBlockBytes> block_{};
  std::uint64_t commands_ = 0, blocks_ = 0;

  ModelEvent command_ev_;
  ModelEvent data_ev_;
  ModelLog log_{"SDIO"};
  SDIO_TypeDef regs_;
};

Sdio& sdio();

}  // namespace mcu
