/*
 * Encodes and decodes MessagePack values one object at a time through the callbacks held in the
 * context. Writers build a marker and its big-endian value or length in a small local array and
 * hand it over in one call, with string characters following in a second. Typed readers go through
 * `cmp_read_object`, which decodes the header and leaves string, binary and extension bodies, and
 * the elements of containers, for the caller to read or skip next. Failures in the stream or in a
 * type check are recorded in the context, and a later success does not clear them.
 */
#include "cmp.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Markers of the MessagePack format.
constexpr uint8_t kNil = 0xC0, kReserved = 0xC1, kFalse = 0xC2, kTrue = 0xC3;
constexpr uint8_t kBin8 = 0xC4, kBin16 = 0xC5, kBin32 = 0xC6;
constexpr uint8_t kExt8 = 0xC7, kExt16 = 0xC8, kExt32 = 0xC9;
constexpr uint8_t kFloat32 = 0xCA, kFloat64 = 0xCB;
constexpr uint8_t kUint8 = 0xCC, kUint16 = 0xCD, kUint32 = 0xCE, kUint64 = 0xCF;
constexpr uint8_t kInt8 = 0xD0, kInt16 = 0xD1, kInt32 = 0xD2, kInt64 = 0xD3;
constexpr uint8_t kFixExt1 = 0xD4, kFixExt16 = 0xD8;
constexpr uint8_t kStr8 = 0xD9, kStr16 = 0xDA, kStr32 = 0xDB;
constexpr uint8_t kArray16 = 0xDC, kArray32 = 0xDD, kMap16 = 0xDE, kMap32 = 0xDF;
// The low bits of these three are zero, so a small size can be OR-ed into the marker and masked
// out again when reading.
constexpr uint8_t kFixMap = 0x80, kFixArray = 0x90, kFixStr = 0xA0;

// Returns false so that callers can record the error and leave in a single return statement.
bool fail(cmp_ctx_t* ctx, cmp_error_t e) {
  ctx->error = static_cast<uint8_t>(e);
  return false;
}

// A short count from the writer is a failure, but bytes it has already taken are not withdrawn, so
// the output may end in a partial object.
bool write_bytes(cmp_ctx_t* ctx, const void* data, size_t n) {
  if (ctx->write == nullptr || ctx->write(ctx, data, n) != n)
    return fail(ctx, CMP_ERROR_DATA_WRITING);
  return true;
}

// Marker followed by `n` big-endian bytes of `v`.
bool write_marker_be(cmp_ctx_t* ctx, uint8_t marker, uint64_t v, int n) {
  std::array<uint8_t, 9> b{};
  b[0] = marker;
  for (int i = 0; i < n; ++i)
    b[static_cast<size_t>(1 + i)] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return write_bytes(ctx, b.data(), static_cast<size_t>(1 + n));
}

// Shortest header among a fix form (size < fix_limit) and 8/16/32-bit forms.
bool write_sized_header(cmp_ctx_t* ctx, uint32_t size, uint8_t fix, uint32_t fix_limit, int m8,
                        uint8_t m16, uint8_t m32) {
  if (size < fix_limit) return write_marker_be(ctx, static_cast<uint8_t>(fix | size), 0, 0);
  if (m8 >= 0 && size <= 0xFF) return write_marker_be(ctx, static_cast<uint8_t>(m8), size, 1);
  if (size <= 0xFFFF) return write_marker_be(ctx, m16, size, 2);
  return write_marker_be(ctx, m32, size, 4);
}

bool read_bytes(cmp_ctx_t* ctx, void* data, size_t n) {
  // An empty body succeeds without calling the reader, so `data` is not touched and may be null.
  if (n == 0) return true;
  if (ctx->read == nullptr || !ctx->read(ctx, data, n)) return fail(ctx, CMP_ERROR_DATA_READING);
  return true;
}

// `n` is at most 8. `*v` is assigned only after the whole value has arrived, so a failed read
// leaves it as it was.
bool read_be(cmp_ctx_t* ctx, int n, uint64_t* v) {
  std::array<uint8_t, 8> b{};
  if (!read_bytes(ctx, b.data(), static_cast<size_t>(n))) return false;
  uint64_t r = 0;
  for (int i = 0; i < n; ++i) r = (r << 8) | b[static_cast<size_t>(i)];
  *v = r;
  return true;
}

