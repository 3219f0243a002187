/*
 * Models the CAN1 controller at register level, between guest register accesses and a simulated
 * bus. A transmit request set in TIR reaches the bus through kick_bus(); candidate() then supplies
 * the frame, and transmitted() or lost_arbitration() settles the mailbox remembered in sending_.
 * An incoming frame passes through received(), filter() and store() into a FIFO, where reads see
 * the oldest message until software releases it. Mode requests in MCR take effect in enter() or,
 * for normal mode, later in on_synchronised(). Interrupt lines are recomputed from the flags and
 * enable bits.
 */
#include "can_model.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "cpu.h"
#include "gpio_model.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_irq.h"
#include "trace.h"

// Each box takes four consecutive ids, which read_reg() and write_reg() split again: TDLR of box 2
// is kTxBase + 10, and 10 / 4 gives the box, 10 % 4 the register. Both sides must keep the same
// order.
CAN_TxMailBox_TypeDef::CAN_TxMailBox_TypeDef(mcu::BxCan* c, int box)
    : TIR(c, mcu::BxCan::kTxBase + 4 * box),
      TDTR(c, mcu::BxCan::kTxBase + 4 * box + 1),
      TDLR(c, mcu::BxCan::kTxBase + 4 * box + 2),
      TDHR(c, mcu::BxCan::kTxBase + 4 * box + 3) {}

CAN_FIFOMailBox_TypeDef::CAN_FIFOMailBox_TypeDef(mcu::BxCan* c, int fifo)
    : RIR(c, mcu::BxCan::kRxBase + 4 * fifo),
      RDTR(c, mcu::BxCan::kRxBase + 4 * fifo + 1),
      RDLR(c, mcu::BxCan::kRxBase + 4 * fifo + 2),
      RDHR(c, mcu::BxCan::kRxBase + 4 * fifo + 3) {}

CAN_FilterRegister_TypeDef::CAN_FilterRegister_TypeDef(mcu::BxCan* c, int bank)
    : FR1(c, mcu::BxCan::kFilterBase + 2 * bank), FR2(c, mcu::BxCan::kFilterBase + 2 * bank + 1) {}

namespace {

template <std::size_t... I>
std::array<CAN_FilterRegister_TypeDef, sizeof...(I)> make_banks(mcu::BxCan* c, std::index_sequence<I...>) {
  return {CAN_FilterRegister_TypeDef(c, static_cast<int>(I))...};
}

}  // namespace

CAN_TypeDef::CAN_TypeDef(mcu::BxCan* c)
    : MCR(c, mcu::BxCan::kMcr),
      MSR(c, mcu::BxCan::kMsr),
      TSR(c, mcu::BxCan::kTsr),
      RF0R(c, mcu::BxCan::kRf0r),
      RF1R(c, mcu::BxCan::kRf1r),
      IER(c, mcu::BxCan::kIer),
      ESR(c, mcu::BxCan::kEsr),
      BTR(c, mcu::BxCan::kBtr),
      sTxMailBox{CAN_TxMailBox_TypeDef(c, 0), CAN_TxMailBox_TypeDef(c, 1), CAN_TxMailBox_TypeDef(c, 2)},
      sFIFOMailBox{CAN_FIFOMailBox_TypeDef(c, 0), CAN_FIFOMailBox_TypeDef(c, 1)},
      FMR(c, mcu::BxCan::kFmr),
      FM1R(c, mcu::BxCan::kFm1r),
      FS1R(c, mcu::BxCan::kFs1r),
      FFA1R(c, mcu::BxCan::kFfa1r),
      FA1R(c, mcu::BxCan::kFa1r),
      sFilterRegister(make_banks(c, std::make_index_sequence<CAN_FILTER_BANKS>{})) {}

