// The parameter tree: declarations, paths, values and flags, and its
// MessagePack form, read back by name with mismatches skipped and damaged
// payloads refused whole.
#include "parameter/parameter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmp/cmp_mem_access.h"
#include "parameter/parameter_msgpack.h"
#include "peers/python3.h"

namespace {

// root
//   motion: speed (scalar 0.5), enabled (boolean true), gains (vector 3),
//           path (variable vector of up to 4), label (string of up to 8)
//     limits: max (integer 100), unset (integer, no default)
struct Tree {
  // The declare calls link these members to each other by address, so a Tree has to stay where it
  // was built for as long as it is used.
  parameter_namespace_t root, motion, limits;
  parameter_t speed, enabled, gains, path, label, max, unset;
  float gains_buf[3];
  float path_buf[4];
  // All eight bytes hold characters. "8 chars!" fills the buffer exactly and is accepted, so the
  // stored string needs no terminator.
  char label_buf[8];

  Tree() {
    // The root has no parent and no name, which is why paths start at its children:
    // "motion/speed". Each parent is declared before anything placed under it.
    parameter_namespace_declare(&root, nullptr, nullptr);
    parameter_namespace_declare(&motion, &root, "motion");
    parameter_namespace_declare(&limits, &motion, "limits");
    parameter_scalar_declare_with_default(&speed, &motion, "speed", 0.5f);
    parameter_boolean_declare_with_default(&enabled, &motion, "enabled", true);
    // g and p end with the constructor, while gains_buf and path_buf last as long as the tree and
    // hold the values read later.
    const float g[3] = {1, 2, 3};
    parameter_vector_declare_with_default(&gains, &motion, "gains", gains_buf, g, 3);
    const float p[2] = {7, 8};
    // 4 is the capacity and 2 the current length. Only the length changes when a vector is set.
    parameter_variable_vector_declare_with_default(&path, &motion, "path", path_buf, 4, p, 2);
    parameter_string_declare_with_default(&label, &motion, "label", label_buf, sizeof label_buf,
                                          "bot");
    parameter_integer_declare_with_default(&max, &limits, "max", 100);
    // Without a default it stays undefined until it is set or loaded, and until then it is left
    // out of the payload.
    parameter_integer_declare(&unset, &limits, "unset");
  }
  // A copy's nodes would still point at the members and buffers of the tree it was copied from.
  Tree(const Tree&) = delete;

  std::string payload() {
    std::vector<char> buf(512);
    const std::size_t n = parameter_msgpack_write(&root, buf.data(), buf.size(), nullptr, nullptr);
    // The length is passed explicitly because the payload contains zero bytes: 0.5f alone encodes
    // as CA 3F 00 00 00.
    return std::string(buf.data(), n);
  }
  // Returns 0 even when entries were skipped and -1 when the payload was refused. With no
  // callback, the skips go unreported.
  int load(const std::string& payload) {
    return parameter_msgpack_read(&root, payload.data(), payload.size(), nullptr, nullptr);
  }
  std::string label_value() {
    // Room for the longest label, 8 characters, plus the terminator that the conversion to
    // std::string relies on.
    char out[16];
    parameter_string_read(&label, out, sizeof out);
    return out;
  }
  // Every value, for comparing whole trees.
  std::string dump() {
    // A fresh tree gives "0.500000 1 1.000000 2.000000 3.000000 [7.000000 8.000000 ] bot 100
    // undefined". Floats show six decimals, so a smaller difference between two trees would not be
    // seen here.
    std::string s = std::to_string(parameter_scalar_read(&speed)) + " " +
                    std::to_string(parameter_boolean_read(&enabled)) + " ";
    // Shared by both vectors, so it must hold the larger: gains has 3 elements, path up to 4.
    float v[4];
    parameter_vector_read(&gains, v);
    for (int i = 0; i < 3; ++i) s += std::to_string(v[i]) + " ";
    const uint16_t n = parameter_variable_vector_read(&path, v);
    s += "[";
    for (int i = 0; i < n; ++i) s += std::to_string(v[i]) + " ";
    // Asking parameter_defined first keeps an unset integer distinct from one that holds 0.
    s += "] " + label_value() + " " + std::to_string(parameter_integer_read(&max)) + " " +
         (parameter_defined(&unset) ? std::to_string(parameter_integer_read(&unset)) : "undefined");
    return s;
  }
};

// A payload written entry by entry, for the reader's cases.
class Payload {
 public:
  // buf_ has its 256 bytes before this body runs. cmp_ then keeps a pointer to mem_, and mem_ one
  // to the buffer, so neither the object may be copied nor the buffer resized while writing.
  Payload() { cmp_mem_access_init(&cmp_, &mem_, buf_.data(), buf_.size()); }
  // Writes only the header. The caller must add n key and value pairs itself, and nothing checks
  // the count, which lets a test announce more entries than it supplies.
  Payload& map(uint32_t n) { return ok(cmp_write_map(&cmp_, n)); }
  Payload& key(const char* k) {
    return ok(cmp_write_str(&cmp_, k, static_cast<uint32_t>(std::strlen(k))));
  }
  // Takes the full five bytes whatever the value: 100 becomes D2 00 00 00 64. The expected payload
  // below depends on this width.
  Payload& i32(int32_t v) { return ok(cmp_write_s32(&cmp_, v)); }
  Payload& f32(float v) { return ok(cmp_write_float(&cmp_, v)); }
  Payload& boolean(bool v) { return ok(cmp_write_bool(&cmp_, v)); }
  Payload& array(uint32_t n) { return ok(cmp_write_array(&cmp_, n)); }
  // Goes round cmp for encodings its typed calls would not produce. Advancing mem_.index makes the
  // next cmp write continue after these bytes; the caller must stay within the buffer.
  Payload& raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) buf_[mem_.index++] = static_cast<char>(b);
    return *this;
  }
  std::string str() const { return std::string(buf_.data(), mem_.index); }

 private:
  Payload& ok(bool written) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a reference.
    EXPECT_TRUE(written);
    return *this;
  }
  std::vector<char> buf_ = std::vector<char>(256);
  cmp_ctx_t cmp_;
  cmp_mem_access_t mem_;
};

