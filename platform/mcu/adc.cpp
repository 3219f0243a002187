/*
 * Models three ADCs and their common registers by planning conversions ahead instead of stepping
 * through each one. A software start or trigger edge opens a group. A run of it is then computed
 * at once, values and end times together, with one event scheduled at its last end. That event
 * hands the results to DR, the status flags and DMA, then plans the next run until the group is
 * used up. Powering down hands over what has ended by then and drops the rest, and a generation
 * count tells a running event that its plan was replaced.
 */
#include <algorithm>
#include <numeric>

#include "adc_model.h"
#include "board_interface.h"
#include "bus_map.h"
#include "cpu.h"
#include "dma_model.h"
#include "interconnect.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_clock_tree.h"
#include "stm32_irq.h"

namespace {

// Register ids passed to read_reg and write_reg. The JOFR, SQR and JDR ids must stay consecutive,
// because the code subtracts the first of each group to get an array index or a number.
enum : int {
  kSr, kCr1, kCr2, kSmpr1, kSmpr2, kJofr1, kJofr2, kJofr3, kJofr4, kHtr, kLtr, kSqr1, kSqr2, kSqr3, kJsqr,
  kJdr1, kJdr2, kJdr3, kJdr4, kDr
};
enum : int { kCsr, kCcr, kCdr };

// Sampling time in ADC cycles, indexed by the 3-bit field of a channel in SMPR1 or SMPR2.
constexpr std::uint32_t kSampleCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};
constexpr std::uint32_t kSrMask = 0x3Fu;
constexpr std::uint32_t kCr1Mask = 0x07C0FFFFu;
// The two start bits are left out, so they are never stored and read back as 0. write_reg has to
// look for SWSTART in the written value, not in cr2_.
constexpr std::uint32_t kCr2Mask = 0x7F7F0F03u & ~(ADC_CR2_SWSTART | ADC_CR2_JSWSTART);

// Builds four registers with consecutive ids starting at first, for the JOFR and JDR arrays.
template <std::size_t... I>
std::array<mcu::Reg32, 4> four(mcu::Adc* a, int first, std::index_sequence<I...>) {
  return {mcu::Reg32(a, first + static_cast<int>(I))...};
}

}  // namespace

ADC_TypeDef::ADC_TypeDef(mcu::Adc* a)
    : SR(a, kSr), CR1(a, kCr1), CR2(a, kCr2), SMPR1(a, kSmpr1), SMPR2(a, kSmpr2),
      JOFR(four(a, kJofr1, std::make_index_sequence<4>{})), HTR(a, kHtr), LTR(a, kLtr), SQR1(a, kSqr1),
      SQR2(a, kSqr2), SQR3(a, kSqr3), JSQR(a, kJsqr), JDR(four(a, kJdr1, std::make_index_sequence<4>{})),
      DR(a, kDr) {}

ADC_Common_TypeDef::ADC_Common_TypeDef(mcu::AdcCommon* c) : CSR(c, kCsr), CCR(c, kCcr), CDR(c, kCdr) {}

