// Debian's python3 as a reference peer (its msgpack and zlib modules). The
// script reads the input bytes from the file named by sys.argv[1] and
// answers on its standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace peers {

// Debian's interpreter, which has python3-msgpack; the first python3 on the
// PATH may be another installation.
inline constexpr const char* kPython3 = "/usr/bin/python3";

struct PythonResult {
  int status = -1;
  std::string out;
};

inline std::string temp_file(const std::string& content) {
  char path[] = "/tmp/tarlo2-peer-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

inline PythonResult python3(const std::string& script, const std::string& input) {
  const std::string script_path = temp_file(script);
  const std::string input_path = temp_file(input);
  PythonResult r;
  const std::string cmd = std::string(kPython3) + " " + script_path + " " + input_path + " 2>&1";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
  }
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  return r;
}

}  // namespace peers
