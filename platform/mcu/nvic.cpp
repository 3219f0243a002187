/*
 * Keeps enable, pending, active and priority state for the interrupt lines and runs their handlers
 * as exceptions of the core. A peripheral's level or a register write marks a line pending; then
 * either the line is taken at once or a request is left for the end of the model's step, the end
 * of the register access or a scheduled dispatch event. All these ways meet in take_pending, which
 * picks the most urgent line and runs it until none can preempt. The stack of running priorities
 * decides what may preempt.
 */
#include <utility>

#include "bus_map.h"
#include "model_event.h"
#include "cpu.h"
#include "model_support.h"
#include "nvic_model.h"

namespace {

// Ids count 32-bit registers within each bank. The priority bank packs four lines to a word, so
// its 240 bytes fill ids 40 to 99, right up to STIR at 100.
enum : int { kIser = 0, kIcer = 8, kIspr = 16, kIcpr = 24, kIabr = 32, kIpr = 40, kStir = 100 };

template <typename R, typename F, std::size_t... I>
std::array<R, sizeof...(I)> make_regs(F f, std::index_sequence<I...>) {
  // Builds the array in place from an index pack, so the register type needs no default
  // constructor.
  return {f(I)...};
}

template <std::size_t N>
std::array<mcu::Reg32, N> words(mcu::Nvic* n, int first) {
  return make_regs<mcu::Reg32>([=](std::size_t i) { return mcu::Reg32(n, first + static_cast<int>(i)); },
                               std::make_index_sequence<N>{});
}

}  // namespace

NVIC_Type::NVIC_Type(mcu::Nvic* n)
    : ISER(words<8>(n, kIser)),
      ICER(words<8>(n, kIcer)),
      ISPR(words<8>(n, kIspr)),
      ICPR(words<8>(n, kIcpr)),
      IABR(words<8>(n, kIabr)),
      IP(make_regs<mcu::Reg8>(
          [n](std::size_t i) { return mcu::Reg8(n, kIpr + static_cast<int>(i / 4), static_cast<int>(8 * (i % 4))); },
          std::make_index_sequence<240>{})),
      STIR(n, kStir) {}

// The vector table: weak defaults that the drivers' handlers replace.
#define STM32_DEFAULT_VECTOR(offset) \
  extern "C" __attribute__((weak)) void Vector##offset(void) { mcu::unhandled_vector(0x##offset); }
STM32_VECTORS(STM32_DEFAULT_VECTOR)
#undef STM32_DEFAULT_VECTOR

namespace mcu {

namespace {
#define STM32_VECTOR_ENTRY(offset) &Vector##offset,
constexpr std::array<Nvic::Handler, Nvic::kLines> kTable = {STM32_VECTORS(STM32_VECTOR_ENTRY)};
#undef STM32_VECTOR_ENTRY
// Only the top four bits of a priority byte exist.
constexpr std::uint8_t kPriorityBits = 0xF0;
constexpr int kKernelLevel = CORTEX_MAX_KERNEL_PRIORITY << (8 - __NVIC_PRIO_BITS);
}  // namespace

Nvic& detail::build_nvic() {
  static Nvic* instance = build_model([] { return new Nvic; });
  built_nvic = instance;
  return *instance;
}

NVIC_Type* nvic_regs() { return nvic().regs(); }

void unhandled_vector(unsigned offset) {
  char reason[48];
  std::snprintf(reason, sizeof reason, "unhandled interrupt, vector 0x%X", offset);
  vm::cpu().halt(reason);
  vm::cpu().stop();
}

Nvic::Nvic() : RegisterModel(Bus::kPpb), vectors_(kTable), regs_(this) {
  dispatch_.bind(&Nvic::dispatch, this, vm::event_priority::kDevice);
  bus_map(&regs_, sizeof regs_);
}

std::uint32_t Nvic::read_reg(int id) {
  // The set and clear banks are two views of the same bits, so both read back the enabled lines;
  // the pending banks do likewise.
  if (id < kIcer) return word(enabled_, id - kIser);
  if (id < kIspr) return word(enabled_, id - kIcer);
  if (id < kIcpr) return word(pending_, id - kIspr);
  if (id < kIabr) return word(pending_, id - kIcpr);
  if (id < kIpr) return word(active_, id - kIabr);
  if (id < kStir) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) {
      const int irq = 4 * (id - kIpr) + b;
      if (irq < kLines) v |= static_cast<std::uint32_t>(priority_[static_cast<std::size_t>(irq)]) << (8 * b);
    }
    return v;
  }
  return 0;  // STIR is write-only
}