TEST(ParameterTree, NewestDeclarationFirstAndLinksToParents) {
  Tree t;
  EXPECT_EQ(&t.limits, t.motion.subspaces);
  EXPECT_EQ(&t.motion, t.limits.parent);
  EXPECT_EQ(&t.root, t.motion.parent);
  EXPECT_EQ(&t.label, t.motion.parameter_list);
  // Declarations are put at the head of the list, so speed, the first one in motion, is found by
  // walking to the tail.
  EXPECT_EQ(&t.speed, [&] {
    parameter_t* p = t.motion.parameter_list;
    while (p->next != nullptr) p = p->next;
    return p;
  }());
  EXPECT_EQ(&t.motion, t.label.ns);
}

TEST(ParameterTree, FindsByPath) {
  Tree t;
  EXPECT_EQ(&t.max, parameter_find(&t.root, "/motion/limits/max"));
  EXPECT_EQ(&t.max, parameter_find(&t.root, "motion/limits/max"));
  // Paths are resolved from the namespace passed in, not from the root of the tree.
  EXPECT_EQ(&t.max, parameter_find(&t.motion, "limits/max"));
  EXPECT_EQ(&t.speed, parameter_find(&t.root, "motion/speed"));
  EXPECT_EQ(nullptr, parameter_find(&t.root, "motion/limits"));
  // The search does not descend by itself: speed exists, but only under motion.
  EXPECT_EQ(nullptr, parameter_find(&t.root, "speed"));
  EXPECT_EQ(nullptr, parameter_find(&t.root, "motion/nothing/max"));
  EXPECT_EQ(nullptr, parameter_find(&t.root, "/"));
  EXPECT_EQ(&t.limits, parameter_namespace_find(&t.root, "/motion/limits"));
  EXPECT_EQ(&t.limits, parameter_namespace_find(&t.root, "motion/limits/"));
  EXPECT_EQ(&t.root, parameter_namespace_find(&t.root, ""));
  EXPECT_EQ(nullptr, parameter_namespace_find(&t.root, "limits"));
  EXPECT_EQ(nullptr, parameter_namespace_find(&t.root, "motion/speed"));
}

TEST(ParameterTree, DefinedAndChangedFlags) {
  Tree t;
  EXPECT_TRUE(parameter_defined(&t.max));
  EXPECT_FALSE(parameter_defined(&t.unset));
  EXPECT_FALSE(parameter_namespace_contains_changed(&t.root)) << "defaults are not changes";

  parameter_integer_set(&t.unset, -3);
  EXPECT_TRUE(parameter_defined(&t.unset));
  EXPECT_TRUE(parameter_namespace_contains_changed(&t.root)) << "seen from the root";
  // A double negative: it passes when limits itself reports the change, since unset sits directly
  // in it.
  EXPECT_FALSE(parameter_namespace_contains_changed(&t.limits) == false);
  EXPECT_EQ(-3, parameter_integer_read(&t.unset));
  EXPECT_TRUE(parameter_changed(&t.unset)) << "read keeps the flag";
  EXPECT_EQ(-3, parameter_integer_get(&t.unset));
  EXPECT_FALSE(parameter_changed(&t.unset)) << "get clears it";
  EXPECT_FALSE(parameter_namespace_contains_changed(&t.root));
}