bool read_size(cmp_ctx_t* ctx, int n, uint32_t* size) {
  uint64_t v = 0;
  if (!read_be(ctx, n, &v)) return false;
  *size = static_cast<uint32_t>(v);
  return true;
}

// Moves the value's sign bit up to bit 63, then shifts back arithmetically to copy it downwards.
// For one byte 0xFE the shift is 56 and the result is -2; for eight bytes the shift is 0.
int64_t sign_extend(uint64_t v, int bytes) {
  const int shift = 64 - 8 * bytes;
  return static_cast<int64_t>(v << shift) >> shift;
}

}  // namespace

// Also the way to clear an earlier error. The callbacks are not checked here: with a null `read`
// or `write`, the first operation that needs it fails with the matching data error.
void cmp_init(cmp_ctx_t* ctx, void* buf, cmp_reader read, cmp_skipper skip, cmp_writer write) {
  ctx->error = CMP_ERROR_NONE;
  ctx->buf = buf;
  ctx->read = read;
  ctx->skip = skip;
  ctx->write = write;
}

const char* cmp_strerror(const cmp_ctx_t* ctx) {
  switch (ctx->error) {
    case CMP_ERROR_NONE: return "no error";
    case CMP_ERROR_LENGTH_WRITING: return "length too large for its header";
    case CMP_ERROR_DATA_READING: return "error reading data";
    case CMP_ERROR_DATA_WRITING: return "error writing data";
    case CMP_ERROR_INVALID_TYPE: return "invalid type";
    case CMP_ERROR_OUT_OF_RANGE: return "integer out of range";
    case CMP_ERROR_STR_TOO_LONG: return "string too long for its buffer";
    case CMP_ERROR_RESERVED_MARKER: return "reserved marker 0xC1";
    default: return "unknown error";
  }
}

// ------------------------------------------------------------------ writing

bool cmp_write_nil(cmp_ctx_t* ctx) { return write_marker_be(ctx, kNil, 0, 0); }

bool cmp_write_bool(cmp_ctx_t* ctx, bool b) {
  return write_marker_be(ctx, b ? kTrue : kFalse, 0, 0);
}

// The cast keeps the two's complement bits, so -2 is sent as D2 FF FF FF FE.
bool cmp_write_s32(cmp_ctx_t* ctx, int32_t i) {
  return write_marker_be(ctx, kInt32, static_cast<uint32_t>(i), 4);
}

bool cmp_write_float(cmp_ctx_t* ctx, float f) {
  return write_marker_be(ctx, kFloat32, std::bit_cast<uint32_t>(f), 4);
}

bool cmp_write_double(cmp_ctx_t* ctx, double d) {
  return write_marker_be(ctx, kFloat64, std::bit_cast<uint64_t>(d), 8);
}

// The caller owes exactly `size` bytes of characters after this header; otherwise a reader takes
// whatever follows as part of the string.
bool cmp_write_str_marker(cmp_ctx_t* ctx, uint32_t size) {
  return write_sized_header(ctx, size, kFixStr, 32, kStr8, kStr16, kStr32);
}

bool cmp_write_str(cmp_ctx_t* ctx, const char* data, uint32_t size) {
  if (!cmp_write_str_marker(ctx, size)) return false;
  // An empty string is its header alone, so `data` may be null then. If the body fails, the header
  // is already in the stream.
  return size == 0 || write_bytes(ctx, data, size);
}

// Writes only the count. The caller must follow it with exactly `size` objects, which nothing here
// checks.
bool cmp_write_array(cmp_ctx_t* ctx, uint32_t size) {
  return write_sized_header(ctx, size, kFixArray, 16, -1, kArray16, kArray32);
}

// `size` counts pairs, so 2 x `size` objects must follow, each key directly before its value.
bool cmp_write_map(cmp_ctx_t* ctx, uint32_t size) {
  return write_sized_header(ctx, size, kFixMap, 16, -1, kMap16, kMap32);
}

// ------------------------------------------------------------------ reading

