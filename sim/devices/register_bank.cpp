/*
 * Tracks one bus transfer and the register pointer, passing data bytes to the model's register
 * hooks and advancing the pointer after each.
 */
#include "devices/register_bank.h"

namespace sim {

bool RegisterPointerDevice::start(bool read) {
  if (!present()) return false;
  // A repeated START stays in the same transfer, so begin_transfer() runs only once.
  if (!in_transfer_) {
    in_transfer_ = true;
    begin_transfer();
  }
  expect_pointer_ = !read;
  return true;
}

bool RegisterPointerDevice::write(std::uint8_t byte) {
  if (expect_pointer_) {
    pointer_ = byte;
    expect_pointer_ = false;
    return true;
  }
  write_register(pointer_, byte);
  pointer_ = next_register(pointer_);
  return true;
}

std::uint8_t RegisterPointerDevice::read() {
  const std::uint8_t value = read_register(pointer_);
  pointer_ = next_register(pointer_);
  return value;
}

void RegisterPointerDevice::stop() {
  if (!in_transfer_) return;
  in_transfer_ = false;
  end_transfer();
}

}  // namespace sim
