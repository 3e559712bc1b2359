/*
 * Checks the JSON parser: error messages and positions, the nesting limit, number kinds, string
 * decoding, repeated keys, and the wording that describes a found value. Texts go through parse(),
 * which gives a value or an error whose text() joins the message with line and column. The syntax
 * errors are parameterised cases with their own printer, and a separate test walks GoogleTest's
 * registry to check the printed names. The last test moves special bytes through a string to
 * exercise the scanner at different offsets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "core/json.hpp"

namespace kelo::json {
namespace {

// GoogleTest finds the PrintTo below through argument-dependent lookup, so that function must stay
// in the same namespace as this type. Without it the cases would be printed as raw object bytes.
struct SyntaxCase {
  std::string text;
  std::string expected;  // the error's text form
};

// The text quoted, every byte outside printable ASCII escaped: ctest names the case after it.
void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << '"';
  // Unsigned, so that 0xff compares as 255. As a signed char it would be -1, and the hex format
  // would print a negative number.
  for (unsigned char ch : c.text) {
    if (ch == '"' || ch == '\\')
      *os << '\\' << ch;
    else if (ch >= 0x20 && ch < 0x7f)
      *os << ch;
    else
      *os << fmt::format("\\x{:02x}", ch);
  }
  *os << '"';
}

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportMessageAndPosition) {
  const auto& c = GetParam();
  auto r = parse(c.text);
  // error() may be read only on failure, so an accepted text has to end the test here.
  ASSERT_FALSE(r.has_value()) << "accepted: " << c.text;
  EXPECT_EQ(r.error().text(), c.expected) << "for: " << c.text;
}

// Columns count bytes from 1 and name the byte at which the parser gave up: in "[1 2]" that is the
// 2, column 4. At the end of input the column is the number of bytes on that line, so an empty
// text gives 0 and "[1, 2" gives 5. A broken UTF-8 sequence is placed at its first byte, and an
// unpaired surrogate at the last digit of the escape that shows it. Cases are named by index, so a
// row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    EveryMessage, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   \n ", "EOF while parsing a value at line 2 column 1"},
        SyntaxCase{"[1, 2", "EOF while parsing a list at line 1 column 5"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"nul1", "expected ident at line 1 column 4"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1, ]", "trailing comma at line 1 column 5"},
        SyntaxCase{"{\"a\": 1,\n }", "trailing comma at line 2 column 2"},
        SyntaxCase{"{a: 1}", "expected `\"` at line 1 column 2"},
        SyntaxCase{"{1: 1}", "key must be a string at line 1 column 2"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1e309", "number out of range at line 1 column 5"},
        SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{} ,", "trailing characters at line 1 column 4"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"\xC2\xA0{}", "expected value at line 1 column 1"},
        SyntaxCase{"[1] // note", "trailing characters at line 1 column 5"},
        SyntaxCase{"[\n1,\n2,]", "trailing comma at line 3 column 3"}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::to_string(info.index); });

// ctest names each parameterised case of this program after its printed parameter, and those
// names reach the test logs: a control byte or broken UTF-8 there makes a log read as binary, and
// an empty one leaves the case named by GoogleTest's listing instead.
TEST(CaseNames, EveryParameterPrintsAsPrintableText) {
  // The registry holds all tests linked into the program, so parameterised tests added in other
  // sources are held to the same rule.
  const auto& tests = *::testing::UnitTest::GetInstance();
  int params = 0;
  for (int i = 0; i < tests.total_test_suite_count(); ++i) {
    const auto& suite = *tests.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const char* param = suite.GetTestInfo(j)->value_param();
      // Null for tests that take no parameter.
      if (param == nullptr) continue;
      ++params;
      const std::string text = param;
      EXPECT_FALSE(text.empty()) << suite.name() << "." << suite.GetTestInfo(j)->name();
      for (unsigned char ch : text)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << suite.name() << "." << suite.GetTestInfo(j)->name()
                                            << fmt::format(" prints byte 0x{:02x}", ch);
    }
  }
  // Guards against a loop that found nothing to check; the 44 syntax cases above already exceed
  // this.
  EXPECT_GT(params, 40);
}

TEST(JsonParse, NestingStopsAtThe128thLevel) {
  // 127 open levels are the most that is accepted. The 128th bracket is refused as it opens, which
  // is why the error below stands at column 128.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(127, '}');
    return s;
  }();
  EXPECT_TRUE(parse(objects).has_value());

  const std::string deep = std::string(128, '[') + std::string(128, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
  // Arrays and objects share one depth count: one array around 127 objects makes 128 levels.
  auto r2 = parse("[" + objects + "]");
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().message, "recursion limit exceeded");
}

TEST(JsonParse, NumberClasses) {
  struct Case {
    std::string text;
    Kind kind;
  };
  // A whole number is Unsigned if it fits 64 bits, Signed if it is negative and fits, and Float
  // otherwise. A fraction or an exponent makes it Float even when the value is whole, as in 1e3.
  // "-0" counts as Unsigned. A number too small for a double is accepted as zero, while one too
  // large, such as 1e309, is an error in the syntax cases above.
  const Case cases[] = {
      {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"18446744073709551616", Kind::Float},
      {"-1", Kind::Signed},
      {"-0", Kind::Unsigned},
      {"-9223372036854775808", Kind::Signed},
      {"-9223372036854775809", Kind::Float},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"1E-3", Kind::Float},
      {"1e-400", Kind::Float},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000001",
       Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // The streamed message is evaluated only when the assertion fails, so error() is not touched
    // on success.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The kind alone would not show lost digits, so the extremes are compared by value as well.
  EXPECT_EQ(*parse("18446744073709551615")->as_unsigned(), UINT64_MAX);
  EXPECT_EQ(*parse("-9223372036854775808")->as_signed(), INT64_MIN);
  EXPECT_DOUBLE_EQ(*parse("18446744073709551616")->as_float(), 18446744073709551616.0);
  EXPECT_EQ(*parse("1e-400")->as_float(), 0.0);
  EXPECT_DOUBLE_EQ(*parse("0.1")->as_float(), 0.1);
}

TEST(JsonParse, StringsAndEscapes) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(*v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  auto raw = parse("\"\xF0\x9F\x98\x80 \xD0\x96\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw->as_string(), "\xF0\x9F\x98\x80 \xD0\x96");
}

TEST(JsonParse, LastRepeatedKeyWinsAtTheFirstPlace) {
  auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v.has_value());
  // Refers into v, which has to outlive it.
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key, "a");
  EXPECT_EQ(*o[0].value.as_unsigned(), 3u);
  EXPECT_EQ(*v->find("b")->as_unsigned(), 2u);

  // Large objects take another path for finding repeats.
  std::string big = "{";
  // The loop leaves a comma at the end, to which the repeats are joined. They hit an early key and
  // the very last one, and the size must stay at 40.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  big += "\"k3\": 99, \"k39\": 100}";
  auto b = parse(big);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->as_object()->size(), 40u);
  EXPECT_EQ(*b->find("k3")->as_unsigned(), 99u);
  EXPECT_EQ(*b->find("k39")->as_unsigned(), 100u);
}

TEST(JsonParse, SurroundingWhiteSpaceIsAllowed) {
  // The byte order mark and the no-break space do not count as white space; the syntax cases above
  // refuse both.
  for (const char* text : {" {}\n", "\t[]\r\n", "true  \t", "\n\n1"}) {
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

TEST(JsonDescribe, FoundValues) {
  struct Case {
    std::string text;
    std::string described;
  };
  // This wording appears inside the type errors of records. Floats keep a decimal part, so 1e3
  // reads `1000.0`, and 2^64 shows its shortest round-trip digits padded with zeros. Strings are
  // quoted and escaped again.
  const Case cases[] = {
      {"null", "unit value"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {"0.5", "floating point `0.5`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {R"("a\"b\nc")", R"(string "a\"b\nc")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(describe(*v), c.described) << c.text;
  }
}

}  // namespace
}  // namespace kelo::json

namespace kelo::json {
namespace {

// Strings are scanned several bytes at a time: a byte that ends the plain run must be found,
// and placed, wherever it falls within that stride and whatever follows it.
TEST(StringScan, FindsEveryStopByteAtEveryOffset) {
  // An empty message marks a stop that must decode; a filled one marks a stop that must fail.
  struct Stop {
    std::string bytes;     // placed after `offset` plain bytes
    std::string decoded;   // what a valid stop reads as; empty for an error
    std::string message;   // the error's message, for an invalid stop
  };
  const Stop stops[] = {
      {"\\n", "\n", ""},
      {"\\u00e9", "\xc3\xa9", ""},
      {"\xd0\x9c", "\xd0\x9c", ""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
      {"\xe2\x82", "", "invalid unicode code point"},
  };
  for (const Stop& stop : stops) {
    // Twenty offsets in a row put the stop at each position of any stride up to 20 bytes.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string before(offset, 'a');
      const std::string after = "bcdefghijklmnop";
      auto r = parse("\"" + before + stop.bytes + after + "\"");
      if (stop.message.empty()) {
        ASSERT_TRUE(r.has_value()) << stop.bytes << " at " << offset;
        EXPECT_EQ(*r->as_string(), before + stop.decoded + after) << offset;
      } else {
        ASSERT_FALSE(r.has_value()) << stop.bytes << " at " << offset;
        // The opening quote is column 1 and the plain bytes follow it, so the stop lies at offset
        // + 2: column 2 for offset 0, column 21 for offset 19.
        EXPECT_EQ(r.error().text(), fmt::format("{} at line 1 column {}", stop.message, offset + 2));
      }
    }
  }
}

}  // namespace
}  // namespace kelo::json
