/*
 * Builds and searches the tree of settings and moves values in and out of it. A declaration links
 * the caller's record into its namespace's list, and path lookups walk those lists one name at a
 * time. Setters store a value and then raise both flags, while the get functions lower only the
 * changed flag. Scalars, integers and booleans live inside the record; vectors and strings live in
 * buffers supplied at declaration. The accessors do not check the type tag, so the caller must use
 * the family the parameter was declared with.
 */
#include "parameter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Shared first step of every parameter declaration. Call it once per record: linking one that is
// already at the head would make its next pointer refer to itself. Duplicate ids are not rejected,
// and the one declared last is found first. The id pointer is kept, not copied, so the string must
// outlive the record.
void declare(parameter_t* p, parameter_namespace_t* ns, const char* id, parameter_type_t type) {
  p->id = id;
  p->ns = ns;
  p->type = static_cast<uint8_t>(type);
  p->changed = false;
  p->defined = false;
  p->value = {};
  p->next = ns->parameter_list;
  ns->parameter_list = p;
}

void mark_set(parameter_t* p) {
  p->defined = true;
  p->changed = true;
}

// Next '/'-separated name of `path`, advancing it; empty at the end.
std::string_view next_name(std::string_view& path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // find returns npos when no '/' is left, and min turns that into the remaining length. With
  // "aseba/id" the first call returns "aseba" and leaves "/id"; the second drops the slash and
  // returns "id".
  const std::size_t end = std::min(path.find('/'), path.size());
  const std::string_view name = path.substr(0, end);
  path.remove_prefix(end);
  return name;
}

// Trailing slashes do not count as another name, so "aseba/" ends at the same place as "aseba".
bool has_more(std::string_view path) {
  return path.find_first_not_of('/') != std::string_view::npos;
}

// The whole name must match: "as" does not find "aseba". A child with a null id cannot be reached
// by path.
parameter_namespace_t* child(parameter_namespace_t* ns, std::string_view name) {
  for (parameter_namespace_t* c = ns->subspaces; c != nullptr; c = c->next)
    if (c->id != nullptr && name == c->id) return c;
  return nullptr;
}

}  // namespace

// -------------------------------------------------------------------- tree

void parameter_namespace_declare(parameter_namespace_t* ns, parameter_namespace_t* parent,
                                 const char* id) {
  ns->id = id;
  ns->parent = parent;
  // The lists start empty, so a namespace must be declared before anything is declared inside it;
  // declaring it again would drop what was already linked.
  ns->subspaces = nullptr;
  ns->parameter_list = nullptr;
  ns->next = nullptr;
  if (parent != nullptr) {
    ns->next = parent->subspaces;
    parent->subspaces = ns;
  }
}

parameter_namespace_t* parameter_namespace_find(parameter_namespace_t* ns, const char* path) {
  std::string_view rest = path != nullptr ? path : "";
  while (ns != nullptr && has_more(rest)) ns = child(ns, next_name(rest));
  return ns;
}

parameter_t* parameter_find(parameter_namespace_t* ns, const char* path) {
  std::string_view rest = path != nullptr ? path : "";
  // The search keeps one name in hand, because only a name followed by another is a namespace. For
  // "aseba/id", name is "aseba" with "/id" left, so the loop descends and takes "id"; nothing
  // remains, and "id" is looked up as a parameter.
  std::string_view name = next_name(rest);
  while (ns != nullptr && has_more(rest)) {
    ns = child(ns, name);
    name = next_name(rest);
  }
  // The name is empty for a null path, "" or "/", which denote the namespace itself and not a
  // parameter.
  if (ns == nullptr || name.empty()) return nullptr;
  for (parameter_t* p = ns->parameter_list; p != nullptr; p = p->next)
    if (name == p->id) return p;
  return nullptr;
}

// Searches depth first and stops at the first flag found, checking a namespace's own parameters
// before its children. It clears nothing, so the answer stays true until the changed parameters
// are read with a get.
bool parameter_namespace_contains_changed(const parameter_namespace_t* ns) {
  for (const parameter_t* p = ns->parameter_list; p != nullptr; p = p->next)
    if (p->changed) return true;
  for (const parameter_namespace_t* c = ns->subspaces; c != nullptr; c = c->next)
    if (parameter_namespace_contains_changed(c)) return true;
  return false;
}

