// bxCAN, the STM32F407's CAN controller, as CAN1 (reference manual RM0090,
// "Controller area network"): the operating modes (sleep, initialisation,
// normal) with their acknowledge bits, bit timing, three transmit mailboxes
// served by identifier or by request order, two receive FIFOs of three
// messages with their full and overrun flags and the locked mode, the
// filter banks in both scales and both modes, the error counters as
// acknowledge errors move them, and the four interrupt lines.
//
// The controller is a node of the board's CAN bus (vm::board().can1), which
// times the frames from the bit time programmed here and arbitrates them.
// Its four interrupt outputs are levels on the NVIC's lines CAN1_TX,
// CAN1_RX0, CAN1_RX1 and CAN1_SCE.
// Loop-back, silent and time-triggered modes are not modelled; setting them
// is logged as a gap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "register.h"
#include "timeline.h"
#include "vm_time.h"

inline constexpr std::uint32_t CAN1_BASE = 0x40006400u;

// CAN_MCR: master control.
inline constexpr std::uint32_t CAN_MCR_INRQ = 1u << 0;
inline constexpr std::uint32_t CAN_MCR_SLEEP = 1u << 1;
inline constexpr std::uint32_t CAN_MCR_TXFP = 1u << 2;
inline constexpr std::uint32_t CAN_MCR_RFLM = 1u << 3;
inline constexpr std::uint32_t CAN_MCR_NART = 1u << 4;
inline constexpr std::uint32_t CAN_MCR_AWUM = 1u << 5;
inline constexpr std::uint32_t CAN_MCR_ABOM = 1u << 6;
inline constexpr std::uint32_t CAN_MCR_TTCM = 1u << 7;
inline constexpr std::uint32_t CAN_MCR_RESET = 1u << 15;
inline constexpr std::uint32_t CAN_MCR_DBF = 1u << 16;
// CAN_MSR: master status. ERRI, WKUI and SLAKI are cleared by writing 1.
inline constexpr std::uint32_t CAN_MSR_INAK = 1u << 0;
inline constexpr std::uint32_t CAN_MSR_SLAK = 1u << 1;
inline constexpr std::uint32_t CAN_MSR_ERRI = 1u << 2;
inline constexpr std::uint32_t CAN_MSR_WKUI = 1u << 3;
inline constexpr std::uint32_t CAN_MSR_SLAKI = 1u << 4;
inline constexpr std::uint32_t CAN_MSR_TXM = 1u << 8;
inline constexpr std::uint32_t CAN_MSR_RXM = 1u << 9;
inline constexpr std::uint32_t CAN_MSR_SAMP = 1u << 10;
inline constexpr std::uint32_t CAN_MSR_RX = 1u << 11;
// CAN_TSR: transmit status, one byte per mailbox; RQCPx (written 1) clears
// the mailbox's four status bits, ABRQx aborts its request.
inline constexpr std::uint32_t CAN_TSR_RQCP0 = 1u << 0;
inline constexpr std::uint32_t CAN_TSR_TXOK0 = 1u << 1;
inline constexpr std::uint32_t CAN_TSR_ALST0 = 1u << 2;
inline constexpr std::uint32_t CAN_TSR_TERR0 = 1u << 3;
inline constexpr std::uint32_t CAN_TSR_ABRQ0 = 1u << 7;
inline constexpr std::uint32_t CAN_TSR_RQCP1 = 1u << 8;
inline constexpr std::uint32_t CAN_TSR_TXOK1 = 1u << 9;
inline constexpr std::uint32_t CAN_TSR_ALST1 = 1u << 10;
inline constexpr std::uint32_t CAN_TSR_TERR1 = 1u << 11;
inline constexpr std::uint32_t CAN_TSR_ABRQ1 = 1u << 15;
inline constexpr std::uint32_t CAN_TSR_RQCP2 = 1u << 16;
inline constexpr std::uint32_t CAN_TSR_TXOK2 = 1u << 17;
inline constexpr std::uint32_t CAN_TSR_ALST2 = 1u << 18;
inline constexpr std::uint32_t CAN_TSR_TERR2 = 1u << 19;
inline constexpr std::uint32_t CAN_TSR_ABRQ2 = 1u << 23;
inline constexpr std::uint32_t CAN_TSR_CODE_Pos = 24;
inline constexpr std::uint32_t CAN_TSR_CODE = 3u << CAN_TSR_CODE_Pos;
inline constexpr std::uint32_t CAN_TSR_TME0 = 1u << 26;
inline constexpr std::uint32_t CAN_TSR_TME1 = 1u << 27;
inline constexpr std::uint32_t CAN_TSR_TME2 = 1u << 28;
inline constexpr std::uint32_t CAN_TSR_TME = 7u << 26;
inline constexpr std::uint32_t CAN_TSR_LOW0 = 1u << 29;
inline constexpr std::uint32_t CAN_TSR_LOW1 = 1u << 30;
inline constexpr std::uint32_t CAN_TSR_LOW2 = 1u << 31;
// CAN_RF0R / CAN_RF1R: receive FIFO status; FULL and FOVR cleared by
// writing 1, RFOM releases the output mailbox.
inline constexpr std::uint32_t CAN_RF0R_FMP0 = 3u << 0;
inline constexpr std::uint32_t CAN_RF0R_FULL0 = 1u << 3;
inline constexpr std::uint32_t CAN_RF0R_FOVR0 = 1u << 4;
inline constexpr std::uint32_t CAN_RF0R_RFOM0 = 1u << 5;
inline constexpr std::uint32_t CAN_RF1R_FMP1 = 3u << 0;
inline constexpr std::uint32_t CAN_RF1R_FULL1 = 1u << 3;
inline constexpr std::uint32_t CAN_RF1R_FOVR1 = 1u << 4;
inline constexpr std::uint32_t CAN_RF1R_RFOM1 = 1u << 5;
// CAN_IER: interrupt enables.
inline constexpr std::uint32_t CAN_IER_TMEIE = 1u << 0;
inline constexpr std::uint32_t CAN_IER_FMPIE0 = 1u << 1;
inline constexpr std::uint32_t CAN_IER_FFIE0 = 1u << 2;
inline constexpr std::uint32_t CAN_IER_FOVIE0 = 1u << 3;
inline constexpr std::uint32_t CAN_IER_FMPIE1 = 1u << 4;
inline constexpr std::uint32_t CAN_IER_FFIE1 = 1u << 5;
inline constexpr std::uint32_t CAN_IER_FOVIE1 = 1u << 6;
inline constexpr std::uint32_t CAN_IER_EWGIE = 1u << 8;
inline constexpr std::uint32_t CAN_IER_EPVIE = 1u << 9;
inline constexpr std::uint32_t CAN_IER_BOFIE = 1u << 10;
inline constexpr std::uint32_t CAN_IER_LECIE = 1u << 11;
inline constexpr std::uint32_t CAN_IER_ERRIE = 1u << 15;
inline constexpr std::uint32_t CAN_IER_WKUIE = 1u << 16;
inline constexpr std::uint32_t CAN_IER_SLKIE = 1u << 17;
// CAN_ESR: error status. LEC is written by software (7 makes the next
// update visible), the rest is read-only.
inline constexpr std::uint32_t CAN_ESR_EWGF = 1u << 0;
inline constexpr std::uint32_t CAN_ESR_EPVF = 1u << 1;
inline constexpr std::uint32_t CAN_ESR_BOFF = 1u << 2;
inline constexpr std::uint32_t CAN_ESR_LEC_Pos = 4;
inline constexpr std::uint32_t CAN_ESR_LEC = 7u << CAN_ESR_LEC_Pos;
inline constexpr std::uint32_t CAN_ESR_TEC_Pos = 16;
inline constexpr std::uint32_t CAN_ESR_TEC = 0xFFu << CAN_ESR_TEC_Pos;
inline constexpr std::uint32_t CAN_ESR_REC_Pos = 24;
inline constexpr std::uint32_t CAN_ESR_REC = 0xFFu << CAN_ESR_REC_Pos;
inline constexpr std::uint32_t CAN_LEC_ACK = 3;  // acknowledgment error
// CAN_BTR: bit timing, writable in initialisation mode only.
inline constexpr std::uint32_t CAN_BTR_BRP = 0x3FFu << 0;
inline constexpr std::uint32_t CAN_BTR_TS1_Pos = 16;
inline constexpr std::uint32_t CAN_BTR_TS1 = 0xFu << CAN_BTR_TS1_Pos;
inline constexpr std::uint32_t CAN_BTR_TS2_Pos = 20;
inline constexpr std::uint32_t CAN_BTR_TS2 = 7u << CAN_BTR_TS2_Pos;
inline constexpr std::uint32_t CAN_BTR_SJW_Pos = 24;
inline constexpr std::uint32_t CAN_BTR_SJW = 3u << CAN_BTR_SJW_Pos;
inline constexpr std::uint32_t CAN_BTR_LBKM = 1u << 30;
inline constexpr std::uint32_t CAN_BTR_SILM = 1u << 31;
// Mailbox identifier registers (TIxR, RIxR share the layout).
inline constexpr std::uint32_t CAN_TI0R_TXRQ = 1u << 0;
inline constexpr std::uint32_t CAN_TI0R_RTR = 1u << 1;
inline constexpr std::uint32_t CAN_TI0R_IDE = 1u << 2;
inline constexpr std::uint32_t CAN_TI0R_EXID_Pos = 3;
inline constexpr std::uint32_t CAN_TI0R_EXID = 0x3FFFFu << CAN_TI0R_EXID_Pos;
inline constexpr std::uint32_t CAN_TI0R_STID_Pos = 21;
inline constexpr std::uint32_t CAN_TI0R_STID = 0x7FFu << CAN_TI0R_STID_Pos;
inline constexpr std::uint32_t CAN_TDT0R_DLC = 0xFu << 0;
inline constexpr std::uint32_t CAN_TDT0R_TGT = 1u << 8;
inline constexpr std::uint32_t CAN_TDT0R_TIME_Pos = 16;
inline constexpr std::uint32_t CAN_RI0R_RTR = 1u << 1;
inline constexpr std::uint32_t CAN_RI0R_IDE = 1u << 2;
inline constexpr std::uint32_t CAN_RI0R_EXID_Pos = 3;
inline constexpr std::uint32_t CAN_RI0R_STID_Pos = 21;
inline constexpr std::uint32_t CAN_RDT0R_DLC = 0xFu << 0;
inline constexpr std::uint32_t CAN_RDT0R_FMI_Pos = 8;
inline constexpr std::uint32_t CAN_RDT0R_FMI = 0xFFu << CAN_RDT0R_FMI_Pos;
inline constexpr std::uint32_t CAN_RDT0R_TIME_Pos = 16;
// CAN_FMR: filter master; FINIT holds the filters (and reception) while
// they are set up, CAN2SB is the first bank of CAN2.
inline constexpr std::uint32_t CAN_FMR_FINIT = 1u << 0;
inline constexpr std::uint32_t CAN_FMR_CAN2SB_Pos = 8;
inline constexpr std::uint32_t CAN_FMR_CAN2SB = 0x3Fu << CAN_FMR_CAN2SB_Pos;

