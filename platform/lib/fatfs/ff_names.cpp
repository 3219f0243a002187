#include "ff_names.h"

#include <algorithm>
#include <cstring>

namespace fatfs {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr WCHAR kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

WCHAR fold_case(WCHAR c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs with the capital on the even code, except in two runs where it
    // is on the odd one; a few letters have no pair here.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    return (c & 1) ? static_cast<WCHAR>(c - 1) : c;
  }
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
  return c;
}

// One character of the 8.3 form; `part` is 1 for the body, 2 for the
// extension, recorded in `lower` / `upper` for letters.
BYTE sfn_char(WCHAR c, BYTE part, bool* lossy, BYTE* lower, BYTE* upper) {
  if (c >= 'a' && c <= 'z') {
    *lower |= part;
    return static_cast<BYTE>(c - 0x20);
  }
  if (c >= 'A' && c <= 'Z') {
    *upper |= part;
    return static_cast<BYTE>(c);
  }
  if ((c >= '0' && c <= '9') || (c < 0x80 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr)) return static_cast<BYTE>(c);
  // '+', ',', ';', '=', '[', ']' and anything outside ASCII: what Windows
  // does for characters an 8.3 name cannot hold.
  *lossy = true;
  return '_';
}

bool low_surrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

void make_sfn(Name* nm) {
  std::memset(nm->sfn, ' ', sizeof nm->sfn);
  const WCHAR* s = nm->lfn;
  const UINT n = nm->len;
  bool lossy = false;
  UINT si = 0;
  while (si < n && (s[si] == ' ' || s[si] == '.')) {
    ++si;
    lossy = true;
  }
  UINT dot = n;  // the extension's dot, the last one
  for (UINT i = n; i > si; --i) {
    if (s[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  BYTE lower = 0, upper = 0;
  UINT di = 0;
  for (UINT i = si; i < dot; ++i) {
    if (s[i] == ' ' || s[i] == '.') {
      lossy = true;
      continue;
    }
    if (low_surrogate(s[i])) continue;  // its pair already gave a '_'
    if (di == 8) {
      lossy = true;
      break;
    }
    nm->sfn[di++] = sfn_char(s[i], 1, &lossy, &lower, &upper);
  }
  di = 8;
  for (UINT i = dot + 1; i < n; ++i) {
    if (s[i] == ' ') {
      lossy = true;
      continue;
    }
    if (low_surrogate(s[i])) continue;
    if (di == 11) {
      lossy = true;
      break;
    }
    nm->sfn[di++] = sfn_char(s[i], 2, &lossy, &lower, &upper);
  }
  nm->lossy = lossy;
  nm->need_lfn = lossy || (lower & upper) != 0;
  nm->nt_case = nm->need_lfn ? 0
                             : static_cast<BYTE>(((lower & 1) ? kNtLowerBody : 0) | ((lower & 2) ? kNtLowerExt : 0));
}

}  // namespace

WCHAR oem_unit(BYTE c) { return c >= 0x80 ? kCp437[c - 0x80] : c; }

namespace {

// The small letter of a capital the code page holds (ASCII, Latin-1,
// Greek), for names whose case byte asks for lower case.
WCHAR to_lower(WCHAR c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2))
    return static_cast<WCHAR>(c + 0x20);
  return c;
}

WCHAR sfn_unit(BYTE c, bool lower) { return lower ? to_lower(oem_unit(c)) : oem_unit(c); }

}  // namespace