bool parameter_changed(const parameter_t* p) { return p->changed; }
bool parameter_defined(const parameter_t* p) { return p->defined; }

// ------------------------------------------------------------------ scalar

void parameter_scalar_declare(parameter_t* p, parameter_namespace_t* ns, const char* id) {
  declare(p, ns, id, PARAMETER_TYPE_SCALAR);
}

void parameter_scalar_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, float default_val) {
  // The declaration must come first, since it zeroes the value and clears the flags. The changed
  // flag stays false, so a default does not show up as a change.
  parameter_scalar_declare(p, ns, id);
  p->value.s = default_val;
  p->defined = true;
}

float parameter_scalar_get(parameter_t* p) {
  p->changed = false;
  return p->value.s;
}

float parameter_scalar_read(const parameter_t* p) { return p->value.s; }

void parameter_scalar_set(parameter_t* p, float value) {
  p->value.s = value;
  mark_set(p);
}

// ----------------------------------------------------------------- integer

void parameter_integer_declare(parameter_t* p, parameter_namespace_t* ns, const char* id) {
  declare(p, ns, id, PARAMETER_TYPE_INTEGER);
}

void parameter_integer_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                            const char* id, int32_t default_val) {
  parameter_integer_declare(p, ns, id);
  p->value.i = default_val;
  p->defined = true;
}

int32_t parameter_integer_get(parameter_t* p) {
  p->changed = false;
  return p->value.i;
}

int32_t parameter_integer_read(const parameter_t* p) { return p->value.i; }

void parameter_integer_set(parameter_t* p, int32_t value) {
  p->value.i = value;
  mark_set(p);
}

// ----------------------------------------------------------------- boolean

void parameter_boolean_declare(parameter_t* p, parameter_namespace_t* ns, const char* id) {
  declare(p, ns, id, PARAMETER_TYPE_BOOLEAN);
}

void parameter_boolean_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                            const char* id, bool default_val) {
  parameter_boolean_declare(p, ns, id);
  p->value.b = default_val;
  p->defined = true;
}

bool parameter_boolean_get(parameter_t* p) {
  p->changed = false;
  return p->value.b;
}

bool parameter_boolean_read(const parameter_t* p) { return p->value.b; }

void parameter_boolean_set(parameter_t* p, bool value) {
  p->value.b = value;
  mark_set(p);
}

// ------------------------------------------------------------------ vector

void parameter_vector_declare(parameter_t* p, parameter_namespace_t* ns, const char* id, float* buf,
                              uint16_t dim) {
  declare(p, ns, id, PARAMETER_TYPE_VECTOR);
  // These fields must be filled after declare, which zeroes the whole union. The buffer needs room
  // for dim floats for as long as the parameter is in use.
  p->value.vect.buf = buf;
  p->value.vect.dim = dim;
}

void parameter_vector_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, float* buf, const float* default_val,
                                           uint16_t dim) {
  parameter_vector_declare(p, ns, id, buf, dim);
  std::copy_n(default_val, dim, buf);
  p->defined = true;
}

void parameter_vector_read(const parameter_t* p, float* out) {
  // No size is passed for out, so the caller must provide room for parameter_vector_dim floats.
  std::copy_n(p->value.vect.buf, p->value.vect.dim, out);
}

void parameter_vector_get(parameter_t* p, float* out) {
  p->changed = false;
  parameter_vector_read(p, out);
}

void parameter_vector_set(parameter_t* p, const float* v) {
  // Exactly dim floats are read from v. The old and new values are not compared, so storing the
  // same vector again still marks a change.
  std::copy_n(v, p->value.vect.dim, p->value.vect.buf);
  mark_set(p);
}

uint16_t parameter_vector_dim(const parameter_t* p) { return p->value.vect.dim; }

// --------------------------------------------------------- variable vector

