/*
 * Moves data for the DMA streams of both controllers between bus registers and host memory, within
 * the call that asks for it. Register accesses come in through Dma, which splits a register id
 * into stream and register; peripherals come in through dma_request, or through a stream they got
 * from dma_stream_for. The transfer paths share the counters ndtr_ and done_ and the bits in
 * flags_, from which update_line derives the interrupt line. A stream must have its count and
 * addresses programmed before EN is set, and enabling it calls the hooks of the request lines it
 * serves so that waiting peripherals ask again.
 */
#include <algorithm>
#include <cstring>

#include "bus_map.h"
#include "dma_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_irq.h"

namespace {

// The order matters: read_reg and write_reg compute stream numbers from the distance between the
// low and the high register, so each pair must stay adjacent, low one first.
enum : int { kLisr, kHisr, kLifcr, kHifcr, kStream0 };
enum : int { kCr, kNdtr, kPar, kM0ar, kM1ar, kFcr, kPerStream };

// Stream 2's FCR gets 4 + 6 * 2 + 5 = 21; Dma undoes it with (21 - 4) / 6 = 2 and remainder 5.
constexpr int stream_id(int s, int reg) { return kStream0 + kPerStream * s + reg; }

// The CR bits frozen while a stream is enabled. EN and the four interrupt enables are left out, so
// they can still change.
constexpr std::uint32_t kProtectedCr = ~(DMA_SxCR_EN | DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE);
constexpr std::uint32_t kCrWritable = 0x0FEFFFFFu;  // bit 20 and 28-31 are reserved
constexpr std::uint32_t kFcrWritable = DMA_SxFCR_FTH | DMA_SxFCR_DMDIS | DMA_SxFCR_FEIE;

// The chip's flash: the DMA can read it, a write is a bus error.
constexpr std::uintptr_t kFlashBegin = 0x08000000u, kFlashEnd = 0x08100000u;
// Below this no memory exists on the host either.
constexpr std::uintptr_t kNoMemory = 0x10000u;

// Indexed by controller number less one, then stream. The chip's numbers for these are not one
// consecutive run, hence a table.
constexpr int kIrqs[2][8] = {
    {DMA1_Stream0_IRQn, DMA1_Stream1_IRQn, DMA1_Stream2_IRQn, DMA1_Stream3_IRQn, DMA1_Stream4_IRQn,
     DMA1_Stream5_IRQn, DMA1_Stream6_IRQn, DMA1_Stream7_IRQn},
    {DMA2_Stream0_IRQn, DMA2_Stream1_IRQn, DMA2_Stream2_IRQn, DMA2_Stream3_IRQn, DMA2_Stream4_IRQn,
     DMA2_Stream5_IRQn, DMA2_Stream6_IRQn, DMA2_Stream7_IRQn},
};

}  // namespace

DMA_Stream_TypeDef::DMA_Stream_TypeDef(mcu::Dma* d, int s)
    : CR(d, stream_id(s, kCr)),
      NDTR(d, stream_id(s, kNdtr)),
      PAR(d, stream_id(s, kPar)),
      M0AR(d, stream_id(s, kM0ar)),
      M1AR(d, stream_id(s, kM1ar)),
      FCR(d, stream_id(s, kFcr)) {}

DMA_TypeDef::DMA_TypeDef(mcu::Dma* d) : LISR(d, kLisr), HISR(d, kHisr), LIFCR(d, kLifcr), HIFCR(d, kHifcr) {}

