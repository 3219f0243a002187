// The digital-to-analog converter, two channels (DAC_OUT1 on PA4,
// DAC_OUT2 on PA5).
//
// Modelled: the channel enables, the holding registers in their 12-bit
// right, 12-bit left and 8-bit forms (single and dual), the output
// register loaded from the holding one a bus cycle after a write without a
// trigger, or at the selected trigger's rising edge (a timer's TRGO or
// EXTI line 9 through the interconnect, or SWTRIGR); with DMAEN each
// trigger then asks its DMA stream for the next sample. A trigger that comes
// before the previous request was served is an underrun: DMAUDR is set,
// the channel's DMA requests stop, and its interrupt (on the line it shares
// with TIM6) follows DMAUDRIE. Each new output level goes to the board.
// Noise and triangle generation are reported when used.
#pragma once

#include <array>
#include <cstdint>

#include "model_log.h"
#include "register.h"
#include "stm32_dac.h"
#include "trigger_signal.h"
#include "vm_time.h"

namespace mcu {

class Dac final : public RegisterModel {
 public:
  Dac();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // ---- test face
  std::uint32_t status() const { return sr_; }
  std::uint16_t output(int channel) const { return ch_[static_cast<std::size_t>(channel - 1)].dor; }
  std::uint64_t conversions(int channel) const { return ch_[static_cast<std::size_t>(channel - 1)].conversions; }
  const ModelLog& log() const { return log_; }
  DAC_TypeDef* regs() { return &regs_; }

 private:
  struct Channel {
    std::uint16_t dhr = 0, dor = 0;
    bool request_pending = false;  // a DMA request not yet served
    Signal* trigger = nullptr;
    std::uint64_t conversions = 0;
  };
  std::uint32_t field(int ch) const { return (cr_ >> (16 * ch)) & 0xFFFFu; }
  void set_holding(int ch, std::uint16_t value);
  void convert(int ch, vm::Time at);
  void connect_triggers();
  static void on_trigger1(void* self, bool rising, vm::Time at);
  static void on_trigger2(void* self, bool rising, vm::Time at);
  void triggered(int ch, vm::Time at);
  void update_line();

  std::uint32_t cr_ = 0, sr_ = 0;
  std::array<Channel, 2> ch_{};
  ModelLog log_{"DAC"};
  DAC_TypeDef regs_;
};

Dac& dac();

}  // namespace mcu
