/*
 * Supplies the read, skip and write callbacks that let a cmp context work on a memory buffer. They
 * share one index, which moves only when a request fits whole, so a refused one changes nothing.
 * The context keeps a pointer to the state, which must outlive its use, as must the buffer.
 */
#include "cmp_mem_access.h"

#include <cstring>

namespace {

cmp_mem_access_t* state(cmp_ctx_t* ctx) { return static_cast<cmp_mem_access_t*>(ctx->buf); }

bool mem_read(cmp_ctx_t* ctx, void* data, size_t limit) {
  cmp_mem_access_t* m = state(ctx);
  // Since `index` never exceeds `size`, this subtraction cannot wrap, whereas `index + limit`
  // could.
  if (limit > m->size - m->index) return false;
  std::memcpy(data, m->buf + m->index, limit);
  m->index += limit;
  return true;
}

bool mem_skip(cmp_ctx_t* ctx, size_t count) {
  cmp_mem_access_t* m = state(ctx);
  if (count > m->size - m->index) return false;
  m->index += count;
  return true;
}

size_t mem_write(cmp_ctx_t* ctx, const void* data, size_t count) {
  cmp_mem_access_t* m = state(ctx);
  if (m->read_only || count > m->size - m->index) return 0;
  std::memcpy(m->buf + m->index, data, count);
  m->index += count;
  return count;
}

}  // namespace

void cmp_mem_access_init(cmp_ctx_t* cmp, cmp_mem_access_t* m, void* buf, size_t size) {
  m->buf = static_cast<char*>(buf);
  m->size = size;
  m->index = 0;
  m->read_only = false;
  cmp_init(cmp, m, mem_read, mem_skip, mem_write);
}

void cmp_mem_access_ro_init(cmp_ctx_t* cmp, cmp_mem_access_t* m, const void* buf, size_t size) {
  // The buffer is only ever read through a read-only stream.
  cmp_mem_access_init(cmp, m, const_cast<void*>(buf), size);
  // Must follow the init call, which sets the flag to false.
  m->read_only = true;
}

size_t cmp_mem_access_get_pos(const cmp_mem_access_t* m) { return m->index; }

void cmp_mem_access_set_pos(cmp_mem_access_t* m, size_t pos) {
  // Clamping keeps `index` within `size`, which the callbacks' subtractions rely on.
  m->index = pos <= m->size ? pos : m->size;
}

bool cmp_mem_access_pos_is_valid(const cmp_mem_access_t* m, size_t pos) { return pos <= m->size; }
