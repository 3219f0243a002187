#include "hal_adc.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "board.h"
#include "cpu.h"
#include "hal_pwm.h"
#include "trace.h"

ADCDriver ADCD1;
ADCDriver ADCD3;

namespace {
// The driver's interrupt code (portable part, below), called by the DMA
// stream's vector.
void isr_half(ADCDriver* adcp);
void isr_full(ADCDriver* adcp);
void isr_error(ADCDriver* adcp, adcerror_t err);
}  // namespace

// =============================================================== low level

namespace adc_lld {

namespace {

constexpr std::array<uint32_t, 8> kSampleCycles = {3, 15, 28, 56, 84, 112, 144, 480};
constexpr std::array<uint32_t, 4> kResolutionBits = {12, 10, 8, 6};

constexpr uint64_t kGcd = std::gcd<uint64_t, uint64_t>(vm::kSecond, STM32_ADCCLK);
constexpr uint64_t kNsNum = vm::kSecond / kGcd;
constexpr uint64_t kNsDen = STM32_ADCCLK / kGcd;

// What each EXTSEL value selects: a timer channel's compare output, or a
// source this board does not model (tim 0).
struct TriggerSource {
  int tim;
  int channel;
  const char* name;
};
constexpr std::array<TriggerSource, 16> kTriggerSources = {{
    {1, 0, "TIM1_CC1"}, {1, 1, "TIM1_CC2"}, {1, 2, "TIM1_CC3"}, {2, 1, "TIM2_CC2"},
    {2, 2, "TIM2_CC3"}, {2, 3, "TIM2_CC4"}, {0, 0, "TIM2_TRGO"}, {3, 0, "TIM3_CC1"},
    {0, 0, "TIM3_TRGO"}, {4, 3, "TIM4_CC4"}, {5, 0, "TIM5_CC1"}, {5, 1, "TIM5_CC2"},
    {5, 2, "TIM5_CC3"}, {8, 0, "TIM8_CC1"}, {0, 0, "TIM8_TRGO"}, {0, 0, "EXTI11"},
}};

// Longest stretch converted between two events of a continuous run.
constexpr std::size_t kMaxRun = 64;

}  // namespace

// One converter with its DMA stream: the regular sequence, the trigger
// input, and the transfer into the buffer with half and full interrupts.
// A run of conversions is sampled when it starts, each input at the
// instant its own conversion begins, and lands in the buffer when the run
// ends; runs end at every point where the DMA stream interrupts.
class AdcUnit {
 public:
  AdcUnit(int number, ADCDriver* drv) : number_(number), drv_(drv) {
    done_ev_.bind(&AdcUnit::run_done, this, vm::event_priority::kDevice);
    fault_ev_.bind(&AdcUnit::fault_due, this, vm::event_priority::kDevice);
  }

  void power(bool on) {
    if (!on) stop();
  }

  void start(const ADCConversionGroup& g, adcsample_t* buf, size_t count, bool circular, bool half_irq) {
    stop();
    cr1_ = g.cr1;
    cr2_ = g.cr2;
    smpr1_ = g.smpr1;
    smpr2_ = g.smpr2;
    seq_len_ = static_cast<int>(((g.sqr1 >> 20) & 0xFU) + 1U);
    for (int r = 0; r < 16; ++r) {
      const uint32_t reg = r < 6 ? g.sqr3 : (r < 12 ? g.sqr2 : g.sqr1);
      seq_[r] = static_cast<uint8_t>((reg >> (5 * (r % 6))) & 0x1FU);
    }
    buf_ = buf;
    count_ = count;
    pos_ = 0;
    circular_ = circular;
    half_irq_ = half_irq;
    rank_ = 0;
    converting_ = true;
    exten_ = (cr2_ >> 28) & 3U;
    if (exten_ == 0) {
      // Software start: the driver converts continuously.
      continuous_ = true;
      begin_run(std::min(until_boundary(), kMaxRun), vm::cpu().now());
      return;
    }
    continuous_ = false;
    const TriggerSource& src = kTriggerSources[(cr2_ >> 24) & 0xFU];
    if (src.tim != 0 && pwm_lld::connect_trigger(src.tim, src.channel, &AdcUnit::trigger, this)) {
      trig_tim_ = src.tim;
      trig_ch_ = src.channel;
    } else {
      vm::trace().line("unimp", "%s external trigger %s", drv_->name, src.name);
    }
  }