namespace mcu {

namespace {

// Reset values (RM0090, bxCAN register map).
constexpr std::uint32_t kMcrReset = CAN_MCR_DBF | CAN_MCR_SLEEP;
constexpr std::uint32_t kBtrReset = 0x01230000u;
constexpr std::uint32_t kFmrReset = 0x2A1C0E01u;
constexpr std::uint32_t kMcrWritable = 0xFFu | CAN_MCR_DBF;
constexpr std::uint32_t kBtrWritable =
    CAN_BTR_BRP | CAN_BTR_TS1 | CAN_BTR_TS2 | CAN_BTR_SJW | CAN_BTR_LBKM | CAN_BTR_SILM;
constexpr std::uint32_t kIerWritable = 0x7Fu | 0xF00u | CAN_IER_ERRIE | CAN_IER_WKUIE | CAN_IER_SLKIE;
constexpr std::uint32_t kFmrWritable = CAN_FMR_FINIT | CAN_FMR_CAN2SB;
constexpr std::uint32_t kBankMask = (1u << CAN_FILTER_BANKS) - 1;
constexpr std::uint32_t kErrorPassive = 128;
constexpr std::uint32_t kWarning = 96;

// The pin pairs (RX, TX) CAN1 can use, all on alternate function 9.
struct PinPair {
  int port;
  int rx;
  int tx;
};
constexpr PinPair kCan1Pins[] = {{0, 11, 12}, {1, 8, 9}, {3, 0, 1}};
constexpr std::uint32_t kCanAf = 9;

bool pad_on_af9(int port, int pad) { return gpio(port).routed(pad, kCanAf); }

// RQCP, TXOK, ALST, TERR and ABRQ repeat every eight bits in TSR; TME and LOW are one bit apart
// and are shifted by the box number instead.
std::uint32_t box_shift(int box) { return 8u * static_cast<std::uint32_t>(box); }

}  // namespace

BxCan& can1() {
  static BxCan* instance = build_model([] { return new BxCan; });
  return *instance;
}

CAN_TypeDef* can1_regs() { return can1().regs(); }

BxCan::BxCan() : RegisterModel(Bus::kApb), regs_(this) {
  sync_event_.bind(&BxCan::on_synchronised, this, vm::event_priority::kDevice);
  reset();
  fmr_ = kFmrReset;
}

BxCan::~BxCan() = default;

void BxCan::reset() {
  // A switch to normal mode still scheduled from before would otherwise fire later and undo the
  // sleep mode set below.
  vm::cpu().cancel(sync_event_);
  mcr_ = kMcrReset;
  msr_flags_ = 0;
  ier_ = 0;
  btr_ = kBtrReset;
  lec_ = 0;
  tec_ = rec_ = 0;
  esr_seen_ = 0;
  mode_ = Mode::kSleep;
  synchronised_ = false;
  boxes_ = {};
  tsr_status_ = 0;
  sending_ = -1;
  fifos_ = {};
  update_irqs();
  kick_bus();
}

// ------------------------------------------------------------ registers

std::uint32_t BxCan::read_reg(int id) {
  if (id >= kTxBase && id < kRxBase) {
    const TxBox& b = boxes_[(id - kTxBase) / 4];
    switch ((id - kTxBase) % 4) {
      case 0: return b.tir;
      case 1: return b.tdtr;
      case 2: return b.tdlr;
      default: return b.tdhr;
    }
  }
  if (id >= kRxBase && id < kFmr) {
    const Fifo& f = fifos_[(id - kRxBase) / 4];
    if (f.count == 0) {
      guest_error("FIFO " + std::to_string((id - kRxBase) / 4) + " output mailbox read while empty");
      return 0;
    }
    const RxMessage& m = f.messages[0];
    switch ((id - kRxBase) % 4) {
      case 0: return m.rir;
      case 1: return m.rdtr;
      case 2: return m.rdlr;
      default: return m.rdhr;
    }
  }
  if (id >= kFilterBase) {
    const int bank = (id - kFilterBase) / 2;
    return banks_.at(bank)[(id - kFilterBase) % 2];
  }
  switch (id) {
    case kMcr: return mcr_;
    case kMsr: {
      std::uint32_t v = msr_flags_ | CAN_MSR_SAMP | CAN_MSR_RX;  // an idle bus reads recessive
      // INAK and SLAK follow mode_, not the MCR request bits: after INRQ is cleared, INAK stays
      // set until on_synchronised() changes the mode.
      if (mode_ == Mode::kInit) v |= CAN_MSR_INAK;
      if (mode_ == Mode::kSleep) v |= CAN_MSR_SLAK;
      if (sending_ >= 0) v |= CAN_MSR_TXM;
      return v;
    }
    case kTsr: return tsr();
    case kRf0r:
    case kRf1r: {
      const Fifo& f = fifos_[id - kRf0r];
      return static_cast<std::uint32_t>(f.count) | (f.full ? CAN_RF0R_FULL0 : 0u) |
             (f.overrun ? CAN_RF0R_FOVR0 : 0u);
    }
    case kIer: return ier_;
    case kEsr: {
      std::uint32_t v = lec_ << CAN_ESR_LEC_Pos | tec_ << CAN_ESR_TEC_Pos | rec_ << CAN_ESR_REC_Pos;
      if (tec_ >= kWarning || rec_ >= kWarning) v |= CAN_ESR_EWGF;
      if (tec_ >= kErrorPassive || rec_ >= kErrorPassive) v |= CAN_ESR_EPVF;
      return v;
    }
    case kBtr: return btr_;
    case kFmr: return fmr_;
    case kFm1r: return fm1r_;
    case kFs1r: return fs1r_;
    case kFfa1r: return ffa1r_;
    case kFa1r: return fa1r_;
    default: return 0;
  }
}

void BxCan::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  // Narrow writes change only the bits under mask: old 0x1234 with value 0x00FF and mask 0x00FF
  // becomes 0x12FF.
  const auto merged = [&](std::uint32_t old) { return (old & ~mask) | (value & mask); };
  if (id >= kTxBase && id < kRxBase) {
    write_tx((id - kTxBase) / 4, (id - kTxBase) % 4, value, mask);
    return;
  }
  if (id >= kRxBase && id < kFmr) {
    guest_error("write to a read-only FIFO mailbox register");
    return;
  }
  const bool filters_held = (fmr_ & CAN_FMR_FINIT) != 0;
  if (id >= kFilterBase) {
    const int bank = (id - kFilterBase) / 2;
    // With FINIT clear, only an inactive bank accepts new values; mode, scale and assignment below
    // need FINIT whether the bank is active or not.
    if (!filters_held && (fa1r_ >> bank & 1u)) {
      guest_error("filter bank " + std::to_string(bank) + " written while active outside filter init");
      return;
    }
    banks_.at(bank)[(id - kFilterBase) % 2] = merged(banks_.at(bank)[(id - kFilterBase) % 2]);
    return;
  }
  switch (id) {
    case kMcr: write_mcr(merged(mcr_)); break;
    // These flags clear on writing 1, so only the bits really written count; merged() would feed
    // back flags outside the mask as ones and clear them too.
    case kMsr: msr_flags_ &= ~(value & mask & (CAN_MSR_ERRI | CAN_MSR_WKUI | CAN_MSR_SLAKI)); break;
    case kTsr: write_tsr(value & mask); break;
    case kRf0r:
    case kRf1r: write_rfr(id - kRf0r, value & mask); break;
    case kIer: ier_ = merged(ier_) & kIerWritable; break;
    case kEsr: lec_ = (merged(lec_ << CAN_ESR_LEC_Pos) & CAN_ESR_LEC) >> CAN_ESR_LEC_Pos; break;
    case kBtr:
      if (mode_ != Mode::kInit) {
        guest_error("BTR written outside initialisation mode");
        return;
      }
      btr_ = merged(btr_) & kBtrWritable;
      if (btr_ & (CAN_BTR_LBKM | CAN_BTR_SILM)) gap("loop-back and silent modes");
      break;
    case kFmr: fmr_ = (fmr_ & ~kFmrWritable) | (merged(fmr_) & kFmrWritable); break;
    case kFm1r:
    case kFs1r:
    case kFfa1r: {
      if (!filters_held) {
        guest_error("filter mode, scale or assignment written outside filter init");
        return;
      }
      std::uint32_t& r = id == kFm1r ? fm1r_ : id == kFs1r ? fs1r_ : ffa1r_;
      r = merged(r) & kBankMask;
      break;
    }
    case kFa1r: fa1r_ = merged(fa1r_) & kBankMask; break;
    default: gap("register " + std::to_string(id)); return;
  }
  update_irqs();
}

