/*
 * Stores a written byte, then logs it, dropping the oldest entry at the limit.
 */
#include "devices/register_file.h"

namespace sim {

void RegisterFile::write_register(std::uint8_t reg, std::uint8_t value) {
  bytes_[reg] = value;
  if (writes_.size() == kHistoryLength) writes_.erase(writes_.begin());
  writes_.push_back({reg, value});
}

}  // namespace sim
