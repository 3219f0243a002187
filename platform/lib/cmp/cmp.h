// A small MessagePack codec over caller-supplied byte streams.
//
// The caller gives three callbacks: read exactly `limit` bytes, skip `count`
// bytes (may be null: skipped bytes are then read and dropped), write
// `count` bytes and return how many were written. Writers choose the
// shortest header for maps, arrays and strings; integers written with
// `cmp_write_s32` always take the 5-byte int 32 form and floats the float 32
// form, so a value's size never depends on the value. Readers accept every
// MessagePack encoding of a value that fits the requested C type.
#pragma once

#include <cstddef>
#include <cstdint>

struct cmp_ctx_s;

typedef bool (*cmp_reader)(struct cmp_ctx_s* ctx, void* data, size_t limit);
typedef bool (*cmp_skipper)(struct cmp_ctx_s* ctx, size_t count);
typedef size_t (*cmp_writer)(struct cmp_ctx_s* ctx, const void* data, size_t count);

typedef struct cmp_ctx_s {
  uint8_t error;  // cmp_error_t of the last failure, 0 when none
  void* buf;      // the callbacks' state
  cmp_reader read;
  cmp_skipper skip;
  cmp_writer write;
} cmp_ctx_t;

typedef enum {
  CMP_ERROR_NONE = 0,
  CMP_ERROR_LENGTH_WRITING,   // the data does not fit its header form
  CMP_ERROR_DATA_READING,     // the stream ended or refused
  CMP_ERROR_DATA_WRITING,     // the writer refused
  CMP_ERROR_INVALID_TYPE,     // the value read is not of the type asked for
  CMP_ERROR_OUT_OF_RANGE,     // an integer does not fit the type asked for
  CMP_ERROR_STR_TOO_LONG,     // a string does not fit the caller's buffer
  CMP_ERROR_RESERVED_MARKER,  // 0xC1, never used by MessagePack
} cmp_error_t;

typedef enum {
  CMP_TYPE_POSITIVE_FIXNUM,
  CMP_TYPE_NEGATIVE_FIXNUM,
  CMP_TYPE_NIL,
  CMP_TYPE_BOOLEAN,
  CMP_TYPE_UINT8,
  CMP_TYPE_UINT16,
  CMP_TYPE_UINT32,
  CMP_TYPE_UINT64,
  CMP_TYPE_SINT8,
  CMP_TYPE_SINT16,
  CMP_TYPE_SINT32,
  CMP_TYPE_SINT64,
  CMP_TYPE_FLOAT,
  CMP_TYPE_DOUBLE,
  CMP_TYPE_STR,    // any string form; `as.str_size` bytes follow
  CMP_TYPE_BIN,    // any binary form; `as.bin_size` bytes follow
  CMP_TYPE_EXT,    // any extension form; `as.ext.size` bytes follow
  CMP_TYPE_ARRAY,  // any array form; `as.array_size` objects follow
  CMP_TYPE_MAP,    // any map form; 2 x `as.map_size` objects follow
} cmp_type_t;

typedef struct {
  uint8_t type;  // cmp_type_t
  union {
    bool boolean;
    uint64_t u64;  // every unsigned form and positive fixnum
    int64_t s64;   // every signed form and negative fixnum
    float flt;
    double dbl;
    uint32_t str_size;
    uint32_t bin_size;
    uint32_t array_size;
    uint32_t map_size;
    struct {
      int8_t type;
      uint32_t size;
    } ext;
  } as;
} cmp_object_t;

void cmp_init(cmp_ctx_t* ctx, void* buf, cmp_reader read, cmp_skipper skip, cmp_writer write);
const char* cmp_strerror(const cmp_ctx_t* ctx);

// ---- writing
bool cmp_write_nil(cmp_ctx_t* ctx);
bool cmp_write_bool(cmp_ctx_t* ctx, bool b);
bool cmp_write_s32(cmp_ctx_t* ctx, int32_t i);  // always the 5-byte form
bool cmp_write_float(cmp_ctx_t* ctx, float f);  // float 32
bool cmp_write_double(cmp_ctx_t* ctx, double d);
bool cmp_write_str(cmp_ctx_t* ctx, const char* data, uint32_t size);
bool cmp_write_str_marker(cmp_ctx_t* ctx, uint32_t size);  // header only
bool cmp_write_array(cmp_ctx_t* ctx, uint32_t size);
bool cmp_write_map(cmp_ctx_t* ctx, uint32_t size);

// ---- reading
// One object's header and, for numbers and booleans, its value. The bodies
// of strings, binaries and extensions stay in the stream.
bool cmp_read_object(cmp_ctx_t* ctx, cmp_object_t* obj);
// Skips the rest of an object whose header `obj` was just read (nested
// containers included), or, with `obj` null, one whole object. Iterative,
// so hostile nesting depth cannot exhaust the stack.
bool cmp_skip_object(cmp_ctx_t* ctx, const cmp_object_t* obj);

bool cmp_read_nil(cmp_ctx_t* ctx);
bool cmp_read_bool(cmp_ctx_t* ctx, bool* b);
bool cmp_read_int(cmp_ctx_t* ctx, int32_t* i);     // any integer form in range
bool cmp_read_float(cmp_ctx_t* ctx, float* f);     // float 32 only
bool cmp_read_decimal(cmp_ctx_t* ctx, double* d);  // float 32 or 64
bool cmp_read_str_size(cmp_ctx_t* ctx, uint32_t* size);
// Reads a string into `data` and NUL-terminates it. On entry `*size` is the
// buffer size, on return the string length. A string that does not fit
// fails with CMP_ERROR_STR_TOO_LONG, its characters left in the stream.
bool cmp_read_str(cmp_ctx_t* ctx, char* data, uint32_t* size);
bool cmp_read_array(cmp_ctx_t* ctx, uint32_t* size);
bool cmp_read_map(cmp_ctx_t* ctx, uint32_t* size);

// Reads `count` bytes of an object's body (a string's characters).
bool cmp_read_bytes(cmp_ctx_t* ctx, void* data, uint32_t count);
bool cmp_skip_bytes(cmp_ctx_t* ctx, uint32_t count);

// Integer value of a numeric object, when it fits.
bool cmp_object_as_int(const cmp_object_t* obj, int32_t* i);
// Value of a float 32 or float 64 object.
bool cmp_object_as_decimal(const cmp_object_t* obj, double* d);
