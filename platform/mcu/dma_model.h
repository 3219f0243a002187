// The DMA controllers DMA1 and DMA2: eight streams each, shared by every
// peripheral that moves data by DMA.
//
// A stream, once enabled, serves the request line of its selected channel:
// each request of the peripheral is one transfer (a burst of PBURST beats
// in FIFO mode), read from the peripheral's register through the bus (so
// the peripheral's own read and write rules apply) and written to memory,
// or the other way round. Memory-to-memory streams run at once, unrequested.
// Normal mode ends after NDTR items and clears EN; circular mode reloads
// NDTR and starts over; double-buffer mode does so on the other memory
// address (CT) each time. Half-transfer and transfer-complete flags are set
// when half and all of the items are done, transfer errors on a bus error
// (an address that is no register, or memory the bus cannot write), FIFO
// errors on a FIFO threshold the bursts cannot use. Each stream's
// interrupt line follows its flags and enables.
//
// Transfers take no time and the streams do not compete: the priority
// levels are kept but do not order anything, and a request is served the
// instant it is made. The FIFO packs and unpacks between the peripheral and
// memory sizes and fills memory at its threshold; its status is reported in
// FCR.FS.
#pragma once

#include <array>
#include <cstdint>

#include "dma_requests.h"
#include "model_log.h"
#include "register.h"
#include "stm32_dma.h"

namespace mcu {

class Dma;

class DmaStream {
 public:
  DmaStream(Dma& dma, int number, int irq);

  // ---- peripheral face
  // Enabled and selecting `channel`.
  bool serving(int channel) const { return active_ && channel_of(cr_) == channel; }
  // One request: a transfer (or a burst of them).
  void request();
  // Requests until the stream's next interrupting flag (half when HTIE is
  // set, complete); a peripheral that makes several at once stops there,
  // so that the interrupt falls where it would.
  std::uint32_t requests_to_flag() const;
  // Requests whose reads of the peripheral's data register give `values`
  // in turn, for a peripheral that hands over a block of received items at
  // once (a receiver whose data register has no other read side effect).
  // Only for a plain peripheral-to-memory stream without FIFO, where it is
  // the same as `n` requests; returns false, doing nothing, otherwise.
  bool receive_block(const std::uint16_t* values, std::size_t n);
  // The same for `n` requests of a memory-to-peripheral stream whose items
  // go nowhere the model looks (a slave's output no device listens to).
  bool transmit_block(std::size_t n);
  // The stream reads the register at `reg` straight into memory, an item
  // a request (peripheral to memory, no FIFO).
  bool reads_directly(const void* reg) const {
    return active_ && (cr_ & DMA_SxCR_DIR) == 0 && !fifo_mode() && par_ == reinterpret_cast<std::uintptr_t>(reg);
  }
  // One request of such a stream whose read of the register gave `value`:
  // what request() does, with the register's read rules left to the
  // peripheral, which calls it with results it computed together. False
  // when the stream made no read.
  bool request_read(std::uint32_t value);
  // `n` such requests in a row, up to the one that ends the stream's
  // transfer: the number the stream made.
  std::uint32_t request_reads(const std::uint32_t* values, std::uint32_t n);
  // Items left in this cycle (NDTR).
  std::uint32_t remaining() const { return ndtr_; }
  bool memory_to_peripheral() const { return (cr_ & DMA_SxCR_DIR) == DMA_SxCR_DIR_0; }

  // ---- test face
  // A bus error now, as a failing slave would answer: TEIF, stream off.
  void inject_transfer_error();
  bool active() const { return active_; }
  std::uint32_t flags() const { return flags_; }

 private:
  friend class Dma;
  static int channel_of(std::uint32_t cr) { return static_cast<int>((cr & DMA_SxCR_CHSEL) >> DMA_SxCR_CHSEL_Pos); }

  std::uint32_t read_cr() const;
  void write_cr(std::uint32_t value);
  std::uint32_t read_fcr() const;
  void write_fcr(std::uint32_t value);
  void write_ndtr(std::uint32_t value);
  void write_address(int which, std::uintptr_t value);
  void clear_flags(std::uint32_t flags);