bool cmp_read_object(cmp_ctx_t* ctx, cmp_object_t* obj) {
  uint8_t m = 0;
  // Failing here leaves `obj` untouched; a failure after the marker leaves it cleared or partly
  // filled, so its contents count only when the call returns true.
  if (!read_bytes(ctx, &m, 1)) return false;
  *obj = {};
  uint64_t v = 0;
  // The type records the width on the wire and not the magnitude: the value 5 sent as CD 00 05 is
  // reported as CMP_TYPE_UINT16.
  auto unsigned_of = [&](int n) {
    obj->type = static_cast<uint8_t>(n == 1   ? CMP_TYPE_UINT8
                                     : n == 2 ? CMP_TYPE_UINT16
                                     : n == 4 ? CMP_TYPE_UINT32
                                              : CMP_TYPE_UINT64);
    if (!read_be(ctx, n, &v)) return false;
    obj->as.u64 = v;
    return true;
  };
  auto signed_of = [&](int n) {
    obj->type = static_cast<uint8_t>(n == 1   ? CMP_TYPE_SINT8
                                     : n == 2 ? CMP_TYPE_SINT16
                                     : n == 4 ? CMP_TYPE_SINT32
                                              : CMP_TYPE_SINT64);
    if (!read_be(ctx, n, &v)) return false;
    obj->as.s64 = sign_extend(v, n);
    return true;
  };
  auto sized = [&](cmp_type_t t, int n) {
    obj->type = static_cast<uint8_t>(t);
    uint32_t size = 0;
    if (!read_size(ctx, n, &size)) return false;
    obj->as.array_size = size;  // same storage for every container size
    return true;
  };
  // A `size_bytes` of 0 selects the fixed forms, whose size comes from the marker. In the other
  // forms the length precedes the type byte, so the order of these two reads matters. The stream
  // is left at the payload.
  auto ext = [&](int size_bytes, uint32_t fixed_size) {
    obj->type = CMP_TYPE_EXT;
    uint32_t size = fixed_size;
    if (size_bytes > 0 && !read_size(ctx, size_bytes, &size)) return false;
    uint8_t t = 0;
    if (!read_bytes(ctx, &t, 1)) return false;
    obj->as.ext.type = static_cast<int8_t>(t);
    obj->as.ext.size = size;
    return true;
  };

  // These range tests take the markers that carry their value or size in their own bits. What
  // reaches the switch is therefore 0xC0 to 0xDF.
  if (m <= 0x7F) {
    obj->type = CMP_TYPE_POSITIVE_FIXNUM;
    obj->as.u64 = m;
    return true;
  }
  if (m >= 0xE0) {
    obj->type = CMP_TYPE_NEGATIVE_FIXNUM;
    // The marker byte is itself the value in two's complement: 0xFF is -1 and 0xE0 is -32.
    obj->as.s64 = static_cast<int8_t>(m);
    return true;
  }
  if ((m & 0xF0) == kFixMap) {
    obj->type = CMP_TYPE_MAP;
    obj->as.map_size = m & 0x0F;
    return true;
  }
  if ((m & 0xF0) == kFixArray) {
    obj->type = CMP_TYPE_ARRAY;
    obj->as.array_size = m & 0x0F;
    return true;
  }
  if ((m & 0xE0) == kFixStr) {
    obj->type = CMP_TYPE_STR;
    obj->as.str_size = m & 0x1F;
    return true;
  }
  switch (m) {
    case kNil: obj->type = CMP_TYPE_NIL; return true;
    case kFalse:
    case kTrue:
      obj->type = CMP_TYPE_BOOLEAN;
      obj->as.boolean = m == kTrue;
      return true;
    case kBin8: return sized(CMP_TYPE_BIN, 1);
    case kBin16: return sized(CMP_TYPE_BIN, 2);
    case kBin32: return sized(CMP_TYPE_BIN, 4);
    case kExt8: return ext(1, 0);
    case kExt16: return ext(2, 0);
    case kExt32: return ext(4, 0);
    case kFloat32:
      obj->type = CMP_TYPE_FLOAT;
      if (!read_be(ctx, 4, &v)) return false;
      obj->as.flt = std::bit_cast<float>(static_cast<uint32_t>(v));
      return true;
    case kFloat64:
      obj->type = CMP_TYPE_DOUBLE;
      if (!read_be(ctx, 8, &v)) return false;
      obj->as.dbl = std::bit_cast<double>(v);
      return true;
    case kUint8: return unsigned_of(1);
    case kUint16: return unsigned_of(2);
    case kUint32: return unsigned_of(4);
    case kUint64: return unsigned_of(8);
    case kInt8: return signed_of(1);
    case kInt16: return signed_of(2);
    case kInt32: return signed_of(4);
    case kInt64: return signed_of(8);
    case kStr8: return sized(CMP_TYPE_STR, 1);
    case kStr16: return sized(CMP_TYPE_STR, 2);
    case kStr32: return sized(CMP_TYPE_STR, 4);
    case kArray16: return sized(CMP_TYPE_ARRAY, 2);
    case kArray32: return sized(CMP_TYPE_ARRAY, 4);
    case kMap16: return sized(CMP_TYPE_MAP, 2);
    case kMap32: return sized(CMP_TYPE_MAP, 4);
    default:
      // The five fixed extension markers are consecutive and their sizes double, so 0xD6 gives 1
      // << 2, or 4 bytes.
      if (m >= kFixExt1 && m <= kFixExt16) return ext(0, 1u << (m - kFixExt1));
      return fail(ctx, CMP_ERROR_RESERVED_MARKER);  // 0xC1
  }
}

