/*
 * Records the simulated microphone into a 16-bit PCM WAV file. A header with provisional sizes
 * goes out first, then a self-rescheduling event on the virtual clock appends sample buffers, and
 * closing rewrites the header from the frames counted. The order is open, start, finish, since the
 * event writes to the file already opened.
 */
#include "runner/mic_recorder.h"

#include <cerrno>
#include <cstring>

#include "audio/microphone.h"
#include "cpu.h"

namespace runner {

namespace {
void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Low byte first whatever the host's order: 0x12345678 is stored as 78 56 34 12.
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
constexpr int kBufferValues = 640;
}  // namespace

bool MicRecorder::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = std::strerror(errno);
    return false;
  }
  if (!write_header()) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool MicRecorder::write_header() {
  // A WAV file is limited to 4 GiB; beyond that the sizes stay at their maximum.
  const std::uint64_t bytes64 = frames_ * kChannels * 2;
  // The cap leaves room for the 36 added below: 0xFFFFFFD0 + 36 = 0xFFFFFFF4, still within 32
  // bits.
  const std::uint32_t bytes = bytes64 > 0xFFFFFFD0u ? 0xFFFFFFD0u : static_cast<std::uint32_t>(bytes64);
  unsigned char h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, kChannels);
  put32(h + 24, kRate);
  put32(h + 28, kRate * kChannels * 2);
  put16(h + 32, kChannels * 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, bytes);
  // Ends at the file's end, so samples written next follow the header.
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h &&
         std::fseek(file_, 0, SEEK_END) == 0;
}

void MicRecorder::start() {
  // The current buffer counts as already seen; recording begins with the next one.
  last_ = mic_get_buffer_ptr();
  vm::cpu().schedule_in(event_, vm::kMillisecond);
}

void MicRecorder::poll(void* self) {
  auto* r = static_cast<MicRecorder*>(self);
  const std::int16_t* p = mic_get_buffer_ptr();
  // A new buffer shows only as a changed pointer. After one failed write nothing more is appended.
  if (p != r->last_ && !r->failed_) {
    r->last_ = p;
    unsigned char out[kBufferValues * 2];
    for (int i = 0; i < kBufferValues; ++i) put16(out + 2 * i, static_cast<std::uint16_t>(p[i]));
    if (std::fwrite(out, 1, sizeof out, r->file_) != sizeof out) {
      r->failed_ = true;
      r->error_ = std::strerror(errno);
    } else {
      r->frames_ += kBufferValues / kChannels;
    }
  }
  vm::cpu().schedule_in(r->event_, vm::kMillisecond);
}

bool MicRecorder::finish() {
  if (file_ == nullptr) return true;
  const bool ok = !failed_ && write_header();
  // An earlier write error is kept as the reason.
  if (!ok && error_.empty()) error_ = std::strerror(errno);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok && closed;
}

}  // namespace runner