void Nvic::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  const auto each = [&](int first, auto&& f) {
    for (int b = 0; b < 32; ++b) {
      const int irq = 32 * (id - first) + b;
      if (((v >> b) & 1u) != 0 && irq < kLines) f(irq);
    }
  };
  if (id < kIcer) {
    each(kIser, [&](int irq) { assign(enabled_, irq, true); });
  } else if (id < kIspr) {
    each(kIcer, [&](int irq) { assign(enabled_, irq, false); });
  } else if (id < kIcpr) {
    each(kIspr, [&](int irq) { assign(pending_, irq, true); });
  } else if (id < kIabr) {
    each(kIcpr, [&](int irq) { assign(pending_, irq, false); });
  } else if (id < kIpr) {
    log_.guest_error(0x100 + static_cast<std::uint32_t>(id), "write to the read-only IABR%d", id - kIabr);
    return;
  } else if (id < kStir) {
    for (int b = 0; b < 4; ++b) {
      const int irq = 4 * (id - kIpr) + b;
      // Bytes the access did not cover keep their priority, so a byte write changes one line only.
      if (((mask >> (8 * b)) & 0xFFu) == 0 || irq >= kLines) continue;
      priority_[static_cast<std::size_t>(irq)] = static_cast<std::uint8_t>((value >> (8 * b)) & kPriorityBits);
    }
  } else {
    const int irq = static_cast<int>(v & 0x1FFu);
    if (irq < kLines) assign(pending_, irq, true);
  }
  // Enabling a line, pending it or changing its priority can make it takeable, so a new look is
  // requested whatever bank was written.
  request();
}

void Nvic::set_line(int irq, bool level, std::uint32_t source) {
  std::uint32_t& s = sources_[static_cast<std::size_t>(irq)];
  const bool was = s != 0;
  s = level ? (s | source) : (s & ~source);
  // Only the change from no source to some source pends the line. A second source on a shared
  // vector adds its bit quietly; run pends the line again while any bit remains.
  if (!was && s != 0) pend(irq);
}

void Nvic::pend(int irq) {
  assign(pending_, irq, true);
  if (!enabled(irq)) return;
  // Raised by code of the core (a handler's own doing): at once. Raised in
  // the middle of a model's work: once that work is done, which a handler
  // run now would see half made.
  if (vm::cpu().in_core_code()) take_pending();
  else request();
}

void Nvic::request() {
  // The flag lets the end of a model step or register access take the line; the event below covers
  // the case where neither comes.
  attention_ = true;
  // A model's event handler takes them when it is done.
  if (model_steps_ > 0) return;
  vm::Cpu& cpu = vm::cpu();
  if (!dispatch_.armed()) cpu.schedule_at(dispatch_, cpu.now());
}

void Nvic::end_model_step() {
  // With nested model steps only the outermost one takes the lines, when all the models' work is
  // complete.
  if (--model_steps_ > 0 || !attention_) return;
  attention_ = false;
  take_pending();
}

void ModelEvent::fire(void* self) {
  auto* e = static_cast<ModelEvent*>(self);
  Nvic& n = nvic();
  n.begin_model_step();
  e->handler_(e->handler_arg_);
  n.end_model_step();
}

void Nvic::take_attention() {
  if (!vm::cpu().in_core_code()) return;
  attention_ = false;
  take_pending();
}

int Nvic::most_urgent_pending(int below) const {
  int best = -1;
  int best_priority = below;
  for (int w = 0; w < 3; ++w) {
    std::uint32_t bits = pending_[static_cast<std::size_t>(w)] & enabled_[static_cast<std::size_t>(w)];
    while (bits != 0) {
      const int irq = 32 * w + __builtin_ctz(bits);
      bits &= bits - 1;
      const int p = priority_[static_cast<std::size_t>(irq)];
      // The strict comparison bars equal priority from preempting, and gives ties to the lowest
      // line number, since lines are scanned upwards.
      if (p < best_priority) {
        best = irq;
        best_priority = p;
      }
    }
  }
  return best;
}

void Nvic::take_pending() {
  vm::Cpu& cpu = vm::cpu();
  for (;;) {
    // With no handler running the limit is 0x100, above any 8-bit priority, so even 0xF0
    // qualifies. The choice is made afresh after each handler, which may have changed the pending
    // set.
    const int irq = most_urgent_pending(running_.empty() ? 0x100 : running_.back());
    if (irq < 0) return;
    // Thread code takes it at its next instruction, a locked kernel at its
    // unlock: the event is served when the core next can.
    if (!cpu.in_isr() || cpu.locked()) {
      if (!dispatch_.armed()) cpu.schedule_at(dispatch_, cpu.now());
      return;
    }
    if (priority_[static_cast<std::size_t>(irq)] < kKernelLevel)
      log_.unimplemented(1, "line %d runs above the kernel's level; taken as a kernel-level line", irq);
    run(irq);
  }
}

void Nvic::run(int irq) {
  // Pending is cleared before the handler runs, so an interrupt raised again meanwhile is not
  // lost.
  assign(pending_, irq, false);
  assign(active_, irq, true);
  // Pushed for the handler's duration, this becomes the limit a nested take_pending must beat.
  running_.push_back(priority_[static_cast<std::size_t>(irq)]);
  const Handler h = vectors_[static_cast<std::size_t>(irq)];
  // Entry and exit are the core's time, as the handler is.
  vm::cpu().as_core([h] { vm::cpu().exception(h); });
  running_.pop_back();
  assign(active_, irq, false);
  // Still asserted: pending again.
  if (sources_[static_cast<std::size_t>(irq)] != 0) assign(pending_, irq, true);
}

void Nvic::dispatch(void* self) {
  auto* n = static_cast<Nvic*>(self);
  // This look serves any request made so far, so the flag is dropped before handlers can set it
  // anew.
  n->attention_ = false;
  n->take_pending();
}

}  // namespace mcu