void BxCan::write_mcr(std::uint32_t value) {
  if (value & CAN_MCR_RESET) {
    // A master reset: the controller as at power-on, filters kept.
    reset();
    return;
  }
  mcr_ = value & kMcrWritable;
  if (mcr_ & CAN_MCR_TTCM) gap("time-triggered communication mode");
  apply_mode_request();
}

// Sleep and initialisation are entered at once; normal mode once the
// controller has seen the bus idle for 11 bits. INRQ and SLEEP both set
// request nothing new.
void BxCan::apply_mode_request() {
  const bool inrq = (mcr_ & CAN_MCR_INRQ) != 0;
  const bool sleep = (mcr_ & CAN_MCR_SLEEP) != 0;
  if (inrq && !sleep) {
    if (mode_ != Mode::kInit) enter(Mode::kInit);
  } else if (!inrq && sleep) {
    if (mode_ != Mode::kSleep) enter(Mode::kSleep);
  } else if (!inrq && !sleep) {
    // mode_ keeps its old value until the event fires, and the armed() test keeps another MCR
    // write from restarting the wait.
    if (mode_ != Mode::kNormal && !sync_event_.armed())
      vm::cpu().schedule_in(sync_event_, kSyncBits * programmed_bit_time());
  }
}

void BxCan::enter(Mode m) {
  vm::cpu().cancel(sync_event_);
  const bool was_sleeping = mode_ == Mode::kSleep;
  mode_ = m;
  synchronised_ = false;
  if (m == Mode::kSleep && !was_sleeping && (ier_ & CAN_IER_SLKIE)) msr_flags_ |= CAN_MSR_SLAKI;
  kick_bus();
}

