// bxCAN as a model: the operating modes (sleep, initialisation, normal)
// with their acknowledge bits, bit timing, three transmit mailboxes served
// by identifier or by request order, two receive FIFOs of three messages
// with their full and overrun flags and the locked mode, the filter banks
// in both scales and both modes, the error counters as acknowledge errors
// move them, and the four interrupt lines.
//
// The controller is a node of the board's CAN bus
// (vm::board_interface().can1), which times the frames from the bit time
// programmed here and arbitrates them. Its four interrupt outputs are
// levels on the NVIC's lines CAN1_TX, CAN1_RX0, CAN1_RX1 and CAN1_SCE.
// Loop-back, silent and time-triggered modes are not modelled; setting them
// is logged as a gap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_interface.h"
#include "model_event.h"
#include "register.h"
#include "stm32_can.h"
#include "timeline.h"
#include "vm_time.h"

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
  ModelEvent sync_event_;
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

