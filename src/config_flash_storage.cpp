#include "config_flash_storage.h"

#include <cstring>

#include "ch.h"
#include "cmp/cmp.h"
#include "crc/crc32.h"
#include "flash/flash.h"
#include "parameter/parameter_msgpack.h"

namespace {

constexpr uint32_t kCrcInit = 0xDEADBEEF;
constexpr size_t kHeaderSize = 12;

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Payload length of a valid block at `p`, which must end by `end`. The
// length is trusted only after its own CRC matched, and only if the payload
// stays before `end`, so a damaged header never makes the check read far.
bool valid_block(const uint8_t* p, const uint8_t* end, uint32_t* len) {
  if (p > end || static_cast<size_t>(end - p) < kHeaderSize) return false;
  const uint32_t n = get_le32(p + 4);
  if (crc32(kCrcInit, p + 4, 4) != get_le32(p)) return false;
  if (n > static_cast<size_t>(end - p) - kHeaderSize) return false;
  if (crc32(kCrcInit, p + kHeaderSize, n) != get_le32(p + 8)) return false;
  *len = n;
  return true;
}

struct Chain {
  uint8_t* last;  // newest valid block, null when none
  uint8_t* end;   // first position that holds no valid block
};

Chain walk_chain(uint8_t* start, const uint8_t* sector_end) {
  Chain c{nullptr, start};
  uint32_t len = 0;
  while (valid_block(c.end, sector_end, &len)) {
    c.last = c.end;
    c.end += kHeaderSize + len;
  }
  return c;
}

bool is_erased(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// ---- serialisation straight into flash

struct FlashWriter {
  uint8_t* pos;
  uint8_t* limit;
};

// Programs the bytes as they come, refusing any that would pass the limit,
// and reads them back: bytes that did not program as asked fail the save.
size_t cmp_flash_writer(cmp_ctx_t* ctx, const void* data, size_t count) {
  auto* w = static_cast<FlashWriter*>(ctx->buf);
  if (count > static_cast<size_t>(w->limit - w->pos)) return 0;
  flash_write(w->pos, data, count);
  if (std::memcmp(w->pos, data, count) != 0) return 0;
  w->pos += count;
  return count;
}

size_t cmp_counting_writer(cmp_ctx_t* ctx, const void*, size_t count) {
  *static_cast<size_t*>(ctx->buf) += count;
  return count;
}

void err_mark_false(void* arg, const char*, const char*) { *static_cast<bool*>(arg) = false; }

size_t serialized_size(const parameter_namespace_t* ns) {
  size_t n = 0;
  cmp_ctx_t cmp;
  cmp_init(&cmp, &n, nullptr, nullptr, cmp_counting_writer);
  parameter_msgpack_write_cmp(ns, &cmp, nullptr, nullptr);
  return n;
}

// Writes a whole block at `block` (erased flash, room up to `limit`).
bool write_block(uint8_t* block, uint8_t* limit, const parameter_namespace_t* ns) {
  FlashWriter w{block + kHeaderSize, limit};
  cmp_ctx_t cmp;
  cmp_init(&cmp, &w, nullptr, nullptr, cmp_flash_writer);
  bool success = true;
  parameter_msgpack_write_cmp(ns, &cmp, err_mark_false, &success);
  if (!success) return false;
  config_write_block_header(block, static_cast<uint32_t>(w.pos - (block + kHeaderSize)));
  return config_block_is_valid(block);
}

// The tree cannot change while it is measured and written.
class KernelLock {
 public:
  KernelLock() { chSysLock(); }
  ~KernelLock() { chSysUnlock(); }
  KernelLock(const KernelLock&) = delete;
  KernelLock& operator=(const KernelLock&) = delete;
};

}  // namespace

bool config_block_is_valid(void* p) {
  const uint8_t* end = flash_sector_end(p);
  uint32_t len = 0;
  return end != nullptr && valid_block(static_cast<const uint8_t*>(p), end, &len);
}

void config_write_block_header(void* dst, uint32_t len) {
  auto* block = static_cast<uint8_t*>(dst);
  const uint8_t* end = flash_sector_end(dst);
  if (end == nullptr || static_cast<size_t>(end - block) < kHeaderSize ||
      len > static_cast<size_t>(end - block) - kHeaderSize)
    return;
  uint8_t header[kHeaderSize];
  put_le32(header + 4, len);
  put_le32(header + 0, crc32(kCrcInit, header + 4, 4));
  put_le32(header + 8, crc32(kCrcInit, block + kHeaderSize, len));
  flash_write(block, header, sizeof header);
}

bool config_load(parameter_namespace_t* ns, void* src) {
  const uint8_t* sector_end = flash_sector_end(src);
  if (sector_end == nullptr) return false;
  const Chain c = walk_chain(static_cast<uint8_t*>(src), sector_end);
  if (c.last == nullptr) return false;
  const uint32_t len = get_le32(c.last + 4);
  return parameter_msgpack_read(ns, reinterpret_cast<const char*>(c.last + kHeaderSize), len,
                                nullptr, nullptr) == 0;
}

void config_save(void* dst, size_t dst_len, parameter_namespace_t* ns) {
  auto* region = static_cast<uint8_t*>(dst);
  uint8_t* sector_end = flash_sector_end(dst);
  if (sector_end == nullptr) return;
  const size_t region_len = dst_len < static_cast<size_t>(sector_end - region)
                                ? dst_len
                                : static_cast<size_t>(sector_end - region);
  uint8_t* region_end = region + region_len;

  flash_unlock();
  {
    KernelLock lock;
    const size_t need = kHeaderSize + serialized_size(ns);
    // Erasing for a block that can never fit would lose the stored one.
    if (need <= region_len) {
      const Chain c = walk_chain(region, sector_end);
      uint8_t* at = c.end;
      // No valid block: the region may hold garbage. Not erased behind the
      // chain: an interrupted save left bytes there that would corrupt the
      // new block. Too little room: start over at the region start.
      bool erased = c.last == nullptr || at >= region_end ||
                    static_cast<size_t>(region_end - at) < need || !is_erased(at, need);
      if (erased) {
        flash_sector_erase(region);
        at = region;
      }
      if (!write_block(at, region_end, ns) && !erased) {
        flash_sector_erase(region);
        write_block(region, region_end, ns);
      }
    }
  }
  flash_lock();
}

void config_erase(void* dst) {
  flash_unlock();
  flash_sector_erase(dst);
  flash_lock();
}