void BxCan::on_synchronised(void* self) {
  auto* c = static_cast<BxCan*>(self);
  c->mode_ = Mode::kNormal;
  c->synchronised_ = true;
  // Requests written before this point were held back, as candidate() offers nothing outside
  // normal mode; this call asks the bus to look again.
  c->kick_bus();
  c->update_irqs();
}

void BxCan::write_tx(int box, int reg, std::uint32_t value, std::uint32_t mask) {
  TxBox& b = boxes_[box];
  if (pending(box)) {
    guest_error("mailbox " + std::to_string(box) + " written while pending");
    return;
  }
  const auto merged = [&](std::uint32_t old) { return (old & ~mask) | (value & mask); };
  switch (reg) {
    case 0:
      b.tir = merged(b.tir);
      // A pending box was rejected above, so TXRQ set here is a new request. The running number
      // lets next_box() and tsr() order the boxes by age when TXFP is set.
      if (b.tir & CAN_TI0R_TXRQ) {
        b.order = ++request_seq_;
        b.aborting = false;
        kick_bus();
      }
      break;
    case 1: b.tdtr = merged(b.tdtr) & (CAN_TDT0R_DLC | CAN_TDT0R_TGT); break;
    case 2: b.tdlr = merged(b.tdlr); break;
    default: b.tdhr = merged(b.tdhr); break;
  }
  update_irqs();
}

void BxCan::write_tsr(std::uint32_t value) {
  for (int box = 0; box < kMailboxes; ++box) {
    const std::uint32_t s = box_shift(box);
    // Writing RQCP clears the box's whole result, for box 1 bits 8 to 11. It comes before the
    // abort because complete() sets RQCP anew, and that result must survive a write carrying both
    // bits.
    if (value & (CAN_TSR_RQCP0 << s))
      tsr_status_ &= ~((CAN_TSR_RQCP0 | CAN_TSR_TXOK0 | CAN_TSR_ALST0 | CAN_TSR_TERR0) << s);
    if ((value & (CAN_TSR_ABRQ0 << s)) && pending(box)) {
      // A frame on the wire finishes; it is dropped only if it fails.
      if (box == sending_) boxes_[box].aborting = true;
      else complete(box, false, 0);
      kick_bus();
    }
  }
}

void BxCan::write_rfr(int fifo, std::uint32_t value) {
  Fifo& f = fifos_[fifo];
  if (value & CAN_RF0R_FULL0) f.full = false;
  if (value & CAN_RF0R_FOVR0) f.overrun = false;
  if (value & CAN_RF0R_RFOM0) {
    if (f.count == 0) {
      guest_error("FIFO " + std::to_string(fifo) + " released while empty");
    } else {
      for (int i = 1; i < f.count; ++i) f.messages[i - 1] = f.messages[i];
      --f.count;
      f.full = false;
    }
  }
}

// ----------------------------------------------------------- transmission

