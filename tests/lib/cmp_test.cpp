// The MessagePack codec: shortest headers, fixed-size numbers, readers that
// accept every encoding in range and never run past their buffer.
#include "cmp/cmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cmp/cmp_mem_access.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the cmp encoder and decoder byte by byte against hand-written MessagePack. Writer encodes
// into a 64-byte buffer and bytes() gives back what was written, while Reader decodes from its own
// copy of the input. In both, the cmp context refers to the mem member and mem refers to the
// vector, so an object has to stay where it was built while its context is in use. Most tests walk
// a table and build a fresh Writer or Reader for each row, so that neither position nor error
// carries over.
struct Writer {
  Writer() { cmp_mem_access_init(&cmp, &mem, buf.data(), buf.size()); }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + static_cast<long>(mem.index)); }
  // The 64 is a length here; with braces, {64}, the vector would hold one element of value 64.
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(64);
  cmp_ctx_t cmp;
  cmp_mem_access_t mem;
};

// Keeps its own copy because callers pass temporaries such as a braced list, which are gone once
// the constructor returns. data is initialised before the constructor body takes its address.
struct Reader {
  explicit Reader(const Bytes& b) : data(b) {
    cmp_mem_access_ro_init(&cmp, &mem, data.data(), data.size());
  }
  Bytes data;
  cmp_ctx_t cmp;
  cmp_mem_access_t mem;
};

struct HeaderCase {
  const char* kind;
  std::uint32_t size;
  Bytes header;
};

// The sizes sit on both sides of each limit. A string of 31 still fits in the marker, 0xA0 | 31 =
// 0xBF, and 32 needs the extra length byte, D9 20. Lengths are big-endian: 70000 is 0x00011170.
TEST(CmpWrite, ChoosesTheShortestHeader) {
  const HeaderCase cases[] = {
      {"str", 0, {0xA0}},
      {"str", 31, {0xBF}},
      {"str", 32, {0xD9, 0x20}},
      {"str", 255, {0xD9, 0xFF}},
      {"str", 256, {0xDA, 0x01, 0x00}},
      {"str", 65535, {0xDA, 0xFF, 0xFF}},
      {"str", 65536, {0xDB, 0x00, 0x01, 0x00, 0x00}},
      {"array", 0, {0x90}},
      {"array", 15, {0x9F}},
      {"array", 16, {0xDC, 0x00, 0x10}},
      {"array", 65536, {0xDD, 0x00, 0x01, 0x00, 0x00}},
      {"map", 15, {0x8F}},
      {"map", 16, {0xDE, 0x00, 0x10}},
      {"map", 70000, {0xDF, 0x00, 0x01, 0x11, 0x70}},
  };
  for (const auto& c : cases) {
    Writer w;
    const std::string kind = c.kind;
    // These calls write the header without any content, so even a size of 65536 fits in the
    // Writer's 64 bytes.
    const bool ok = kind == "str"     ? cmp_write_str_marker(&w.cmp, c.size)
                    : kind == "array" ? cmp_write_array(&w.cmp, c.size)
                                      : cmp_write_map(&w.cmp, c.size);
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.header, w.bytes()) << kind << " of " << c.size;
  }
}