DWORD next_code_point(const TCHAR** p) {
  const auto* s = reinterpret_cast<const unsigned char*>(*p);
  DWORD cp = s[0];
  UINT extra = 0;
  DWORD min = 0;
  if (cp < 0x80) {
    *p += 1;
    return cp;
  }
  if ((cp & 0xE0) == 0xC0) {
    cp &= 0x1F, extra = 1, min = 0x80;
  } else if ((cp & 0xF0) == 0xE0) {
    cp &= 0x0F, extra = 2, min = 0x800;
  } else if ((cp & 0xF8) == 0xF0) {
    cp &= 0x07, extra = 3, min = 0x10000;
  } else {
    return kBadCodePoint;
  }
  for (UINT i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kBadCodePoint;  // also stops at the terminator
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBadCodePoint;
  *p += 1 + extra;
  return cp;
}

FRESULT parse_segment(const TCHAR** path, Name* nm, bool* last) {
  const TCHAR* p = *path;
  UINT n = 0;
  while (*p != 0 && *p != '/' && *p != '\\') {
    DWORD cp = next_code_point(&p);
    if (cp == kBadCodePoint || cp < 0x20 || cp == 0x7F || (cp < 0x80 && std::strchr("\"*:<>?|", static_cast<int>(cp)) != nullptr))
      return FR_INVALID_NAME;
    if (cp >= 0x10000) {
      if (n + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
      cp -= 0x10000;
      nm->lfn[n++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
      nm->lfn[n++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      if (n + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
      nm->lfn[n++] = static_cast<WCHAR>(cp);
    }
  }
  while (*p == '/' || *p == '\\') ++p;
  *path = p;
  *last = *p == 0;
  // Windows ignores trailing spaces and dots.
  while (n > 0 && (nm->lfn[n - 1] == ' ' || nm->lfn[n - 1] == '.')) --n;
  if (n == 0) return FR_INVALID_NAME;
  nm->lfn[n] = 0;
  nm->len = n;
  make_sfn(nm);
  return FR_OK;
}

void numbered_sfn(const Name& nm, UINT seq, BYTE out[11]) {
  std::memcpy(out, nm.sfn, 11);
  // The first few tails count up as Windows's do; later ones mix in a hash
  // of the long name so that a directory of similar names does not need a
  // search per number.
  DWORD num = seq;
  if (seq > 4) {
    DWORD h = 2166136261u;
    for (UINT i = 0; i < nm.len; ++i) h = (h ^ nm.lfn[i]) * 16777619u;
    num = (h + seq * 2654435761u) % 1000000;
  }
  BYTE tail[8];
  UINT tl = 0;
  do {
    tail[7 - tl++] = static_cast<BYTE>('0' + num % 10);
    num /= 10;
  } while (num != 0);
  tail[7 - tl++] = '~';
  UINT body = 0;
  while (body < 8 && out[body] != ' ') ++body;
  const UINT keep = std::min(body, 8 - tl);
  std::memcpy(out + keep, tail + 8 - tl, tl);
  for (UINT i = keep + tl; i < 8; ++i) out[i] = ' ';
}

BYTE sfn_checksum(const BYTE* sfn) {
  BYTE sum = 0;
  for (UINT i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
  return sum;
}

UINT sfn_to_units(const BYTE* sfn, BYTE nt_case, WCHAR out[12]) {
  UINT n = 0;
  UINT body = 8;
  while (body > 0 && sfn[body - 1] == ' ') --body;
  for (UINT i = 0; i < body; ++i) {
    // 0x05 stands for a leading 0xE5, which marks a free entry.
    const BYTE c = (i == 0 && sfn[0] == 0x05) ? 0xE5 : sfn[i];
    out[n++] = sfn_unit(c, (nt_case & kNtLowerBody) != 0);
  }
  UINT ext = 3;
  while (ext > 0 && sfn[8 + ext - 1] == ' ') --ext;
  if (ext > 0) {
    out[n++] = '.';
    for (UINT i = 0; i < ext; ++i) out[n++] = sfn_unit(sfn[8 + i], (nt_case & kNtLowerExt) != 0);
  }
  return n;
}

bool names_equal(const WCHAR* a, UINT na, const WCHAR* b, UINT nb) {
  if (na != nb) return false;
  for (UINT i = 0; i < na; ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

bool utf16_to_utf8(const WCHAR* units, UINT n, TCHAR* out, UINT size) {
  UINT o = 0;
  for (UINT i = 0; i < n; ++i) {
    DWORD cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    BYTE b[4];
    UINT len;
    if (cp < 0x80) {
      b[0] = static_cast<BYTE>(cp), len = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<BYTE>(0xC0 | (cp >> 6)), b[1] = static_cast<BYTE>(0x80 | (cp & 0x3F)), len = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<BYTE>(0xE0 | (cp >> 12)), b[1] = static_cast<BYTE>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<BYTE>(0x80 | (cp & 0x3F)), len = 3;
    } else {
      b[0] = static_cast<BYTE>(0xF0 | (cp >> 18)), b[1] = static_cast<BYTE>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<BYTE>(0x80 | ((cp >> 6) & 0x3F)), b[3] = static_cast<BYTE>(0x80 | (cp & 0x3F)), len = 4;
    }
    if (o + len >= size) {
      out[0] = 0;
      return false;
    }
    for (UINT k = 0; k < len; ++k) out[o++] = static_cast<TCHAR>(b[k]);
  }
  out[o] = 0;
  return true;
}

}  // namespace fatfs
