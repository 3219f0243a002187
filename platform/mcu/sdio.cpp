/*
 * Models the SDIO host controller at block level: register writes change its state, and two timed
 * events finish what they start. A write to CMD schedules command_due, which passes the command to
 * the board's card and stores the answer; setting DTEN in DCTRL starts a transfer that data_due
 * carries on block by block. Data passes between the card and the guest through a word FIFO,
 * filled or drained by DMA requests or by register access. Latched flags live in sta_, the others
 * are worked out when read, and update_line derives the interrupt from both.
 */
#include <algorithm>
#include <cstring>

#include "board_interface.h"
#include "bus_map.h"
#include "cpu.h"
#include "dma_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "sdio_model.h"
#include "stm32_irq.h"

namespace {
// The ids that read_reg and write_reg switch on. The four RESP ids must stay consecutive, because
// read_reg uses the distance from kResp1 as an index.
enum : int {
  kPower, kClkcr, kArg, kCmd, kRespcmd, kResp1, kResp2, kResp3, kResp4, kDtimer, kDlen, kDctrl, kDcount, kSta,
  kIcr, kMask, kFifocnt, kFifo
};
// Clocks between a command's end bit and the card's response (NCR, at most 64).
constexpr std::uint64_t kResponseDelay = 8;
constexpr std::uint64_t kCommandTimeout = 64;
constexpr std::uint64_t kCommandBits = 48;
constexpr std::uint64_t kShortResponseBits = 48;
constexpr std::uint64_t kLongResponseBits = 136;
// A received block's CRC status token and the clocks around it.
constexpr std::uint64_t kCrcStatusClocks = 8;
constexpr std::uint32_t kStaticFlags = SDIO_ICR_STATIC_MASK;
constexpr std::uint32_t kFifoFlags = 0x003FC000u;  // TXFIFOHE to RXDAVL
// A transfer that ends with one of these flags has its FIFO emptied by end_data. DATAEND is left
// out so that the last received words can still be read.
constexpr std::uint32_t kDataErrors =
    SDIO_STA_DCRCFAIL | SDIO_STA_DTIMEOUT | SDIO_STA_TXUNDERR | SDIO_STA_RXOVERR | SDIO_STA_STBITERR;
}  // namespace

SDIO_TypeDef::SDIO_TypeDef(mcu::Sdio* s)
    : POWER(s, kPower), CLKCR(s, kClkcr), ARG(s, kArg), CMD(s, kCmd), RESPCMD(s, kRespcmd), RESP1(s, kResp1),
      RESP2(s, kResp2), RESP3(s, kResp3), RESP4(s, kResp4), DTIMER(s, kDtimer), DLEN(s, kDlen), DCTRL(s, kDctrl),
      DCOUNT(s, kDcount), STA(s, kSta), ICR(s, kIcr), MASK(s, kMask), FIFOCNT(s, kFifocnt), FIFO(s, kFifo) {}

