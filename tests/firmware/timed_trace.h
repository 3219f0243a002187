// Trace lines of one kind with their time stamps, for tests that check when
// things happened on the board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness/machine.h"

namespace timed_trace {

struct Line {
  std::uint64_t us;  // virtual time of the line
  std::string text;  // after the kind
};

inline std::vector<Line> lines(const harness::Machine& m, const std::string& kind,
                               const std::string& prefix = "") {
  std::vector<Line> out;
  const std::string& t = m.trace();
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find('\n', pos);
    if (end == std::string::npos) end = t.size();
    const std::string line = t.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::size_t sp2 = line.find(' ', sp + 1);
    if (line.compare(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1, kind) != 0) continue;
    std::string text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    if (text.rfind(prefix, 0) != 0) continue;
    out.push_back({std::stoull(line.substr(0, sp)), std::move(text)});
  }
  return out;
}

}  // namespace timed_trace
