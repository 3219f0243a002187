/*
 * Turns register writes, trigger edges and DMA samples into output levels for the board. Each form
 * of holding register ends in a channel's 12-bit dhr, which convert() copies to dor and passes on:
 * directly from set_holding() when the channel is enabled without a trigger, otherwise from
 * triggered(). After converting, triggered() asks the DMA stream for the next sample, which comes
 * back as another holding register write. CR selects the signal each channel listens to, so a CR
 * write ends by renewing the connections and the interrupt level.
 */
#include "dac_model.h"

#include "board_interface.h"
#include "bus_map.h"
#include "cpu.h"
#include "dma_model.h"
#include "interconnect.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_irq.h"

namespace {
enum : int {
  kCr, kSwtrigr, kDhr12r1, kDhr12l1, kDhr8r1, kDhr12r2, kDhr12l2, kDhr8r2, kDhr12rd, kDhr12ld, kDhr8rd,
  kDor1, kDor2, kSr
};
// The channel's own bits of CR, as for channel 1.
constexpr std::uint32_t kEn = DAC_CR_EN1, kTen = DAC_CR_TEN1, kDmaen = DAC_CR_DMAEN1,
                        kUdrie = DAC_CR_DMAUDRIE1;
// SR is not split into halves by field(), so its underrun flags need one mask per channel, indexed
// 0 and 1.
constexpr std::uint32_t kUdr[2] = {DAC_SR_DMAUDR1, DAC_SR_DMAUDR2};
constexpr mcu::DmaRequest kRequest[2] = {mcu::DmaRequest::kDac1, mcu::DmaRequest::kDac2};
// The TIM6 line's other source is the timer's own (bit 6).
constexpr std::uint32_t kLineSource = 1u << 31;
}  // namespace

DAC_TypeDef::DAC_TypeDef(mcu::Dac* d)
    : CR(d, kCr), SWTRIGR(d, kSwtrigr), DHR12R1(d, kDhr12r1), DHR12L1(d, kDhr12l1), DHR8R1(d, kDhr8r1),
      DHR12R2(d, kDhr12r2), DHR12L2(d, kDhr12l2), DHR8R2(d, kDhr8r2), DHR12RD(d, kDhr12rd), DHR12LD(d, kDhr12ld),
      DHR8RD(d, kDhr8rd), DOR1(d, kDor1), DOR2(d, kDor2), SR(d, kSr) {}

