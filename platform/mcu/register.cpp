#include "register.h"

#include "cpu.h"
#include "nvic_model.h"
#include "trace.h"

namespace mcu {

namespace {
vm::Time read_cost(Bus bus) {
  const vm::CostsNs& c = vm::cpu().costs();
  return bus == Bus::kApb ? c.register_read : bus == Bus::kAhb ? c.register_read_ahb : c.cycle_counter_read;
}
}  // namespace

std::uint32_t RegisterModel::read(int id) {
  vm::cpu().charge(read_cost(bus_));
  std::uint32_t v = 0;
  vm::cpu().as_model([&] { v = read_reg(id); });
  finish();
  return v;
}

void RegisterModel::write(int id, std::uint32_t value, std::uint32_t mask) {
  vm::cpu().charge(vm::cpu().costs().register_write);
  vm::cpu().as_model([&] { write_reg(id, value, mask); });
  finish();
}

std::uintptr_t RegisterModel::read_address(int id) {
  vm::cpu().charge(read_cost(bus_));
  std::uintptr_t v = 0;
  vm::cpu().as_model([&] { v = read_address_reg(id); });
  finish();
  return v;
}

void RegisterModel::write_address(int id, std::uintptr_t value) {
  vm::cpu().charge(vm::cpu().costs().register_write);
  vm::cpu().as_model([&] { write_address_reg(id, value); });
  finish();
}

void RegisterModel::finish() {
  if (finish_pending_) {
    finish_pending_ = false;
    finish_access();
  }
  nvic().after_access();
}

// Only DMA streams have address registers; anything else is the model's gap.
std::uintptr_t RegisterModel::read_address_reg(int id) {
  vm::trace().line("unimp", "address register #%d read", id);
  return 0;
}

void RegisterModel::write_address_reg(int id, std::uintptr_t) {
  vm::trace().line("unimp", "address register #%d written", id);
}

}  // namespace mcu