  void stop() {
    ++generation_;
    vm::cpu().cancel(done_ev_);
    converting_ = false;
    busy_ = false;
    burst_left_ = 0;
    if (trig_tim_ != 0) pwm_lld::connect_trigger(trig_tim_, trig_ch_, nullptr, this);
    trig_tim_ = 0;
  }

  bool converting() const { return converting_; }

  // The fault interrupts at once.
  bool fail(adcerror_t err) {
    if (!converting_) return false;
    fault_ = err;
    vm::cpu().schedule_at(fault_ev_, vm::cpu().now());
    return true;
  }

 private:
  static void fault_due(void* p) {
    auto& u = *static_cast<AdcUnit*>(p);
    if (!u.converting_) return;
    u.stop();
    vm::cpu().exception([&u] { isr_error(u.drv_, u.fault_); });
  }

  static void trigger(void* p, bool rising, vm::Time at) {
    auto& u = *static_cast<AdcUnit*>(p);
    if (!u.converting_ || u.busy_ || u.burst_left_ > 0) return;  // ignored while converting
    if ((u.exten_ & (rising ? 1U : 2U)) == 0) return;
    const bool discontinuous = (u.cr1_ & ADC_CR1_DISCEN) != 0;
    const int per_trigger = discontinuous ? static_cast<int>(((u.cr1_ >> 13) & 7U) + 1U) : u.seq_len_;
    u.burst_left_ = static_cast<size_t>(std::min(per_trigger, u.seq_len_ - u.rank_));
    if ((u.cr2_ & ADC_CR2_CONT) != 0 && !discontinuous) u.continuous_ = true;
    u.next_run(at);
  }

  void next_run(vm::Time start) {
    const size_t limit = std::min(until_boundary(), kMaxRun);
    if (burst_left_ > 0) {
      const size_t n = std::min(burst_left_, limit);
      burst_left_ -= n;
      begin_run(n, start);
    } else if (continuous_) {
      begin_run(limit, start);
    }
  }

  // Conversions before the DMA stream's next interrupt.
  size_t until_boundary() const {
    if (half_irq_ && pos_ < count_ / 2) return count_ / 2 - pos_;
    return count_ - pos_;
  }

  void begin_run(size_t n, vm::Time start) {
    uint64_t cycles = 0;
    for (size_t k = 0; k < n; ++k) {
      const int ch = seq_[rank_];
      pending_[k] = convert(ch, start + cycles * kNsNum / kNsDen);
      cycles += conversion_cycles(ch);
      rank_ = (rank_ + 1) % seq_len_;
    }
    pending_n_ = n;
    busy_ = true;
    vm::cpu().schedule_at(done_ev_, start + cycles * kNsNum / kNsDen);
  }

  static void run_done(void* p) {
    auto& u = *static_cast<AdcUnit*>(p);
    const vm::Time end = u.done_ev_.when();
    u.busy_ = false;
    for (size_t k = 0; k < u.pending_n_; ++k) u.buf_[u.pos_++] = u.pending_[k];
    const unsigned gen = u.generation_;
    if (u.half_irq_ && u.pos_ == u.count_ / 2) vm::cpu().exception([&u] { isr_half(u.drv_); });
    if (u.generation_ != gen) return;  // stopped or restarted by the callback
    if (u.pos_ == u.count_) {
      u.pos_ = 0;
      if (!u.circular_) {
        // The stream stops at the end of a linear buffer.
        u.converting_ = false;
        vm::cpu().exception([&u] { isr_full(u.drv_); });
        return;
      }
      vm::cpu().exception([&u] { isr_full(u.drv_); });
      if (u.generation_ != gen) return;
    }
    // The next conversion began when this one ended.
    u.next_run(end);
  }

  uint32_t conversion_cycles(int ch) const {
    uint32_t smp = 0;  // channel numbers above 18 have no field: the shortest
    if (ch < 10) smp = (smpr2_ >> (3 * ch)) & 7U;
    else if (ch <= 18) smp = (smpr1_ >> (3 * (ch - 10))) & 7U;
    return kSampleCycles[smp] + kResolutionBits[(cr1_ >> 24) & 3U];
  }

