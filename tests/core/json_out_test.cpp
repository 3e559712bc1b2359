/*
 * Checks the forms in which a value is written: compact, pretty, sorted tree, ordered tree and
 * debug text. The sample types take part through free functions: the enum functions return name
 * lists, and write_members passes keys and fields to a visitor. One sample() record goes through
 * all the forms so that they can be compared; later tests send strings and integers through them.
 * Escaped text is also parsed again, so writer and reader must agree.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_out.hpp"

namespace kelo {
namespace {

// A small record of every kind of field, declared in a non-alphabetical key order.
enum class Colour { Red, DarkBlue };

// A name's position is the enumerator's value: DarkBlue is 1 and gives "DARK_BLUE". Reorder the
// enum and both name lists together. The array is static because the returned span only points at
// it.
std::span<const std::string_view> enum_names(json::Tag<Colour>) {
  static constexpr std::string_view n[] = {"RED", "DARK_BLUE"};
  return n;
}
// Used for the debug form, so an enumerator can be spelled differently there than in JSON.
std::span<const std::string_view> enum_debug_names(json::Tag<Colour>) {
  static constexpr std::string_view n[] = {"Red", "DarkBlue"};
  return n;
}

struct Inner {
  std::int32_t z = 0;
  std::vector<std::string> list;
};

// A call's result takes the next pair, so the calls chain; their order is the key order of the
// compact and pretty text.
void write_members(json::Members& m, const Inner& i) { m("z", i.z)("list", i.list); }

struct Sample {
  std::string text;
  // When empty this is written as null; the key is not left out.
  std::optional<std::uint64_t> when;
  bool flag = false;
  Colour colour = Colour::Red;
  Inner inner;
  std::vector<Inner> items;
};

void write_members(json::Members& m, const Sample& s) {
  m("text", s.text)("when", s.when)("flag", s.flag)("colour", s.colour)("inner", s.inner)("items", s.items);
}

// Covers an empty and a filled list, a negative number, an empty optional, and text with a slash
// and a two-byte letter that must both stay as they are.
Sample sample() {
  return {"a/é", std::nullopt, true, Colour::DarkBlue, Inner{-3, {}}, {Inner{1, {"x", "y"}}}};
}

TEST(JsonOut, CompactTextHasNoWhiteSpaceAndKeepsDeclaredOrder) {
  EXPECT_EQ(json::compact(sample()),
            R"({"text":"a/é","when":null,"flag":true,"colour":"DARK_BLUE","inner":{"z":-3,"list":[]},)"
            R"("items":[{"z":1,"list":["x","y"]}]})");
}

TEST(JsonOut, PrettyTextIndentsByTwoAndKeepsEmptyContainersInline) {
  EXPECT_EQ(json::pretty(sample()),
            "{\n"
            "  \"text\": \"a/é\",\n"
            "  \"when\": null,\n"
            "  \"flag\": true,\n"
            "  \"colour\": \"DARK_BLUE\",\n"
            "  \"inner\": {\n"
            "    \"z\": -3,\n"
            "    \"list\": []\n"
            "  },\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"z\": 1,\n"
            "      \"list\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty containers stay on one line at the top level too, as the bare "[]" below shows.
  EXPECT_EQ(json::pretty(Inner{}), "{\n  \"z\": 0,\n  \"list\": []\n}");
  EXPECT_EQ(json::pretty(std::vector<Inner>{}), "[]");
}

TEST(JsonOut, ValueTreeOrdersKeysByTheirBytes) {
  // Sorting reaches nested objects as well: "list" comes before "z" inside "inner" and inside the
  // list's element.
  EXPECT_EQ(json::value_tree(sample()).dump(),
            R"({"colour":"DARK_BLUE","flag":true,"inner":{"list":[],"z":-3},"items":[{"list":["x","y"],"z":1}],)"
            R"("text":"a/é","when":null})");
  // The ordered tree keeps the declared order; both are the same JSON value.
  EXPECT_EQ(json::ordered_tree(sample()).dump(), json::compact(sample()));
}

TEST(JsonOut, DebugFormOfAPlainRecord) {
  EXPECT_EQ(json::debug_form(sample()),
            "{ text: \"a/é\", when: None, flag: true, colour: DarkBlue, inner: { z: -3, list: [] }, "
            "items: [{ z: 1, list: [\"x\", \"y\"] }] }");
  Sample s = sample();
  // The sample leaves this empty and shows None; a set value must be wrapped as Some(7).
  s.when = 7;
  EXPECT_NE(json::debug_form(s).find("when: Some(7),"), std::string::npos);
}

// Escaping is the same for keys and values in every form.
TEST(JsonOut, EscapesTextTheSameWayInEveryForm) {
  struct Case {
    std::string text;
    std::string written;  // between the quotes
  };
  // The zero byte needs an explicit length, since a plain literal would give an empty string. DEL
  // (0x7f), slashes and multi-byte characters must pass through unescaped.
  const std::vector<Case> cases = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"C:\\dir", R"(C:\\dir)"},
      {"a\tb", R"(a\tb)"},
      {"a\nb", R"(a\nb)"},
      {"\b\f\r", R"(\b\f\r)"},
      {std::string("\x01", 1), R"(\u0001)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x1b[0m", R"(\u001b[0m)"},
      {"\x7f", "\x7f"},
      {"é and ы", "é and ы"},
      {"https://a/b", "https://a/b"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
  };
  for (const auto& c : cases) {
    const std::string quoted = "\"" + c.written + "\"";
    EXPECT_EQ(json::compact(c.text), quoted) << c.written;
    EXPECT_EQ(json::pretty(c.text), quoted) << c.written;
    EXPECT_EQ(json::value_tree(c.text).dump(), quoted) << c.written;
    // A key is escaped like a value, and the text reads back unchanged.
    const std::vector<std::string> list{c.text};
    auto back = json::parse(json::compact(list));
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << c.written;
    EXPECT_EQ(*back->as_array()->at(0).as_string(), c.text);
  }
}

// Every byte below 0x20 is escaped in every form: the five short escapes, the rest as \u00xx.
// A byte left raw makes the page's snapshot unreadable.
TEST(JsonOut, EscapesEveryControlByte) {
  struct Case {
    unsigned char byte;
    const char* written;
  };
  const Case cases[] = {
      {0x00, "\\u0000"}, {0x01, "\\u0001"}, {0x02, "\\u0002"}, {0x03, "\\u0003"},
      {0x04, "\\u0004"}, {0x05, "\\u0005"}, {0x06, "\\u0006"}, {0x07, "\\u0007"},
      {0x08, "\\b"}, {0x09, "\\t"}, {0x0A, "\\n"}, {0x0B, "\\u000b"},
      {0x0C, "\\f"}, {0x0D, "\\r"}, {0x0E, "\\u000e"}, {0x0F, "\\u000f"},
      {0x10, "\\u0010"}, {0x11, "\\u0011"}, {0x12, "\\u0012"}, {0x13, "\\u0013"},
      {0x14, "\\u0014"}, {0x15, "\\u0015"}, {0x16, "\\u0016"}, {0x17, "\\u0017"},
      {0x18, "\\u0018"}, {0x19, "\\u0019"}, {0x1A, "\\u001a"}, {0x1B, "\\u001b"},
      {0x1C, "\\u001c"}, {0x1D, "\\u001d"}, {0x1E, "\\u001e"}, {0x1F, "\\u001f"},
  };
  // One row for each value from 0x00 to 0x1F, 32 in all, so a dropped row fails here.
  ASSERT_EQ(std::size(cases), 0x20u);
  for (const auto& c : cases) {
    const std::string text = "a" + std::string(1, static_cast<char>(c.byte)) + "b";
    const std::string quoted = std::string("\"a") + c.written + "b\"";
    EXPECT_EQ(json::compact(text), quoted) << int(c.byte);
    EXPECT_EQ(json::pretty(text), quoted) << int(c.byte);
    EXPECT_EQ(json::value_tree(text).dump(), quoted) << int(c.byte);
    const auto back = json::parse(json::compact(std::vector<std::string>{text}));
    ASSERT_TRUE(back.has_value()) << int(c.byte);
    EXPECT_EQ(*back->as_array()->at(0).as_string(), text) << int(c.byte);
  }
}

TEST(JsonOut, InvalidUtf8IsWrittenWithReplacementCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The number of replacements depends on how much of a sequence was valid. E2 82 is a proper
  // start cut short and gives one. ED A0 80 gives three, because A0 may not follow ED and the
  // remaining bytes start nothing. The byte after a cut sequence, such as "(", is kept.
  const std::vector<Case> cases = {
      {"ab\xff", "ab\xEF\xBF\xBD"},                   // a byte that starts nothing
      {"\xC3(", "\xEF\xBF\xBD("},                     // a cut two-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // an overlong slash
      {"ok \"\xE2\x82\"", "ok \\\"\xEF\xBF\xBD\\\""},  // repaired and still escaped
  };
  for (const auto& c : cases) {
    const std::string quoted = "\"" + c.written + "\"";
    EXPECT_EQ(json::compact(c.text), quoted);
    EXPECT_EQ(json::pretty(c.text), quoted);
    EXPECT_EQ(json::value_tree(c.text).dump(), quoted);
    // The parser refuses invalid UTF-8, so this shows that the repaired text can be read back.
    EXPECT_TRUE(json::parse(quoted).has_value());
  }
}

TEST(JsonOut, IntegersAreWrittenWhole) {
  // These extremes would lose digits if they passed through a double: 2^64 - 1 has no exact
  // double.
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(json::compact(u64max), "18446744073709551615");
  EXPECT_EQ(json::pretty(u64max), "18446744073709551615");
  EXPECT_EQ(json::value_tree(u64max).dump(), "18446744073709551615");
  EXPECT_EQ(json::debug_form(u64max), "18446744073709551615");
  EXPECT_EQ(json::compact(i64min), "-9223372036854775808");
  EXPECT_EQ(json::value_tree(i64min).dump(), "-9223372036854775808");
  // A std::uint8_t is a character type to streams; it must come out as the number, not as a byte.
  EXPECT_EQ(json::compact(std::uint8_t{255}), "255");
  EXPECT_EQ(json::compact(std::int32_t{-180}), "-180");
  EXPECT_EQ(json::compact(std::uint64_t{0}), "0");
}

}  // namespace
}  // namespace kelo