TEST(CmpWrite, IntegersAlwaysTakeTheInt32FormAndFloatsFloat32) {
  const std::pair<std::int32_t, Bytes> ints[] = {
      {0, {0xD2, 0, 0, 0, 0}},
      {1, {0xD2, 0, 0, 0, 1}},
      {-1, {0xD2, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT32_MAX, {0xD2, 0x7F, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0xD2, 0x80, 0, 0, 0}},
  };
  for (const auto& [v, expected] : ints) {
    Writer w;
    ASSERT_TRUE(cmp_write_s32(&w.cmp, v));
    EXPECT_EQ(expected, w.bytes()) << v;
  }
  Writer w;
  ASSERT_TRUE(cmp_write_float(&w.cmp, 1.5f));
  ASSERT_TRUE(cmp_write_bool(&w.cmp, true));
  ASSERT_TRUE(cmp_write_bool(&w.cmp, false));
  ASSERT_TRUE(cmp_write_str(&w.cmp, "id", 2));
  // 1.5f is 0x3FC00000 in IEEE 754, sent high byte first after CA. The two-character string has
  // the marker 0xA0 | 2 = 0xA2.
  EXPECT_EQ((Bytes{0xCA, 0x3F, 0xC0, 0x00, 0x00, 0xC3, 0xC2, 0xA2, 'i', 'd'}), w.bytes());
}

TEST(CmpWrite, FailsWhenTheStreamRefuses) {
  // An int32 takes five bytes, the marker and four of value, so three bytes cannot hold it.
  std::uint8_t small[3];
  cmp_ctx_t cmp;
  cmp_mem_access_t mem;
  cmp_mem_access_init(&cmp, &mem, small, sizeof small);
  EXPECT_FALSE(cmp_write_s32(&cmp, 7));
  EXPECT_EQ(CMP_ERROR_DATA_WRITING, cmp.error);
}

// value counts only where ok is true; the rows that must fail put 0 there.
struct IntCase {
  Bytes encoded;
  bool ok;
  std::int32_t value;
};

// The 64-bit row that fails is -2147483649, one below INT32_MIN, and the failing CE row is
// 2147483648, one above INT32_MAX. What decides is the value, not the width of its encoding.
TEST(CmpRead, IntegerOfEveryEncodingWithinRange) {
  const IntCase cases[] = {
      {{0x05}, true, 5},
      {{0x7F}, true, 127},
      {{0xFF}, true, -1},
      {{0xE0}, true, -32},
      {{0xCC, 0xFF}, true, 255},
      {{0xCD, 0x01, 0x00}, true, 256},
      {{0xCE, 0x7F, 0xFF, 0xFF, 0xFF}, true, INT32_MAX},
      {{0xCE, 0x80, 0x00, 0x00, 0x00}, false, 0},
      {{0xCF, 0, 0, 0, 0, 0, 0, 0, 1}, true, 1},
      {{0xD0, 0x80}, true, -128},
      {{0xD1, 0x80, 0x00}, true, -32768},
      {{0xD2, 0x80, 0, 0, 0}, true, INT32_MIN},
      {{0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
      {{0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, false, 0},
      {{0xCA, 0x3F, 0x80, 0, 0}, false, 0},  // a float is not an integer
      {{0xC0}, false, 0},
      {{0xD2, 0x00, 0x00}, false, 0},  // truncated
  };
  for (const auto& c : cases) {
    Reader r(c.encoded);
    std::int32_t v = 0;
    EXPECT_EQ(c.ok, cmp_read_int(&r.cmp, &v)) << testing::PrintToString(c.encoded);
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
  }
}

TEST(CmpRead, ReportsWhyAReadFailed) {
  const std::pair<Bytes, cmp_error_t> cases[] = {
      {{0xD2, 0x00}, CMP_ERROR_DATA_READING},
      {{0xC1}, CMP_ERROR_RESERVED_MARKER},
      {{0xCE, 0xFF, 0xFF, 0xFF, 0xFF}, CMP_ERROR_OUT_OF_RANGE},
      {{0xA1, 'x'}, CMP_ERROR_INVALID_TYPE},
  };
  for (const auto& [bytes, error] : cases) {
    Reader r(bytes);
    // Left unset because each read here must fail, and v is not looked at afterwards.
    std::int32_t v;
    EXPECT_FALSE(cmp_read_int(&r.cmp, &v));
    EXPECT_EQ(error, r.cmp.error) << cmp_strerror(&r.cmp);
  }
}

TEST(CmpRead, StringsIntoABoundedBuffer) {
  Reader fits({0xA3, 'a', 'b', 'c'});
  char buf[4];
  // size goes in as the buffer's capacity and comes out as the string's length, so it is set again
  // before each read. Three characters and the terminator just fill the four bytes; four
  // characters leave no room for it.
  std::uint32_t size = sizeof buf;
  ASSERT_TRUE(cmp_read_str(&fits.cmp, buf, &size));
  EXPECT_EQ(3u, size);
  EXPECT_STREQ("abc", buf);

  Reader too_long({0xA4, 'a', 'b', 'c', 'd'});
  size = sizeof buf;
  EXPECT_FALSE(cmp_read_str(&too_long.cmp, buf, &size));
  EXPECT_EQ(CMP_ERROR_STR_TOO_LONG, too_long.cmp.error);

  Reader str8({0xD9, 0x02, 'h', 'i', 0xC3});
  size = sizeof buf;
  ASSERT_TRUE(cmp_read_str(&str8.cmp, buf, &size));
  EXPECT_STREQ("hi", buf);
  // The bool directly behind the string reads correctly only if the string read consumed exactly
  // its own bytes.
  bool b = false;
  EXPECT_TRUE(cmp_read_bool(&str8.cmp, &b));
  EXPECT_TRUE(b);
}

TEST(CmpRead, SkipsNestedObjectsWhole) {
  // [{"a": [1, 2.0, {"b": bin "xy"}]}, ext], then 7
  const Bytes bytes = {0x92, 0x81, 0xA1, 'a',  0x93, 0x01, 0xCB, 0x40, 0,   0,    0,    0,    0,
                       0,    0,    0x81, 0xA1, 'b',  0xC4, 0x02, 'x',  'y', 0xD4, 0x01, 0x55, 0x07};
  Reader r(bytes);
  ASSERT_TRUE(cmp_skip_object(&r.cmp, nullptr));
  std::int32_t v = 0;
  // Getting 7 shows that the skip ended exactly behind the ext; stopping early would leave the
  // reader on an inner byte.
  ASSERT_TRUE(cmp_read_int(&r.cmp, &v));
  EXPECT_EQ(7, v);
}

TEST(CmpRead, SkipOfHostileInputEndsAtTheBufferWithoutRecursion) {
  // 0x91 is an array of one element, so the markers and the final 1 form one complete object. A
  // skip that took a call frame per level would need 100000 of them.
  Bytes deep(100000, 0x91);  // arrays nested 100000 deep
  deep.push_back(0x01);
  Reader nested(deep);
  EXPECT_TRUE(cmp_skip_object(&nested.cmp, nullptr));

  // Sizes that promise far more than the buffer holds.
  for (const Bytes& lie :
       {Bytes{0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, Bytes{0xDB, 0x7F, 0xFF, 0xFF, 0xFF, 'a'},
        Bytes{0xDF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    Reader r(lie);
    EXPECT_FALSE(cmp_skip_object(&r.cmp, nullptr));
    // A failed skip must still leave the read position inside the buffer. The first row promises
    // 4294967295 elements and holds one.
    EXPECT_LE(r.mem.index, r.mem.size);
  }
}

}  // namespace