bool cmp_read_bytes(cmp_ctx_t* ctx, void* data, uint32_t count) {
  return read_bytes(ctx, data, count);
}

bool cmp_skip_bytes(cmp_ctx_t* ctx, uint32_t count) {
  if (count == 0) return true;
  if (ctx->skip != nullptr) {
    if (!ctx->skip(ctx, count)) return fail(ctx, CMP_ERROR_DATA_READING);
    return true;
  }
  // Without a skip callback the bytes are read in pieces and dropped: 70 bytes take reads of 32,
  // 32 and 6. A failure part way leaves the earlier pieces consumed.
  std::array<uint8_t, 32> scratch{};
  while (count > 0) {
    const uint32_t n = count < scratch.size() ? count : static_cast<uint32_t>(scratch.size());
    if (!read_bytes(ctx, scratch.data(), n)) return false;
    count -= n;
  }
  return true;
}

bool cmp_skip_object(cmp_ctx_t* ctx, const cmp_object_t* first) {
  // Objects still to skip; each iteration consumes at least one byte of the
  // stream, so a bounded stream bounds the loop whatever the sizes claim.
  uint64_t pending = first == nullptr ? 1 : 0;
  // Bodies are skipped at once, while containers only add their elements to `pending`. For [1, {2:
  // 3}] read from the start, `pending` goes 1, 2 after the array, 1 after the 1, 2 after the map,
  // then 0. The 64-bit count and `2ull` keep a map claiming 2^32 - 1 pairs from wrapping.
  auto account = [&](const cmp_object_t& o) {
    switch (o.type) {
      case CMP_TYPE_STR: return cmp_skip_bytes(ctx, o.as.str_size);
      case CMP_TYPE_BIN: return cmp_skip_bytes(ctx, o.as.bin_size);
      case CMP_TYPE_EXT: return cmp_skip_bytes(ctx, o.as.ext.size);
      case CMP_TYPE_ARRAY: pending += o.as.array_size; return true;
      case CMP_TYPE_MAP: pending += 2ull * o.as.map_size; return true;
      default: return true;
    }
  };
  if (first != nullptr && !account(*first)) return false;
  while (pending > 0) {
    cmp_object_t o;
    if (!cmp_read_object(ctx, &o)) return false;
    --pending;
    if (!account(o)) return false;
  }
  return true;
}

// Has no context to record an error in, so callers must do so. On false `*i` is unchanged.
// Unsigned and signed forms are compared in their own union member, as a large uint 64 read as
// signed would look negative.
bool cmp_object_as_int(const cmp_object_t* obj, int32_t* i) {
  switch (obj->type) {
    case CMP_TYPE_POSITIVE_FIXNUM:
    case CMP_TYPE_UINT8:
    case CMP_TYPE_UINT16:
    case CMP_TYPE_UINT32:
    case CMP_TYPE_UINT64:
      if (obj->as.u64 > static_cast<uint64_t>(INT32_MAX)) return false;
      *i = static_cast<int32_t>(obj->as.u64);
      return true;
    case CMP_TYPE_NEGATIVE_FIXNUM:
    case CMP_TYPE_SINT8:
    case CMP_TYPE_SINT16:
    case CMP_TYPE_SINT32:
    case CMP_TYPE_SINT64:
      if (obj->as.s64 < INT32_MIN || obj->as.s64 > INT32_MAX) return false;
      *i = static_cast<int32_t>(obj->as.s64);
      return true;
    default: return false;
  }
}