namespace mcu {

// number runs from 1 to 3 and is not checked. All three converters are built together on the first
// call.
Adc& adc(int number) {
  static Adc* const* instances = build_model([] { return new Adc* [3]{new Adc(1), new Adc(2), new Adc(3)}; });
  return *instances[number - 1];
}

AdcCommon& adc_common() {
  static AdcCommon* instance = build_model([] { return new AdcCommon; });
  return *instance;
}

ADC_TypeDef* adc_regs(int number) { return adc(number).regs(); }
ADC_Common_TypeDef* adc_common_regs() { return adc_common().regs(); }

Adc::Adc(int number) : RegisterModel(Bus::kApb), number_(number), log_("ADC" + std::to_string(number)), regs_(this) {
  run_ev_.bind(&Adc::run_due, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
}

// ----------------------------------------------------------- conversions

int Adc::channel_of_rank(int rank) const {
  // rank counts from 0 with six 5-bit fields to a register, and sqr_ is stored SQR1 first. Rank 7
  // therefore comes from sqr_[1], which is SQR2, at bits 5 to 9.
  const std::uint32_t reg = rank < 6 ? sqr_[2] : rank < 12 ? sqr_[1] : sqr_[0];
  return static_cast<int>((reg >> (5 * (rank % 6))) & 0x1Fu);
}

// RES values 0 to 3 give 12, 10, 8 and 6 bits.
int Adc::resolution_bits() const { return 12 - 2 * static_cast<int>((cr1_ & ADC_CR1_RES) >> ADC_CR1_RES_Pos); }

std::uint32_t Adc::cycles(int channel) const {
  std::uint32_t smp = 0;  // channel numbers above 18 have no field: the shortest
  if (channel < 10) smp = (smpr2_ >> (3 * channel)) & 7u;
  else if (channel <= 18) smp = (smpr1_ >> (3 * (channel - 10))) & 7u;
  // Conversion adds one cycle per result bit to the sampling time: the shortest sampling at 12
  // bits takes 3 + 12 = 15 cycles.
  return kSampleCycles[smp] + static_cast<std::uint32_t>(resolution_bits());
}

std::uint64_t Adc::clock_hz() const {
  // ADCPRE values 0 to 3 divide PCLK2 by 2, 4, 6 and 8.
  const std::uint64_t div = 2u * (((adc_common().ccr() & ADC_CCR_ADCPRE) >> ADC_CCR_ADCPRE_Pos) + 1u);
  return STM32_PCLK2 / div;
}

// Exactly floor(cycles / hz seconds).
vm::Time Adc::ns_of(std::uint64_t adc_cycles, std::uint64_t hz) {
  // Below 2^32 cycles the product with a second in nanoseconds still fits 64 bits; larger counts
  // take the slower 128-bit path.
  if (adc_cycles < (std::uint64_t{1} << 32)) return adc_cycles * vm::kSecond / hz;
  return static_cast<vm::Time>(static_cast<unsigned __int128>(adc_cycles) * vm::kSecond / hz);
}

std::uint16_t Adc::convert(int channel, vm::Time at) const {
  // ADC3's inputs 4 to 9 and 14, 15 sit on port F, which this board does
  // not wire; the internal channels exist on ADC1 only; ADC2 shares ADC1's
  // inputs.
  bool wired = channel < static_cast<int>(ADC_CHANNELS);
  if (number_ == 3) wired = channel <= 3 || (channel >= 10 && channel <= 13);
  else if (number_ == 2) wired = channel <= 15;
  // An input that is not wired converts to 0 and is not reported.
  if (!wired) return 0;
  const int bits = resolution_bits();
  // The analog sample is taken as 12 bits wide, and a lower resolution drops its low bits. With
  // left alignment a 12-bit 0xABC is stored as 0xABC0.
  const std::uint32_t v = static_cast<std::uint32_t>(vm::board_interface().analog.sample(channel, at)) >> (12 - bits);
  return static_cast<std::uint16_t>((cr2_ & ADC_CR2_ALIGN) != 0 ? v << (16 - bits) : v);
}

// Makes the trigger connection match CR2, and so has to run after each change of it. A converter
// that is off, or has no edge selected, listens to nothing.
void Adc::connect_trigger() {
  Signal* want = nullptr;
  if ((cr2_ & ADC_CR2_ADON) && (cr2_ & ADC_CR2_EXTEN) != 0) {
    const unsigned extsel = (cr2_ & ADC_CR2_EXTSEL) >> ADC_CR2_EXTSEL_Pos;
    want = adc_trigger(extsel);
    if (extsel == 15) log_.unimplemented(1, "external trigger EXTI11 edges come from its pin only");
  }
  if (want == trigger_) return;
  if (trigger_ != nullptr) trigger_->disconnect(this);
  trigger_ = want;
  if (trigger_ != nullptr) trigger_->connect(&Adc::on_trigger, this);
}

void Adc::on_trigger(void* self, bool rising, vm::Time at) {
  auto* a = static_cast<Adc*>(self);
  // EXTEN is used as a bit set: bit 0 accepts rising edges and bit 1 falling ones, so 3 accepts
  // both.
  const std::uint32_t exten = (a->cr2_ & ADC_CR2_EXTEN) >> ADC_CR2_EXTEN_Pos;
  if ((exten & (rising ? 1u : 2u)) == 0) return;
  a->start_group(at);
}

// Opens a group at time at, continuing from rank_, which a discontinuous group may have left in
// mid-sequence. In continuous mode burst_left_ is not counted down, so further starts are ignored
// until stop().
void Adc::start_group(vm::Time at) {
  // A trigger during a conversion is ignored.
  if (run_done_ < run_size_ || burst_left_ > 0) return;
  const int left = sequence_length() - rank_;
  if ((cr1_ & ADC_CR1_DISCEN) != 0) {
    // A discontinuous group takes DISCNUM + 1 ranks but does not cross the end of the sequence:
    // with 8 ranks and DISCNUM at 2, successive triggers convert 3, 3 and 2.
    burst_left_ = std::min(static_cast<int>((cr1_ & ADC_CR1_DISCNUM) >> ADC_CR1_DISCNUM_Pos) + 1, left);
  } else {
    burst_left_ = (cr1_ & ADC_CR1_SCAN) != 0 ? left : 1;
  }
  continuous_ = (cr2_ & ADC_CR2_CONT) != 0 && (cr1_ & ADC_CR1_DISCEN) == 0;
  // Lets a run_due further up the call stack notice that its run has been replaced.
  ++generation_;
  sr_ |= ADC_SR_STRT;
  plan_run(at);
}

// Computes the next k conversions from time at. k is cut to the first point where firmware or DMA
// could react, since results become visible only when the event at the end of the run fires.
void Adc::plan_run(vm::Time at) {
  const bool scan = (cr1_ & ADC_CR1_SCAN) != 0;
  // A continuous conversion runs on across the ends of the sequence.
  int k = continuous_ ? kMaxRun : std::min(burst_left_, kMaxRun);
  if ((cr1_ & ADC_CR1_EOCIE) != 0) {
    // The run ends where the interrupt comes.
    const int to_sequence_end = scan ? sequence_length() - rank_ : 1;
    // With EOCS each conversion raises EOC, so the run is a single one. Otherwise EOC comes at the
    // end of the sequence: at rank 2 of a 4-rank scan, at most 2 conversions are planned.
    k = std::min(k, (cr2_ & ADC_CR2_EOCS) != 0 ? 1 : to_sequence_end);
  }
  if ((cr2_ & ADC_CR2_DMA) != 0 && !dma_stopped_) {
    const DmaStream* s = dma_stream_for(static_cast<DmaRequest>(static_cast<int>(DmaRequest::kAdc1) + number_ - 1));
    // The lower bound of 1 matters because the event is set from run_[k - 1]. Without a stream the
    // run is one conversion long.
    k = std::min(k, s != nullptr ? static_cast<int>(std::max<std::uint32_t>(s->requests_to_flag(), 1)) : 1);
  } else {
    k = 1;  // software reads each result
  }
  // Each end is at + floor(cycles so far / hz), kept as a quotient and a
  // remainder so that no conversion needs a division.
  const std::uint64_t hz = clock_hz();
  const int length = sequence_length();
  vm::Time start = at, elapsed = 0;
  std::uint64_t rest = 0;
  int last_ch = -1;
  // At 21 MHz, 15 cycles give a step of 714 ns and a remainder of 6000000. The fourth conversion
  // brings rest to 24000000, above hz, so one extra nanosecond is carried and the ends fall at
  // 714, 1428, 2142 and 2857 ns.
  std::uint64_t step = 0, step_rest = 0;
  for (int i = 0; i < k; ++i) {
    const int ch = channel_of_rank(scan ? rank_ : 0);
    // The division is repeated only when the channel changes; -1 matches no channel, so the first
    // pass computes it.
    if (ch != last_ch) {
      last_ch = ch;
      const std::uint64_t ns = static_cast<std::uint64_t>(cycles(ch)) * vm::kSecond;
      step = ns / hz;
      step_rest = ns % hz;
    }
    Conversion& c = run_[static_cast<std::size_t>(i)];
    // The input is sampled for the moment the conversion starts, which can lie ahead of the
    // current time, and with the settings in force at planning.
    c.value = convert(ch, start);
    elapsed += step;
    rest += step_rest;
    if (rest >= hz) {
      rest -= hz;
      ++elapsed;
    }
    start = at + elapsed;
    c.end = start;
    // Without SCAN each conversion is a whole sequence of its own, and rank_ stays at 0.
    const bool end = !scan || rank_ + 1 >= length;
    c.sequence_end = end;
    rank_ = end ? 0 : rank_ + 1;
  }
  // The group is counted down at planning, not at delivery, which is why start_group also compares
  // run_done_ with run_size_ to see whether a run is under way.
  if (!continuous_) burst_left_ -= k;
  run_size_ = k;
  run_done_ = 0;
  vm::cpu().schedule_at(run_ev_, run_[static_cast<std::size_t>(k - 1)].end);
}

// Puts one finished result into DR and passes it on to DMA. s is the caller's cached stream,
// looked up here when it is null or no longer active, so one batch of results needs few lookups.
void Adc::deliver(const Conversion& c, DmaStream*& s) {
  const bool dma = (cr2_ & ADC_CR2_DMA) != 0;
  const bool eocs = (cr2_ & ADC_CR2_EOCS) != 0;
  // A result nobody read is lost: overrun, and DMA requests stop.
  if ((dma && !dma_stopped_ && dr_unread_) || (eocs && (sr_ & ADC_SR_EOC) != 0)) {
    sr_ |= ADC_SR_OVR;
    if (dma) dma_stopped_ = true;
  }
  // DR takes the new value even after an overrun; the older one is overwritten.
  dr_ = c.value;
  dr_unread_ = true;
  if (eocs || c.sequence_end) sr_ |= ADC_SR_EOC;
  if (!dma || dma_stopped_) return;
  // No firmware runs between the results delivered together, and an
  // enabled stream keeps its channel: the stream found stays the one.
  if (s == nullptr || !s->active())
    s = dma_stream_for(static_cast<DmaRequest>(static_cast<int>(DmaRequest::kAdc1) + number_ - 1));
  if (s == nullptr) return;
  if (s->reads_directly(&regs_.DR)) {
    // The stream's read of DR, without going round the bus: the result is
    // at hand, and the read's rules are these.
    if (s->request_read(dr_)) {
      // Has the same effect on the flags as a read of DR through read_reg, so the two must be kept
      // in step.
      sr_ &= ~ADC_SR_EOC;
      dr_unread_ = false;
      if (cr1_ & (ADC_CR1_EOCIE | ADC_CR1_OVRIE)) update_line();
    }
  } else {
    s->request();
  }
  // Without DDS the stream's last transfer is the last request.
  if (!s->active() && (cr2_ & ADC_CR2_DDS) == 0) dma_stopped_ = true;
}

void Adc::run_due(void* self) {
  auto* a = static_cast<Adc*>(self);
  const unsigned generation = a->generation_;
  // Copied before delivery, because a restart on the way would overwrite run_.
  const Conversion last = a->run_[static_cast<std::size_t>(a->run_size_ - 1)];
  a->deliver_until(last.end);
  // An interrupt on the way may have stopped or restarted the converter.
  if (a->generation_ != generation) return;
  // The run is emptied before the next is planned. That one starts at last.end and not at the
  // current time, so back-to-back conversions do not drift.
  a->run_size_ = a->run_done_ = 0;
  if (a->continuous_ || a->burst_left_ > 0) a->plan_run(last.end);
  a->update_line();
}

// Delivers the planned results that have ended by t, in order, and leaves later ones in place. The
// first goes through deliver(), which also finds the stream; those behind it may then go in one
// batch.
void Adc::deliver_until(vm::Time t) {
  DmaStream* stream = nullptr;
  while (run_done_ < run_size_ && run_[static_cast<std::size_t>(run_done_)].end <= t) {
    // run_done_ moves on before deliver() runs, so a stop() reached from inside it does not hand
    // over the same result twice.
    deliver(run_[static_cast<std::size_t>(run_done_++)], stream);
    // Once the stream has read a result straight from DR, the ones after it
    // find DR read and go the same way: handed over together.
    if (stream == nullptr || dr_unread_ || dma_stopped_ || (cr1_ & (ADC_CR1_EOCIE | ADC_CR1_OVRIE)) != 0 ||
        !stream->reads_directly(&regs_.DR))
      continue;
    std::array<std::uint32_t, kMaxRun> values{};
    int n = 0;
    while (run_done_ + n < run_size_ && run_[static_cast<std::size_t>(run_done_ + n)].end <= t) {
      values[static_cast<std::size_t>(n)] = run_[static_cast<std::size_t>(run_done_ + n)].value;
      ++n;
    }
    // The stream may take fewer than n. The rest stay planned and go round the loop again through
    // deliver().
    const int taken = static_cast<int>(stream->request_reads(values.data(), static_cast<std::uint32_t>(n)));
    if (taken > 0) {
      const Conversion& last = run_[static_cast<std::size_t>(run_done_ + taken - 1)];
      dr_ = last.value;
      // Each one's end of conversion was cleared by its read.
      sr_ &= ~ADC_SR_EOC;
      dr_unread_ = false;
      run_done_ += taken;
    }
    if (!stream->active() && (cr2_ & ADC_CR2_DDS) == 0) dma_stopped_ = true;
  }
}

// Ends conversion when ADON is cleared. Results that have already ended are delivered first, since
// a run's event fires only at its last end; this has to come before the run is emptied. The next
// start begins at rank 0.
void Adc::stop() {
  ++generation_;
  deliver_until(vm::cpu().now());
  vm::cpu().cancel(run_ev_);
  run_size_ = run_done_ = 0;
  burst_left_ = 0;
  continuous_ = false;
  rank_ = 0;
  // Powered down: nothing of the last result is pending.
  dr_unread_ = false;
}

void Adc::update_line() {
  std::uint32_t on = 0;
  if (cr1_ & ADC_CR1_EOCIE) on |= ADC_SR_EOC;
  if (cr1_ & ADC_CR1_JEOCIE) on |= ADC_SR_JEOC;
  if (cr1_ & ADC_CR1_AWDIE) on |= ADC_SR_AWD;
  if (cr1_ & ADC_CR1_OVRIE) on |= ADC_SR_OVR;
  // The three converters share one interrupt, so each passes its own bit, 4 for ADC2, to keep its
  // request apart from the others.
  nvic().set_line(ADC_IRQn, (sr_ & on) != 0, 1u << number_);
}

void Adc::clear_status(std::uint32_t bits) {
  sr_ &= ~bits;
  update_line();
}

// -------------------------------------------------------------- registers

std::uint32_t Adc::read_reg(int id) {
  switch (id) {
    case kSr: return sr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmpr1: return smpr1_;
    case kSmpr2: return smpr2_;
    case kJofr1: case kJofr2: case kJofr3: case kJofr4: return jofr_[static_cast<std::size_t>(id - kJofr1)];
    case kHtr: return htr_;
    case kLtr: return ltr_;
    case kSqr1: case kSqr2: case kSqr3: return sqr_[static_cast<std::size_t>(id - kSqr1)];
    case kJsqr: return jsqr_;
    case kDr:
      // Reading the result clears its end of conversion.
      sr_ &= ~ADC_SR_EOC;
      // Without this the next result under DMA would count as an overrun.
      dr_unread_ = false;
      update_line();
      return dr_;
    default:
      log_.unimplemented(2, "injected group data JDR%d", id - kJdr1 + 1);
      return 0;
  }
}

void Adc::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Bits outside mask keep their old value, which serves writes narrower than the register, and
  // bits outside valid are dropped.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | v) & valid; };
  switch (id) {
    // Bits written as 1, or not covered by mask, stay as they are: a full write of 0x3D clears bit
    // 1, EOC, alone.
    case kSr: sr_ &= ~(mask & ~value) | ~kSrMask; break;  // written 0 clears
    case kCr1:
      cr1_ = merge(cr1_, kCr1Mask);
      if (cr1_ & (ADC_CR1_AWDEN | ADC_CR1_JAWDEN)) log_.unimplemented(3, "analog watchdog");
      if (cr1_ & (ADC_CR1_JAUTO | ADC_CR1_JDISCEN)) log_.unimplemented(4, "injected group");
      break;
    case kCr2: {
      // The order matters: a power-down stops the old run first, then the trigger is reconnected,
      // and a software start comes last. One write that sets both ADON and SWSTART therefore
      // starts a conversion.
      const std::uint32_t old = cr2_;
      cr2_ = merge(cr2_, kCr2Mask);
      if ((old & ADC_CR2_ADON) && !(cr2_ & ADC_CR2_ADON)) stop();
      // Changing the DMA bit in either direction lets requests flow again after an overrun or the
      // stream's last transfer.
      if ((cr2_ & ADC_CR2_DMA) != (old & ADC_CR2_DMA)) dma_stopped_ = false;
      if (v & (ADC_CR2_JSWSTART | ADC_CR2_JEXTEN)) log_.unimplemented(4, "injected group");
      connect_trigger();
      // SWSTART is cleared by the converter as the conversion starts.
      if ((v & ADC_CR2_SWSTART) && (cr2_ & ADC_CR2_ADON)) start_group(vm::cpu().now());
      break;
    }
    case kSmpr1: smpr1_ = merge(smpr1_, 0x07FFFFFFu); break;
    case kSmpr2: smpr2_ = merge(smpr2_, 0x3FFFFFFFu); break;
    case kJofr1: case kJofr2: case kJofr3: case kJofr4: {
      std::uint32_t& r = jofr_[static_cast<std::size_t>(id - kJofr1)];
      r = merge(r, 0xFFFu);
      break;
    }
    case kHtr: htr_ = merge(htr_, 0xFFFu); break;
    case kLtr: ltr_ = merge(ltr_, 0xFFFu); break;
    case kSqr1: sqr_[0] = merge(sqr_[0], 0x00FFFFFFu); break;
    case kSqr2: sqr_[1] = merge(sqr_[1], 0x3FFFFFFFu); break;
    case kSqr3: sqr_[2] = merge(sqr_[2], 0x3FFFFFFFu); break;
    case kJsqr: jsqr_ = merge(jsqr_, 0x3FFFFFu); break;
    default: log_.guest_error(1, "write to a read-only data register"); return;
  }
  // A write may have changed a flag in SR or an enable bit in CR1, so the interrupt line is worked
  // out again.
  update_line();
}

// ----------------------------------------------------------------- common

AdcCommon::AdcCommon() : RegisterModel(Bus::kApb), regs_(this) { bus_map(&regs_, sizeof regs_); }

std::uint32_t AdcCommon::read_reg(int id) {
  switch (id) {
    case kCsr: {
      std::uint32_t v = 0;
      // Each converter's six status bits fill the low part of its own byte, so EOC of ADC2 appears
      // at bit 9.
      for (int n = 1; n <= 3; ++n) v |= (adc(n).status() & 0x3Fu) << (8 * (n - 1));
      return v;
    }
    case kCcr: return ccr_;
    default: log_.unimplemented(1, "dual and triple mode data CDR"); return 0;
  }
}

void AdcCommon::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  if (id != kCcr) {
    log_.guest_error(2, "write to a read-only common register");
    return;
  }
  // A new prescaler acts from the next planned run, because plan_run reads the clock once and
  // fixes the end times of the run with it.
  ccr_ = ((ccr_ & ~mask) | (value & mask)) & 0x00C3EF1Fu;
  if (ccr_ & ADC_CCR_MULTI) log_.unimplemented(3, "dual and triple ADC modes");
}

}  // namespace mcu