namespace mcu {

namespace {
struct EnableHook {
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
};
// One hook for each request line: a second registration for the same line replaces the first.
EnableHook g_hooks[static_cast<std::size_t>(DmaRequest::kCount)];

// The request lines each (controller, stream, channel) serves, worked out
// once from the routes: a stream is enabled at every transfer a driver
// starts.
struct Served {
  std::array<std::uint8_t, 8> lines{};
  std::uint8_t count = 0;
};
using ServedTable = std::array<std::array<std::array<Served, 8>, Dma::kStreams>, 2>;

const ServedTable& served_table() {
  static const ServedTable table = [] {
    ServedTable t{};
    for (std::size_t r = 0; r < static_cast<std::size_t>(DmaRequest::kCount); ++r) {
      for (const DmaRoute& route : dma_routes(static_cast<DmaRequest>(r))) {
        Served& s = t[static_cast<std::size_t>(route.controller - 1)][static_cast<std::size_t>(route.stream)]
                     [static_cast<std::size_t>(route.channel)];
        // A line already listed for this stream and channel is not added again, so its hook runs
        // once per enable.
        bool listed = false;
        for (std::uint8_t k = 0; k < s.count; ++k) listed = listed || s.lines[k] == r;
        if (!listed && s.count < s.lines.size()) s.lines[s.count++] = static_cast<std::uint8_t>(r);
      }
    }
    return t;
  }();
  return table;
}

// The peripherals of the request lines this stream now serves ask again.
void notify_enabled(int controller, int stream, int channel) {
  const Served& s = served_table()[static_cast<std::size_t>(controller - 1)][static_cast<std::size_t>(stream)]
                                  [static_cast<std::size_t>(channel)];
  for (std::uint8_t k = 0; k < s.count; ++k) {
    // The hook runs inside the CR write that set EN. The stream is already active by then, so the
    // hook may make requests at once.
    const EnableHook& hook = g_hooks[s.lines[k]];
    if (hook.fn != nullptr) hook.fn(hook.arg);
  }
}
}  // namespace

// ------------------------------------------------------------------ stream

DmaStream::DmaStream(Dma& dma, int number, int irq) : dma_(dma), number_(number), irq_(irq) {}

// active_ decides what EN reads, so a refused enable or a finished transfer shows EN as 0 whatever
// was last written.
std::uint32_t DmaStream::read_cr() const { return active_ ? cr_ | DMA_SxCR_EN : cr_ & ~DMA_SxCR_EN; }

void DmaStream::write_cr(std::uint32_t value) {
  if (value & ~kCrWritable) dma_.log().guest_error(0x10u + number_, "S%dCR reserved bits written", number_);
  value &= kCrWritable;
  if (active_) {
    // The stream flips CT itself in double-buffer mode, so a driver writing back an older CR value
    // may carry a stale CT. That difference is neither reported nor stored.
    if ((value ^ cr_) & kProtectedCr & ~DMA_SxCR_CT)
      dma_.log().guest_error(0x20u + number_, "S%dCR configuration written while the stream is enabled", number_);
    cr_ = (cr_ & kProtectedCr) | (value & ~kProtectedCr);
    if ((value & DMA_SxCR_EN) == 0) disable(true);
    else update_line();
    return;
  }
  // EN is kept out of cr_ here because enable() may still refuse the configuration. The line is
  // updated afterwards in either case: a new interrupt enable can expose a flag that was already
  // set, and a memory-to-memory run has set its flags by then.
  cr_ = value & ~DMA_SxCR_EN;
  if (value & DMA_SxCR_EN) enable();
  update_line();
}

std::uint32_t DmaStream::read_fcr() const {
  // FS counts started quarters from 0 to 3, with separate codes for empty (4) and full (5). A
  // level of 10 bytes gives 10 / 4 = 2, and a level of 3 gives 0.
  std::uint32_t fs = 4;  // empty
  if (fifo_level_ == 16) fs = 5;
  else if (fifo_level_ > 0) fs = fifo_level_ / 4;
  return fcr_ | (fs << DMA_SxFCR_FS_Pos);
}

void DmaStream::write_fcr(std::uint32_t value) {
  const std::uint32_t v = value & kFcrWritable;
  // While the stream runs only FEIE is taken over; threshold and mode keep their values, since the
  // level in the FIFO was built up under them.
  if (active_) {
    if ((v ^ fcr_) & ~DMA_SxFCR_FEIE)
      dma_.log().guest_error(0x30u + number_, "S%dFCR threshold or mode written while the stream is enabled", number_);
    fcr_ = (fcr_ & ~DMA_SxFCR_FEIE) | (v & DMA_SxFCR_FEIE);
  } else {
    fcr_ = v;
  }
  update_line();
}

void DmaStream::write_ndtr(std::uint32_t value) {
  if (active_) {
    dma_.log().guest_error(0x40u + number_, "S%dNDTR written while the stream is enabled", number_);
    return;
  }
  // The count is kept twice: ndtr_ runs down, ndtr_load_ stays for reloads. Enabling a finished
  // stream again without writing NDTR therefore repeats the same count. Only 16 bits count, so
  // 0x10005 loads 5.
  ndtr_ = ndtr_load_ = value & 0xFFFFu;
}

void DmaStream::write_address(int which, std::uintptr_t value) {
  if (!active_) {
    (which == kPar ? par_ : which == kM0ar ? m0ar_ : m1ar_) = value;
    return;
  }
  // In double-buffer mode the memory address not in use may change on the fly.
  const bool dbm = (cr_ & DMA_SxCR_DBM) != 0;
  // CT set means M1AR is in use, clear means M0AR. With CT set and a write to M0AR this compares
  // true with false, so the address is free to change. For PAR the result has no meaning, and both
  // uses below exclude it.
  const bool in_use = ((cr_ & DMA_SxCR_CT) != 0) == (which == kM1ar);
  if (dbm && which != kPar && !in_use) {
    (which == kM0ar ? m0ar_ : m1ar_) = value;
    return;
  }
  // Changing the address under a running transfer is a transfer error: the value is dropped and
  // the stream stops.
  if (dbm && which != kPar) {
    error(DMA_TEIF, "the memory address in use written in double-buffer mode");
    return;
  }
  dma_.log().guest_error(0x50u + number_, "S%d address register written while the stream is enabled", number_);
}

void DmaStream::clear_flags(std::uint32_t flags) {
  flags_ &= ~flags;
  update_line();
}

// The checks that refuse a configuration come before any change to the transfer state, so a
// refused stream stays off and no hook is called. Flags of an earlier run are not cleared here;
// that takes a write to LIFCR or HIFCR.
void DmaStream::enable() {
  const std::uint32_t dir = cr_ & DMA_SxCR_DIR;
  const bool m2m = dir == DMA_SxCR_DIR_1;
  if (dir == DMA_SxCR_DIR) {
    dma_.log().guest_error(0x60u + number_, "S%d direction 11 is reserved", number_);
    return;
  }
  if (m2m && (cr_ & (DMA_SxCR_CIRC | DMA_SxCR_DBM)) != 0) {
    dma_.log().guest_error(0x70u + number_, "S%d memory to memory in circular or double-buffer mode", number_);
    return;
  }
  if (cr_ & DMA_SxCR_PFCTRL) dma_.log().unimplemented(0x80u + number_, "S%d peripheral flow control", number_);
  if (ndtr_load_ == 0) {
    dma_.log().guest_error(0x90u + number_, "S%d enabled with NDTR 0", number_);
    return;
  }
  if (fifo_mode()) {
    // A memory burst must fit the 16-byte FIFO and divide the threshold evenly. Four beats of 4
    // bytes make 16, which a threshold of 8 cannot serve (8 % 16 is 8); four beats of one byte
    // make 4, which it can.
    const unsigned burst_bytes = mburst() * msize();
    if (burst_bytes > 16 || fifo_threshold() % burst_bytes != 0 || psize() * pburst() > 16) {
      flags_ |= DMA_FEIF;
      dma_.log().guest_error(0xA0u + number_, "S%d burst of %u bytes with a FIFO threshold of %u", number_,
                             burst_bytes, fifo_threshold());
      return;
    }
  }
  if (((cr_ & DMA_SxCR_PINC) != 0) && !m2m)
    dma_.log().unimplemented(0xB0u + number_, "S%d peripheral address increment", number_);
  // The state is reset before the last step because both branches can move data right away: a
  // memory-to-memory stream runs to its end here, and a hook may make requests.
  active_ = true;
  ndtr_ = ndtr_load_;
  done_ = 0;
  mem_off_ = per_off_ = 0;
  fifo_level_ = 0;
  if (m2m) memory_to_memory();
  else notify_enabled(dma_.number(), number_, channel_of(cr_));
}

void DmaStream::disable(bool by_software) {
  // Clearing EN on a stream that is already off does nothing, so it raises no second
  // transfer-complete flag.
  if (!active_) return;
  active_ = false;
  cr_ &= ~DMA_SxCR_EN;
  fifo_level_ = 0;
  // A stream stopped by software reports its end too.
  if (by_software) flags_ |= DMA_TCIF;
  update_line();
}

void DmaStream::memory_to_memory() {
  // PAR is the source memory here. Items are copied whole; the memory
  // size does not repack them.
  const unsigned n = psize();
  // PAR is dereferenced directly as a host address, so a null or very small value has to be caught
  // before the copy.
  if (par_ < kNoMemory) {
    error(DMA_TEIF, "memory-to-memory source is no memory");
    return;
  }
  while (active_ && ndtr_ > 0) {
    std::uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(par_ + per_off_), n);
    if ((cr_ & DMA_SxCR_PINC) != 0) per_off_ += n;
    if (!write_memory(v, n)) return;
    --ndtr_;
    ++done_;
    // The half point rounds down: with 5 items the flag comes after the second. With a single item
    // half is 0, which done_ has already passed, so only the complete flag is set.
    if (done_ == ndtr_load_ / 2) flags_ |= DMA_HTIF;
  }
  if (active_) finished_cycle();
}

