/*
 * Checks records read from JSON through field tables, and trees written back as text. A describe()
 * overload gives a struct its table: keys, member pointers, presence rules and the treatment of
 * unknown keys. from_text reads a record straight from text and reports positions, while
 * from_value reads an already parsed value and has none to report. both() runs the two paths and
 * check() compares them with the expected errors, which brings out where they differ. The closing
 * tests cover the writers and read their output back with the parser.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_reply.hpp"
#include "core/json_write.hpp"

namespace kelo::json_test {

using namespace kelo::json;

enum class Color { Red, Green, Blue };
// The position in the list is the enumerator's value, so "green" at index 1 reads as Color::Green.
// The order is also the one shown in the error for an unknown variant.
inline std::span<const std::string_view> enum_names(Tag<Color>) {
  static constexpr std::string_view names[] = {"red", "green", "blue"};
  return names;
}

struct Port {
  std::string host;
  std::uint16_t port = 0;
};
// The table is static because a reference to it is returned. Field order matters beyond error
// messages: it is the element order of the array form, so ["h", 80] is host, then port.
inline const Record<Port>& describe(Tag<Port>) {
  static const Record<Port> r{"Port", UnknownKeys::Ignore,
                              {required("host", &Port::host), required("port", &Port::port)}};
  return r;
}

struct Entry {
  std::string id;
  std::optional<std::string> note;
  // The 0 is merely the value before reading; an absent key gives the 30 from the table below.
  std::uint32_t grace = 0;
  std::optional<Color> color;
  std::vector<Port> ports;
};
inline const Record<Entry>& describe(Tag<Entry>) {
  // Three presence rules meet here. A required key must be there. An optional one may be absent or
  // null, and with a third argument absence gives that default while null still gives nothing. A
  // field with a default may be absent but refuses null.
  static const Record<Entry> r{"Entry", UnknownKeys::Refuse,
                               {
                                   required("id", &Entry::id),
                                   optional("note", &Entry::note),
                                   with_default("grace", &Entry::grace, 30u),
                                   optional("color", &Entry::color, Color::Green),
                                   with_default("ports", &Entry::ports, std::vector<Port>{}),
                               }};
  return r;
}

// One field for each target type, so that range and type errors can be provoked one at a time.
struct Numbers {
  std::uint64_t u64 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  double f64 = 0;
  bool flag = false;
  Value any;
  std::map<std::string, std::string> texts;
};
inline const Record<Numbers>& describe(Tag<Numbers>) {
  // With a default on each field, a test row needs to name just the field it is about.
  static const Record<Numbers> r{"Numbers", UnknownKeys::Ignore,
                                 {
                                     with_default("u64", &Numbers::u64, 0u),
                                     with_default("u16", &Numbers::u16, 0u),
                                     with_default("i32", &Numbers::i32, 0),
                                     with_default("f64", &Numbers::f64, 0.0),
                                     with_default("flag", &Numbers::flag, false),
                                     with_default("any", &Numbers::any, Value{}),
                                     with_default("texts", &Numbers::texts, std::map<std::string, std::string>{}),
                                 }};
  return r;
}

// This and the next two types differ in their number of keys, because the unknown-key message is
// worded differently for one, two and no keys.
struct One {
  std::string a;
};
inline const Record<One>& describe(Tag<One>) {
  static const Record<One> r{"One", UnknownKeys::Refuse, {required("a", &One::a)}};
  return r;
}
struct Two {
  std::string a, b;
};
inline const Record<Two>& describe(Tag<Two>) {
  static const Record<Two> r{"Two", UnknownKeys::Refuse, {required("a", &Two::a), required("b", &Two::b)}};
  return r;
}
struct Empty {};
inline const Record<Empty>& describe(Tag<Empty>) {
  // No fields and unknown keys refused: {} is the accepted object form.
  static const Record<Empty> r{"Empty", UnknownKeys::Refuse, {}};
  return r;
}

// Reads `text` both ways and returns the two error texts ("" for success).
template <class T>
std::pair<std::string, std::string> both(const std::string& text) {
  std::pair<std::string, std::string> out;
  // This path meets syntax errors and record errors in a single pass, and both carry a position.
  auto direct = from_text<T>(text);
  if (!direct) out.first = direct.error().text();
  auto value = parse(text);
  if (!value) {
    // The prefix tells text that failed to parse from a value that parsed but did not fit the
    // record.
    out.second = "not json: " + value.error().text();
  } else {
    auto rec = from_value<T>(*value);
    if (!rec) out.second = rec.error().text();
  }
  return out;
}

// The two errors usually differ just by the position. The exceptions are a repeated key, which
// only the direct path refuses, and a syntax error, which gets the "not json" prefix.
struct Case {
  std::string text;
  std::string direct;     // error text when read straight from the text ("" = accepted)
  std::string via_value;  // error text when read from the parsed value
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto [d, v] = both<T>(c.text);
    EXPECT_EQ(d, c.direct) << "direct: " << c.text;
    EXPECT_EQ(v, c.via_value) << "via value: " << c.text;
  }
}

TEST(JsonRecord, ObjectFormFieldRules) {
  // The column is that of the last byte read when the error arose: the closing quote of an unknown
  // or repeated key, the last byte of a wrong scalar, the closing brace when a field is absent.
  // For {} that is column 2. A repeated key passes by way of a value because parse() has already
  // merged the repeats, keeping the last.
  check<Entry>({
      {R"({"id": "a"})", "", ""},
      {R"({})", "missing field `id` at line 1 column 2", "missing field `id`"},
      {R"({"id": null})", "invalid type: unit value, expected a string at line 1 column 11",
       "invalid type: unit value, expected a string"},
      {R"({"id": "a", "grace": null})",
       "invalid type: unit value, expected u32 at line 1 column 25", "invalid type: unit value, expected u32"},
      {R"({"id": "a", "note": null, "color": null})", "", ""},
      {R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 16", ""},
      {R"({"id": "a", "extra": 1})",
       "unknown field `extra`, expected one of `id`, `note`, `grace`, `color`, `ports` at line 1 column 19",
       "unknown field `extra`, expected one of `id`, `note`, `grace`, `color`, `ports`"},
      {R"({"ID": "a"})",
       "unknown field `ID`, expected one of `id`, `note`, `grace`, `color`, `ports` at line 1 column 5",
       "unknown field `ID`, expected one of `id`, `note`, `grace`, `color`, `ports`"},
      {R"({"id": "a", "color": "purple"})",
       "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 29",
       "unknown variant `purple`, expected one of `red`, `green`, `blue`"},
      {R"({"id": "a", "ports": [{"host": "h"}]})", "missing field `port` at line 1 column 35",
       "missing field `port`"},
      {R"({"id": "a", "ports": [{"host": "h", "port": 1, "port": 2}]})",
       "duplicate field `port` at line 1 column 53", ""},
      {R"({"id": "a", "ports": [["h"]]})", "invalid length 1, expected struct Port with 2 elements at line 1 column 27",
       "invalid length 1, expected struct Port with 2 elements"},
      {R"({"id": "a", "ports": "h"})", "invalid type: string \"h\", expected a sequence at line 1 column 24",
       "invalid type: string \"h\", expected a sequence"},
      {R"({"id": "a", "ports": [7]})", "invalid type: integer `7`, expected struct Port at line 1 column 23",
       "invalid type: integer `7`, expected struct Port"},
      {R"("a")", "invalid type: string \"a\", expected struct Entry at line 1 column 3",
       "invalid type: string \"a\", expected struct Entry"},
      {R"({"id": "a"} x)", "trailing characters at line 1 column 13", "not json: trailing characters at line 1 column 13"},
  });
}

TEST(JsonRecord, DefaultsAndNothing) {
  auto e = from_text<Entry>(R"({"id": "x"})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->grace, 30u);
  EXPECT_EQ(e->note, std::nullopt);
  EXPECT_EQ(e->color, Color::Green);  // missing: the default
  // An explicit null must win over the default Green, unlike the absent key above.
  auto n = from_text<Entry>(R"({"id": "x", "color": null, "note": "n", "grace": 5})");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->color, std::nullopt);  // null: nothing
  EXPECT_EQ(n->note, "n");
  EXPECT_EQ(n->grace, 5u);
  // The last repeat counts when the record is read from a value.
  auto v = parse(R"({"id": "first", "id": "last"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(from_value<Entry>(*v)->id, "last");
}

TEST(JsonRecord, ArrayForm) {
  // Elements fill the fields in table order, and trailing fields that are not required may be left
  // off: ["a"] is enough, but [] lacks the id. Surplus elements are all counted before the error
  // is raised, so the message says 7 and not 6 for seven elements, with the position at the
  // closing bracket.
  check<Entry>({
      {R"(["a"])", "", ""},
      {R"(["a", "n", 1, "red", [["h", 80]]])", "", ""},
      {R"([])", "invalid length 0, expected struct Entry with 5 elements at line 1 column 2",
       "invalid length 0, expected struct Entry with 5 elements"},
      {R"(["a", null, 1, "red", [], 6])", "invalid length 6, expected fewer elements in array at line 1 column 28",
       "invalid length 6, expected fewer elements in array"},
      {R"(["a", null, 1, "red", [], 6, 7])", "invalid length 7, expected fewer elements in array at line 1 column 31",
       "invalid length 7, expected fewer elements in array"},
  });
  auto e = from_text<Entry>(R"(["a", "n", 1, "red", [["h", 80]]])");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->color, Color::Red);
  // Ends the test before the index below if the nested array form gave no port.
  ASSERT_EQ(e->ports.size(), 1u);
  EXPECT_EQ(e->ports[0].port, 80);
}

TEST(JsonRecord, NumberEdges) {
  // "Invalid value" means an integer outside the target's range, such as 65536 for u16; "invalid
  // type" means the wrong kind. 2^64 falls under the second, because the parser already holds it
  // as a float. Floats are refused for integers even when whole, as with 1.0, whereas f64 accepts
  // the integer 3. -0 passes because it is read as an unsigned zero, but -0.0 is a float.
  check<Numbers>({
      {R"({"u64": 18446744073709551615})", "", ""},
      {R"({"u64": -0})", "", ""},
      {R"({"u64": -0.0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 12",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"({"u64": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 28",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"u64": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 10",
       "invalid value: integer `-1`, expected u64"},
      {R"({"u64": 1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 11",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"u64": 1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 11",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"u64": "1"})", "invalid type: string \"1\", expected u64 at line 1 column 11",
       "invalid type: string \"1\", expected u64"},
      {R"({"u16": 65535})", "", ""},
      {R"({"u16": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13",
       "invalid value: integer `65536`, expected u16"},
      {R"({"i32": -2147483648})", "", ""},
      {R"({"i32": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 18",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"f64": 3})", "", ""},
      {R"({"f64": true})", "invalid type: boolean `true`, expected f64 at line 1 column 12",
       "invalid type: boolean `true`, expected f64"},
      {R"({"flag": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"any": [1, {"x": null}]})", "", ""},
      {R"({"texts": {"ru": "a", "en": "b"}})", "", ""},
      {R"({"texts": []})", "invalid type: sequence, expected a map at line 1 column 11",
       "invalid type: sequence, expected a map"},
      {R"({"texts": {"ru": 1}})", "invalid type: integer `1`, expected a string at line 1 column 18",
       "invalid type: integer `1`, expected a string"},
  });
}

TEST(JsonRecord, UnknownFieldListsTheKeys) {
  // One key is named alone, two are joined by "or", and longer lists, as in Entry, use "one of".
  check<One>({{R"({"b": 1})", "unknown field `b`, expected `a` at line 1 column 4", "unknown field `b`, expected `a`"}});
  check<Two>({{R"({"c": 1})", "unknown field `c`, expected `a` or `b` at line 1 column 4",
               "unknown field `c`, expected `a` or `b`"}});
  check<Empty>({{R"({"c": 1})", "unknown field `c`, there are no fields at line 1 column 4",
                 "unknown field `c`, there are no fields"},
                {R"({})", "", ""}});
}

TEST(JsonRecord, SyntaxErrorsInsideRecordsKeepTheirPosition) {
  // The line break shows that lines are counted inside a record too. The comma is byte 12 of the
  // second line, and the error stands at the brace after it, column 13.
  auto r = from_text<Entry>("{\"id\": \"a\",\n \"grace\": 1,}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "trailing comma at line 2 column 13");
  // The record's own object is the first level, so 127 brackets inside it reach the refused 128th.
  // The same brackets on their own are within the limit.
  auto deep = from_text<Numbers>("{\"any\": " + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonRecord, ListOfRecordsFromText) {
  // The object form and the array form may be mixed within one list.
  auto r = from_text<std::vector<Port>>(R"([{"host": "a", "port": 1}, ["b", 2]])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].host, "b");
  // The comma is at column 26; the error is placed at the bracket that follows it.
  auto bad = from_text<std::vector<Port>>(R"([{"host": "a", "port": 1},])");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "trailing comma at line 1 column 27");
}

TEST(JsonWrite, PrettyStateFileLayout) {
  // Keys are added as b, a, c so that the output shows insertion order, not sorted order.
  Out doc = Out::object();
  doc["b"] = 1;
  doc["a"] = Out::array({"x", true});
  doc["c"] = Out::object();
  // 0xff cannot occur in UTF-8; both writers must replace it with U+FFFD instead of failing.
  doc["bad"] = std::string("ok \xff end");
  // The pretty text ends with a line feed and the compact text does not; empty containers stay
  // inline.
  EXPECT_EQ(to_pretty_text(doc),
            "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    true\n  ],\n  \"c\": {},\n"
            "  \"bad\": \"ok \xEF\xBF\xBD end\"\n}\n");
  EXPECT_EQ(to_compact_text(doc), "{\"b\":1,\"a\":[\"x\",true],\"c\":{},\"bad\":\"ok \xEF\xBF\xBD end\"}");
  EXPECT_TRUE(parse(to_pretty_text(doc)).has_value());
}

TEST(JsonWrite, CompactTextOfAnyTreeCarriesInvalidBytesAsReplacement) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"data \xff dir", "\"data \xEF\xBF\xBD dir\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    // A list of one pair whose first item is a string becomes an object in nlohmann::json, here
    // {"v": text}. That library's own dump() throws on invalid UTF-8 by default, so the
    // replacement has to come from to_compact_text.
    const nlohmann::json tree = {{"v", c.text}};
    const std::string text = to_compact_text(tree);
    EXPECT_EQ(text, "{\"v\":" + c.written + "}") << c.text;
    // The parser refuses raw invalid bytes, so reading the text back confirms the repair.
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

}  // namespace kelo::json_test
