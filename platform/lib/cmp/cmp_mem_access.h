// cmp streams over a memory buffer. Reads and skips never pass the end of
// the buffer; a read-only buffer refuses writes.
#pragma once

#include <cstddef>

#include "cmp.h"

typedef struct {
  char* buf;
  size_t size;
  size_t index;
  bool read_only;
} cmp_mem_access_t;

void cmp_mem_access_init(cmp_ctx_t* cmp, cmp_mem_access_t* m, void* buf, size_t size);
void cmp_mem_access_ro_init(cmp_ctx_t* cmp, cmp_mem_access_t* m, const void* buf, size_t size);
size_t cmp_mem_access_get_pos(const cmp_mem_access_t* m);
void cmp_mem_access_set_pos(cmp_mem_access_t* m, size_t pos);
bool cmp_mem_access_pos_is_valid(const cmp_mem_access_t* m, size_t pos);
