// Names in the FAT layer: UTF-8 paths, UTF-16 long names, 8.3 names (in code
// page 437, the one DOS and Linux assume), and the case rules between them.
#pragma once

#include "ff.h"

namespace fatfs {

// One path segment, as a name to look up or to create.
struct Name {
  WCHAR lfn[FF_MAX_LFN + 1];  // UTF-16, without trailing spaces and dots
  UINT len;
  BYTE sfn[11];  // the 8.3 form, blank-padded, upper case
  BYTE nt_case;  // lower-case bits (0x08 body, 0x10 extension) when the 8.3 form is the whole name
  bool need_lfn;  // the 8.3 form cannot stand for the name (case mixed or characters lost)
  bool lossy;  // characters were lost: the 8.3 form takes a numeric tail
};

// Bits of an entry's case byte.
constexpr BYTE kNtLowerBody = 0x08;
constexpr BYTE kNtLowerExt = 0x10;

// Parses the segment at *path into `nm` and moves *path to the next segment;
// `last` tells whether it was the final one. FR_INVALID_NAME for bad UTF-8,
// a character no FAT name may hold, a name over FF_MAX_LFN units, or an
// empty one ("." and ".." included: paths always start at the root).
FRESULT parse_segment(const TCHAR** path, Name* nm, bool* last);

// The 8.3 form of a lossy name with numeric tail number `seq` (1, 2, ...).
void numbered_sfn(const Name& nm, UINT seq, BYTE out[11]);

BYTE sfn_checksum(const BYTE* sfn);

// A byte of an 8.3 name or a label as a UTF-16 unit.
WCHAR oem_unit(BYTE c);

// The 8.3 name "NAME.EXT" as UTF-16 units, lower-cased by `nt_case`; the
// count of units (at most 12).
UINT sfn_to_units(const BYTE* sfn, BYTE nt_case, WCHAR out[12]);

// Equal apart from case (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
bool names_equal(const WCHAR* a, UINT na, const WCHAR* b, UINT nb);

// UTF-16 to UTF-8 into `out` of `size` bytes with its terminator; false,
// and `out` empty, when it does not fit. Lone surrogates become U+FFFD.
bool utf16_to_utf8(const WCHAR* units, UINT n, TCHAR* out, UINT size);

// The code point at *p (UTF-8), moving *p past it; kBadCodePoint for a
// malformed sequence.
constexpr DWORD kBadCodePoint = 0xFFFFFFFF;
DWORD next_code_point(const TCHAR** p);

}  // namespace fatfs
