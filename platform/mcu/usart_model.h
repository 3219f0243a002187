// The USARTs: the transmitter's data register and shift register, each
// frame taking its start, data, parity and stop bits at the rate BRR and
// OVER8 give from the bus clock; the receiver's data register filled from
// the board's serial line with the line errors the byte carried; the
// status flags and their clearing sequences (SR then DR), the interrupt
// line and the DMA requests. Synchronous, LIN, IrDA, smartcard, half-duplex
// and hardware flow control are reported when used.
//
// Bytes the board hands while the receiver holds an unread one wait on the
// line and land as soon as it is read.
//
// Trace: "uart NAME tx 41" when a byte has left the shift register, "uart
// NAME rx 41" when one arrives ("error" after it when it carries a line
// error), NAME being what the driver calls the port.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "board_interface.h"
#include "dma_requests.h"
#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "stm32_usart.h"
#include "timeline.h"

namespace mcu {

class Usart final : public RegisterModel {
 public:
  struct Spec {
    int number;
    const char* name;
    std::uint32_t pclk;
    int irq;
    DmaRequest rx, tx;
  };
  explicit Usart(const Spec& spec);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // The board's line the port is wired to (nullptr: nothing wired).
  void wire(vm::SerialLine* line);
  USART_TypeDef* regs() { return &regs_; }
  const ModelLog& log() const { return log_; }

 private:
  vm::Time frame_time() const;
  void start_shift();
  static void shifted(void* self);
  void received(std::uint8_t byte, std::uint32_t errors);
  void land(std::uint8_t byte, std::uint32_t errors);
  void update();

  const Spec spec_;
  vm::SerialLine* line_ = nullptr;
  std::uint32_t sr_ = USART_SR_TXE | USART_SR_TC;
  std::uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  std::optional<std::uint8_t> tdr_;  // written, not yet in the shift register
  std::uint8_t shifting_ = 0;
  bool busy_ = false;
  std::uint16_t rdr_ = 0;
  struct Waiting {
    std::uint8_t byte;
    std::uint32_t errors;
  };
  std::deque<Waiting> waiting_;
  std::uint32_t sr_read_ = 0;  // flags the last SR read showed: half of their clearing
  ModelEvent shift_done_;
  ModelLog log_;
  USART_TypeDef regs_;
};

Usart& usart(int number);

}  // namespace mcu
