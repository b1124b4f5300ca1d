// GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O2.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "zu/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <variant>

#include "zu/bytes.h"
#include "zu/init.h"
#include "zu/settings.h"
#include "zu/writer.h"

namespace {

// NL is the library's own line end, so the expected full-layout strings hold on every platform
// instead of assuming "\n".
const std::string NL = zu::Newline;

// A record type: ZuTypeName is the name the full layout prints before the braces, and ZuFields
// calls f once per field, in the order and under the names the output shows ("x" first, then
// "tag").
struct Point2 {
  static constexpr const char* ZuTypeName = "Point2";
  int x = 1;
  std::string tag = "p";
  template <class F>
  void ZuFields(F&& f) const {
    f("x", x);
    f("tag", tag);
  }
};

// These hook types cover the cases below. String wins over Error when both exist (Both). A String
// that throws is reported inline. GoString is the form used inside full-layout containers.
struct Stringer {
  std::string String() const { return "S!"; }
};
struct Failing {
  std::string String() const { throw std::runtime_error("x"); }
};
struct Err {
  std::string Error() const { return "bad thing"; }
};
struct Both {
  std::string String() const { return "string form"; }
  std::string Error() const { return "error form"; }
};
struct Literal {
  std::string String() const { return "plain"; }
  std::string GoString() const { return "Literal{}"; }
};

// Sprint joins its operands with no separator. 8-bit integers print as numbers, while a char
// prints as its character. nullptr prints "<nil>", and no operands give an empty string.
TEST(Sprint, ScalarsAndJoins) {
  EXPECT_EQ(zu::Sprint("a", 1, true), "a1true");
  EXPECT_EQ(zu::Sprint(nullptr), "<nil>");
  EXPECT_EQ(zu::Sprint(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(zu::Sprint(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(zu::Sprint(std::uint8_t{200}, std::int8_t{-3}), "200-3");
  EXPECT_EQ(zu::Sprint(std::string("x"), std::string_view("y"), 'z'), "xyz");
  EXPECT_EQ(zu::Sprint(), "");
}

TEST(Sprint, Floats) {
  struct Case {
    double v;
    bool f32;
    const char* want;
  };
  // Shortest round-trip digits, with exponent form once the decimal exponent is below -4 or at
  // least 6. So 100000 stays fixed and 1000000 becomes "1e+06", and 0.0001 stays fixed while 1e-5
  // becomes "1e-05". The exponent always has at least two digits.
  const Case cases[] = {
      {1, false, "1"}, {0.1, false, "0.1"}, {100000, false, "100000"}, {1000000, false, "1e+06"},
      {1234567, false, "1.234567e+06"}, {0.0001, false, "0.0001"}, {1e-5, false, "1e-05"},
      {0.1f, true, "0.1"}, {1.0f / 3.0f, true, "0.33333334"}, {1.0 / 3.0, false, "0.3333333333333333"},
      {-0.0, false, "-0"}, {std::nan(""), false, "NaN"}, {INFINITY, false, "+Inf"}, {-INFINITY, false, "-Inf"},
      {123456, false, "123456"}, {1e21, false, "1e+21"}, {-2.5, false, "-2.5"}, {1e100, false, "1e+100"},
      {5e-324, false, "5e-324"}, {16777216.0f, true, "1.6777216e+07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Cases marked f32 go through the float overload, which prints the shortest digits for a
    // float: 1/3f gives 8 digits where the double gives 16. Casting back is exact because those
    // values began as floats.
    EXPECT_EQ(c.f32 ? zu::Sprint(static_cast<float>(c.v)) : zu::Sprint(c.v), c.want);
  }
  // A complex prints as "(re±imi)", and the imaginary part always carries its sign, so infinity
  // shows as "+Infi".
  EXPECT_EQ(zu::Sprint(std::complex<double>(1, 2)), "(1+2i)");
  EXPECT_EQ(zu::Sprint(std::complex<double>(1, -2)), "(1-2i)");
  EXPECT_EQ(zu::Sprint(std::complex<float>(0.1f, INFINITY)), "(0.1+Infi)");
}

// Sprint is the simple layout: braces, ", " between elements and key:value for maps. String is the
// full layout: a Go-style type name, one indexed element per line indented two spaces per depth, a
// trailing comma and quoted strings. Bytes and empty containers stay on one line.
TEST(Print, ContainerLayouts) {
  struct Case {
    const char* name;
    std::string simple, full;
  };
  const std::vector<int> v{1, 2};
  const std::vector<std::vector<int>> vv{{1}, {}};
  const std::map<std::string, int> m{{"a", 1}};
  const std::vector<std::string> vs{"q"};
  const zu::Bytes bytes{1, 2, 255};
  const std::array<double, 2> arr{0.5, 1e6};
  const Case cases[] = {
      {"list", zu::Sprint(v), zu::String(v)},
      {"list of lists", zu::Sprint(vv), zu::String(vv)},
      {"map", zu::Sprint(m), zu::String(m)},
      {"strings", zu::Sprint(vs), zu::String(vs)},
      {"bytes", zu::Sprint(bytes), zu::String(bytes)},
      {"empty", zu::Sprint(std::vector<int>{}), zu::String(std::vector<int>{})},
      {"array", zu::Sprint(arr), zu::String(arr)},
      {"record", zu::Sprint(Point2{}), zu::String(Point2{})},
  };
  // This array runs parallel to cases and is matched by index in the loop below, so a new case
  // needs its row at the same position here.
  const std::string want[][2] = {
      {"{1, 2}", "[]int32{" + NL + "  0: 1," + NL + "  1: 2," + NL + "}"},
      {"{{1}, {}}", "[][]int32{" + NL + "  0: []int32{" + NL + "    0: 1," + NL + "  }," + NL + "  1: []int32{}," + NL + "}"},
      {"{a:1}", "map[string]int32{" + NL + "  `a`: 1," + NL + "}"},
      {"{q}", "[]string{" + NL + "  0: \"q\"," + NL + "}"},
      {"{1, 2, 255}", "[]byte{1, 2, 255}"},
      {"{}", "[]int32{}"},
      {"{0.5, 1e+06}", "[2]float64{" + NL + "  0: 0.5," + NL + "  1: 1e+06," + NL + "}"},
      {"{1, p}", "Point2{" + NL + "  x: 1," + NL + "  tag: \"p\"," + NL + "}"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].simple, want[i][0]);
    EXPECT_EQ(cases[i].full, want[i][1]);
  }
  EXPECT_EQ(zu::String(std::string("plain")), "plain") << "a top-level text is unquoted";
}

// A record whose only field is a variant, used to show how a variant field is laid out.
struct Holder {
  static constexpr const char* ZuTypeName = "Holder";
  std::variant<int, std::vector<int>> v = std::vector<int>{7};
  template <class F>
  void ZuFields(F&& f) const {
    f("v", v);
  }
};

TEST(Print, VariantFieldIsItsHeldValueAtTheFieldsDepth) {
  // A list element that is a variant is a holder one level deeper; a record field
  // that is one is printed as the held value itself.
  EXPECT_EQ(zu::String(Holder{}),
            "Holder{" + NL + "  v: []int32{" + NL + "    0: 7," + NL + "  }," + NL + "}");
  // The outer braces are the record and the inner ones are the vector the variant holds.
  EXPECT_EQ(zu::Sprint(Holder{}), "{{7}}");
}

// String on a pointer to a record prints "&" and the target at depth 1. That is why the fields are
// indented four spaces and the closing brace two. As a container element, the pointer instead
// prints its type and address.
TEST(Print, Pointers) {
  Point2 p;
  const Point2* pp = &p;
  // The target is printed at depth 1.
  EXPECT_EQ(zu::String(pp), "&Point2{" + NL + "    x: 1," + NL + "    tag: \"p\"," + NL + "  }");
  // The address is built as "0x" plus lowercase unpadded hex, which is the exact form both layouts
  // are expected to print.
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pp)));
  EXPECT_EQ(zu::String(std::vector<const Point2*>{pp}), "[]*Point2{" + NL + "  0: (*Point2)(" + hex + ")," + NL + "}");
  EXPECT_EQ(zu::Sprint(pp), hex) << "simple layout: the address";
  // A null pointer is "<nil>" in the simple layout, but "(*int32)(nil)" as a full-layout element.
  const int* null = nullptr;
  EXPECT_EQ(zu::Sprint(null), "<nil>");
  EXPECT_EQ(zu::String(std::vector<const int*>{null}), "[]*int32{" + NL + "  0: (*int32)(nil)," + NL + "}");
}

// Has both a String hook and fields. The cases below show that a pointer to it prints "P3" in the
// full layout rather than "&NamedPoint{...}".
struct NamedPoint {
  static constexpr const char* ZuTypeName = "NamedPoint";
  int x = 3;
  std::string String() const { return "P3"; }
  template <class F>
  void ZuFields(F&& f) const {
    f("x", x);
  }
};

TEST(Print, PointerIsNestedItselfAndHooksComeFirst) {
  // A pointer that is not shown through "&" is in the nested style itself, so the
  // full layout names its type even at the top.
  int i = 4;
  const int* pi = &i;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pi)));
  struct Case {
    const char* name;
    std::string got, want;
  };
  const int* nullInt = nullptr;
  const Point2* nullRec = nullptr;
  NamedPoint np;
  const NamedPoint* pnp = &np;
  Literal lit;
  const Literal* plit = &lit;
  const Literal* nullLit = nullptr;
  // Literal has no ZuTypeName, so its pointer element type prints as "*value". A null element
  // whose target has a literal form prints "<nil>".
  const Case cases[] = {
      {"full, to a scalar", zu::String(pi), std::string("(*int32)(") + hex + ")"},
      {"simple, to a scalar", zu::Sprint(pi), hex},
      {"full, null to a scalar", zu::String(nullInt), "(*int32)(nil)"},
      {"full, null to a record", zu::String(nullRec), "(*Point2)(nil)"},
      {"simple, null to a record", zu::Sprint(nullRec), "<nil>"},
      {"full, the target's text form before &", zu::String(pnp), "P3"},
      {"full, inside a list: the literal form", zu::String(std::vector<const Literal*>{plit}),
       "[]*value{" + NL + "  0: Literal{}," + NL + "}"},
      {"full, inside a list: null with a literal form", zu::String(std::vector<const Literal*>{nullLit}),
       "[]*value{" + NL + "  0: <nil>," + NL + "}"},
      {"simple, inside a list: the text form", zu::Sprint(std::vector<const Literal*>{plit}), "{plain}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Print, Hooks) {
  EXPECT_EQ(zu::Sprint(Stringer{}), "S!");
  EXPECT_EQ(zu::Sprint(std::vector<Stringer>(2)), "{S!, S!}");
  EXPECT_EQ(zu::Sprint(Err{}), "bad thing");
  EXPECT_EQ(zu::Sprint(Both{}), "string form");
  // A throwing String is caught, and its message is embedded in a "%!v(PANIC=...)" marker in place
  // of the value.
  EXPECT_EQ(zu::Sprint(Failing{}), "%!v(PANIC=String method: x)");
  EXPECT_EQ(zu::Sprint(Failing{}, "after"), "%!v(PANIC=String method: x)after") << "printing goes on";
  const Failing* nullFailing = nullptr;
  // A null pointer prints "<nil>" without calling the target's throwing hook.
  EXPECT_EQ(zu::Sprint(nullFailing), "<nil>");
  Stringer s;
  EXPECT_EQ(zu::Sprint(&s), "S!") << "a pointer borrows its target's hook";
  // Inside a container of the full layout only the literal form is used.
  EXPECT_EQ(zu::String(std::vector<Literal>(1)), "[]value{" + NL + "  0: Literal{}," + NL + "}");
  // At the top level the full layout uses String and not GoString.
  EXPECT_EQ(zu::String(Literal{}), "plain");
}

TEST(Print, VariantsAndOptionals) {
  // A variant prints as whatever it holds, and an empty optional prints as "<nil>".
  EXPECT_EQ(zu::Sprint(zu::SettingValue{std::int16_t{5}}), "5");
  EXPECT_EQ(zu::Sprint(zu::SettingValue{std::string("x")}), "x");
  EXPECT_EQ(zu::Sprint(zu::SettingValue{0.25f}), "0.25");
  EXPECT_EQ(zu::Sprint(std::optional<int>{}), "<nil>");
  EXPECT_EQ(zu::Sprint(std::optional<int>{3}), "3");
  EXPECT_EQ(zu::Sprint(zu::SettingsMap{{"k", true}}), "{k:true}");
  // A variant handed over itself prints as the value it holds, in both layouts; inside
  // a container of the full layout the held text is quoted like any element.
  EXPECT_EQ(zu::String(zu::SettingValue{std::string("x")}), "x");
  // Sprintln puts one space between operands and appends NL.
  EXPECT_EQ(zu::Sprintln(zu::SettingValue{std::string("x")}, zu::SettingValue{2.5}), "x 2.5" + NL);
  // A vector of this variant is named "[]interface {}", and the held string is quoted because it
  // is an element.
  EXPECT_EQ(zu::String(std::vector<zu::SettingValue>{std::string("x")}),
            "[]interface {}{" + NL + "  0: \"x\"," + NL + "}");
}

// Rec records each Write and reports the whole span as written with no error. The test holds that
// each Fprint or Fprintln call makes exactly one Write carrying its full text, line end included.
TEST(Fprint, OneWriteEach) {
  struct Rec : zu::Sink {
    std::vector<std::string> calls;
    zu::WriteResult Write(std::span<const std::uint8_t> d) override {
      calls.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
      return {std::int64_t(d.size()), {}};
    }
  } sink;
  zu::Fprint(sink, "a", 1, 2.5);
  zu::Fprintln(sink, "a", 1);
  zu::Fprintln(sink, std::vector<int>{7});
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_EQ(sink.calls[0], "a12.5");
  EXPECT_EQ(sink.calls[1], "a 1" + NL);
  EXPECT_EQ(sink.calls[2], "[]int32{" + NL + "  0: 7," + NL + "}" + NL);
  EXPECT_EQ(zu::Sprintln("x", "y"), "x y" + NL);
}

// PoolSize counts printer records kept for reuse, and the first print makes sure at least one
// exists. A 70000-byte print takes a record and grows it past what is kept, so the pool is one
// short afterwards. The next small print makes a new record and returns it.
TEST(PrinterPool, LargeBuffersAreNotKept) {
  (void)zu::Sprint("warm");
  const std::size_t before = zu::print_detail::PoolSize();
  ASSERT_GE(before, 1u);
  (void)zu::Sprint(std::string(70000, 'x'));
  EXPECT_EQ(zu::print_detail::PoolSize(), before - 1);
  (void)zu::Sprint("small");
  EXPECT_EQ(zu::print_detail::PoolSize(), before) << "a new record replaced the dropped one";
}

TEST(PrinterPool, ConcurrentPrinting) {
  // Eight threads each print 2000 values and compare them with their own expected text. Any buffer
  // shared between concurrent prints would show up as a mismatch in bad.
  std::vector<std::jthread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (zu::Sprint(t, ":", std::vector<int>{i}) != std::to_string(t) + ":{" + std::to_string(i) + "}") ++bad;
      }
    });
  }
  // Destroying the jthreads joins them, so every thread has finished before bad is read.
  ts.clear();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