  uint16_t convert(int ch, vm::Time at) const {
    // ADC3's inputs 4-9 and 14-15 sit on port F pins, which this board does
    // not wire, and its internal channels do not exist.
    const bool wired = number_ != 3 || ch <= 3 || (ch >= 10 && ch <= 13);
    if (!wired || ch >= vm::AnalogInputs::kChannels) return 0;
    const uint32_t bits = kResolutionBits[(cr1_ >> 24) & 3U];
    const uint32_t v = static_cast<uint32_t>(vm::board().analog.sample(ch, at)) >> (12U - bits);
    return static_cast<uint16_t>((cr2_ & ADC_CR2_ALIGN) != 0 ? v << (16U - bits) : v);
  }

  const int number_;
  ADCDriver* const drv_;

  uint32_t cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0, exten_ = 0;
  std::array<uint8_t, 16> seq_{};
  int seq_len_ = 1;
  int rank_ = 0;
  bool converting_ = false, busy_ = false, continuous_ = false;
  size_t burst_left_ = 0;
  int trig_tim_ = 0, trig_ch_ = 0;
  unsigned generation_ = 0;

  adcsample_t* buf_ = nullptr;
  size_t count_ = 0, pos_ = 0;
  bool circular_ = false, half_irq_ = false;
  std::array<uint16_t, kMaxRun> pending_{};
  size_t pending_n_ = 0;
  adcerror_t fault_ = ADC_ERR_DMAFAILURE;
  vm::Event done_ev_, fault_ev_;
};

namespace {

struct Instance {
  ADCDriver* driver;
  const char* name;
  int number;
};
constexpr std::array<Instance, 2> kInstances = {{{&ADCD1, "ADCD1", 1}, {&ADCD3, "ADCD3", 3}}};

// Process lifetime, like the virtual CPU: events may be armed at exit.
std::array<AdcUnit*, 2>& units() {
  static auto* u = [] {
    auto* a = new std::array<AdcUnit*, 2>;
    for (std::size_t i = 0; i < kInstances.size(); ++i)
      (*a)[i] = new AdcUnit(kInstances[i].number, kInstances[i].driver);
    return a;
  }();
  return *u;
}

}  // namespace

bool inject_error(ADCDriver* adcp, adcerror_t err) {
  return adcp != nullptr && adcp->adc != nullptr && adcp->adc->fail(err);
}

}  // namespace adc_lld

// ================================================================ portable

namespace {

// With the kernel locked: a thread waiting in adcConvert gets `msg`.
void wakeup_i(ADCDriver* adcp, msg_t msg) { chThdResumeI(&adcp->thread, msg); }

void isr_half(ADCDriver* adcp) {
  const ADCConversionGroup* g = adcp->grpp;
  if (g != nullptr && g->circular && adcp->depth > 1 && g->end_cb != nullptr)
    g->end_cb(adcp, adcp->samples, adcp->depth / 2);
}

void isr_full(ADCDriver* adcp) {
  const ADCConversionGroup* g = adcp->grpp;
  if (g == nullptr) return;
  if (g->circular) {
    if (g->end_cb == nullptr) return;
    if (adcp->depth > 1) {
      const size_t half = adcp->depth / 2;
      g->end_cb(adcp, adcp->samples + half * g->num_channels, half);
    } else {
      g->end_cb(adcp, adcp->samples, adcp->depth);
    }
    return;
  }
  adcp->adc->stop();
  if (g->end_cb != nullptr) {
    adcp->state = ADC_COMPLETE;
    g->end_cb(adcp, adcp->samples, adcp->depth);
    // The callback may have started the next conversion.
    if (adcp->state == ADC_COMPLETE) {
      adcp->state = ADC_READY;
      adcp->grpp = nullptr;
    }
  } else {
    adcp->state = ADC_READY;
    adcp->grpp = nullptr;
  }
  chSysLockFromISR();
  wakeup_i(adcp, MSG_OK);
  chSysUnlockFromISR();
}

void isr_error(ADCDriver* adcp, adcerror_t err) {
  const ADCConversionGroup* g = adcp->grpp;
  adcp->state = ADC_ERROR;
  if (g != nullptr && g->error_cb != nullptr) g->error_cb(adcp, err);
  if (adcp->state == ADC_ERROR) {
    adcp->state = ADC_READY;
    adcp->grpp = nullptr;
  }
  chSysLockFromISR();
  wakeup_i(adcp, MSG_TIMEOUT);
  chSysUnlockFromISR();
}

bool can_stop(const ADCDriver* adcp) {
  return adcp->state == ADC_READY || adcp->state == ADC_ACTIVE || adcp->state == ADC_COMPLETE;
}

// Stops a running conversion; with the kernel locked.
void stop_conversion_i(ADCDriver* adcp) {
  if (adcp->state == ADC_READY) return;
  adcp->adc->stop();
  adcp->grpp = nullptr;
  adcp->state = ADC_READY;
  wakeup_i(adcp, MSG_RESET);
}

}  // namespace