// Serves up to one peripheral burst. A normal transfer cuts the last burst short: with NDTR 6 and
// bursts of 4 the requests move 4 and then 2 items. In circular mode the count is reloaded inside
// the loop, so a burst can run on into the next cycle.
void DmaStream::request() {
  if (!active_) return;
  const unsigned n = pburst();
  const std::uint32_t flags = flags_;
  for (unsigned k = 0; k < n && active_ && ndtr_ > 0; ++k) {
    // A failed transfer has already stopped the stream and updated the line in error(), and the
    // failed item is not counted.
    if (!transfer_one()) return;
    --ndtr_;
    ++done_;
    // The half check has to come before finished_cycle(), which sets done_ back to 0 in the
    // circular modes.
    if (done_ == ndtr_load_ / 2) flags_ |= DMA_HTIF;
    if (ndtr_ == 0) finished_cycle();
  }
  // Most transfers set no flag: the line stays as it was.
  if (flags_ != flags) update_line();
}

// True means the block was dealt with, not that each value was stored: values left over after a
// normal transfer ends, or after a bus error, are dropped. Items wider than 16 bits are refused
// because the values are 16 bits wide.
bool DmaStream::receive_block(const std::uint16_t* values, std::size_t n) {
  if (memory_to_peripheral() || fifo_mode() || psize() > 2) return false;
  const unsigned p = psize();
  const std::uint32_t flags = flags_;
  std::size_t k = 0;
  while (k < n && active_ && ndtr_ > 0) {
    // Up to the next flag or the end, in one go where memory increments.
    const std::uint32_t half = ndtr_load_ / 2;
    // A run stops at the half point and at the end of the cycle, so that no flag is stepped over.
    // With 10 items programmed, 3 done and 20 values offered, the first run is cut to 2 (half is
    // 5) and the next to 5; a circular stream then goes on with the reloaded count.
    std::size_t run = std::min<std::size_t>(n - k, ndtr_);
    if (done_ < half) run = std::min<std::size_t>(run, half - done_);
    const std::uintptr_t a = memory_base() + mem_off_;
    const std::uintptr_t end = a + ((cr_ & DMA_SxCR_MINC) ? run * p : p);
    // The single copy needs 16-bit items, matching the layout of values, an incrementing address
    // and a run that lies wholly outside flash. Anything else goes item by item through
    // write_memory, which checks each address.
    if (p == 2 && (cr_ & DMA_SxCR_MINC) && memory_base() >= kNoMemory && (end <= kFlashBegin || a >= kFlashEnd)) {
      std::memcpy(reinterpret_cast<void*>(a), values + k, run * 2);
      mem_off_ += run * 2;
    } else {
      for (std::size_t i = 0; i < run; ++i)
        if (!write_memory(p == 2 ? values[k + i] : values[k + i] & 0xFFu, p)) return true;
    }
    k += run;
    ndtr_ -= static_cast<std::uint32_t>(run);
    done_ += static_cast<std::uint32_t>(run);
    if (done_ == half) flags_ |= DMA_HTIF;
    if (ndtr_ == 0) finished_cycle();
  }
  if (flags_ != flags) update_line();
  return true;
}

