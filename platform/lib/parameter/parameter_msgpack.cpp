/*
 * Converts a parameter tree to and from MessagePack, with each namespace as a map from names to
 * values or nested maps. Writing recurses through the tree, child namespaces before parameters,
 * and leaves undefined parameters out. Loading runs Reader twice over the same bytes, first to
 * check them and then to store values. An entry that matches nothing in the tree, or whose value
 * does not suit its parameter, is reported and stepped over without failing the load.
 */
#include "parameter_msgpack.h"

#include <cstring>
#include <string_view>

#include "cmp/cmp_mem_access.h"

namespace {

// ------------------------------------------------------------------ writing

uint32_t entry_count(const parameter_namespace_t* ns) {
  // A MessagePack map states its size ahead of its entries, so this count must agree exactly with
  // what write_namespace emits: every child namespace, even an empty one, and only the defined
  // parameters. Change the two together.
  uint32_t n = 0;
  for (const parameter_namespace_t* c = ns->subspaces; c != nullptr; c = c->next) ++n;
  for (const parameter_t* p = ns->parameter_list; p != nullptr; p = p->next)
    if (p->defined) ++n;
  return n;
}

bool write_name(cmp_ctx_t* cmp, const char* id) {
  const char* s = id != nullptr ? id : "";
  return cmp_write_str(cmp, s, static_cast<uint32_t>(std::strlen(s)));
}

bool write_floats(cmp_ctx_t* cmp, const float* v, uint16_t n) {
  if (!cmp_write_array(cmp, n)) return false;
  for (uint16_t k = 0; k < n; ++k)
    if (!cmp_write_float(cmp, v[k])) return false;
  return true;
}

bool write_value(cmp_ctx_t* cmp, const parameter_t* p) {
  switch (p->type) {
    case PARAMETER_TYPE_SCALAR: return cmp_write_float(cmp, p->value.s);
    case PARAMETER_TYPE_INTEGER: return cmp_write_s32(cmp, p->value.i);
    case PARAMETER_TYPE_BOOLEAN: return cmp_write_bool(cmp, p->value.b);
    // The stored length is used because the buffer has no terminator.
    case PARAMETER_TYPE_STRING: return cmp_write_str(cmp, p->value.str.buf, p->value.str.len);
    case PARAMETER_TYPE_VECTOR: return write_floats(cmp, p->value.vect.buf, p->value.vect.dim);
    case PARAMETER_TYPE_VAR_VECTOR:
      return write_floats(cmp, p->value.var_vect.buf, p->value.var_vect.dim);
    default: return cmp_write_nil(cmp);
  }
}

bool write_namespace(const parameter_namespace_t* ns, cmp_ctx_t* cmp, parameter_msgpack_err_cb cb,
                     void* arg) {
  // Reports the failure and returns false, so a caller can report and leave in one statement.
  auto failed = [&](const char* id) {
    if (cb != nullptr) cb(arg, id != nullptr ? id : "", cmp_strerror(cmp));
    return false;
  };
  if (!cmp_write_map(cmp, entry_count(ns))) return failed(ns->id);
  for (const parameter_namespace_t* c = ns->subspaces; c != nullptr; c = c->next) {
    if (!write_name(cmp, c->id)) return failed(c->id);
    // The nested call has already reported its failure; reporting here too would repeat it at
    // every enclosing level.
    if (!write_namespace(c, cmp, cb, arg)) return false;
  }
  for (const parameter_t* p = ns->parameter_list; p != nullptr; p = p->next) {
    if (!p->defined) continue;
    if (!write_name(cmp, p->id) || !write_value(cmp, p)) return failed(p->id);
  }
  return true;
}

// ------------------------------------------------------------------ reading

// Longest entry name a load can match.
constexpr uint32_t kMaxNameLength = 64;

// One pass over a payload. The checking pass changes nothing and proves the
// payload well formed; only then does the applying pass run, so a damaged
// payload never leaves the tree half loaded.
class Reader {
 public:
  // The callback is dropped on the checking pass; otherwise each skipped entry would be reported
  // twice.
  Reader(const char* buf, size_t size, bool apply, parameter_msgpack_err_cb cb, void* arg)
      : apply_(apply), cb_(apply ? cb : nullptr), arg_(arg) {
    cmp_mem_access_ro_init(&cmp_, &mem_, buf, size);
  }

