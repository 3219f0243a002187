/*
 * Writes replies and reads command arguments with a small set of directives, without heap or
 * shared state. Formatting sends every character through one bounded writer; scanning walks the
 * format and the line side by side and leaves at the first mismatch.
 */
#include "tarlo1x/vuduvor2_text.h"

#include <climits>
#include <cstdarg>
#include <cstdint>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bounded writer over the caller's buffer. While size_ is not 0, n_ stays below it, so finish has
// room for the terminator; characters beyond that are dropped.
class Out {
 public:
  Out(char* out, size_t size) : out_(out), size_(size) {}
  void put(char c) {
    // With size 4, three characters are stored and the fourth is dropped.
    if (size_ != 0 && n_ + 1 < size_) out_[n_++] = c;
  }
  int finish() {
    if (size_ != 0) out_[n_] = '\0';
    return static_cast<int>(n_);
  }
  void number(uint32_t v, unsigned base, bool upper) {
    // Ten places hold the longest case, 4294967295 in base 10. Digits come out lowest first and
    // are put in reverse.
    char digits[10];
    int k = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[k++] = set[v % base];
      v /= base;
    } while (v != 0);
    while (k > 0) put(digits[--k]);
  }

 private:
  char* out_;
  size_t size_;
  size_t n_ = 0;
};

}  // namespace

int dirida_format(char* out, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Out o(out, size);
  for (const char* f = fmt; *f != '\0'; ++f) {
    if (*f != '%') {
      o.put(*f);
      continue;
    }
    // A lone '%' at the end lands on the terminator here and leaves through the last branch,
    // before the loop could step past it.
    ++f;
    if (*f == 'd') {
      const int v = va_arg(ap, int);
      if (v < 0) o.put('-');
      // Negated in unsigned arithmetic, so INT_MIN prints too.
      o.number(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10, false);
    } else if (*f == 'x' || *f == 'X') {
      o.number(va_arg(ap, unsigned int), 16, *f == 'X');
    } else if (*f == '%') {
      o.put('%');
    } else {
      break;  // not a directive of ours: the text ends here
    }
  }
  va_end(ap);
  return o.finish();
}

int dirida_scan(const char* line, const char* fmt, int* const* args, int nargs) {
  const char* s = line;
  int stored = 0;
  for (const char* f = fmt; *f != '\0'; ++f) {
    if (is_space(*f)) {
      while (is_space(*s)) ++s;
      continue;
    }
    if (*f == '%' && f[1] == 'd') {
      ++f;
      // Never writes beyond the caller's args, even if the format holds more %d directives.
      if (stored >= nargs) return stored;
      while (is_space(*s)) ++s;
      const char* p = s;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = *p++ == '-';
      // A sign without a digit stores nothing, so "-" leaves the variable as it was.
      if (!is_digit(*p)) return stored;
      int64_t v = 0;
      // Once v passes INT_MAX + 1 it stops growing but the remaining digits are still consumed, so
      // 64 bits suffice for any length and 99999999999 ends as 2147483647.
      for (; is_digit(*p); ++p)
        if (v <= static_cast<int64_t>(INT_MAX) + 1) v = v * 10 + (*p - '0');
      if (negative) v = -v;
      if (v > INT_MAX) v = INT_MAX;
      if (v < INT_MIN) v = INT_MIN;
      *args[stored++] = static_cast<int>(v);
      s = p;
      continue;
    }
    // The line's terminator matches no format character, so a line that is too short stops here.
    if (*s != *f) return stored;
    ++s;
  }
  return stored;
}