bool DmaStream::request_read(std::uint32_t value) {
  if (!active_ || ndtr_ == 0) return false;
  const std::uint32_t flags = flags_;
  const unsigned p = psize();
  // The value is cut to the item size; 4-byte items get a fixed mask because shifting a 32-bit one
  // by 32 is undefined. A failed write still returns true, as the register read was made; the
  // stream is off by then, so the next call returns false.
  if (!write_memory(value & (p >= 4 ? 0xFFFFFFFFu : (1u << (8 * p)) - 1u), p)) return true;
  --ndtr_;
  ++done_;
  if (done_ == ndtr_load_ / 2) flags_ |= DMA_HTIF;
  if (ndtr_ == 0) finished_cycle();
  if (flags_ != flags) update_line();
  return true;
}

// Advances the counters, the memory offset and the flags as real requests would, but reads no
// data. Like receive_block, it returns false before changing anything if the stream is of the
// wrong kind.
bool DmaStream::transmit_block(std::size_t n) {
  if (!memory_to_peripheral() || fifo_mode()) return false;
  const unsigned p = psize();
  const std::uint32_t flags = flags_;
  std::size_t k = 0;
  while (k < n && active_ && ndtr_ > 0) {
    const std::uint32_t half = ndtr_load_ / 2;
    std::size_t run = std::min<std::size_t>(n - k, ndtr_);
    if (done_ < half) run = std::min<std::size_t>(run, half - done_);
    // The items are read for nothing: only a source that is no memory matters.
    if (memory_base() < kNoMemory) {
      error(DMA_TEIF, "memory address is no memory");
      return true;
    }
    if (cr_ & DMA_SxCR_MINC) mem_off_ += run * p;
    k += run;
    ndtr_ -= static_cast<std::uint32_t>(run);
    done_ += static_cast<std::uint32_t>(run);
    if (done_ == half) flags_ |= DMA_HTIF;
    if (ndtr_ == 0) finished_cycle();
  }
  if (flags_ != flags) update_line();
  return true;
}

