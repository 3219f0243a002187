// crc32 is zlib's CRC-32, continued from any initial value.
#include "crc/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "peers/python3.h"

namespace {

// Checks crc32 first on fixed values, then against Python's zlib. The second test writes each case
// as one text line, runs a script that prints one checksum per line, and compares the results in
// the same order.
TEST(Crc32, StandardCheckValue) {
  EXPECT_EQ(0xCBF43926u, crc32(0, "123456789", 9));
  EXPECT_EQ(0u, crc32(0, nullptr, 0));
  EXPECT_EQ(0xDEADBEEFu, crc32(0xDEADBEEF, "", 0)) << "no data leaves the value as it was";
}

TEST(Crc32, AgreesWithZlibOnRandomDataAndInitialValues) {
  // The fixed seed gives the same cases on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  struct Case {
    uint32_t init;
    std::string data;
  };
  std::vector<Case> cases;
  std::ostringstream input;
  for (std::size_t len : {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 31, 64, 255, 256, 1000, 4097}) {
    for (int k = 0; k < 4; ++k) {
      Case c{k == 0   ? 0u
             : k == 1 ? 0xDEADBEEFu
             : k == 2 ? 0xFFFFFFFFu
                      : static_cast<uint32_t>(rng()),
             {}};
      for (std::size_t i = 0; i < len; ++i) c.data.push_back(static_cast<char>(rng() & 0xFF));
      input << c.init << ' ';
      // Printing each nibble separately keeps leading zeros: 0x0A becomes "0a". The unsigned type
      // keeps the shift from yielding negative values for bytes above 0x7F, and std::dec restores
      // decimal for the next initial value.
      for (unsigned char ch : c.data) input << std::hex << (ch >> 4) << (ch & 15) << std::dec;
      // With length 0 the line is just the initial value and a space; the script's split(' ')
      // still yields a second part, which decodes to no bytes.
      input << '\n';
      cases.push_back(c);
    }
  }
  const auto r = peers::python3(R"(
import sys, zlib
for line in open(sys.argv[1]):
    parts = line.split(' ')
    print(zlib.crc32(bytes.fromhex(parts[1].strip()), int(parts[0])))
)",
                                input.str());
  ASSERT_EQ(0, r.status) << r.out;
  std::istringstream out(r.out);
  for (const Case& c : cases) {
    uint32_t zlib = 0;
    ASSERT_TRUE(out >> zlib) << r.out;
    EXPECT_EQ(zlib, crc32(c.init, c.data.data(), c.data.size()))
        << "length " << c.data.size() << ", init " << c.init;
  }
}

}  // namespace