namespace mcu {

Dac& dac() {
  static Dac* instance = build_model([] { return new Dac; });
  return *instance;
}

DAC_TypeDef* dac_regs() { return dac().regs(); }

Dac::Dac() : RegisterModel(Bus::kApb), regs_(this) { bus_map(&regs_, sizeof regs_); }

// Takes the sample already aligned to the right, as the callers shift it. With the trigger enabled
// the value only waits in dhr until triggered() converts it.
void Dac::set_holding(int ch, std::uint16_t value) {
  Channel& c = ch_[static_cast<std::size_t>(ch)];
  c.dhr = value & 0xFFFu;
  // Without a trigger the output follows a bus cycle later.
  if ((field(ch) & kEn) != 0 && (field(ch) & kTen) == 0) convert(ch, vm::cpu().now());
}

// Channels count from 0 in here and from 1 on the board. The time is the caller's, so a triggered
// output carries the time of its edge.
void Dac::convert(int ch, vm::Time at) {
  Channel& c = ch_[static_cast<std::size_t>(ch)];
  ++c.conversions;
  c.dor = c.dhr;
  vm::board_interface().dac.output(ch + 1, c.dor, at);
}

// The sinks' key is the channel's record (both channels may listen to one
// signal); there is one converter.
void Dac::on_trigger1(void*, bool rising, vm::Time at) {
  if (rising) dac().triggered(0, at);
}
void Dac::on_trigger2(void*, bool rising, vm::Time at) {
  if (rising) dac().triggered(1, at);
}

// The order gives DMA its delay of one sample: a trigger outputs what dhr holds already, and the
// stream then refills dhr for the next trigger. The first trigger therefore outputs the value the
// firmware wrote itself.
void Dac::triggered(int ch, vm::Time at) {
  const std::uint32_t f = field(ch);
  if ((f & kEn) == 0) return;
  Channel& c = ch_[static_cast<std::size_t>(ch)];
  // False while DMAUDR is set, so after an underrun further triggers convert dhr again without
  // asking for DMA, until the firmware clears the flag.
  const bool dma = (f & kDmaen) != 0 && (sr_ & kUdr[ch]) == 0;
  // Say no stream answers: trigger 1 leaves request_pending set, trigger 2 finds it, sets DMAUDR
  // and drops the request. It still converts the old dhr below.
  if (dma && c.request_pending) {
    // The stream did not answer the last request in time.
    sr_ |= kUdr[ch];
    c.request_pending = false;
    update_line();
  }
  convert(ch, at);
  // SR is tested again because the underrun branch above may have set the flag after dma was
  // computed.
  if (!dma || (sr_ & kUdr[ch]) != 0) return;
  c.request_pending = true;
  // Served at once by an enabled stream, which writes the holding register.
  if (dma_request(kRequest[ch])) c.request_pending = false;
}

// Brings each channel's connection in line with CR. A channel that is disabled or has no trigger
// enabled wants null and is only disconnected; an unchanged choice is left alone, so rewriting CR
// does not connect twice.
void Dac::connect_triggers() {
  for (int ch = 0; ch < 2; ++ch) {
    const std::uint32_t f = field(ch);
    Signal* want = nullptr;
    // The masks of channel 1 serve both: channel 2's selector in bits 19 to 21 of CR arrives at
    // bits 3 to 5 through field(1).
    if ((f & kEn) != 0 && (f & kTen) != 0) want = dac_trigger((f & DAC_CR_TSEL1) >> DAC_CR_TSEL1_Pos);
    Channel& c = ch_[static_cast<std::size_t>(ch)];
    if (want == c.trigger) continue;
    void* key = &c;
    if (c.trigger != nullptr) c.trigger->disconnect(key);
    c.trigger = want;
    if (want != nullptr) want->connect(ch == 0 ? &Dac::on_trigger1 : &Dac::on_trigger2, key);
  }
}

// Works out the level from both channels each time, so clearing one channel's underrun does not
// drop the line while the other's is still set and enabled.
void Dac::update_line() {
  bool on = false;
  for (int ch = 0; ch < 2; ++ch) on = on || ((sr_ & kUdr[ch]) != 0 && (field(ch) & kUdrie) != 0);
  nvic().set_line(TIM6_DAC_IRQn, on, kLineSource);
}

// All holding registers are views of the same two dhr values. With dhr 0xABC in channel 1 and
// 0x123 in channel 2, DHR12L1 reads 0xABC0, DHR8R1 0xAB, DHR12LD 0x1230ABC0 and DHR8RD 0x12AB.
std::uint32_t Dac::read_reg(int id) {
  switch (id) {
    case kCr: return cr_;
    case kDhr12r1: return ch_[0].dhr;
    case kDhr12l1: return static_cast<std::uint32_t>(ch_[0].dhr) << 4;
    case kDhr8r1: return ch_[0].dhr >> 4;
    case kDhr12r2: return ch_[1].dhr;
    case kDhr12l2: return static_cast<std::uint32_t>(ch_[1].dhr) << 4;
    case kDhr8r2: return ch_[1].dhr >> 4;
    case kDhr12rd: return ch_[0].dhr | (static_cast<std::uint32_t>(ch_[1].dhr) << 16);
    case kDhr12ld: return (static_cast<std::uint32_t>(ch_[0].dhr) << 4) | (static_cast<std::uint32_t>(ch_[1].dhr) << 20);
    case kDhr8rd: return (ch_[0].dhr >> 4) | (static_cast<std::uint32_t>(ch_[1].dhr >> 4) << 8);
    case kDor1: return ch_[0].dor;
    case kDor2: return ch_[1].dor;
    case kSr: return sr_;
    default: return 0;  // SWTRIGR reads as zero
  }
}

void Dac::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  switch (id) {
    case kCr: {
      // Bits outside the access keep their value; bits 14 and 15 of each half stay zero.
      cr_ = ((cr_ & ~mask) | v) & 0x3FFF3FFFu;
      if ((cr_ & (DAC_CR_WAVE1 | DAC_CR_WAVE2)) != 0) log_.unimplemented(1, "noise and triangle generation");
      for (int ch = 0; ch < 2; ++ch) {
        // Leaving DMA mode forgets a request still outstanding.
        if ((field(ch) & kDmaen) == 0) ch_[static_cast<std::size_t>(ch)].request_pending = false;
      }
      // Both calls read CR through field(), so they must follow the store above. The line can
      // change here because DMAUDRIE may be switched while an underrun is flagged.
      connect_triggers();
      update_line();
      break;
    }
    case kSwtrigr:
      // A bit counts only for a channel whose trigger is enabled and set to software; triggered()
      // checks the channel enable. Nothing is stored, so each write of 1 is one trigger.
      for (int ch = 0; ch < 2; ++ch) {
        const std::uint32_t f = field(ch);
        if ((v & (1u << ch)) != 0 && (f & kTen) != 0 &&
            ((f & DAC_CR_TSEL1) >> DAC_CR_TSEL1_Pos) == DAC_TSEL_SOFTWARE)
          triggered(ch, vm::cpu().now());
      }
      break;
    case kDhr12r1: set_holding(0, static_cast<std::uint16_t>(value & 0xFFFu)); break;
    case kDhr12l1: set_holding(0, static_cast<std::uint16_t>((value >> 4) & 0xFFFu)); break;
    // An 8-bit sample fills the upper bits of dhr: 0xFF becomes 0xFF0, not 0xFFF.
    case kDhr8r1: set_holding(0, static_cast<std::uint16_t>((value & 0xFFu) << 4)); break;
    case kDhr12r2: set_holding(1, static_cast<std::uint16_t>(value & 0xFFFu)); break;
    case kDhr12l2: set_holding(1, static_cast<std::uint16_t>((value >> 4) & 0xFFFu)); break;
    case kDhr8r2: set_holding(1, static_cast<std::uint16_t>((value & 0xFFu) << 4)); break;
    case kDhr12rd:
      set_holding(0, static_cast<std::uint16_t>(value & 0xFFFu));
      set_holding(1, static_cast<std::uint16_t>((value >> 16) & 0xFFFu));
      break;
    case kDhr12ld:
      set_holding(0, static_cast<std::uint16_t>((value >> 4) & 0xFFFu));
      set_holding(1, static_cast<std::uint16_t>((value >> 20) & 0xFFFu));
      break;
    case kDhr8rd:
      set_holding(0, static_cast<std::uint16_t>((value & 0xFFu) << 4));
      set_holding(1, static_cast<std::uint16_t>(((value >> 8) & 0xFFu) << 4));
      break;
    case kSr:
      // DMAUDR is cleared by writing 1.
      sr_ &= ~(v & (DAC_SR_DMAUDR1 | DAC_SR_DMAUDR2));
      update_line();
      break;
    default: log_.guest_error(2, "write to a read-only output register"); break;
  }
}

}  // namespace mcu