namespace mcu {

// The model is built on first use and never deleted here, so the register pointer stays valid to
// the end of the program.
Sdio& sdio() {
  static Sdio* instance = build_model([] { return new Sdio; });
  return *instance;
}

SDIO_TypeDef* sdio_regs() { return sdio().regs(); }

// Both events are bound before the register block is mapped, so a register access finds them ready
// to schedule.
Sdio::Sdio() : RegisterModel(Bus::kApb), regs_(this) {
  command_ev_.bind(&Sdio::command_due, this, vm::event_priority::kDevice);
  data_ev_.bind(&Sdio::data_due, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
}

// ------------------------------------------------------------- the clock

vm::Time Sdio::clocks(std::uint64_t n) const {
  // BYPASS feeds the adapter clock through undivided. With CLKDIV 0 the divisor is 2, so 48 clocks
  // take 2 microseconds.
  const std::uint64_t div = (clkcr_ & SDIO_CLKCR_BYPASS) != 0 ? 1 : (clkcr_ & SDIO_CLKCR_CLKDIV) + 2;
  // n can be a full 32-bit DTIMER value and div up to 257, so the product with kSecond is formed
  // in 128 bits. Dividing last means rounding down just once.
  return static_cast<vm::Time>(static_cast<unsigned __int128>(n) * div * vm::kSecond / STM32_SDIOCLK);
}

int Sdio::bus_width() const {
  switch ((clkcr_ & SDIO_CLKCR_WIDBUS) >> SDIO_CLKCR_WIDBUS_Pos) {
    case 1: return 4;
    case 2: return 8;
    default: return 1;
  }
}

// Start bit, the data spread over the lines, a 16-bit CRC per line, end bit.
vm::Time Sdio::block_time(std::uint32_t bytes) const {
  // A 512-byte block takes 1 + 1024 + 16 + 1 = 1042 clocks on four lines and 4114 on one.
  return clocks(1 + std::uint64_t{bytes} * 8 / static_cast<unsigned>(bus_width()) + 16 + 1);
}

// -------------------------------------------------------------- commands

void Sdio::start_command() {
  // This is only logged. The command still runs its time, and command_due then treats it as
  // unanswered.
  if ((power_ & SDIO_POWER_PWRCTRL) != SDIO_POWER_PWRCTRL || (clkcr_ & SDIO_CLKCR_CLKEN) == 0) {
    log_.guest_error(1, "command sent with the card's power or clock off");
  }
  if ((cmd_ & (SDIO_CMD_WAITINT | SDIO_CMD_WAITPEND | SDIO_CMD_SDIOSUSPEND | SDIO_CMD_CEATACMD)) != 0)
    log_.unimplemented(2, "command interrupt, pending, suspend and CE-ATA modes");
  command_active_ = true;
  ++commands_;
  const std::uint32_t wait = (cmd_ & SDIO_CMD_WAITRESP) >> SDIO_CMD_WAITRESP_Pos;
  // A command alone takes 48 clocks, with a short response 48 + 8 + 48 = 104 and with a long one
  // 192.
  std::uint64_t n = kCommandBits;
  if (wait == 1) n += kResponseDelay + kShortResponseBits;
  else if (wait == 3) n += kResponseDelay + kLongResponseBits;
  // The card sees the command when this event fires, not now, so command_due works with the ARG
  // and CMD values of that moment.
  vm::cpu().schedule_at(command_ev_, vm::cpu().now() + clocks(n));
}

void Sdio::command_due(void* self) {
  auto* s = static_cast<Sdio*>(self);
  const vm::Time now = vm::cpu().now();
  const std::uint32_t wait = (s->cmd_ & SDIO_CMD_WAITRESP) >> SDIO_CMD_WAITRESP_Pos;
  std::array<std::uint32_t, 4> r{};
  vm::SdCardPort* card = vm::board_interface().sdio;
  const bool powered = (s->power_ & SDIO_POWER_PWRCTRL) == SDIO_POWER_PWRCTRL && (s->clkcr_ & SDIO_CLKCR_CLKEN) != 0;
  // An index of -1 stands for no answer: no card on the board, or power or clock off. A negative
  // result from the card is treated alike.
  const int index = card != nullptr && powered
                        ? card->command(static_cast<std::uint8_t>(s->cmd_ & SDIO_CMD_CMDINDEX), s->arg_, now, r)
                        : -1;
  s->command_active_ = false;
  s->command_end_ = now;
  // Without an expected response the command counts as sent, whether or not a card took it.
  if (wait == 0 || wait == 2) {
    s->sta_ |= SDIO_STA_CMDSENT;
  } else if (index < 0) {
    s->sta_ |= SDIO_STA_CTIMEOUT;
  } else {
    s->respcmd_ = static_cast<std::uint32_t>(index) & 0x3Fu;
    s->resp_ = r;
    // A short response carries one word, in RESP1; the other three are cleared so that nothing
    // from an earlier long response remains.
    if (wait == 1) s->resp_[1] = s->resp_[2] = s->resp_[3] = 0;
    // A short response without a CRC (R3) ends with all ones there.
    s->sta_ |= wait == 1 && index == 0x3F ? SDIO_STA_CCRCFAIL : SDIO_STA_CMDREND;
  }
  // A receive that start_data put on hold begins now, timed from the end of the command. If the
  // card gave no answer it stays on hold.
  if (s->data_waits_for_command_ && index >= 0) {
    s->data_waits_for_command_ = false;
    s->schedule_block(now);
  }
  s->update_line();
}

// ------------------------------------------------------------ data path

void Sdio::start_data() {
  if ((dctrl_ & (SDIO_DCTRL_DTMODE | SDIO_DCTRL_SDIOEN | SDIO_DCTRL_RWSTART)) != 0)
    log_.unimplemented(3, "stream mode, SDIO and read wait data transfers");
  if (block_size() != kBlockBytes) log_.unimplemented(4, "data blocks of other than 512 bytes");
  data_active_ = true;
  receiving_ = (dctrl_ & SDIO_DCTRL_DTDIR) != 0;
  dcount_ = dlen_ & 0x01FFFFFFu;
  fifo_head_ = fifo_count_ = 0;
  if (receiving_ && command_active_) {
    // The card starts sending after the command that asks for the data.
    data_waits_for_command_ = true;
    return;
  }
  // A send set up during a command is timed from that command's end, otherwise from now.
  schedule_block(std::max(vm::cpu().now(), command_active_ ? command_ev_.when() : vm::cpu().now()));
}

void Sdio::schedule_block(vm::Time from) {
  vm::SdCardPort* card = vm::board_interface().sdio;
  // With no card, a receive runs into receive_block after the DTIMER period and ends there with
  // DTIMEOUT.
  if (card == nullptr) {
    vm::cpu().schedule_at(data_ev_, from + clocks(dtimer_));
    return;
  }
  if (receiving_) {
    const vm::Time access = std::min(card->access_time(), clocks(dtimer_));
    vm::cpu().schedule_at(data_ev_, from + access + block_time(kBlockBytes));
  } else {
    // What is sent leaves the FIFO as the block starts.
    send_block(from);
  }
}

void Sdio::data_due(void* self) {
  auto* s = static_cast<Sdio*>(self);
  if (!s->data_active_) return;
  const vm::Time now = vm::cpu().now();
  if (s->receiving_) s->receive_block(now);
  else {
    // A sent block's programming is over: the next one, or the end.
    if (s->dcount_ == 0) s->end_data(SDIO_STA_DATAEND | SDIO_STA_DBCKEND);
    else s->send_block(now);
  }
  s->update_line();
}

void Sdio::receive_block(vm::Time at) {
  vm::SdCardPort* card = vm::board_interface().sdio;
  if (card == nullptr || !card->read_block(block_.data(), at)) {
    end_data(SDIO_STA_DTIMEOUT);
    return;
  }
  ++blocks_;
  // The whole block arrives in one event. Unless DMA takes words out as the loop runs, the FIFO
  // fills after kFifoWords words and the transfer ends with RXOVERR.
  for (int w = 0; w < kBlockBytes / 4; ++w) {
    std::uint32_t word;
    std::memcpy(&word, &block_[static_cast<std::size_t>(w) * 4], 4);
    if (!fifo_push(word)) {
      end_data(SDIO_STA_RXOVERR);
      return;
    }
    if ((dctrl_ & SDIO_DCTRL_DMAEN) != 0) dma_request(DmaRequest::kSdio);
  }
  // The min keeps the unsigned count from wrapping on a short last block: a DLEN of 700 goes to
  // 188 and then to 0, in two blocks.
  dcount_ -= std::min<std::uint32_t>(dcount_, kBlockBytes);
  if (dcount_ == 0) {
    end_data(SDIO_STA_DATAEND | SDIO_STA_DBCKEND);
    return;
  }
  sta_ |= SDIO_STA_DBCKEND;
  vm::cpu().schedule_at(data_ev_, at + std::min(card->access_time(), clocks(dtimer_)) + block_time(kBlockBytes));
}

void Sdio::send_block(vm::Time at) {
  for (int w = 0; w < kBlockBytes / 4; ++w) {
    // DMA is asked only when the FIFO has run dry, so if one request brings several words they are
    // used up before the next. If the FIFO is still empty afterwards, the block ends with
    // TXUNDERR.
    if (fifo_count_ == 0 && (dctrl_ & SDIO_DCTRL_DMAEN) != 0) dma_request(DmaRequest::kSdio);
    if (fifo_count_ == 0) {
      end_data(SDIO_STA_TXUNDERR);
      return;
    }
    const std::uint32_t word = fifo_pop();
    std::memcpy(&block_[static_cast<std::size_t>(w) * 4], &word, 4);
  }
  vm::SdCardPort* card = vm::board_interface().sdio;
  const vm::Time end = at + block_time(kBlockBytes);
  ++blocks_;
  // The card is given the time at which the block ends on the lines. A missing card leaves here
  // too, so the use of card further down needs no check.
  if (card == nullptr || !card->write_block(block_.data(), end)) {
    end_data(SDIO_STA_DCRCFAIL);
    return;
  }
  dcount_ -= std::min<std::uint32_t>(dcount_, kBlockBytes);
  // The last block's DBCKEND is left to data_due, which sets it together with DATAEND.
  if (dcount_ != 0) sta_ |= SDIO_STA_DBCKEND;
  // The card holds the lines busy while it programs the block.
  vm::cpu().schedule_at(data_ev_, end + clocks(kCrcStatusClocks) + card->program_time());
}

// Common end of a transfer, for success, for errors and, with flags 0, for the guest clearing
// DTEN. Callers follow it with update_line.
void Sdio::end_data(std::uint32_t flags) {
  sta_ |= flags;
  data_active_ = false;
  data_waits_for_command_ = false;
  vm::cpu().cancel(data_ev_);
  // With DTEN back at 0, the guest's next write that sets it counts as a new start.
  dctrl_ &= ~SDIO_DCTRL_DTEN;
  if ((flags & kDataErrors) != 0) fifo_head_ = fifo_count_ = 0;
}

bool Sdio::fifo_push(std::uint32_t word) {
  // A full FIFO refuses the word and keeps its content; the callers turn that into RXOVERR or a
  // logged error.
  if (fifo_count_ == kFifoWords) return false;
  fifo_[static_cast<std::size_t>((fifo_head_ + fifo_count_) % kFifoWords)] = word;
  ++fifo_count_;
  return true;
}

std::uint32_t Sdio::fifo_pop() {
  // Reading an empty FIFO gives 0 and leaves head and count alone, so the count can't go negative.
  if (fifo_count_ == 0) return 0;
  const std::uint32_t w = fifo_[static_cast<std::size_t>(fifo_head_)];
  fifo_head_ = (fifo_head_ + 1) % kFifoWords;
  --fifo_count_;
  return w;
}

// ---------------------------------------------------------------- status

std::uint32_t Sdio::dynamic_flags() const {
  std::uint32_t f = 0;
  if (command_active_) f |= SDIO_STA_CMDACT;
  if (data_active_) f |= receiving_ ? SDIO_STA_RXACT : SDIO_STA_TXACT;
  // receiving_ keeps its value after the transfer, so RXDAVL still shows leftover words until the
  // next start_data.
  if (receiving_) {
    if (fifo_count_ > 0) f |= SDIO_STA_RXDAVL;
    if (fifo_count_ == 0) f |= SDIO_STA_RXFIFOE;
    if (fifo_count_ >= kFifoWords / 2) f |= SDIO_STA_RXFIFOHF;
    if (fifo_count_ == kFifoWords) f |= SDIO_STA_RXFIFOF;
  } else {
    if (fifo_count_ > 0) f |= SDIO_STA_TXDAVL;
    if (fifo_count_ == 0) f |= SDIO_STA_TXFIFOE;
    if (fifo_count_ <= kFifoWords / 2) f |= SDIO_STA_TXFIFOHE;
    if (fifo_count_ == kFifoWords) f |= SDIO_STA_TXFIFOF;
  }
  return f;
}

// The interrupt is a level, recomputed in full: it stays up while an unmasked flag is set. Call
// this after changing sta_, mask_ or anything that dynamic_flags reads.
void Sdio::update_line() { nvic().set_line(SDIO_IRQn, ((sta_ | dynamic_flags()) & mask_) != 0); }

// ------------------------------------------------------------- registers

std::uint32_t Sdio::read_reg(int id) {
  switch (id) {
    case kPower: return power_;
    case kClkcr: return clkcr_;
    case kArg: return arg_;
    case kCmd: return cmd_;
    case kRespcmd: return respcmd_;
    case kResp1: case kResp2: case kResp3: case kResp4: return resp_[static_cast<std::size_t>(id - kResp1)];
    case kDtimer: return dtimer_;
    case kDlen: return dlen_;
    case kDctrl: return dctrl_;
    case kDcount: return dcount_;
    case kSta: return sta_ | dynamic_flags();
    case kMask: return mask_;
    // The remaining bytes in words, rounded up: 512 gives 128 and 513 gives 129.
    case kFifocnt: return (dcount_ + 3) / 4;
    case kFifo: {
      const std::uint32_t w = fifo_pop();
      // Only the FIFO's own flags change.
      if ((mask_ & kFifoFlags) != 0) update_line();
      return w;
    }
    default: return 0;  // ICR reads as zero
  }
}

void Sdio::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  // Combines a partial write with the old value and drops bits outside valid: 0x1234 written with
  // 0xFF under mask 0xFF becomes 0x12FF.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | (value & mask)) & valid; };
  switch (id) {
    case kPower: power_ = merge(power_, SDIO_POWER_PWRCTRL); break;
    case kClkcr: clkcr_ = merge(clkcr_, 0x7FFFu); break;
    case kArg: arg_ = merge(arg_, 0xFFFFFFFFu); break;
    case kCmd:
      cmd_ = merge(cmd_, 0x7FFFu);
      if ((cmd_ & SDIO_CMD_CPSMEN) != 0) {
        if (command_active_) log_.guest_error(5, "command written while one is under way");
        else start_command();
      }
      break;
    case kDtimer: dtimer_ = merge(dtimer_, 0xFFFFFFFFu); break;
    case kDlen: dlen_ = merge(dlen_, 0x01FFFFFFu); break;
    case kDctrl: {
      const std::uint32_t old = dctrl_;
      dctrl_ = merge(dctrl_, 0x0FFFu);
      // Only a change of DTEN from 0 to 1 starts a transfer; writing DCTRL again with it still set
      // changes the other bits without a restart. Clearing it during a transfer stops that one
      // without setting a flag.
      if ((dctrl_ & SDIO_DCTRL_DTEN) != 0 && (old & SDIO_DCTRL_DTEN) == 0) start_data();
      else if ((dctrl_ & SDIO_DCTRL_DTEN) == 0 && data_active_) end_data(0);
      break;
    }
    // Writing 1 clears a latched flag and writing 0 leaves it.
    case kIcr: sta_ &= ~(value & mask & kStaticFlags); break;
    case kMask: mask_ = merge(mask_, 0x00FFFFFFu); break;
    case kFifo:
      // A narrower write still pushes a whole word, with the bytes not written as zero.
      if (!fifo_push(value & mask)) log_.guest_error(6, "FIFO written while full");
      // A push changes just the FIFO flags, so with none of them unmasked the interrupt line can't
      // change and the update is skipped.
      if ((mask_ & kFifoFlags) == 0) return;
      break;
    default: log_.guest_error(7, "write to a read-only register"); return;
  }
  update_line();
}

}  // namespace mcu