  bool read_root(parameter_namespace_t* ns) {
    cmp_object_t obj;
    if (!cmp_read_object(&cmp_, &obj) || obj.type != CMP_TYPE_MAP) return false;
    return read_map(ns, obj.as.map_size);
  }

 private:
  bool read_map(parameter_namespace_t* ns, uint32_t entries) {
    for (uint32_t e = 0; e < entries; ++e) {
      cmp_object_t key;
      if (!cmp_read_object(&cmp_, &key) || key.type != CMP_TYPE_STR) return false;
      char name[kMaxNameLength + 1];
      // An overlong key cannot match, but its bytes must still be consumed so that the next read
      // starts at the value.
      const bool matchable = key.as.str_size <= kMaxNameLength;
      if (matchable) {
        if (!cmp_read_bytes(&cmp_, name, key.as.str_size)) return false;
        name[key.as.str_size] = '\0';
      } else {
        if (!cmp_skip_bytes(&cmp_, key.as.str_size)) return false;
        name[0] = '\0';
      }
      cmp_object_t value;
      if (!cmp_read_object(&cmp_, &value)) return false;
      // A null name marks a key that was too long, which keeps it distinct from a key that really
      // is empty.
      if (!read_entry(ns, matchable ? name : nullptr, value)) return false;
    }
    return true;
  }

  // Consumes exactly one value, whether it is stored or skipped, so that read_map finds the next
  // key. A false result means that the payload could not be followed, not that the entry was
  // unsuitable.
  bool read_entry(parameter_namespace_t* ns, const char* name, const cmp_object_t& value) {
    if (name == nullptr) return skip(value, "?", "name too long");
    if (value.type == CMP_TYPE_MAP) {
      for (parameter_namespace_t* c = ns->subspaces; c != nullptr; c = c->next)
        if (c->id != nullptr && std::strcmp(c->id, name) == 0)
          return read_map(c, value.as.map_size);
    }
    // A map that matches no child namespace also gets here. If its name belongs to a parameter,
    // read_value then skips it as a mismatch.
    parameter_t* p = nullptr;
    for (parameter_t* q = ns->parameter_list; q != nullptr && p == nullptr; q = q->next)
      if (std::strcmp(q->id, name) == 0) p = q;
    if (p == nullptr) {
      return skip(value, name,
                  value.type == CMP_TYPE_MAP ? "unknown namespace" : "unknown parameter");
    }
    return read_value(p, value);
  }

  bool read_value(parameter_t* p, const cmp_object_t& v) {
    switch (p->type) {
      case PARAMETER_TYPE_SCALAR: {
        double d = 0;
        // Reading the object has already consumed a number completely, so nothing is left to step
        // over on success. Strings, arrays and maps have had only their header read at this point.
        if (!cmp_object_as_decimal(&v, &d)) return skip(v, p->id, "type mismatch");
        if (apply_) parameter_scalar_set(p, static_cast<float>(d));
        return true;
      }
      case PARAMETER_TYPE_INTEGER: {
        int32_t i = 0;
        if (!cmp_object_as_int(&v, &i)) return skip(v, p->id, "type mismatch or out of range");
        if (apply_) parameter_integer_set(p, i);
        return true;
      }
      case PARAMETER_TYPE_BOOLEAN:
        if (v.type != CMP_TYPE_BOOLEAN) return skip(v, p->id, "type mismatch");
        if (apply_) parameter_boolean_set(p, v.as.boolean);
        return true;
      case PARAMETER_TYPE_STRING: {
        if (v.type != CMP_TYPE_STR) return skip(v, p->id, "type mismatch");
        if (v.as.str_size > p->value.str.buf_len) return skip(v, p->id, "string too long");
        // The checking pass steps over the same bytes that the applying pass will read, so both
        // passes follow the same route through the payload.
        if (!apply_) return cmp_skip_bytes(&cmp_, v.as.str_size);
        // Checked already: this read cannot fail half way.
        if (!cmp_read_bytes(&cmp_, p->value.str.buf, v.as.str_size)) return false;
        // The characters went straight into the parameter's own buffer, so the length and flags
        // are set here instead of through the string setter. The narrowing is exact because the
        // size was checked against the 16-bit buf_len.
        p->value.str.len = static_cast<uint16_t>(v.as.str_size);
        p->defined = true;
        p->changed = true;
        return true;
      }
      case PARAMETER_TYPE_VECTOR:
        // A fixed vector accepts only its exact size: an array of 2 for a vector of 3 is skipped
        // and the old value stays.
        if (v.type != CMP_TYPE_ARRAY || v.as.array_size != p->value.vect.dim)
          return skip(v, p->id, "not an array of its size");
        return read_floats(p, v, p->value.vect.buf, nullptr);
      case PARAMETER_TYPE_VAR_VECTOR:
        if (v.type != CMP_TYPE_ARRAY || v.as.array_size > p->value.var_vect.buf_dim)
          return skip(v, p->id, "not an array within its size");
        return read_floats(p, v, p->value.var_vect.buf, &p->value.var_vect.dim);
      default: return skip(v, p->id, "unknown parameter type");
    }
  }