  void enable();
  void disable(bool by_software);
  void memory_to_memory();
  bool transfer_one();
  void finished_cycle();
  void error(std::uint32_t flag, const char* what);
  void update_line();

  unsigned psize() const { return 1u << ((cr_ & DMA_SxCR_PSIZE) >> DMA_SxCR_PSIZE_Pos); }
  unsigned msize() const { return fifo_mode() ? 1u << ((cr_ & DMA_SxCR_MSIZE) >> DMA_SxCR_MSIZE_Pos) : psize(); }
  bool fifo_mode() const { return (fcr_ & DMA_SxFCR_DMDIS) != 0; }
  unsigned fifo_threshold() const { return 4u * (((fcr_ & DMA_SxFCR_FTH) >> DMA_SxFCR_FTH_Pos) + 1u); }
  static unsigned beats(std::uint32_t burst_field) { return burst_field == 0 ? 1u : 2u << burst_field; }
  unsigned pburst() const { return fifo_mode() ? beats((cr_ & DMA_SxCR_PBURST) >> DMA_SxCR_PBURST_Pos) : 1u; }
  unsigned mburst() const { return fifo_mode() ? beats((cr_ & DMA_SxCR_MBURST) >> DMA_SxCR_MBURST_Pos) : 1u; }
  std::uintptr_t memory_base() const { return (cr_ & DMA_SxCR_CT) != 0 ? m1ar_ : m0ar_; }

  const RegisterSlot* peripheral_register();
  bool read_peripheral(std::uint32_t& value);
  bool write_peripheral(std::uint32_t value);
  bool read_memory(std::uint32_t& value, unsigned bytes);
  bool write_memory(std::uint32_t value, unsigned bytes);
  bool fill_fifo(unsigned need);
  bool drain_fifo(unsigned down_to);

  Dma& dma_;
  const int number_;
  const int irq_;
  std::uint32_t cr_ = 0;
  std::uint32_t fcr_ = 0x01u;  // FTH one half; FS is computed
  std::uint32_t ndtr_ = 0;       // items left in this cycle
  std::uint32_t ndtr_load_ = 0;  // the programmed count, reloaded by circular modes
  std::uintptr_t par_ = 0, m0ar_ = 0, m1ar_ = 0;
  std::uintptr_t slot_address_ = 0;  // the last peripheral address looked up
  const RegisterSlot* slot_ = nullptr;
  std::uint32_t flags_ = 0;
  bool active_ = false;
  std::uint32_t done_ = 0;      // items of this cycle transferred
  std::uintptr_t mem_off_ = 0;  // bytes from the memory base
  std::uintptr_t per_off_ = 0;
  std::array<std::uint8_t, 16> fifo_{};
  unsigned fifo_level_ = 0;
};

class Dma final : public RegisterModel {
 public:
  static constexpr int kStreams = 8;
  explicit Dma(int number);

  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;
  std::uintptr_t read_address_reg(int id) override;
  void write_address_reg(int id, std::uintptr_t value) override;

  DmaStream& stream(int n) { return streams_[static_cast<std::size_t>(n)]; }
  int number() const { return number_; }
  ModelLog& log() { return log_; }

  DMA_TypeDef* regs() { return &regs_; }
  DMA_Stream_TypeDef* stream_regs(int n) { return &stream_regs_[static_cast<std::size_t>(n)]; }

 private:
  const int number_;
  std::array<DmaStream, kStreams> streams_;
  ModelLog log_;
  DMA_TypeDef regs_;
  std::array<DMA_Stream_TypeDef, kStreams> stream_regs_;
};

Dma& dma(int controller);

// The stream serving a request line now, or nullptr when none is.
DmaStream* dma_stream_for(DmaRequest r);
// The request line asserted once: served by the stream that serves it.
// False when no stream serves it (the request then waits, or is lost).
bool dma_request(DmaRequest r);
// A peripheral whose request is a level (its data register empty) hears
// when a stream that serves it is enabled, to ask again.
void dma_on_enable(DmaRequest r, void (*fn)(void* arg), void* arg);

}  // namespace mcu