namespace mcu {
class BxCan;
}

struct CAN_TxMailBox_TypeDef {
  CAN_TxMailBox_TypeDef(mcu::BxCan* c, int box);
  mcu::Reg32 TIR;
  mcu::Reg32 TDTR;
  mcu::Reg32 TDLR;
  mcu::Reg32 TDHR;
};

struct CAN_FIFOMailBox_TypeDef {
  CAN_FIFOMailBox_TypeDef(mcu::BxCan* c, int fifo);
  mcu::Reg32 RIR;
  mcu::Reg32 RDTR;
  mcu::Reg32 RDLR;
  mcu::Reg32 RDHR;
};

struct CAN_FilterRegister_TypeDef {
  CAN_FilterRegister_TypeDef(mcu::BxCan* c, int bank);
  mcu::Reg32 FR1;
  mcu::Reg32 FR2;
};

inline constexpr int CAN_FILTER_BANKS = 28;

struct CAN_TypeDef {
  explicit CAN_TypeDef(mcu::BxCan* c);
  mcu::Reg32 MCR;
  mcu::Reg32 MSR;
  mcu::Reg32 TSR;
  mcu::Reg32 RF0R;
  mcu::Reg32 RF1R;
  mcu::Reg32 IER;
  mcu::Reg32 ESR;
  mcu::Reg32 BTR;
  std::array<CAN_TxMailBox_TypeDef, 3> sTxMailBox;
  std::array<CAN_FIFOMailBox_TypeDef, 2> sFIFOMailBox;
  mcu::Reg32 FMR;
  mcu::Reg32 FM1R;
  mcu::Reg32 FS1R;
  mcu::Reg32 FFA1R;
  mcu::Reg32 FA1R;
  std::array<CAN_FilterRegister_TypeDef, CAN_FILTER_BANKS> sFilterRegister;
};