  // Elements are checked before any is stored, so a vector holding a
  // non-number is skipped whole.
  bool read_floats(parameter_t* p, const cmp_object_t& array, float* out, uint16_t* dim) {
    // This is the position of the first element, just after the array header. The elements are
    // scanned once to test them, then the cursor returns here to convert or skip them.
    const size_t start = cmp_mem_access_get_pos(&mem_);
    bool numbers = true;
    cmp_object_t e;
    double d = 0;
    for (uint32_t k = 0; k < array.as.array_size && numbers; ++k) {
      if (!cmp_read_object(&cmp_, &e)) return false;
      numbers = cmp_object_as_decimal(&e, &d);
    }
    // The scan may have stopped in the middle of the array. Skipping counts from the first
    // element, so without this rewind it would run past the end of the array into later entries.
    cmp_mem_access_set_pos(&mem_, start);
    if (!numbers) return skip(array, p->id, "array element is not a number");
    for (uint32_t k = 0; k < array.as.array_size; ++k) {
      if (!cmp_read_object(&cmp_, &e) || !cmp_object_as_decimal(&e, &d)) return false;
      if (apply_) out[k] = static_cast<float>(d);
    }
    if (apply_) {
      // A null dim stands for a fixed vector, whose size does not change.
      if (dim != nullptr) *dim = static_cast<uint16_t>(array.as.array_size);
      p->defined = true;
      p->changed = true;
    }
    return true;
  }

  // Returns whether the value could be stepped over, so an unsuitable entry counts as handled. The
  // value's header is already consumed, and v tells the library how much still follows.
  bool skip(const cmp_object_t& v, const char* id, const char* why) {
    if (cb_ != nullptr) cb_(arg_, id, why);
    return cmp_skip_object(&cmp_, &v);
  }

  cmp_ctx_t cmp_{};
  cmp_mem_access_t mem_{};
  bool apply_;
  parameter_msgpack_err_cb cb_;
  void* arg_;
};

}  // namespace

int parameter_msgpack_read(parameter_namespace_t* ns, const char* buf, size_t size,
                           parameter_msgpack_err_cb err_cb, void* err_arg) {
  // The dry run comes first, with no callback; if it fails, the tree has not been touched and one
  // general error is reported.
  if (!Reader(buf, size, false, nullptr, nullptr).read_root(ns)) {
    if (err_cb != nullptr) err_cb(err_arg, "", "payload is not a well-formed map");
    return -1;
  }
  return Reader(buf, size, true, err_cb, err_arg).read_root(ns) ? 0 : -1;
}

bool parameter_msgpack_write_cmp(const parameter_namespace_t* ns, cmp_ctx_t* cmp,
                                 parameter_msgpack_err_cb err_cb, void* err_arg) {
  return write_namespace(ns, cmp, err_cb, err_arg);
}

size_t parameter_msgpack_write(const parameter_namespace_t* ns, char* buf, size_t size,
                               parameter_msgpack_err_cb err_cb, void* err_arg) {
  cmp_ctx_t cmp;
  cmp_mem_access_t mem;
  cmp_mem_access_init(&cmp, &mem, buf, size);
  if (!parameter_msgpack_write_cmp(ns, &cmp, err_cb, err_arg)) return 0;
  // Even an empty tree produces a map header, so a successful write returns at least 1 and 0 can
  // only mean failure. After a failure, buf may hold part of the output.
  return cmp_mem_access_get_pos(&mem);
}