// The pending box that goes first: the lowest identifier, or the oldest
// request with TXFP; ties to the lowest box number.
int BxCan::next_box() const {
  int best = -1;
  for (int box = 0; box < kMailboxes; ++box) {
    if (!pending(box)) continue;
    if (best < 0) {
      best = box;
      continue;
    }
    const TxBox& a = boxes_[box];
    const TxBox& b = boxes_[best];
    // Shifting out TXRQ leaves identifier, IDE and RTR as one number that sorts as bus arbitration
    // does: with equal leading 11 bits and unused bits zero, a standard frame comes before an
    // extended one.
    const bool earlier = (mcr_ & CAN_MCR_TXFP) ? a.order < b.order : (a.tir >> 1) < (b.tir >> 1);
    if (earlier) best = box;
  }
  return best;
}

std::uint32_t BxCan::tsr() const {
  std::uint32_t v = tsr_status_;
  int pending_count = 0;
  int last = -1;  // the pending box that would go last
  for (int box = 0; box < kMailboxes; ++box) {
    if (!pending(box)) {
      v |= CAN_TSR_TME0 << box;
      continue;
    }
    if (boxes_[box].aborting) v |= CAN_TSR_ABRQ0 << box_shift(box);
    ++pending_count;
    if (last < 0) {
      last = box;
      continue;
    }
    const TxBox& a = boxes_[box];
    const TxBox& b = boxes_[last];
    const bool later = (mcr_ & CAN_MCR_TXFP) ? a.order > b.order : (a.tir >> 1) > (b.tir >> 1);
    if (later) last = box;
  }
  // CODE names the lowest free box, or the box that goes last when none is free. The loop runs
  // downwards so that the lowest free one is assigned last: with boxes 0 and 2 pending it ends at
  // 1.
  int code = last;
  for (int box = kMailboxes - 1; box >= 0; --box)
    if (!pending(box)) code = box;
  if (code > 0) v |= static_cast<std::uint32_t>(code) << CAN_TSR_CODE_Pos;
  if (pending_count > 1) v |= CAN_TSR_LOW0 << last;
  return v;
}

// Ends a request whatever its outcome: clearing TXRQ frees the mailbox, and RQCP tells software to
// look at the result. error_bits are given in box 0 positions and shifted here along with the
// others.
void BxCan::complete(int box, bool ok, std::uint32_t error_bits) {
  TxBox& b = boxes_[box];
  b.tir &= ~CAN_TI0R_TXRQ;
  b.aborting = false;
  tsr_status_ |= (CAN_TSR_RQCP0 | (ok ? CAN_TSR_TXOK0 : 0u) | error_bits) << box_shift(box);
  update_irqs();
}

vm::Time BxCan::programmed_bit_time() const {
  const std::uint64_t prescaler = (btr_ & CAN_BTR_BRP) + 1;
  // The fields hold their lengths minus one, as does BRP. With BRP 5, TS1 10 and TS2 1 a bit is 6
  // * (1 + 11 + 2) = 84 clocks of kPclk1; adding half the divisor rounds to the nearest time unit.
  const std::uint64_t quanta =
      1 + ((btr_ & CAN_BTR_TS1) >> CAN_BTR_TS1_Pos) + 1 + ((btr_ & CAN_BTR_TS2) >> CAN_BTR_TS2_Pos) + 1;
  return (prescaler * quanta * vm::kSecond + kPclk1 / 2) / kPclk1;
}

// Both pins must belong to one pair; RX from one pair with TX from another counts as not
// connected.
bool BxCan::pins_routed() const {
  for (const PinPair& p : kCan1Pins)
    if (pad_on_af9(p.port, p.rx) && pad_on_af9(p.port, p.tx)) return true;
  return false;
}

// Zero means that the controller is not listening. Sleep with AWUM still reports a bit time, so
// that a frame can reach received() and wake the controller.
vm::Time BxCan::bit_time() const {
  const bool listening = (mode_ == Mode::kNormal && synchronised_) ||
                         (mode_ == Mode::kSleep && (mcr_ & CAN_MCR_AWUM));
  return listening && pins_routed() ? programmed_bit_time() : 0;
}

