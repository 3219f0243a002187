#include "register.h"

#include "cpu.h"

namespace mcu {

std::uint32_t RegisterModel::read(int id) {
  const vm::CostsNs& c = vm::cpu().costs();
  vm::cpu().charge(bus_ == Bus::kApb   ? c.register_read
                   : bus_ == Bus::kAhb ? c.register_read_ahb
                                       : c.cycle_counter_read);
  std::uint32_t v = 0;
  vm::cpu().as_model([&] { v = read_reg(id); });
  return v;
}

void RegisterModel::write(int id, std::uint32_t value, std::uint32_t mask) {
  vm::cpu().charge(vm::cpu().costs().register_write);
  vm::cpu().as_model([&] { write_reg(id, value, mask); });
}

}  // namespace mcu
