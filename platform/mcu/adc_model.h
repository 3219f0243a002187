// The converters ADC1 to ADC3 with their common registers.
//
// The regular group is modelled: started by SWSTART or by the selected
// edge of the external trigger (a timer's compare reference or trigger
// output, or EXTI line 11, through the interconnect), converting one rank
// (SCAN clear), the whole sequence, or DISCNUM+1 ranks per trigger in
// discontinuous mode, once or continuously; sample times and resolution
// set each conversion's length at the ADC clock that CCR.ADCPRE divides
// from PCLK2; each input is sampled from the board's analog inputs at the
// instant its conversion begins; results are right or left aligned in DR
// with EOC after each conversion or each sequence (EOCS), a DMA request
// per conversion, the overrun flag when a result is lost, and the shared
// ADC interrupt line. The injected group, the analog watchdog and the
// multi-ADC modes are reported when used.
//
// Conversions that follow each other without a trigger in between are
// computed together and delivered at the end of the stretch: up to the
// DMA stream's next flag, the next interrupt, or 64 of them.
#pragma once

#include <array>
#include <cstdint>

#include "model_event.h"
#include "model_log.h"
#include "register.h"
#include "trigger_signal.h"
#include "stm32_adc.h"
#include "timeline.h"

namespace mcu {

class DmaStream;

class Adc final : public RegisterModel {
 public:
  explicit Adc(int number);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  std::uint32_t status() const { return sr_; }
  void clear_status(std::uint32_t bits);
  const ModelLog& log() const { return log_; }
  ADC_TypeDef* regs() { return &regs_; }

 private:
  static constexpr int kMaxRun = 64;
  struct Conversion {
    std::uint16_t value;
    vm::Time end;
    bool sequence_end;
  };

  int sequence_length() const { return static_cast<int>((sqr_[0] >> ADC_SQR1_L_Pos) & 0xFu) + 1; }
  int channel_of_rank(int rank) const;
  std::uint32_t cycles(int channel) const;
  int resolution_bits() const;
  std::uint16_t convert(int channel, vm::Time at) const;
  std::uint64_t clock_hz() const;
  static vm::Time ns_of(std::uint64_t adc_cycles, std::uint64_t hz);

  void connect_trigger();
  static void on_trigger(void* self, bool rising, vm::Time at);
  void start_group(vm::Time at);
  void plan_run(vm::Time at);
  static void run_due(void* self);
  void deliver(const Conversion& c, DmaStream*& stream);
  void deliver_until(vm::Time t);
  void stop();
  void update_line();

  const int number_;
  std::uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0, htr_ = 0xFFFu, ltr_ = 0, jsqr_ = 0;
  std::array<std::uint32_t, 3> sqr_{};  // SQR1, SQR2, SQR3
  std::array<std::uint32_t, 4> jofr_{};
  std::uint16_t dr_ = 0;

  Signal* trigger_ = nullptr;
  int rank_ = 0;            // next rank of the sequence
  int burst_left_ = 0;      // conversions of the current trigger still to start
  bool continuous_ = false;  // the sequence restarts by itself
  bool dma_stopped_ = false;  // no more DMA requests until DMA is set again
  bool dr_unread_ = false;
  unsigned generation_ = 0;  // changes at every start and stop
  std::array<Conversion, kMaxRun> run_{};
  int run_size_ = 0, run_done_ = 0;
  ModelEvent run_ev_;
  ModelLog log_;
  ADC_TypeDef regs_;
};

class AdcCommon final : public RegisterModel {
 public:
  AdcCommon();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;
  std::uint32_t ccr() const { return ccr_; }
  ADC_Common_TypeDef* regs() { return &regs_; }

 private:
  std::uint32_t ccr_ = 0;
  ModelLog log_{"ADC"};
  ADC_Common_TypeDef regs_;
};

Adc& adc(int number);
AdcCommon& adc_common();

}  // namespace mcu