// Remembers the chosen box in sending_ for the outcome call. The returned frame lives in
// candidate_frame_, and the next call that finds a box overwrites it.
const vm::CanFrame* BxCan::candidate() {
  sending_ = -1;
  if (mode_ != Mode::kNormal || bit_time() == 0) return nullptr;
  const int box = next_box();
  if (box < 0) return nullptr;
  const TxBox& b = boxes_[box];
  vm::CanFrame& f = candidate_frame_;
  f.extended = (b.tir & CAN_TI0R_IDE) != 0;
  f.remote = (b.tir & CAN_TI0R_RTR) != 0;
  f.id = f.extended ? (b.tir >> CAN_TI0R_EXID_Pos) : (b.tir >> CAN_TI0R_STID_Pos);
  f.dlc = static_cast<std::uint8_t>(b.tdtr & CAN_TDT0R_DLC);
  for (int i = 0; i < 4; ++i) {
    f.data[i] = static_cast<std::uint8_t>(b.tdlr >> (8 * i));
    f.data[4 + i] = static_cast<std::uint8_t>(b.tdhr >> (8 * i));
  }
  sending_ = box;
  return &f;
}

void BxCan::lost_arbitration() {
  const int box = sending_;
  sending_ = -1;
  if (box < 0 || !pending(box)) return;
  // Otherwise the request stays pending and candidate() can offer it again, which is the automatic
  // retransmission that NART turns off.
  if ((mcr_ & CAN_MCR_NART) || boxes_[box].aborting) complete(box, false, CAN_TSR_ALST0);
}

void BxCan::transmitted(bool acked) {
  const int box = sending_;
  sending_ = -1;
  if (box < 0 || !pending(box)) return;
  if (acked) {
    if (tec_ > 0) --tec_;
    lec_ = 0;
    complete(box, true, 0);
  } else {
    lec_ = CAN_LEC_ACK;
    count_tx_error();
    if ((mcr_ & CAN_MCR_NART) || boxes_[box].aborting) complete(box, false, CAN_TSR_TERR0);
  }
  // Runs after the counter and LEC changes because it evaluates them; the lines are updated once
  // more since ERRI may have come up after complete().
  update_error_state();
  update_irqs();
}

// An acknowledgment error: +8, except for an error-passive transmitter,
// which then sees no dominant bit in its passive error flag (CAN 2.0 B,
// fault confinement rule 3, exception 1). A lone node thus stops at 128.
void BxCan::count_tx_error() {
  if (tec_ < kErrorPassive) tec_ += 8;
}

// ERRI is raised for each error flag that comes up, or a new last error
// code, whose interrupt is enabled.
void BxCan::update_error_state() {
  std::uint32_t flags = 0;
  if (tec_ >= kWarning || rec_ >= kWarning) flags |= CAN_ESR_EWGF;
  if (tec_ >= kErrorPassive || rec_ >= kErrorPassive) flags |= CAN_ESR_EPVF;
  // Only a flag going from 0 to 1 counts: TEC from 88 to 96 raises EWGF, 96 to 104 adds nothing.
  // The state is kept even with the interrupt disabled, so enabling it later raises no ERRI for a
  // flag already up.
  const std::uint32_t rising = flags & ~esr_seen_;
  esr_seen_ = flags;
  bool raise = false;
  if ((rising & CAN_ESR_EWGF) && (ier_ & CAN_IER_EWGIE)) raise = true;
  if ((rising & CAN_ESR_EPVF) && (ier_ & CAN_IER_EPVIE)) raise = true;
  if (lec_ != 0 && (ier_ & CAN_IER_LECIE)) raise = true;
  if (raise) msr_flags_ |= CAN_MSR_ERRI;
}

// -------------------------------------------------------------- reception