TEST(ParameterTree, BoundedValuesRefuseWhatDoesNotFit) {
  Tree t;
  // Nine characters, one over the buffer. A refused set leaves the old value whole instead of
  // storing a cut one.
  EXPECT_FALSE(parameter_string_set(&t.label, "too long!"));
  EXPECT_EQ("bot", t.label_value());
  EXPECT_TRUE(parameter_string_set(&t.label, "8 chars!"));
  char small[4];
  // The result is the stored length, 8, although only three characters and a terminator fit in
  // small. A caller can detect the cut by comparing the two.
  EXPECT_EQ(8, parameter_string_get(&t.label, small, sizeof small)) << "full length";
  EXPECT_STREQ("8 c", small) << "cut to the caller's buffer";

  const float five[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(parameter_variable_vector_set(&t.path, five, 5));
  float out[4];
  EXPECT_EQ(2, parameter_variable_vector_read(&t.path, out));
  EXPECT_TRUE(parameter_variable_vector_set(&t.path, five, 4));
  EXPECT_EQ(4, parameter_variable_vector_get(&t.path, out));
  EXPECT_EQ(4.0f, out[3]);
}

// Both counts follow from the tree: motion has 6 entries, one namespace and five parameters, and
// limits has 1 because unset is not counted either. Parameters come newest declaration first. 0xA3
// starts a string of three bytes.
TEST(ParameterMsgpack, WritesChildNamespacesFirstAndLeavesUndefinedOut) {
  Tree t;
  // clang-format off
  const std::string expected = Payload()
                                   .map(1).key("motion")
                                   .map(6).key("limits")
                                       .map(1).key("max").i32(100)
                                   .key("label").raw({0xA3, 'b', 'o', 't'})
                                   .key("path").array(2).f32(7).f32(8)
                                   .key("gains").array(3).f32(1).f32(2).f32(3)
                                   .key("enabled").boolean(true)
                                   .key("speed").f32(0.5f)
                                   .str();
  // clang-format on
  EXPECT_EQ(expected, t.payload());
}

TEST(ParameterMsgpack, RoundTripIntoAFreshTree) {
  // Every parameter is moved off its default, so one that was not written or not loaded would show
  // up in the comparison of the dumps.
  Tree a;
  parameter_scalar_set(&a.speed, -2.25f);
  parameter_boolean_set(&a.enabled, false);
  const float g[3] = {0.5f, -1, 1e6f};
  parameter_vector_set(&a.gains, g);
  const float p[3] = {1, 2, 3};
  parameter_variable_vector_set(&a.path, p, 3);
  parameter_string_set(&a.label, "");
  parameter_integer_set(&a.max, INT32_MIN);
  parameter_integer_set(&a.unset, 9);

  Tree b;
  ASSERT_EQ(0, b.load(a.payload()));
  EXPECT_EQ(a.dump(), b.dump());
  EXPECT_TRUE(parameter_changed(&b.max)) << "a load is a change";
}

TEST(ParameterMsgpack, LoadLeavesAbsentParametersAlone) {
  Tree t;
  ASSERT_EQ(0, t.load(Payload().map(1).key("motion").map(1).key("speed").f32(3).str()));
  EXPECT_EQ(3.0f, parameter_scalar_read(&t.speed));
  EXPECT_FALSE(parameter_defined(&t.unset));
  EXPECT_EQ(100, parameter_integer_read(&t.max));
}

struct SkipCase {
  const char* name;
  std::string entry;  // key and value inside "motion"
};

// Each case puts one unusable entry in front of a good one. IntegerOutOfRange, for example, is the
// unsigned 2147483648, one more than an int32_t can hold.
TEST(ParameterMsgpack, SkipsEntriesThatDoNotMatchAndLoadsTheRest) {
  // The Payload is constructed directly in the caller's expression, not copied, so cmp_ still
  // points at its own mem_.
  auto entry = [] { return Payload(); };
  const SkipCase cases[] = {
      {"UnknownParameter", entry().key("sped").f32(9).str()},
      {"UnknownNamespace", entry().key("arms").map(1).key("speed").f32(9).str()},
      {"NamespaceWhereAParameterIs", entry().key("speed").map(1).key("x").f32(9).str()},
      {"IntegerForScalar", entry().key("speed").i32(9).str()},
      {"StringForBoolean", entry().key("enabled").raw({0xA4, 't', 'r', 'u', 'e'}).str()},
      {"IntegerForBoolean", entry().key("enabled").i32(0).str()},
      {"FloatForInteger", entry().key("limits").map(1).key("max").f32(9).str()},
      {"IntegerOutOfRange",
       entry().key("limits").map(1).key("max").raw({0xCE, 0x80, 0, 0, 0}).str()},
      {"VectorTooShort", entry().key("gains").array(2).f32(9).f32(9).str()},
      {"VectorTooLong", entry().key("gains").array(4).f32(9).f32(9).f32(9).f32(9).str()},
      {"VectorWithAString", entry().key("gains").array(3).f32(9).raw({0xA1, 'x'}).f32(9).str()},
      {"ScalarForVector", entry().key("gains").f32(9).str()},
      {"VariableVectorOverItsMaximum",
       entry().key("path").array(5).f32(9).f32(9).f32(9).f32(9).f32(9).str()},
      {"StringOverItsBuffer",
       entry().key("label").raw({0xA9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}).str()},
      {"ArrayForString", entry().key("label").array(1).raw({0xA1, 'x'}).str()},
  };
  for (const SkipCase& c : cases) {
    Tree t;
    const std::string before = t.dump();
    // The second entry is only found if the reader steps over the whole rejected value, nested
    // maps and arrays included. Stopping inside it would misread the rest.
    std::string payload = Payload().map(1).key("motion").map(2).str() + c.entry +
                          Payload().key("enabled").boolean(false).str();
    std::vector<std::string> reports;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through arg.
    auto cb = [](void* arg, const char* id, const char* err) {
      static_cast<std::vector<std::string>*>(arg)->push_back(std::string(id) + ": " + err);
    };
    ASSERT_EQ(0, parameter_msgpack_read(&t.root, payload.data(), payload.size(), cb, &reports))
        << c.name;
    // One report per rejected entry, not per value inside it: an unknown namespace with a
    // parameter in it still counts once.
    EXPECT_EQ(1u, reports.size()) << c.name;
    EXPECT_FALSE(parameter_boolean_read(&t.enabled))
        << c.name << ": the entry after it still loads";
    // Puts back the default that the trailing entry changed, so the dumps differ only if the
    // rejected entry had an effect.
    parameter_boolean_set(&t.enabled, true);
    EXPECT_EQ(before, t.dump()) << c.name << ": nothing else changed";
  }
}

TEST(ParameterMsgpack, RefusesAPayloadThatCannotBeParsedAndChangesNothing) {
  // speed comes first on purpose. CutAt20 ends just after its complete value, so a reader that
  // applied values as it parsed would leave 9 behind.
  const std::string good = Payload()
                               .map(1)
                               .key("motion")
                               .map(2)
                               .key("speed")
                               .f32(9)
                               .key("label")
                               .raw({0xA2, 'o', 'k'})
                               .str();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"Empty", ""},
      {"NotAMap", Payload().array(1).i32(1).str()},
      {"KeyNotAString", Payload().map(1).i32(1).i32(2).str()},
      {"ReservedMarker", Payload().map(1).key("motion").raw({0xC1}).str()},
      {"MoreEntriesThanPresent", Payload().map(3).key("motion").map(1).key("speed").f32(9).str()},
  };
  // Covers every proper prefix. The full length is left out because that payload is valid.
  for (std::size_t n = 0; n < good.size(); ++n)
    cases.push_back({"CutAt" + std::to_string(n), good.substr(0, n)});
  for (const auto& [name, payload] : cases) {
    Tree t;
    const std::string before = t.dump();
    EXPECT_EQ(-1, t.load(payload)) << name;
    EXPECT_EQ(before, t.dump()) << name;
  }
  // The control: the uncut payload loads, so the refusals above come from the cuts and not from
  // its content.
  Tree t;
  ASSERT_EQ(0, t.load(good));
  EXPECT_EQ("ok", t.label_value());
}

TEST(ParameterMsgpack, LoadsWhatTheReferenceImplementationWrites) {
  // Python's packer picks the shortest integer forms and float 64 unless told.
  const auto r = peers::python3(R"(
import sys, msgpack
tree = {"motion": {"speed": 1.25, "enabled": False, "gains": [4.0, 5.0, 6.5],
                   "path": [], "label": "py", "limits": {"max": -70000, "unset": 3}}}
sys.stdout.buffer.write(msgpack.packb(tree))
)",
                                "");
  ASSERT_EQ(0, r.status) << r.out;
  Tree t;
  ASSERT_EQ(0, t.load(r.out));
  // limits comes last in this payload though the writer here puts it first, so loading does not
  // depend on entry order. The float values are exact in binary and survive the step from 64 to 32
  // bits unchanged.
  EXPECT_EQ("1.250000 0 4.000000 5.000000 6.500000 [] py -70000 3", t.dump());
}

}  // namespace
