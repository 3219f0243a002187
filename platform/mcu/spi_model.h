// The SPI controllers in master mode: the data register and the shift
// register, each frame taking its 8 or 16 bits at the clock BR divides from
// the bus clock; the frames exchanged with the device on the board's bus;
// RXNE, TXE, OVR and BSY, the interrupt line and the DMA requests.
//
// With both DMA requests served, frames that follow each other are
// exchanged with the device together, up to the receive stream's next
// flag, and land at the end of that stretch. Bidirectional and
// receive-only modes and CRC are reported when used.
//
// Clocked receivers (spi_stream.cpp): I2S master receive, its bit clock
// divided from the I2S kernel clock by I2SPR and put on the board's clock
// net, and slave receive, clocked by the board's net on SCK. Both read
// their data line in blocks, up to the receive stream's next flag, at the
// time the block's last bit is sampled: a 2 MHz line costs a few events
// per millisecond, not one per bit. Trace: "i2s NAME on bck=HZ" and
// "i2s NAME off", "spi NAME slave on sck=HZ" and "spi NAME slave off".
//
// Trace: "spi NAME n=BYTES tx=[..] rx=[..]" per stretch of frames, NAME
// being what the driver calls the controller; lists longer than 16 bytes
// end in "+N".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board_interface.h"
#include "dma_requests.h"
#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_spi.h"
#include "timeline.h"

namespace mcu {

class Spi final : public RegisterModel {
 public:
  static constexpr std::size_t kTraceMaxBytes = 16;
  struct Spec {
    int number;
    const char* name;
    std::uint32_t pclk;
    int irq;
    DmaRequest rx, tx;
    vm::SpiPort* (*device)();  // what the board wires to it
    // For the clocked receivers: the data line it reads, its clock output
    // as I2S master, its clock input as slave (nullptr: none wired).
    vm::BitLine* (*line)() = nullptr;
    vm::ClockNet* (*clock_out)() = nullptr;
    vm::ClockNet* (*clock_in)() = nullptr;
  };
  explicit Spi(const Spec& spec);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // The time `frames` frames take at the present configuration.
  vm::Time frames_time(std::size_t frames) const;
  SPI_TypeDef* regs() { return &regs_; }
  const ModelLog& log() const { return log_; }

 private:
  bool wide() const { return (cr1_ & SPI_CR1_DFF) != 0; }
  bool enabled_master() const { return (cr1_ & (SPI_CR1_SPE | SPI_CR1_MSTR)) == (SPI_CR1_SPE | SPI_CR1_MSTR); }
  void ask_for_frame();
  void start_run();
  static void run_done(void* self);
  void update();

  // Clocked receivers.
  enum class StreamMode { kOff, kI2sMasterRx, kSlaveRx };
  StreamMode stream_mode() const;
  void stream_update();
  void stream_schedule();
  static void stream_block_done(void* self);
  vm::Time bit_time(std::uint64_t k) const;

  const Spec spec_;
  std::uint32_t cr1_ = 0, cr2_ = 0, sr_ = SPI_SR_TXE, crcpr_ = 7, i2scfgr_ = 0, i2spr_ = 2;
  std::optional<std::uint16_t> txbuf_;
  std::uint16_t rxbuf_ = 0;
  bool collecting_ = false;           // frames the TX stream writes join the run
  std::vector<std::uint16_t> run_;     // frames of the stretch under way
  ModelEvent done_;
  StreamMode streaming_ = StreamMode::kOff;
  double stream_first_ = 0;    // ns: the first bit's sampling instant
  double stream_period_ = 0;   // ns per bit
  std::uint64_t stream_bits_ = 0;  // bits sampled so far
  std::size_t block_frames_ = 0;   // frames of the block under way
  std::vector<std::uint8_t> block_bits_;
  std::vector<std::uint16_t> block_words_;
  ModelEvent stream_done_;
  ModelLog log_;
  SPI_TypeDef regs_;
};

Spi& spi(int number);

}  // namespace mcu
