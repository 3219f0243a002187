// Core allocator and heap: first fit over an address-ordered free list with
// coalescing, 8-byte headers and 8-byte granules as on the 32-bit target.
#include <cstring>

#include "ch_internal.h"

namespace {

// Ends a free list, and also stands for "no previous block" while one is walked. Zero can't do
// either job, because offset 0 is the first block of the region.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kGranule = 8;

PORT_CORE_MEMORY alignas(8) uint8_t g_core[CH_CFG_MEMCORE_SIZE];
size_t g_core_next = 0;

memory_heap_t g_default_heap;
// The heaps by their id, which a used block's header names. A heap set up
// again keeps its slot.
constexpr uint32_t kMaxHeaps = 8;
memory_heap_t* g_heaps[kMaxHeaps];
uint32_t g_heap_count = 0;

// A block's whole bookkeeping. The `link` word changes meaning with the block's state: allocation
// replaces the list offset with the heap's id, which is how a bare pointer finds its way back to
// the right heap when freed.
struct Header {
  uint32_t link;  // free: offset of the next free block; used: heap id
  uint32_t size;  // bytes after the header
};
static_assert(sizeof(Header) == kGranule);

// Rounds up to the granule: 13 gives 20 & ~7 = 16, while 16 stays 16.
size_t round_up(size_t n) { return (n + kGranule - 1) & ~(kGranule - 1); }

// Links are 32-bit offsets from `h_base` rather than pointers, which keeps the header at 8 bytes
// even where host pointers are wider.
Header* at(memory_heap_t* h, uint32_t off) { return reinterpret_cast<Header*>(h->h_base + off); }
uint32_t offset_of(memory_heap_t* h, const Header* b) {
  return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(b) - h->h_base);
}

// Only a thread can take the heap's mutex; host-side and interrupt callers
// run alone anyway.
bool can_lock() { return chk::port_in_guest() && !chk::port_in_isr() && currp != nullptr; }

void heap_lock(memory_heap_t* h) {
  if (can_lock()) chMtxLock(&h->h_mtx);
}
void heap_unlock(memory_heap_t* h) {
  if (can_lock()) chMtxUnlock(&h->h_mtx);
}

// Finds the heap by address first, so blocks already stamped with its id stay valid. A ninth
// distinct heap halts.
void register_heap(memory_heap_t* h) {
  for (uint32_t i = 0; i < g_heap_count; i++) {
    if (g_heaps[i] == h) {
      h->h_id = i;
      return;
    }
  }
  if (g_heap_count == kMaxHeaps) chSysHalt("chHeapObjectInit");
  h->h_id = g_heap_count;
  g_heaps[g_heap_count++] = h;
}

// Keeps the list in ascending offset order, which is what lets both merges look only at the list
// neighbours. Say blocks at 0 (size 16) and 64 (size 40) are free and the block at 24 (size 32)
// comes back: 24 + 8 + 32 = 64, so it absorbs the next one and grows to 80; then 0 + 8 + 16 = 24,
// so the first absorbs it and ends at 104. Each merge gains the 8 bytes of the swallowed header.
void insert_free(memory_heap_t* h, Header* b) {
  const uint32_t off = offset_of(h, b);
  uint32_t prev = kNone;
  uint32_t cur = h->h_free;
  while (cur != kNone && cur < off) {
    prev = cur;
    cur = at(h, cur)->link;
  }
  b->link = cur;
  if (prev == kNone) h->h_free = off;
  else at(h, prev)->link = off;
  // Merge with the following block, then with the preceding one.
  if (cur != kNone && off + sizeof(Header) + b->size == cur) {
    b->size += static_cast<uint32_t>(sizeof(Header)) + at(h, cur)->size;
    b->link = at(h, cur)->link;
  }
  if (prev != kNone) {
    Header* p = at(h, prev);
    if (prev + sizeof(Header) + p->size == off) {
      p->size += static_cast<uint32_t>(sizeof(Header)) + b->size;
      p->link = b->link;
    }
  }
}

}  // namespace

namespace chk {

void heap_init() {
  g_core_next = 0;
  g_default_heap.h_base = g_core;
  g_default_heap.h_size = sizeof g_core;
  g_default_heap.h_free = kNone;
  g_default_heap.h_from_core = true;
  chMtxObjectInit(&g_default_heap.h_mtx);
  // Forgets earlier registrations, so the default heap gets id 0.
  g_heap_count = 0;
  register_heap(&g_default_heap);
}

void heap_free_locked(void* p) {
  auto* b = reinterpret_cast<Header*>(static_cast<uint8_t*>(p) - sizeof(Header));
  // The id must be read before `insert_free`, which overwrites `link` with a list offset.
  if (b->link >= g_heap_count) chSysHalt("chHeapFree");
  memory_heap_t* h = g_heaps[b->link];
  insert_free(h, b);
}

}  // namespace chk

