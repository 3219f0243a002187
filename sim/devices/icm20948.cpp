#include "devices/icm20948.h"

namespace sim {

namespace {
constexpr std::uint8_t kBankSelReserved = 0xCF;

std::uint32_t key(std::uint32_t kind, int bank, std::uint8_t reg) {
  return kind | static_cast<std::uint32_t>(bank) << 12 | reg;
}
}  // namespace

std::uint8_t Icm20948::read_register(std::uint8_t reg) {
  if (reg == kRegBankSel) return bank_sel_;
  if (bank() == 0 && reg == kWhoAmI) return kDeviceId;
  log_.unimplemented(key(register_log::kRead, bank(), reg), "read of bank %d register 0x%02x",
                     bank(), reg);
  return store_[static_cast<std::size_t>(bank())][reg];
}

void Icm20948::write_register(std::uint8_t reg, std::uint8_t value) {
  using namespace register_log;
  if (reg == kRegBankSel) {
    if (value & kBankSelReserved)
      log_.guest_error(key(kReserved, 0, reg), "write 0x%02x to REG_BANK_SEL sets reserved bits",
                       value);
    bank_sel_ = value & static_cast<std::uint8_t>(~kBankSelReserved);
    return;
  }
  if (bank() == 0 && reg == kWhoAmI) {
    log_.guest_error(key(kWrite, 0, reg), "write 0x%02x to read-only WHO_AM_I", value);
    return;
  }
  log_.unimplemented(key(kWrite, bank(), reg), "write 0x%02x to bank %d register 0x%02x", value,
                     bank(), reg);
  store_[static_cast<std::size_t>(bank())][reg] = value;
}

}  // namespace sim
