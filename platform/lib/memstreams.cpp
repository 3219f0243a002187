/*
 * Implements the four stream operations over a caller's buffer, reached through the method table
 * that msObjectInit installs. They share two cursors, kept so that offset <= eos <= size: writes
 * advance eos, reads advance offset towards it, and space already read is not reused.
 */
#include "memstreams.h"

#include <cstring>

namespace {

MemoryStream* self(void* ip) { return static_cast<MemoryStream*>(ip); }

size_t ms_write(void* ip, const uint8_t* bp, size_t n) {
  MemoryStream* ms = self(ip);
  // This cannot wrap, as eos never exceeds size; with size 8 and eos 6, a 5-byte write is cut to
  // 2.
  const size_t room = ms->size - ms->eos;
  if (n > room) n = room;
  if (n > 0) std::memcpy(ms->buffer + ms->eos, bp, n);
  ms->eos += n;
  return n;
}

size_t ms_read(void* ip, uint8_t* bp, size_t n) {
  MemoryStream* ms = self(ip);
  const size_t avail = ms->eos - ms->offset;
  if (n > avail) n = avail;
  if (n > 0) std::memcpy(bp, ms->buffer + ms->offset, n);
  ms->offset += n;
  return n;
}

msg_t ms_put(void* ip, uint8_t b) {
  MemoryStream* ms = self(ip);
  if (ms->eos >= ms->size) return MSG_RESET;
  ms->buffer[ms->eos++] = b;
  return MSG_OK;
}

msg_t ms_get(void* ip) {
  MemoryStream* ms = self(ip);
  if (ms->offset >= ms->eos) return MSG_RESET;
  return ms->buffer[ms->offset++];
}

constexpr BaseSequentialStreamVMT kVmt = {ms_write, ms_read, ms_put, ms_get};

}  // namespace

void msObjectInit(MemoryStream* msp, uint8_t* buffer, size_t size, size_t eos) {
  msp->vmt = &kVmt;
  msp->buffer = buffer;
  msp->size = size;
  msp->eos = eos < size ? eos : size;
  msp->offset = 0;
}