void adcInit(void) {
  for (std::size_t i = 0; i < adc_lld::kInstances.size(); ++i) {
    ADCDriver* adcp = adc_lld::kInstances[i].driver;
    adcObjectInit(adcp);
    adcp->adc = adc_lld::units()[i];
    adcp->name = adc_lld::kInstances[i].name;
    adcp->adc->power(false);
  }
}

void adcObjectInit(ADCDriver* adcp) {
  adcp->state = ADC_STOP;
  adcp->config = nullptr;
  adcp->samples = nullptr;
  adcp->depth = 0;
  adcp->grpp = nullptr;
  adcp->thread = nullptr;
  chMtxObjectInit(&adcp->mutex);
}

void adcStart(ADCDriver* adcp, const ADCConfig* config) {
  chDbgCheck(adcp != nullptr && adcp->adc != nullptr);
  chSysLock();
  chDbgAssert(adcp->state == ADC_STOP || adcp->state == ADC_READY, "invalid state");
  adcp->config = config;
  if (adcp->state == ADC_STOP) {
    adcp->adc->power(true);
    vm::trace().line("adc", "%s start", adcp->name);
  }
  adcp->state = ADC_READY;
  chSysUnlock();
}

void adcStop(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chSysLock();
  chDbgAssert(adcp->state == ADC_STOP || adcp->state == ADC_READY, "invalid state");
  if (adcp->state == ADC_READY) {
    adcp->adc->power(false);
    vm::trace().line("adc", "%s stop", adcp->name);
  }
  adcp->state = ADC_STOP;
  chSysUnlock();
}

void adcStartConversionI(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples,
                         size_t depth) {
  chDbgCheckClassI();
  chDbgCheck(adcp != nullptr && grpp != nullptr && samples != nullptr && grpp->num_channels > 0 &&
             depth > 0 && (depth == 1 || (depth & 1U) == 0));
  chDbgAssert(adcp->state == ADC_READY || adcp->state == ADC_COMPLETE || adcp->state == ADC_ERROR,
              "not ready");
  adcp->samples = samples;
  adcp->depth = depth;
  adcp->grpp = grpp;
  adcp->state = ADC_ACTIVE;
  adcp->adc->start(*grpp, samples, depth * grpp->num_channels, grpp->circular, grpp->circular && depth > 1);
}

void adcStartConversion(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth) {
  chSysLock();
  adcStartConversionI(adcp, grpp, samples, depth);
  chSysUnlock();
}

void adcStopConversionI(ADCDriver* adcp) {
  chDbgCheckClassI();
  chDbgCheck(adcp != nullptr);
  chDbgAssert(can_stop(adcp), "invalid state");
  stop_conversion_i(adcp);
}

void adcStopConversion(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chSysLock();
  chDbgAssert(can_stop(adcp), "invalid state");
  stop_conversion_i(adcp);
  chSchRescheduleS();
  chSysUnlock();
}

msg_t adcConvert(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth) {
  chSysLock();
  chDbgAssert(adcp->thread == nullptr, "already waiting");
  adcStartConversionI(adcp, grpp, samples, depth);
  const msg_t msg = chThdSuspendS(&adcp->thread);
  chSysUnlock();
  return msg;
}

void adcAcquireBus(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chMtxLock(&adcp->mutex);
}

void adcReleaseBus(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chMtxUnlock(&adcp->mutex);
}