namespace mcu {

class BxCan final : public RegisterModel, public vm::CanNode {
 public:
  // Register ids: the fixed registers, then four per transmit mailbox,
  // four per FIFO output mailbox, the filter block, two per filter bank.
  enum Id {
    kMcr,
    kMsr,
    kTsr,
    kRf0r,
    kRf1r,
    kIer,
    kEsr,
    kBtr,
    kTxBase,
    kRxBase = kTxBase + 12,
    kFmr = kRxBase + 8,
    kFm1r,
    kFs1r,
    kFfa1r,
    kFa1r,
    kFilterBase,
  };
  // The interrupt outputs of CAN1, in the NVIC's order from CAN1_TX.
  enum Line { kTxLine, kRx0Line, kRx1Line, kSceLine, kLines };

  static constexpr int kMailboxes = 3;
  static constexpr int kFifoDepth = 3;
  static constexpr std::uint32_t kPclk1 = 42000000u;  // APB1, where bxCAN takes its time quanta
  // Leaving initialisation or sleep, the controller waits for 11 recessive
  // bits on the bus before it takes part.
  static constexpr unsigned kSyncBits = 11;

  BxCan();
  ~BxCan() override;
  BxCan(const BxCan&) = delete;
  BxCan& operator=(const BxCan&) = delete;