bool BxCan::received(const vm::CanFrame& frame) {
  if (mode_ == Mode::kSleep) {
    // Automatic wake-up on the start of frame; the frame itself is lost.
    mcr_ &= ~CAN_MCR_SLEEP;
    if (ier_ & CAN_IER_WKUIE) msr_flags_ |= CAN_MSR_WKUI;
    // SLEEP has to be cleared first. With INRQ clear this only schedules normal mode, so frames
    // arriving before on_synchronised() are lost too.
    apply_mode_request();
    update_irqs();
    return false;
  }
  if (bit_time() == 0) return false;
  if (rec_ > 0) --rec_;
  lec_ = 0;
  if (fmr_ & CAN_FMR_FINIT) return true;  // acknowledged, not accepted
  const Match m = filter(frame);
  // No match still returns true: the frame is acknowledged whether or not a filter wants it.
  if (m.fifo < 0) return true;
  RxMessage msg;
  msg.rir = (frame.extended ? frame.id << CAN_RI0R_EXID_Pos | CAN_RI0R_IDE : frame.id << CAN_RI0R_STID_Pos) |
            (frame.remote ? CAN_RI0R_RTR : 0u);
  const vm::Time bt = programmed_bit_time();
  // The time stamp is simulated time counted in bit times, cut to 16 bits, so it wraps from 65535
  // to 0.
  const std::uint32_t timer = static_cast<std::uint32_t>(vm::cpu().now() / bt) & 0xFFFFu;
  msg.rdtr = (frame.dlc & 0xFu) | static_cast<std::uint32_t>(m.fmi) << CAN_RDT0R_FMI_Pos | timer << CAN_RDT0R_TIME_Pos;
  // A DLC of 9 to 15 still means eight bytes, while RDTR keeps the received DLC; a remote frame
  // carries no data whatever its DLC.
  const int bytes = frame.remote ? 0 : (frame.dlc > 8 ? 8 : frame.dlc);
  for (int i = 0; i < bytes; ++i) {
    if (i < 4) msg.rdlr |= static_cast<std::uint32_t>(frame.data[i]) << (8 * i);
    else msg.rdhr |= static_cast<std::uint32_t>(frame.data[i]) << (8 * (i - 4));
  }
  store(m.fifo, msg);
  update_irqs();
  return true;
}

// The filter that accepts the frame, by the manual's priority: 32-bit over
// 16-bit, list over mask, then the lower filter number. Filter numbers run
// per FIFO over every bank of CAN1, active or not.
BxCan::Match BxCan::filter(const vm::CanFrame& f) const {
  const std::uint32_t rtr = f.remote ? 1u : 0u;
  // The frame in the layout of the 32-bit filter registers, the same as in TIR and RIR: identifier
  // on top, IDE in bit 2, RTR in bit 1.
  const std::uint32_t word32 =
      (f.extended ? f.id << 3 | 1u << 2 : f.id << 21) | rtr << 1;
  // The 16-bit form has no room for the low 15 bits of an extended identifier, so they do not
  // affect the match. Extended 0x18DAF110 gives 0x636 << 5, plus 8 for IDE, plus 5 for the next
  // three identifier bits: 0xC6CD.
  const std::uint32_t word16 = f.extended ? ((f.id >> 18) << 5 | rtr << 4 | 1u << 3 | ((f.id >> 15) & 7u))
                                          : (f.id << 5 | rtr << 4);
  const int banks = std::min<int>(static_cast<int>((fmr_ & CAN_FMR_CAN2SB) >> CAN_FMR_CAN2SB_Pos), CAN_FILTER_BANKS);
  std::array<int, 2> number{0, 0};
  Match best;
  std::tuple<int, int, int> best_rank{3, 3, 1 << 20};
  for (int bank = 0; bank < banks; ++bank) {
    const bool list = (fm1r_ >> bank) & 1u;
    const bool wide = (fs1r_ >> bank) & 1u;
    const int fifo = static_cast<int>((ffa1r_ >> bank) & 1u);
    // Numbering advances before the activity test, so deactivating a bank does not renumber later
    // ones. In one FIFO, a 32-bit mask bank takes 0, a following 16-bit list bank 1 to 4, and the
    // next starts at 5.
    const int first = number[fifo];
    number[fifo] += wide ? (list ? 2 : 1) : (list ? 4 : 2);
    if (((fa1r_ >> bank) & 1u) == 0) continue;
    const std::uint32_t r1 = banks_[bank][0];
    const std::uint32_t r2 = banks_[bank][1];
    int hit = -1;  // index of the matching filter within the bank
    if (wide) {
      constexpr std::uint32_t kUsed = ~1u;  // bit 0 is reserved
      if (list) hit = (word32 & kUsed) == (r1 & kUsed) ? 0 : (word32 & kUsed) == (r2 & kUsed) ? 1 : -1;
      else hit = (word32 & r2 & kUsed) == (r1 & r2 & kUsed) ? 0 : -1;
    } else {
      const auto lo = [](std::uint32_t r) { return r & 0xFFFFu; };
      const auto hi = [](std::uint32_t r) { return r >> 16; };
      if (list) {
        const std::uint32_t ids[4] = {lo(r1), hi(r1), lo(r2), hi(r2)};
        for (int i = 0; i < 4 && hit < 0; ++i)
          if (word16 == ids[i]) hit = i;
      } else {
        // In 16-bit mask mode each register is a filter of its own, identifier in the low half and
        // mask in the high half; a mask bit of 0 ignores that position.
        if ((word16 & hi(r1)) == (lo(r1) & hi(r1))) hit = 0;
        else if ((word16 & hi(r2)) == (lo(r2) & hi(r2))) hit = 1;
      }
    }
    if (hit < 0) continue;
    // Tuples compare left to right and the smaller wins: a 32-bit mask filter at (0, 1, 5) beats a
    // 16-bit list filter at (1, 0, 0). Equal ranks, possible across the two FIFOs, keep the lower
    // bank.
    const std::tuple<int, int, int> rank{wide ? 0 : 1, list ? 0 : 1, first + hit};
    if (rank < best_rank) {
      best_rank = rank;
      best = Match{fifo, first + hit};
    }
  }
  return best;
}

