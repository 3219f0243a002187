// MessagePack form of a parameter tree.
//
// A namespace is a map: one entry per child namespace (key: its name, value:
// its map), in list order, then one entry per defined parameter (key: its
// name). Values: scalar -> float 32, integer -> int 32 (always 5 bytes),
// boolean -> true/false, string -> str, vector and variable vector -> array
// of float 32. Undefined parameters are left out.
#pragma once

#include <cstddef>

#include "cmp/cmp.h"
#include "parameter/parameter.h"

// Told about each problem: `id` names the entry, `err` says what is wrong.
typedef void (*parameter_msgpack_err_cb)(void* arg, const char* id, const char* err);

// Loads the map in `buf` into the tree `ns`. Entries are matched by name;
// entries with no declared namespace or parameter of that name, of another
// type, of another vector size (or larger than a variable vector or string
// buffer) are skipped and reported. Returns 0 on success; -1 when the
// payload is not a well-formed map of named entries, in which case nothing
// of it is loaded (the whole payload is checked before a value changes).
// Never reads outside `buf`. `err_cb` may be null.
int parameter_msgpack_read(parameter_namespace_t* ns, const char* buf, size_t size,
                           parameter_msgpack_err_cb err_cb, void* err_arg);

// Writes the tree `ns` to `cmp`. Stops at the first refused write, reports it
// and returns false.
bool parameter_msgpack_write_cmp(const parameter_namespace_t* ns, cmp_ctx_t* cmp,
                                 parameter_msgpack_err_cb err_cb, void* err_arg);
// Writes the tree into `buf`; returns the number of bytes, 0 when it does not fit.
size_t parameter_msgpack_write(const parameter_namespace_t* ns, char* buf, size_t size,
                               parameter_msgpack_err_cb err_cb, void* err_arg);
