// A tree of named, typed parameters: the firmware's run-time settings.
//
// Namespaces hold child namespaces and parameters; every object is owned by
// its declarer (statically allocated), the tree only links them. A newly
// declared namespace or parameter goes to the front of its parent's list, so
// a module that wants "0", "1", ... in order declares them backwards.
//
// A parameter has a value only once it is `defined`: by a declaration with a
// default, a set, or a load. Getters of an undefined parameter return the
// zero value. `get` also clears the parameter's `changed` flag, `read`
// leaves it.
//
// Paths are names separated by '/', relative to the namespace searched; a
// leading '/' is ignored ("/aseba/id" and "aseba/id" are the same).
//
// Concurrency: on the virtual board these functions contain no charging
// point, so each call runs to its end before any other thread or interrupt
// can run: a value is never seen half written. A port to the target must
// wrap the value accesses in a kernel lock.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
  PARAMETER_TYPE_SCALAR = 1,   // float
  PARAMETER_TYPE_INTEGER = 2,  // int32_t
  PARAMETER_TYPE_BOOLEAN = 3,
  PARAMETER_TYPE_STRING = 4,
  PARAMETER_TYPE_VECTOR = 5,      // fixed number of floats
  PARAMETER_TYPE_VAR_VECTOR = 6,  // up to a maximum number of floats
} parameter_type_t;

struct parameter_s;

typedef struct parameter_namespace_s {
  const char* id;                           // null for the root
  struct parameter_namespace_s* parent;     // null for the root
  struct parameter_namespace_s* subspaces;  // first child namespace
  struct parameter_namespace_s* next;       // next sibling namespace
  struct parameter_s* parameter_list;       // first parameter
} parameter_namespace_t;

typedef struct parameter_s {
  const char* id;
  parameter_namespace_t* ns;
  struct parameter_s* next;  // next parameter of the namespace
  uint8_t type;              // parameter_type_t
  bool changed;              // set since the last get
  bool defined;              // holds a value
  union {
    float s;
    int32_t i;
    bool b;
    struct {
      char* buf;  // not NUL-terminated
      uint16_t buf_len;
      uint16_t len;
    } str;
    struct {
      float* buf;
      uint16_t dim;
    } vect;
    struct {
      float* buf;
      uint16_t buf_dim;
      uint16_t dim;
    } var_vect;
  } value;
} parameter_t;

// ---- tree
void parameter_namespace_declare(parameter_namespace_t* ns, parameter_namespace_t* parent,
                                 const char* id);
// The namespace at `path` below `ns` (`ns` itself for "" or "/"), or null.
parameter_namespace_t* parameter_namespace_find(parameter_namespace_t* ns, const char* path);
// The parameter at `path` below `ns`, or null.
parameter_t* parameter_find(parameter_namespace_t* ns, const char* path);
// A parameter of `ns` or of a namespace below it has an unread change.
bool parameter_namespace_contains_changed(const parameter_namespace_t* ns);
bool parameter_changed(const parameter_t* p);
bool parameter_defined(const parameter_t* p);

// ---- scalar
void parameter_scalar_declare(parameter_t* p, parameter_namespace_t* ns, const char* id);
void parameter_scalar_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, float default_val);
float parameter_scalar_get(parameter_t* p);
float parameter_scalar_read(const parameter_t* p);
void parameter_scalar_set(parameter_t* p, float value);

// ---- integer
void parameter_integer_declare(parameter_t* p, parameter_namespace_t* ns, const char* id);
void parameter_integer_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                            const char* id, int32_t default_val);
int32_t parameter_integer_get(parameter_t* p);
int32_t parameter_integer_read(const parameter_t* p);
void parameter_integer_set(parameter_t* p, int32_t value);

// ---- boolean
void parameter_boolean_declare(parameter_t* p, parameter_namespace_t* ns, const char* id);
void parameter_boolean_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                            const char* id, bool default_val);
bool parameter_boolean_get(parameter_t* p);
bool parameter_boolean_read(const parameter_t* p);
void parameter_boolean_set(parameter_t* p, bool value);

// ---- vector of `dim` floats, stored in the caller's `buf`
void parameter_vector_declare(parameter_t* p, parameter_namespace_t* ns, const char* id, float* buf,
                              uint16_t dim);
void parameter_vector_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, float* buf, const float* default_val,
                                           uint16_t dim);
void parameter_vector_get(parameter_t* p, float* out);
void parameter_vector_read(const parameter_t* p, float* out);
void parameter_vector_set(parameter_t* p, const float* v);
uint16_t parameter_vector_dim(const parameter_t* p);

// ---- variable vector of up to `buf_dim` floats
void parameter_variable_vector_declare(parameter_t* p, parameter_namespace_t* ns, const char* id,
                                       float* buf, uint16_t buf_dim);
void parameter_variable_vector_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                                    const char* id, float* buf, uint16_t buf_dim,
                                                    const float* init, uint16_t init_dim);
// Copies the elements to `out` (room for the maximum) and returns their count.
uint16_t parameter_variable_vector_get(parameter_t* p, float* out);
uint16_t parameter_variable_vector_read(const parameter_t* p, float* out);
// False (value unchanged) when `dim` exceeds the maximum.
bool parameter_variable_vector_set(parameter_t* p, const float* v, uint16_t dim);
uint16_t parameter_variable_vector_max_dim(const parameter_t* p);

// ---- string of up to `buf_len` characters, stored in the caller's `buf`
void parameter_string_declare(parameter_t* p, parameter_namespace_t* ns, const char* id, char* buf,
                              uint16_t buf_len);
// A default longer than the buffer leaves the parameter undefined.
void parameter_string_declare_with_default(parameter_t* p, parameter_namespace_t* ns,
                                           const char* id, char* buf, uint16_t buf_len,
                                           const char* default_str);
// Copies at most `out_size` - 1 characters and a NUL to `out`; returns the
// full length of the value.
uint16_t parameter_string_get(parameter_t* p, char* out, uint16_t out_size);
uint16_t parameter_string_read(const parameter_t* p, char* out, uint16_t out_size);
// False (value unchanged) when the string does not fit the buffer.
bool parameter_string_set(parameter_t* p, const char* str);
bool parameter_string_set_w_len(parameter_t* p, const char* str, uint16_t len);
uint16_t parameter_string_max_len(const parameter_t* p);
