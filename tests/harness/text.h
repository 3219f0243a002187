// Text checks for what the firmware prints.
#pragma once

#include <cctype>
#include <string>

namespace harness {

// The text with every digit as '9', every upper-case letter as 'A' and every
// lower-case one as 'a': "Jan  7 2026 - 09:41:05" has the shape
// "Aaa  9 9999 - 99:99:99".
inline std::string shape(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) c = '9';
    else if (std::isupper(u)) c = 'A';
    else if (std::islower(u)) c = 'a';
  }
  return s;
}

// The shape of __DATE__ " - " __TIME__, the day of the month one or two digits.
inline bool is_build_time(const std::string& text) {
  const std::string s = shape(text);
  return s == "Aaa 99 9999 - 99:99:99" || s == "Aaa  9 9999 - 99:99:99";
}

}  // namespace harness
