// The reset and clock controller: oscillators and PLLs lock at once, the
// system clock switch follows a ready source, and the clock tree the
// firmware programs is checked against the one every model runs at (the
// board's clock tree header). Peripheral resets through RCC are not
// modelled and reported when used; clock enables are kept.
#include "bus_map.h"
#include "cpu.h"
#include "model_log.h"
#include "model_support.h"
#include "stm32_clock_tree.h"
#include "stm32_rcc.h"

// The virtual CPU's cost table is in cycles of this clock.
static_assert(STM32_HCLK == vm::kCoreHz, "the core runs at the board's clock");

namespace mcu {

namespace {
enum : int {
  kCr, kPllcfgr, kCfgr, kCir, kAhb1rstr, kAhb2rstr, kAhb3rstr, kApb1rstr, kApb2rstr, kAhb1enr, kAhb2enr, kAhb3enr,
  kApb1enr, kApb2enr, kAhb1lpenr, kAhb2lpenr, kAhb3lpenr, kApb1lpenr, kApb2lpenr, kBdcr, kCsr, kSscgr, kPlli2scfgr,
  kCount
};
constexpr std::uint32_t kReset[kCount] = {0x00000083u, 0x24003010u, 0, 0, 0, 0, 0, 0, 0, 0x00100000u, 0, 0, 0, 0,
                                          0x7E6791FFu, 0x000000F1u, 0x00000001u, 0x36FEC9FFu, 0x00075F33u, 0,
                                          0x0E000000u, 0, 0x20003000u};

// The divisors CFGR's prescaler codes give.
unsigned hpre(unsigned code) { return code < 8 ? 1u : 2u << (code < 12 ? code - 8 : code - 7); }
unsigned ppre(unsigned code) { return code < 4 ? 1u : 2u << (code - 4); }
}  // namespace

class Rcc final : public RegisterModel {
 public:
  Rcc();
  std::uint32_t read_reg(int id) override { return regs_value_[static_cast<std::size_t>(id)]; }
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;
  RCC_TypeDef* regs() { return &regs_; }

 private:
  void check_tree();
  std::uint32_t regs_value_[kCount];
  ModelLog log_{"RCC"};
  RCC_TypeDef regs_;
};

Rcc::Rcc() : RegisterModel(Bus::kAhb), regs_(this) {
  for (int i = 0; i < kCount; ++i) regs_value_[i] = kReset[i];
  bus_map(&regs_, sizeof regs_);
}

void Rcc::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  std::uint32_t& r = regs_value_[static_cast<std::size_t>(id)];
  const std::uint32_t v = (r & ~mask) | (value & mask);
  switch (id) {
    case kCr: {
      // Each source is ready as soon as it is on.
      std::uint32_t cr = v & (RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON |
                              RCC_CR_PLLI2SON | (0x1Fu << 3));
      if (cr & RCC_CR_HSION) cr |= RCC_CR_HSIRDY;
      if (cr & RCC_CR_HSEON) cr |= RCC_CR_HSERDY;
      if (cr & RCC_CR_PLLON) cr |= RCC_CR_PLLRDY;
      if (cr & RCC_CR_PLLI2SON) cr |= RCC_CR_PLLI2SRDY;
      r = cr | (r & 0xFF00u);
      break;
    }
    case kCfgr: {
      const std::uint32_t sw = v & RCC_CFGR_SW;
      const bool ready = sw == 0 ? (regs_value_[kCr] & RCC_CR_HSIRDY) != 0
                         : sw == 1 ? (regs_value_[kCr] & RCC_CR_HSERDY) != 0
                                   : (regs_value_[kCr] & RCC_CR_PLLRDY) != 0;
      const std::uint32_t sws = ready ? sw << 2 : r & RCC_CFGR_SWS;
      r = (v & ~RCC_CFGR_SWS) | sws;
      check_tree();
      break;
    }
    case kAhb1rstr: case kAhb2rstr: case kAhb3rstr: case kApb1rstr: case kApb2rstr:
      if (v != 0) log_.unimplemented(static_cast<std::uint32_t>(id), "peripheral reset through RCC");
      r = v;
      break;
    case kCsr: {
      // The reset flags are the hardware's: RMVF clears them, nothing sets
      // them. The LSI is ready as soon as it is on.
      const std::uint32_t flags = (v & RCC_CSR_RMVF) != 0 ? 0 : r & RCC_CSR_RESET_FLAGS;
      const std::uint32_t lsi = v & RCC_CSR_LSION;
      r = flags | lsi | (lsi != 0 ? RCC_CSR_LSIRDY : 0);
      break;
    }
    default: r = v; break;
  }
}

void Rcc::check_tree() {
  const std::uint32_t cfgr = regs_value_[kCfgr];
  if ((cfgr & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) return;
  const std::uint32_t pll = regs_value_[kPllcfgr];
  const unsigned m = pll & 0x3Fu, n = (pll >> RCC_PLLCFGR_PLLN_Pos) & 0x1FFu;
  const unsigned p = 2u * (((pll >> RCC_PLLCFGR_PLLP_Pos) & 3u) + 1u), q = (pll >> RCC_PLLCFGR_PLLQ_Pos) & 0xFu;
  const bool hse = (pll & RCC_PLLCFGR_PLLSRC_HSE) != 0;
  const bool same = hse && m == STM32_PLLM_VALUE && n == STM32_PLLN_VALUE && p == STM32_PLLP_VALUE &&
                    q == STM32_PLLQ_VALUE && hpre((cfgr >> RCC_CFGR_HPRE_Pos) & 0xFu) == STM32_HPRE_VALUE &&
                    ppre((cfgr >> RCC_CFGR_PPRE1_Pos) & 7u) == STM32_PPRE1_VALUE &&
                    ppre((cfgr >> RCC_CFGR_PPRE2_Pos) & 7u) == STM32_PPRE2_VALUE;
  if (!same) log_.unimplemented(1, "a clock tree other than the board's (PLLCFGR 0x%08X CFGR 0x%08X)", pll, cfgr);
}

namespace {
Rcc& rcc() {
  static Rcc* instance = build_model([] { return new Rcc; });
  return *instance;
}
}  // namespace

RCC_TypeDef* rcc_regs() { return rcc().regs(); }

}  // namespace mcu

RCC_TypeDef::RCC_TypeDef(mcu::Rcc* r)
    : CR(r, mcu::kCr), PLLCFGR(r, mcu::kPllcfgr), CFGR(r, mcu::kCfgr), CIR(r, mcu::kCir), AHB1RSTR(r, mcu::kAhb1rstr),
      AHB2RSTR(r, mcu::kAhb2rstr), AHB3RSTR(r, mcu::kAhb3rstr), APB1RSTR(r, mcu::kApb1rstr),
      APB2RSTR(r, mcu::kApb2rstr), AHB1ENR(r, mcu::kAhb1enr), AHB2ENR(r, mcu::kAhb2enr), AHB3ENR(r, mcu::kAhb3enr),
      APB1ENR(r, mcu::kApb1enr), APB2ENR(r, mcu::kApb2enr), AHB1LPENR(r, mcu::kAhb1lpenr),
      AHB2LPENR(r, mcu::kAhb2lpenr), AHB3LPENR(r, mcu::kAhb3lpenr), APB1LPENR(r, mcu::kApb1lpenr),
      APB2LPENR(r, mcu::kApb2lpenr), BDCR(r, mcu::kBdcr), CSR(r, mcu::kCsr), SSCGR(r, mcu::kSscgr),
      PLLI2SCFGR(r, mcu::kPlli2scfgr) {}