// A full FIFO drops the new message in locked mode, else it overwrites the
// newest one; either way it reports the overrun.
void BxCan::store(int fifo, const RxMessage& m) {
  Fifo& f = fifos_[fifo];
  if (f.count < kFifoDepth) {
    f.messages[f.count++] = m;
    if (f.count == kFifoDepth) f.full = true;
    return;
  }
  f.overrun = true;
  if ((mcr_ & CAN_MCR_RFLM) == 0) f.messages[kFifoDepth - 1] = m;
}

// ------------------------------------------------------------- interrupts

bool BxCan::line_asserted(Line line) const {
  switch (line) {
    case kTxLine:
      // Follows RQCP and not the empty-mailbox bits, so the line stays up until software clears
      // RQCP in TSR.
      return (ier_ & CAN_IER_TMEIE) &&
             (tsr_status_ & (CAN_TSR_RQCP0 | CAN_TSR_RQCP1 | CAN_TSR_RQCP2)) != 0;
    case kRx0Line:
    case kRx1Line: {
      const Fifo& f = fifos_[line - kRx0Line];
      // FIFO 1's three enable bits lie three above those of FIFO 0, in the same order.
      const std::uint32_t shift = line == kRx0Line ? 0 : 3;
      return ((ier_ & (CAN_IER_FMPIE0 << shift)) && f.count > 0) ||
             ((ier_ & (CAN_IER_FFIE0 << shift)) && f.full) ||
             ((ier_ & (CAN_IER_FOVIE0 << shift)) && f.overrun);
    }
    case kSceLine:
      return ((ier_ & CAN_IER_ERRIE) && (msr_flags_ & CAN_MSR_ERRI)) ||
             ((ier_ & CAN_IER_WKUIE) && (msr_flags_ & CAN_MSR_WKUI)) ||
             ((ier_ & CAN_IER_SLKIE) && (msr_flags_ & CAN_MSR_SLAKI));
    default: return false;
  }
}

// The outputs are levels, derived here after every change of state.
void BxCan::update_irqs() {
  // Needs the Line values in the order of the consecutive vectors from CAN1_TX_IRQn: transmit,
  // FIFO 0, FIFO 1, status change.
  for (int line = 0; line < kLines; ++line)
    nvic().set_line(CAN1_TX_IRQn + line, line_asserted(static_cast<Line>(line)));
}

// ------------------------------------------------------------------ misc

vm::CanBusPort* BxCan::bus() { return vm::board_interface().can1; }

void BxCan::kick_bus() {
  vm::CanBusPort* b = bus();
  if (b == nullptr) return;
  // Attaching happens on the first call that finds a port and again if the board supplies another
  // one; later calls only send the request.
  if (attached_to_ != b) {
    b->attach(this, "CAN1");
    attached_to_ = b;
  }
  b->request(this);
}

void BxCan::guest_error(const std::string& what) {
  guest_errors_.push_back(what);
  vm::trace().line("guest", "CAN1: %s", what.c_str());
}

void BxCan::gap(const std::string& what) {
  unimplemented_.push_back(what);
  vm::trace().line("unimp", "CAN1: %s", what.c_str());
}

}  // namespace mcu