  CAN_TypeDef* regs() { return &regs_; }

  // ---- register face
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- bus face
  vm::Time bit_time() const override;
  const vm::CanFrame* candidate() override;
  void lost_arbitration() override;
  void transmitted(bool acked) override;
  bool received(const vm::CanFrame& frame) override;

  // ---- test face
  // The bit time BTR programs, whatever the mode.
  vm::Time programmed_bit_time() const;
  bool line_asserted(Line line) const;
  // Power-on state, the bus kept.
  void reset();
  // Firmware misuse and gaps of the model, one line each.
  const std::vector<std::string>& guest_errors() const { return guest_errors_; }
  const std::vector<std::string>& unimplemented() const { return unimplemented_; }

 private:
  enum class Mode { kSleep, kInit, kNormal };
  struct TxBox {
    std::uint32_t tir = 0, tdtr = 0, tdlr = 0, tdhr = 0;
    std::uint64_t order = 0;  // request order, for TXFP
    bool aborting = false;
  };
  struct RxMessage {
    std::uint32_t rir = 0, rdtr = 0, rdlr = 0, rdhr = 0;
  };
  struct Fifo {
    std::array<RxMessage, kFifoDepth> messages{};
    int count = 0;
    bool full = false;
    bool overrun = false;
  };
  struct Match {
    int fifo = -1;
    int fmi = 0;
  };

  void write_mcr(std::uint32_t value);
  void write_tsr(std::uint32_t value);
  void write_rfr(int fifo, std::uint32_t value);
  void write_tx(int box, int reg, std::uint32_t value, std::uint32_t mask);
  void apply_mode_request();
  void enter(Mode m);
  static void on_synchronised(void* self);
  bool pending(int box) const { return (boxes_[box].tir & CAN_TI0R_TXRQ) != 0; }
  void complete(int box, bool ok, std::uint32_t error_bits);
  int next_box() const;
  std::uint32_t tsr() const;
  Match filter(const vm::CanFrame& f) const;
  void store(int fifo, const RxMessage& m);
  void count_tx_error();
  void update_error_state();
  void update_irqs();
  bool pins_routed() const;
  vm::CanBusPort* bus();
  void kick_bus();
  void guest_error(const std::string& what);
  void gap(const std::string& what);

  CAN_TypeDef regs_;
  std::uint32_t mcr_ = 0;
  std::uint32_t msr_flags_ = 0;  // ERRI, WKUI, SLAKI
  std::uint32_t ier_ = 0;
  std::uint32_t btr_ = 0;
  std::uint32_t lec_ = 0;
  unsigned tec_ = 0;
  unsigned rec_ = 0;
  std::uint32_t esr_seen_ = 0;  // error flags already reported through ERRI
  Mode mode_ = Mode::kSleep;
  bool synchronised_ = false;
  vm::Event sync_event_;
  std::array<TxBox, kMailboxes> boxes_{};
  std::uint32_t tsr_status_ = 0;  // RQCP, TXOK, ALST, TERR of the three boxes
  std::uint64_t request_seq_ = 0;
  int sending_ = -1;  // the box whose frame is on the wire
  vm::CanFrame candidate_frame_{};
  std::array<Fifo, 2> fifos_{};
  std::uint32_t fmr_ = 0, fm1r_ = 0, fs1r_ = 0, ffa1r_ = 0, fa1r_ = 0;
  std::array<std::array<std::uint32_t, 2>, CAN_FILTER_BANKS> banks_{};
  vm::CanBusPort* attached_to_ = nullptr;
  std::vector<std::string> guest_errors_;
  std::vector<std::string> unimplemented_;
};

// CAN1 of the chip.
BxCan& can1();

}  // namespace mcu

#define CAN1 (mcu::can1().regs())
