// Persistent configuration: the parameter tree saved in flash.
//
// A region holds blocks back to back from its first byte:
//   offset 0  CRC of the 4 length bytes
//          4  payload length (little-endian)
//          8  CRC of the payload
//         12  payload: the tree in MessagePack
// all CRCs crc32(0xDEADBEEF, ...). Saves append a block; the last valid block
// of the chain is the current configuration. Erased or partly written flash
// fails a CRC and ends the chain, so a save interrupted while it appends
// leaves the previous block current. A save that must erase the sector first
// (the region is full, or an interrupted save left bytes behind the chain)
// has no previous block from the start of that erase until the new block's
// header is programmed: a power loss in that window leaves no valid block,
// and the next load finds none (docs/configuration-storage.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "parameter/parameter.h"

// Linker symbols of the configuration sector: its start and its end.
extern uint8_t _config_start[];
extern uint8_t _config_end[];

// Loads the newest valid block of the region at `src` into `ns`. False when
// there is none or its payload cannot be parsed; the tree is then unchanged.
bool config_load(parameter_namespace_t* ns, void* src);
// Appends a block holding the tree `ns` to the `dst_len`-byte region at
// `dst`, erasing the sector first when the block does not fit behind the
// chain. A tree too large for the whole region is not saved and the region
// is left as it was. Confirm with config_load.
void config_save(void* dst, size_t dst_len, parameter_namespace_t* ns);
// Erases the sector holding `dst`.
void config_erase(void* dst);
// Both CRCs of the block at `p` match and the block lies within its sector.
bool config_block_is_valid(void* p);
// Programs the header of the block at `dst`, whose `len` payload bytes are
// already in flash at `dst` + 12.
void config_write_block_header(void* dst, uint32_t len);