std::uint32_t DmaStream::request_reads(const std::uint32_t* values, std::uint32_t n) {
  // Falls short of n once the stream goes off, be it at the end of a normal transfer or on an
  // error. A circular stream carries on into its next cycle.
  std::uint32_t made = 0;
  while (made < n && request_read(values[made])) ++made;
  return made;
}

std::uint32_t DmaStream::requests_to_flag() const {
  if (!active_) return 0;
  // The half-transfer point matters where it interrupts.
  const std::uint32_t half = (cr_ & DMA_SxCR_HTIE) != 0 ? ndtr_load_ / 2 : 0;
  // Items are turned into requests, rounded up to whole bursts. With 100 items, 30 done, bursts of
  // 4 and HTIE set, 20 items remain to the half point, which is 5 requests; without HTIE it is 70
  // items and 18 requests.
  const std::uint32_t items = done_ < half ? half - done_ : ndtr_;
  const std::uint32_t b = pburst();
  return (items + b - 1) / b;
}

// Moves one peripheral-sized item and leaves the counting to the caller, so ndtr_ still includes
// the current item. False means error() has stopped the stream.
bool DmaStream::transfer_one() {
  std::uint32_t v = 0;
  const unsigned p = psize();
  if (memory_to_peripheral()) {
    if (fifo_mode()) {
      // One peripheral item may need several memory reads, or none: a 4-byte item from byte-wide
      // memory takes four, while one 4-byte read feeds four 1-byte items.
      if (!fill_fifo(p)) return false;
      std::memcpy(&v, fifo_.data(), p);
      std::memmove(fifo_.data(), fifo_.data() + p, fifo_level_ - p);
      fifo_level_ -= p;
    } else if (!read_memory(v, p)) {
      return false;
    }
    return write_peripheral(v);
  }
  if (!read_peripheral(v)) return false;
  if (!fifo_mode()) return write_memory(v, p);
  std::memcpy(fifo_.data() + fifo_level_, &v, p);
  fifo_level_ += p;
  // Memory is written in bursts once the threshold is reached, and the
  // rest at the end of the cycle.
  if (fifo_level_ >= fifo_threshold() && !drain_fifo(fifo_level_ % (mburst() * msize()))) return false;
  // A count of 1 marks the last item of the cycle. What is still below the threshold must go out
  // now, before finished_cycle() resets the memory offset and possibly switches to the other
  // buffer.
  if (ndtr_ == 1 && !drain_fifo(0)) return false;
  return true;
}