static void* core_alloc(size_t size) {
  size = round_up(size);
  if (size > sizeof g_core - g_core_next) return nullptr;
  void* p = g_core + g_core_next;
  g_core_next += size;
  return p;
}

void* chCoreAllocI(size_t size) {
  chk::check_class_i();
  return core_alloc(size);
}

void* chCoreAlloc(size_t size) {
  if (!can_lock()) return core_alloc(size);
  chSysLock();
  void* p = chCoreAllocI(size);
  chSysUnlock();
  return p;
}

size_t chCoreGetStatusX(void) { return sizeof g_core - g_core_next; }

void chHeapObjectInit(memory_heap_t* heapp, void* buf, size_t size) {
  auto base = reinterpret_cast<uintptr_t>(buf);
  const uintptr_t aligned = (base + kGranule - 1) & ~uintptr_t{kGranule - 1};
  // Alignment loss comes off the front, then the size is cut to whole granules: 103 bytes at
  // 0x1004 become 96 at 0x1008, leaving one free block of 88.
  size -= aligned - base;
  size &= ~(kGranule - 1);
  heapp->h_base = reinterpret_cast<uint8_t*>(aligned);
  heapp->h_size = size;
  heapp->h_from_core = false;
  chMtxObjectInit(&heapp->h_mtx);
  register_heap(heapp);
  heapp->h_free = 0;
  Header* b = at(heapp, 0);
  b->link = kNone;
  b->size = static_cast<uint32_t>(size - sizeof(Header));
}

// Takes the first block that is large enough. Only the default heap can grow when none fits; other
// heaps return null, as does a zero size.
void* chHeapAlloc(memory_heap_t* heapp, size_t size) {
  chk::charge();
  memory_heap_t* h = heapp != nullptr ? heapp : &g_default_heap;
  if (size == 0) return nullptr;
  size = round_up(size);
  heap_lock(h);
  uint32_t prev = kNone;
  for (uint32_t cur = h->h_free; cur != kNone; prev = cur, cur = at(h, cur)->link) {
    Header* b = at(h, cur);
    if (b->size < size) continue;
    uint32_t next = b->link;
    // Splits only if the rest can hold a header and at least one granule. Asking 40 of a 64-byte
    // block leaves a free block of 16; asking 56 hands out all 64.
    if (b->size >= size + 2 * sizeof(Header)) {
      // Split: the tail stays free.
      const uint32_t rest = cur + static_cast<uint32_t>(sizeof(Header) + size);
      Header* r = at(h, rest);
      r->size = static_cast<uint32_t>(b->size - size - sizeof(Header));
      r->link = next;
      next = rest;
      b->size = static_cast<uint32_t>(size);
    }
    if (prev == kNone) h->h_free = next;
    else at(h, prev)->link = next;
    b->link = h->h_id;
    heap_unlock(h);
    return b + 1;
  }
  heap_unlock(h);
  if (!h->h_from_core) return nullptr;
  // The new block joins no list until it is freed. Its offset works then because the default
  // heap's base is the core region itself.
  auto* b = static_cast<Header*>(chCoreAlloc(size + sizeof(Header)));
  if (b == nullptr) return nullptr;
  b->link = h->h_id;
  b->size = static_cast<uint32_t>(size);
  return b + 1;
}

void chHeapFree(void* p) {
  chk::charge();
  chDbgCheck(p != nullptr);
  // Peeks at the id only to learn whose mutex to take.
  auto* b = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(p) - 8);
  if (b[0] >= g_heap_count) chSysHalt("chHeapFree");
  memory_heap_t* h = g_heaps[b[0]];
  heap_lock(h);
  chk::heap_free_locked(p);
  heap_unlock(h);
}

// Returns the number of free fragments and, through `sizep` if given, their total bytes without
// headers. Core memory not yet handed out isn't counted.
size_t chHeapStatus(memory_heap_t* heapp, size_t* sizep) {
  memory_heap_t* h = heapp != nullptr ? heapp : &g_default_heap;
  heap_lock(h);
  size_t n = 0;
  size_t total = 0;
  for (uint32_t cur = h->h_free; cur != kNone; cur = at(h, cur)->link) {
    n++;
    total += at(h, cur)->size;
  }
  heap_unlock(h);
  if (sizep != nullptr) *sizep = total;
  return n;
}