bool cmp_object_as_decimal(const cmp_object_t* obj, double* d) {
  if (obj->type == CMP_TYPE_FLOAT) {
    *d = obj->as.flt;
    return true;
  }
  if (obj->type == CMP_TYPE_DOUBLE) {
    *d = obj->as.dbl;
    return true;
  }
  return false;
}

namespace {
// Reads one object and checks its kind; on a mismatch the object stays
// partly consumed and the stream is to be abandoned, as with any error.
bool read_typed(cmp_ctx_t* ctx, cmp_object_t* obj, cmp_type_t want) {
  if (!cmp_read_object(ctx, obj)) return false;
  if (obj->type != want) return fail(ctx, CMP_ERROR_INVALID_TYPE);
  return true;
}
}  // namespace

bool cmp_read_nil(cmp_ctx_t* ctx) {
  cmp_object_t o;
  return read_typed(ctx, &o, CMP_TYPE_NIL);
}

bool cmp_read_bool(cmp_ctx_t* ctx, bool* b) {
  cmp_object_t o;
  if (!read_typed(ctx, &o, CMP_TYPE_BOOLEAN)) return false;
  *b = o.as.boolean;
  return true;
}

bool cmp_read_int(cmp_ctx_t* ctx, int32_t* i) {
  cmp_object_t o;
  if (!cmp_read_object(ctx, &o)) return false;
  if (cmp_object_as_int(&o, i)) return true;
  // Relies on the order of `cmp_type_t`: the integer types run from the first enumerator to
  // CMP_TYPE_SINT64 with only nil and boolean among them. Types added or moved there would change
  // which error is reported.
  const bool numeric =
      o.type <= CMP_TYPE_SINT64 && o.type != CMP_TYPE_NIL && o.type != CMP_TYPE_BOOLEAN;
  return fail(ctx, numeric ? CMP_ERROR_OUT_OF_RANGE : CMP_ERROR_INVALID_TYPE);
}

bool cmp_read_float(cmp_ctx_t* ctx, float* f) {
  cmp_object_t o;
  if (!read_typed(ctx, &o, CMP_TYPE_FLOAT)) return false;
  *f = o.as.flt;
  return true;
}

bool cmp_read_decimal(cmp_ctx_t* ctx, double* d) {
  cmp_object_t o;
  if (!cmp_read_object(ctx, &o)) return false;
  if (!cmp_object_as_decimal(&o, d)) return fail(ctx, CMP_ERROR_INVALID_TYPE);
  return true;
}

// Leaves the stream at the first character; the caller must read or skip `*size` bytes before
// reading the next object.
bool cmp_read_str_size(cmp_ctx_t* ctx, uint32_t* size) {
  cmp_object_t o;
  if (!read_typed(ctx, &o, CMP_TYPE_STR)) return false;
  *size = o.as.str_size;
  return true;
}

bool cmp_read_str(cmp_ctx_t* ctx, char* data, uint32_t* size) {
  uint32_t len = 0;
  if (!cmp_read_str_size(ctx, &len)) return false;
  // Equality fails too, because the terminator needs a byte: a 4-character string needs a `*size`
  // of at least 5, and a `*size` of 0 refuses even the empty string.
  if (len >= *size) return fail(ctx, CMP_ERROR_STR_TOO_LONG);
  if (!read_bytes(ctx, data, len)) return false;
  data[len] = '\0';
  *size = len;
  return true;
}

bool cmp_read_array(cmp_ctx_t* ctx, uint32_t* size) {
  cmp_object_t o;
  if (!read_typed(ctx, &o, CMP_TYPE_ARRAY)) return false;
  *size = o.as.array_size;
  return true;
}

bool cmp_read_map(cmp_ctx_t* ctx, uint32_t* size) {
  cmp_object_t o;
  if (!read_typed(ctx, &o, CMP_TYPE_MAP)) return false;
  *size = o.as.map_size;
  return true;
}