bool DmaStream::fill_fifo(unsigned need) {
  const unsigned m = msize();
  while (fifo_level_ < need) {
    std::uint32_t v = 0;
    if (!read_memory(v, m)) return false;
    std::memcpy(fifo_.data() + fifo_level_, &v, m);
    fifo_level_ += m;
  }
  return true;
}

// Writes whole memory items from the front of the FIFO and moves the rest down, stopping at
// down_to bytes.
bool DmaStream::drain_fifo(unsigned down_to) {
  const unsigned m = msize();
  while (fifo_level_ >= down_to + m && fifo_level_ >= m) {
    std::uint32_t v = 0;
    std::memcpy(&v, fifo_.data(), m);
    if (!write_memory(v, m)) return false;
    if (fifo_level_ > m) std::memmove(fifo_.data(), fifo_.data() + m, fifo_level_ - m);
    fifo_level_ -= m;
  }
  // Reached when the total is no multiple of the memory size. Six 1-byte items with 4-byte memory
  // writes and a threshold of 16 give one write and 2 bytes over, which are reported and
  // discarded.
  if (down_to == 0 && fifo_level_ != 0) {
    dma_.log().guest_error(0xC0u + number_, "S%d item count leaves %u bytes the memory size cannot take", number_,
                           fifo_level_);
    fifo_level_ = 0;
  }
  return true;
}

// Sets the complete flag in each mode, but leaves the interrupt line to the callers, which update
// it once their own work is done. In double-buffer mode flipping CT makes memory_base() return the
// other address for the next cycle.
void DmaStream::finished_cycle() {
  flags_ |= DMA_TCIF;
  if ((cr_ & (DMA_SxCR_CIRC | DMA_SxCR_DBM)) == 0) {
    active_ = false;
    cr_ &= ~DMA_SxCR_EN;
    return;
  }
  ndtr_ = ndtr_load_;
  done_ = 0;
  mem_off_ = per_off_ = 0;
  if (cr_ & DMA_SxCR_DBM) cr_ ^= DMA_SxCR_CT;
}

const RegisterSlot* DmaStream::peripheral_register() {
  // The same register item after item, unless PINC walks through a block.
  const std::uintptr_t a = par_ + per_off_;
  // The bus lookup is repeated only when the address changes. A null result is remembered too, and
  // the callers turn it into a transfer error.
  if (a != slot_address_) {
    slot_address_ = a;
    slot_ = bus_register(a);
  }
  return slot_;
}

bool DmaStream::read_peripheral(std::uint32_t& value) {
  const RegisterSlot* r = peripheral_register();
  if (r == nullptr) {
    error(DMA_TEIF, "peripheral address is no register");
    return false;
  }
  value = r->bus_read(psize());
  return true;
}

bool DmaStream::write_peripheral(std::uint32_t value) {
  const RegisterSlot* r = peripheral_register();
  if (r == nullptr) {
    error(DMA_TEIF, "peripheral address is no register");
    return false;
  }
  r->bus_write(value, psize());
  return true;
}

bool DmaStream::read_memory(std::uint32_t& value, unsigned bytes) {
  const std::uintptr_t a = memory_base() + mem_off_;
  // The base is tested, not the running address, so a memory register left at 0 is caught before
  // the copy touches it.
  if (memory_base() < kNoMemory) {
    error(DMA_TEIF, "memory address is no memory");
    return false;
  }
  std::memcpy(&value, reinterpret_cast<const void*>(a), bytes);
  if (cr_ & DMA_SxCR_MINC) mem_off_ += bytes;
  return true;
}