void parameter_variable_vector_declare(parameter_t* p, parameter_namespace_t* ns, const char* id,
                                       float* buf, uint16_t buf_dim) {
  declare(p, ns, id, PARAMETER_TYPE_VAR_VECTOR);
  p->value.var_vect.buf = buf;
  p->value.var_vect.buf_dim = buf_dim;
  // With a count of zero, reading the parameter before it is set copies nothing and returns 0.
  p->value.var_vect.dim = 0;
}

void parameter_variable_vector_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                                    const char* id, float* buf, uint16_t buf_dim,
                                                    const float* init, uint16_t init_dim) {
  parameter_variable_vector_declare(p, ns, id, buf, buf_dim);
  // An oversized default leaves the parameter linked in the tree but undefined, with a count of 0;
  // a later set can still give it a value.
  if (init_dim > buf_dim) return;
  std::copy_n(init, init_dim, buf);
  p->value.var_vect.dim = init_dim;
  p->defined = true;
}

uint16_t parameter_variable_vector_read(const parameter_t* p, float* out) {
  std::copy_n(p->value.var_vect.buf, p->value.var_vect.dim, out);
  return p->value.var_vect.dim;
}

uint16_t parameter_variable_vector_get(parameter_t* p, float* out) {
  p->changed = false;
  return parameter_variable_vector_read(p, out);
}

bool parameter_variable_vector_set(parameter_t* p, const float* v, uint16_t dim) {
  if (dim > p->value.var_vect.buf_dim) return false;
  std::copy_n(v, dim, p->value.var_vect.buf);
  p->value.var_vect.dim = dim;
  mark_set(p);
  return true;
}

uint16_t parameter_variable_vector_max_dim(const parameter_t* p) {
  return p->value.var_vect.buf_dim;
}

// ------------------------------------------------------------------ string

void parameter_string_declare(parameter_t* p, parameter_namespace_t* ns, const char* id, char* buf,
                              uint16_t buf_len) {
  declare(p, ns, id, PARAMETER_TYPE_STRING);
  p->value.str.buf = buf;
  p->value.str.buf_len = buf_len;
  p->value.str.len = 0;
}

void parameter_string_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, char* buf, uint16_t buf_len,
                                           const char* default_str) {
  parameter_string_declare(p, ns, id, buf, buf_len);
  // The setter does the length check and the copy but also raises the changed flag, which is
  // lowered again here because a default is not a change.
  if (parameter_string_set(p, default_str)) p->changed = false;
}

uint16_t parameter_string_read(const parameter_t* p, char* out, uint16_t out_size) {
  if (out_size > 0) {
    // One byte is kept for the terminator, and the test above keeps out_size - 1 from wrapping at
    // 0. With "hello" and an out_size of 4, out receives "hel" and 5 is returned, so a result of
    // out_size or more tells the caller that the text was cut.
    const uint16_t n = std::min<uint16_t>(p->value.str.len, static_cast<uint16_t>(out_size - 1));
    std::copy_n(p->value.str.buf, n, out);
    out[n] = '\0';
  }
  return p->value.str.len;
}

uint16_t parameter_string_get(parameter_t* p, char* out, uint16_t out_size) {
  p->changed = false;
  return parameter_string_read(p, out, out_size);
}

bool parameter_string_set_w_len(parameter_t* p, const char* str, uint16_t len) {
  // The value is stored without a terminator, so a 5-byte buffer holds all of "hello".
  if (len > p->value.str.buf_len) return false;
  std::copy_n(str, len, p->value.str.buf);
  p->value.str.len = len;
  mark_set(p);
  return true;
}

bool parameter_string_set(parameter_t* p, const char* str) {
  const std::size_t len = std::strlen(str);
  // The length is tested at full width before it is narrowed to 16 bits; otherwise a string of
  // 65541 characters would wrap to a length of 5 and be accepted.
  if (len > p->value.str.buf_len) return false;
  return parameter_string_set_w_len(p, str, static_cast<uint16_t>(len));
}

uint16_t parameter_string_max_len(const parameter_t* p) { return p->value.str.buf_len; }
