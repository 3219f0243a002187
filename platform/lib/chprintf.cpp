#include "chprintf.h"

#include <cmath>
#include <cstdint>

#include "memstreams.h"

namespace {

constexpr int kFractionDigits = 9;      // what %f prints without a usable precision
constexpr int kStringLimit = 32767;     // %s without a precision stops there, as on the target
constexpr long long kNumberLimit = 1 << 20;  // keeps absurd widths from overflowing

// Counts every character produced, also those the stream refuses, which is
// what makes chsnprintf report the untruncated length.
class Output {
 public:
  explicit Output(BaseSequentialStream* stream) : stream_(stream) {}
  void put(char c) {
    (void)streamPut(stream_, static_cast<uint8_t>(c));
    ++count_;
  }
  void put(const char* s, int n) {
    while (n-- > 0) put(*s++);
  }
  void fill(char c, int n) {
    while (n-- > 0) put(c);
  }
  int count() const { return count_; }

 private:
  BaseSequentialStream* stream_;
  int count_ = 0;
};

// Writes `v` in `radix` with upper-case digits: all its digits when `digits`
// is 0, else exactly its `digits` lowest ones. Returns the end.
char* put_digits(char* p, uint32_t v, uint32_t radix, int digits) {
  char reversed[32];
  int n = 0;
  do {
    const uint32_t d = v % radix;
    reversed[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
    v /= radix;
  } while (digits > 0 ? n < digits : v != 0);
  while (n > 0) *p++ = reversed[--n];
  return p;
}

// The target's double-to-long conversion saturates and takes NaN to 0; a
// plain cast would be undefined on the host for those values.
int32_t to_long(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

char* put_float(char* p, double arg, int precision) {
  static constexpr uint32_t kScale[kFractionDigits] = {
      10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  float f = static_cast<float>(arg);  // the target prints the single-precision value
  if (f < 0) {
    *p++ = '-';
    f = -f;
  }
  if (precision <= 0 || precision > kFractionDigits) precision = kFractionDigits;
  const double num = f;
  const int32_t whole = to_long(num);
  p = put_digits(p, static_cast<uint32_t>(whole), 10, 0);
  *p++ = '.';
  const int32_t fraction = to_long((num - whole) * kScale[precision - 1]);
  return put_digits(p, static_cast<uint32_t>(fraction), 10, precision);
}

}  // namespace

int chvprintf(BaseSequentialStream* chp, const char* fmt, va_list ap) {
  va_list args;
  va_copy(args, ap);
  Output out(chp);

  // Digits and '*' (an int argument) build a number the way the target's
  // parser does; leaves `c` on the first character that is neither.
  char c = '\0';
  auto number = [&]() {
    long long value = 0;
    for (;; ++fmt) {
      c = *fmt;
      long long digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c == '*') {
        digit = va_arg(args, int);
      } else {
        return static_cast<int>(value);
      }
      value = value * 10 + digit;
      if (value > kNumberLimit) value = kNumberLimit;
      if (value < -kNumberLimit) value = -kNumberLimit;
    }
  };

  for (;;) {
    c = *fmt++;
    if (c == '\0') break;
    if (c != '%') {
      out.put(c);
      continue;
    }

    bool left = false;
    char filler = ' ';
    if (*fmt == '-') {
      left = true;
      ++fmt;
    }
    if (*fmt == '0') {
      filler = '0';
      ++fmt;
    }
    const int width = number();
    int precision = 0;
    if (c == '.') {
      ++fmt;
      precision = number();
    }
    // The target would read on past the terminator here.
    if (c == '\0') break;
    ++fmt;
    bool is_long;
    if (c == 'l' || c == 'L') {
      is_long = true;
      if (*fmt != '\0') c = *fmt++;
    } else {
      is_long = c >= 'A' && c <= 'Z';
    }

    char buf[32];
    char* p = buf;
    const char* text = buf;
    int len = -1;
    uint32_t radix = 0;
    switch (c) {
      case 'c':
        filler = ' ';
        *p++ = static_cast<char>(va_arg(args, int));
        break;
      case 's': {
        filler = ' ';
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        const int limit = precision == 0 ? kStringLimit : precision;
        len = 0;
        while (len < limit && s[len] != '\0') ++len;
        text = s;
        break;
      }
      case 'd':
      case 'i':
      case 'D':
      case 'I': {
        const int32_t v = is_long ? static_cast<int32_t>(va_arg(args, long)) : va_arg(args, int);
        uint32_t magnitude = static_cast<uint32_t>(v);
        if (v < 0) {
          *p++ = '-';
          magnitude = 0u - magnitude;
        }
        p = put_digits(p, magnitude, 10, 0);
        break;
      }
      case 'u':
      case 'U':
        radix = 10;
        break;
      case 'x':
      case 'X':
        radix = 16;
        break;
      case 'o':
      case 'O':
        radix = 8;
        break;
      case 'f':
        p = put_float(p, va_arg(args, double), precision);
        break;
      case 'p': {
        // The address in hex, for diagnostics (all of it on a 64-bit host).
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        *p++ = '0';
        *p++ = 'x';
        char digits[2 * sizeof v];
        int n = 0;
        do {
          digits[n++] = "0123456789ABCDEF"[v & 0xF];
          v >>= 4;
        } while (v != 0);
        while (n > 0) *p++ = digits[--n];
        break;
      }
      default:
        *p++ = c;
        break;
    }
    if (radix != 0) {
      const uint32_t v = is_long ? static_cast<uint32_t>(va_arg(args, unsigned long))
                                 : va_arg(args, unsigned int);
      p = put_digits(p, v, radix, 0);
    }
    if (len < 0) len = static_cast<int>(p - buf);

    int pad = width - len;
    if (pad < 0) pad = 0;
    if (!left) {
      if (filler == '0' && len > 0 && text[0] == '-') {
        out.put('-');
        ++text;
        --len;
      }
      out.fill(filler, pad);
    }
    out.put(text, len);
    if (left) out.fill(filler, pad);
  }

  va_end(args);
  return out.count();
}

int chprintf(BaseSequentialStream* chp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = chvprintf(chp, fmt, ap);
  va_end(ap);
  return n;
}

int chvsnprintf(char* str, size_t size, const char* fmt, va_list ap) {
  // One byte is kept for the terminator; the memory stream refuses the rest.
  MemoryStream ms;
  msObjectInit(&ms, reinterpret_cast<uint8_t*>(str), size > 0 ? size - 1 : 0, 0);
  const int n = chvprintf(reinterpret_cast<BaseSequentialStream*>(&ms), fmt, ap);
  if (size > 0) str[ms.eos] = '\0';
  return n;
}

int chsnprintf(char* str, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = chvsnprintf(str, size, fmt, ap);
  va_end(ap);
  return n;
}