bool DmaStream::write_memory(std::uint32_t value, unsigned bytes) {
  const std::uintptr_t a = memory_base() + mem_off_;
  // The end of the flash range is exclusive: 0x080FFFFF is refused, 0x08100000 is not.
  if (memory_base() < kNoMemory || (a >= kFlashBegin && a < kFlashEnd)) {
    error(DMA_TEIF, "memory address cannot be written");
    return false;
  }
  std::memcpy(reinterpret_cast<void*>(a), &value, bytes);
  if (cr_ & DMA_SxCR_MINC) mem_off_ += bytes;
  return true;
}

// Stops the stream in whatever mode it runs and updates the interrupt line itself, so callers can
// return at once.
void DmaStream::error(std::uint32_t flag, const char* what) {
  flags_ |= flag;
  dma_.log().guest_error(0xD0u + number_, "S%d %s", number_, what);
  active_ = false;
  cr_ &= ~DMA_SxCR_EN;
  fifo_level_ = 0;
  update_line();
}

void DmaStream::inject_transfer_error() {
  flags_ |= DMA_TEIF;
  active_ = false;
  cr_ &= ~DMA_SxCR_EN;
  update_line();
}

// The line is a level worked out afresh from flags and enables, so a change to either must be
// followed by this call. The FIFO error enable sits in FCR, the other four in CR.
void DmaStream::update_line() {
  std::uint32_t on = 0;
  if (cr_ & DMA_SxCR_TCIE) on |= DMA_TCIF;
  if (cr_ & DMA_SxCR_HTIE) on |= DMA_HTIF;
  if (cr_ & DMA_SxCR_TEIE) on |= DMA_TEIF;
  if (cr_ & DMA_SxCR_DMEIE) on |= DMA_DMEIF;
  if (fcr_ & DMA_SxFCR_FEIE) on |= DMA_FEIF;
  nvic().set_line(irq_, (flags_ & on) != 0);
}

// -------------------------------------------------------------- controller

namespace {
// A DmaStream holds a reference and has no default constructor, so the array cannot be filled in
// afterwards; the index pack constructs its elements in place, numbered from 0.
template <std::size_t... I>
std::array<DmaStream, sizeof...(I)> make_streams(Dma& d, int number, std::index_sequence<I...>) {
  return {DmaStream(d, static_cast<int>(I), kIrqs[number - 1][I])...};
}
template <std::size_t... I>
std::array<DMA_Stream_TypeDef, sizeof...(I)> make_stream_regs(Dma* d, std::index_sequence<I...>) {
  return {DMA_Stream_TypeDef(d, static_cast<int>(I))...};
}
}  // namespace

// The streams receive *this while the Dma is still under construction, which works because their
// constructor only stores the reference. The register blocks are mapped by address, so the object
// must not move afterwards.
Dma::Dma(int number)
    : RegisterModel(Bus::kAhb),
      number_(number),
      streams_(make_streams(*this, number, std::make_index_sequence<kStreams>{})),
      log_(number == 1 ? "DMA1" : "DMA2"),
      regs_(this),
      stream_regs_(make_stream_regs(this, std::make_index_sequence<kStreams>{})) {
  bus_map(&regs_, sizeof regs_);
  bus_map(&stream_regs_, sizeof stream_regs_);
}

std::uint32_t Dma::read_reg(int id) {
  if (id == kLisr || id == kHisr) {
    std::uint32_t v = 0;
    // Four streams share a status register: HISR has id 1, so k = 2 reads stream 4 * 1 + 2 = 6.
    for (int k = 0; k < 4; ++k) v |= streams_[static_cast<std::size_t>(4 * id + k)].flags_ << DMA_ISR_SHIFT(k);
    return v;
  }
  if (id == kLifcr || id == kHifcr) return 0;  // write-only
  DmaStream& s = streams_[static_cast<std::size_t>((id - kStream0) / kPerStream)];
  switch ((id - kStream0) % kPerStream) {
    case kCr: return s.read_cr();
    case kNdtr: return s.ndtr_;
    case kFcr: return s.read_fcr();
    default: return static_cast<std::uint32_t>(read_address_reg(id));
  }
}

void Dma::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  if (id == kLisr || id == kHisr) {
    log_.guest_error(1, "write to the read-only %s", id == kLisr ? "LISR" : "HISR");
    return;
  }
  const std::uint32_t v = value & mask;
  if (id == kLifcr || id == kHifcr) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t f = (v >> DMA_ISR_SHIFT(k)) & DMA_STREAM_FLAGS;
      // The same split as for the status registers: HIFCR is one past LIFCR, so k = 1 clears
      // stream 5. Only bits written as 1 clear a flag.
      if (f != 0) streams_[static_cast<std::size_t>(4 * (id - kLifcr) + k)].clear_flags(f);
    }
    return;
  }
  DmaStream& s = streams_[static_cast<std::size_t>((id - kStream0) / kPerStream)];
  switch ((id - kStream0) % kPerStream) {
    case kCr: s.write_cr((s.cr_ & ~mask) | v); break;
    case kNdtr: s.write_ndtr(v); break;
    case kFcr: s.write_fcr((s.fcr_ & ~mask) | v); break;
    default: write_address_reg(id, v); break;
  }
}

// Returns addresses at full host width, where read_reg cuts them to 32 bits.
std::uintptr_t Dma::read_address_reg(int id) {
  const DmaStream& s = streams_[static_cast<std::size_t>((id - kStream0) / kPerStream)];
  switch ((id - kStream0) % kPerStream) {
    case kPar: return s.par_;
    case kM0ar: return s.m0ar_;
    case kM1ar: return s.m1ar_;
    default: return 0;
  }
}

void Dma::write_address_reg(int id, std::uintptr_t value) {
  const int reg = (id - kStream0) % kPerStream;
  if (id < kStream0 || (reg != kPar && reg != kM0ar && reg != kM1ar)) {
    RegisterModel::write_address_reg(id, value);
    return;
  }
  streams_[static_cast<std::size_t>((id - kStream0) / kPerStream)].write_address(reg, value);
}

Dma& dma(int controller) {
  // Both controllers are built on the first call, whichever is asked for, and are not deleted
  // afterwards.
  static Dma* first = build_model([] { return new Dma(1); });
  static Dma* second = build_model([] { return new Dma(2); });
  return controller == 1 ? *first : *second;
}

DMA_TypeDef* dma_regs(int controller) { return dma(controller).regs(); }
DMA_Stream_TypeDef* dma_stream_regs(int controller, int stream) { return dma(controller).stream_regs(stream); }

DmaStream* dma_stream_for(DmaRequest r) {
  // The stream that served the line last time, most likely to serve it now.
  static std::array<std::pair<DmaStream*, int>, static_cast<std::size_t>(DmaRequest::kCount)> last{};
  auto& [cached, channel] = last[static_cast<std::size_t>(r)];
  // The remembered stream is checked again at each call, since it may have finished or been set to
  // another channel. If it no longer serves the line, the routes are searched in order and the
  // first match is remembered.
  if (cached != nullptr && cached->serving(channel)) return cached;
  for (const DmaRoute& route : dma_routes(r)) {
    DmaStream& s = dma(route.controller).stream(route.stream);
    if (s.serving(route.channel)) {
      cached = &s;
      channel = route.channel;
      return &s;
    }
  }
  return nullptr;
}

// Passing a null fn removes the hook, as notify_enabled skips empty entries.
void dma_on_enable(DmaRequest r, void (*fn)(void*), void* arg) { g_hooks[static_cast<std::size_t>(r)] = {fn, arg}; }

// A request without a stream is not queued here; the peripheral has to ask again, for example from
// its enable hook. True says a stream took the request, even if the transfer then failed.
bool dma_request(DmaRequest r) {
  DmaStream* s = dma_stream_for(r);
  if (s == nullptr) return false;
  s->request();
  return true;
}

}  // namespace mcu
