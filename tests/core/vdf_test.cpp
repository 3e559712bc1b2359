/*
 * Exercises the VDF reader, the lookups on its tree and the writer. Text goes through parse_vdf
 * into nested entries, which the helpers turn into one comparable string or into JSON pairs, so
 * order and duplicate keys stay visible in the comparison. The limits on keys and depth are probed
 * at the last accepted value and one beyond it. The writer is checked by exact bytes and by
 * reading its output back, and the reader also against a second implementation run in Python.
 */
#include "core/vdf.hpp"

#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "tests/support/signing.hpp"

namespace kelo {
namespace {

using namespace std::string_literals;

// A compact rendering of a tree: key=text, key{...}, entries separated by ";", every key and
// text quoted the way debug renderings quote them.
std::string render(const VdfObject& entries) {
  std::string out;
  for (const VdfEntry& e : entries) {
    // An entry with an empty key and an empty text still writes its quote marks, so an empty
    // output means that no entry has come before.
    if (!out.empty()) out += ";";
    out += text::debug_quote(e.key);
    if (const std::string* t = e.value.text()) {
      out += "=" + text::debug_quote(*t);
    } else {
      // An empty object renders as {}, which keeps it distinct from an empty text, rendered as
      // ="".
      out += "{" + render(*e.value.object()) + "}";
    }
  }
  return out;
}

// Folds success and failure into one string, so that a single table can hold both kinds of row.
// The document itself is an object without a key, hence no outer braces in the rendering.
std::string parsed(std::string_view input) {
  auto doc = parse_vdf(input);
  if (!doc) return "error: " + std::string(vdf_parse_error_text(doc.error()));
  return render(*doc->object());
}

TEST(ParseVdf, DocumentsAndFaults) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The s suffix keeps what follows an embedded NUL; without it the conversion to std::string
  // would stop there and the row would test a shorter document. Expected texts are in debug form:
  // in the backslash row, the input c\\d\n\e loses one backslash from each pair and becomes c\dne,
  // which is then rendered as c\\dne. So \n in a document means the letter n, not a line feed.
  const Case cases[] = {
      {"quoted pair", R"("a" "b")", R"("a"="b")"},
      {"unquoted pair", "key value", R"("key"="value")"},
      {"nested objects keep order",
       "\"root\"\n{\n\t\"b\"\t\t\"1\"\n\t\"a\"\n\t{\n\t\t\"x\"\t\"y\"\n\t}\n\t\"c\" \"2\"\n}\n",
       R"("root"{"b"="1";"a"{"x"="y"};"c"="2"})"},
      {"duplicates are all kept", R"("k" "1" "K" "2" "k" { } "k" "3")",
       R"("k"="1";"K"="2";"k"{};"k"="3")"},
      {"empty object and empty texts", R"("" "" "o" {})", R"(""="";"o"{})"},
      {"backslash keeps the next character", R"("a\"b" "c\\d\n\e")", R"("a\"b"="c\\dne")"},
      {"line feed, tab and NUL inside quotes", "\"a\nb\" \"c\td\0e\""s,
       R"("a\nb"="c\td\0e")"},
      {"comments everywhere", "// top\n\"a\" // after key\n\"b\"// tight\n//\n\"c\" \"d\"//end",
       R"("a"="b";"c"="d")"},
      {"a comment right after a closing quote", R"("a" "b"//x "c" "d")", R"("a"="b")"},
      {"single slash begins a word", R"(/a /b//c)", R"("/a"="/b//c")"},
      {"word then quoted text are two tokens", R"(key"value")", R"("key"="value")"},
      {"braces end a word", "a{b c}", R"("a"{"b"="c"})"},
      {"brackets inside texts", R"("k" "v[1]" x a[b] "[q]" "r")",
       R"("k"="v[1]";"x"="a[b]";"[q]"="r")"},
      {"multi-byte white space separates",
       "a\xC2\x85" "b\xC2\xA0" "c\xE1\x9A\x80" "d\xE2\x80\x80" "e\xE2\x80\x8A" "f\xE2\x80\xA8"
       "g\xE2\x80\xA9" "h\xE2\x80\xAF" "i\xE2\x81\x9F" "j\xE3\x80\x80" "k\x0B\x0C" "l",
       R"("a"="b";"c"="d";"e"="f";"g"="h";"i"="j";"k"="l")"},
      {"zero-width space is not white space", "a\xE2\x80\x8B" "b c", "\"a\xE2\x80\x8B" "b\"=\"c\""},
      {"NUL ends the document", "\"a\" \"b\"\0\"c\" \"d\"\0junk {"s, R"("a"="b")"},
      {"NUL ends a comment and the document", "\"a\" \"b\" // c\0\"d\" \"e\""s, R"("a"="b")"},
      {"NUL ends a word", "a b\0c d"s, R"("a"="b")"},
      {"byte order mark", "\xEF\xBB\xBF\"a\" \"b\"", R"("a"="b")"},
      {"only a byte order mark", "\xEF\xBB\xBF", "error: the file is empty"},
      {"empty text", "", "error: the file is empty"},
      {"white space and comments only", " \n// nothing\n\t", "error: the file is empty"},
      {"NUL first", "\0\"a\" \"b\""s, "error: the file is empty"},
      {"condition after a pair", R"("a" "b" [$WIN32])",
       "error: a platform condition, which is not supported"},
      {"condition as a value", R"("a" [$X])", "error: a platform condition, which is not supported"},
      {"key before a close", R"("o" { "a" })", "error: a key without a value"},
      {"open first", R"({ "a" "b" })", "error: an opening brace without a key"},
      {"stray close", R"("a" "b" })", "error: a closing brace without an opening one"},
      {"unclosed quote", R"("a" "b)", "error: the file ends in the middle"},
      {"backslash at the end", "\"a\" \"b\\", "error: the file ends in the middle"},
      {"last key without value", R"("a" "b" "c")", "error: the file ends in the middle"},
      {"key then NUL", "\"a\"\0\"b\""s, "error: the file ends in the middle"},
      {"missing close", R"("o" { "a" "b")", "error: the file ends in the middle"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.input), c.want) << c.name;
}

// One cursor serves each call, so a token must begin where the previous one stopped. The slashes
// in x//c stay in the word because a comment does not begin inside an unquoted word. Asking again
// at the end must give End again.
TEST(ParseVdf, TokensAdvanceTheCursor) {
  VdfCursor cursor{R"( "a\"" {}x//c)", 0};
  const VdfToken want[] = {{VdfTokenKind::Text, "a\""}, {VdfTokenKind::Open, ""},
                           {VdfTokenKind::Close, ""}, {VdfTokenKind::Text, "x//c"},
                           {VdfTokenKind::End, ""},   {VdfTokenKind::End, ""}};
  for (const VdfToken& w : want) EXPECT_EQ(vdf_token(cursor), w);
}

// One object holding k/v pairs: `count` keys in all, the object's own key included.
std::string keys_document(std::size_t count) {
  // The key "o" is the first of the count, so the loop starts at 1: a count of 3 gives "o" {k v k
  // v }. The count must be at least 1.
  std::string out = "\"o\" {";
  for (std::size_t i = 1; i < count; ++i) out += "k v ";
  return out + "}";
}

TEST(ParseVdf, KeyLimitCountsEveryKeyAtAnyDepth) {
  auto ok = parse_vdf(keys_document(vdf_max_keys));
  ASSERT_TRUE(ok.has_value());
  // One key of the allowance went to the object itself, which leaves one fewer for its members.
  EXPECT_EQ(ok->object()->front().value.object()->size(), vdf_max_keys - 1);
  EXPECT_EQ(parse_vdf(keys_document(vdf_max_keys + 1)).error(), VdfParseError::TooManyKeys);
  // The 200,001st key fails even though its value is missing.
  std::string dangling = keys_document(vdf_max_keys);
  // The extra key stands after the closing brace, at the top level, so the count must run over the
  // whole document and not start afresh for each object. In a smaller document the same ending
  // would be reported as a file that ends in the middle.
  dangling += " last";
  EXPECT_EQ(parse_vdf(dangling).error(), VdfParseError::TooManyKeys);
}

// A depth of 2 gives o {o {k v}}: the pair sits inside the innermost object, and the document
// itself is not counted as a level.
std::string nested(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "o {";
  out += "k v";
  out.append(depth, '}');
  return out;
}

TEST(ParseVdf, NestingLimit) {
  auto ok = parse_vdf(nested(vdf_max_depth));
  ASSERT_TRUE(ok.has_value());
  // Starts at the document and goes down one object per step, so after vdf_max_depth steps it
  // stands on the object that holds k. The pointer leads into ok, which must outlive it.
  const VdfValue* v = &*ok;
  for (std::size_t i = 0; i < vdf_max_depth; ++i) v = &vdf_child(*v, "o")->value;
  EXPECT_EQ(*vdf_child(*v, "k")->value.text(), "v");
  EXPECT_EQ(parse_vdf(nested(vdf_max_depth + 1)).error(), VdfParseError::TooDeep);
}

TEST(VdfChild, FirstMatchIgnoringAsciiCaseOnly) {
  // The literal is pieced together because escapes are not read inside a raw string. The line
  // break within it is plain white space between two entries.
  const auto doc = parse_vdf(R"("Path" "first" "path" "second" "obj" "t" "OBJ" { }
                                 "stra)" "\xC3\x9F" R"(e" "x")");
  ASSERT_TRUE(doc.has_value());
  for (const char* key : {"Path", "path", "PATH"}) {
    const VdfEntry* e = vdf_child(*doc, key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(*e->value.text(), "first") << key;
  }
  // The first match stands even when its value is not the kind the caller wants.
  EXPECT_TRUE(vdf_child(*doc, "obj")->value.is_text());
  // Only ASCII letters fold.
  EXPECT_NE(vdf_child(*doc, "stra\xC3\x9F" "e"), nullptr);
  // Pointers are compared, so both spellings must find the very same entry; the check before this
  // one rules out that both are null. The literals are split before E and e because these are hex
  // digits and would otherwise be taken into the escape.
  EXPECT_EQ(vdf_child(*doc, "STRA\xC3\x9F" "E"), vdf_child(*doc, "stra\xC3\x9F" "e"));
  // The two-byte letter is not expanded to ss.
  EXPECT_EQ(vdf_child(*doc, "strasse"), nullptr);
  EXPECT_EQ(vdf_child(*doc, "missing"), nullptr);
  // A text has no children, so a lookup in it gives null, as for a missing key.
  EXPECT_EQ(vdf_child(vdf_text("x"), "x"), nullptr);
}

TEST(VdfChild, RemoveChildrenKeepsTheOthersInOrder) {
  auto doc = parse_vdf(R"(a 1 B 2 b 3 c 4 bb 5)");
  ASSERT_TRUE(doc.has_value());
  // Edits the entry list in place. B and b both go because case is ignored, while bb stays because
  // the whole key has to match.
  remove_vdf_children(*doc->object(), "b");
  EXPECT_EQ(render(*doc->object()), R"("a"="1";"c"="4";"bb"="5")");
}

TEST(ParseU64Text, NumberRule) {
  // One leading plus and leading zeros are accepted, blanks and minus signs are not. The largest
  // accepted value is 2^64 - 1; one more must be refused and not wrap to 0. The last row is a
  // digit outside ASCII, which does not count as a digit.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"12", 12},        {"+12", 12},          {"0", 0},
      {"007", 7},        {"18446744073709551615", 18446744073709551615ull},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"-1", std::nullopt}, {"12 ", std::nullopt}, {" 12", std::nullopt},
      {"1a", std::nullopt}, {"++1", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"\xD9\xA1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_u64_text(text), want) << text;
}

TEST(WriteVdf, SteamLayout) {
  std::string out;
  // The last argument is the indentation in tabs: the key and the braces stand at that level,
  // members one deeper.
  write_vdf_entry(out, "obj", vdf_object({{"key", vdf_text("value")}}), 0);
  EXPECT_EQ(out, "\"obj\"\n{\n\t\"key\"\t\t\"value\"\n}\n");
  // The writer appends to the string, so the first result has to go before the second is compared.
  out.clear();
  // Only the quote and the backslash are escaped. The line feed and the tab go out raw, since the
  // reader would turn \n into the letter n.
  write_vdf_entry(out, "k", vdf_text("a\"b\\c\nd\te"), 2);
  EXPECT_EQ(out, "\t\t\"k\"\t\t\"a\\\"b\\\\c\nd\te\"\n");
}

TEST(WriteVdf, RoundTripGivesTheSameTree) {
  // The entries hold what could be lost or misread on the way: a repeated key with values of
  // different kinds, an empty object, an empty key, and braces, slashes and white space that have
  // a meaning outside quotes.
  const VdfObject tree = {
      {"AppWorkshop",
       vdf_object({
           {"appid", vdf_text("221100")},
           {"WorkshopItemsInstalled",
            vdf_object({{"1559212036", vdf_object({{"size", vdf_text("123")}})},
                        {"1559212036", vdf_text("duplicate")}})},
           {"empty", vdf_object({})},
           {"odd \"key\" \\", vdf_text("line\nfeed\ttab {brace} [x] // no comment")},
           {"", vdf_text("")},
           {"\xD0\x96 \xE3\x80\x80", vdf_text("\xC2\xA0")},
       })},
      {"second", vdf_text("top")},
  };
  const std::string text = write_vdf_document(tree);
  auto back = parse_vdf(text);
  ASSERT_TRUE(back.has_value()) << vdf_parse_error_text(back.error());
  EXPECT_EQ(*back->object(), tree);
  // Writing the tree that was read must give the same bytes, so a second pass through reader and
  // writer changes nothing.
  EXPECT_EQ(write_vdf_document(*back->object()), text);
}

// An independent reader: Debian's python3-vdf, keeping duplicates and order. Both readers turn a
// document into nested [key, value] lists; they must agree on every document of the corpus.
nlohmann::json as_pairs(const VdfObject& entries) {
  // Starting from an explicit array matters for empty objects: a default JSON value would stay
  // null, while the Python side prints [].
  nlohmann::json out = nlohmann::json::array();
  for (const VdfEntry& e : entries) {
    if (const std::string* t = e.value.text()) {
      // A braced list that starts with a plain string becomes a two-element JSON array and not an
      // object, so repeated keys are kept side by side.
      out.push_back({e.key, *t});
    } else {
      out.push_back({e.key, as_pairs(*e.value.object())});
    }
  }
  return out;
}

TEST(ParseVdf, AgreesWithAnIndependentReaderOnSteamShapedFiles) {
  const std::string corpus[] = {
      // libraryfolders.vdf
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/p/.local/share/Steam\"\n"
      "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4437950350296128213\"\n"
      "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"221100\"\t\t\"15728640000\"\n"
      "\t\t\t\"1161040\"\t\t\"123\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n"
      "\t\t\"path\"\t\t\"/mnt/games/Steam Library\"\n\t}\n}\n",
      // appmanifest_221100.acf with a Windows-style path
      "\"AppState\"\n{\n\t\"appid\"\t\t\"221100\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"DayZ\"\n"
      "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"DayZ\"\n"
      "\t\"LauncherPath\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\\\\steam.exe\"\n"
      "\t\"BytesToDownload\"\t\t\"0\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"221101\"\n\t\t{\n"
      "\t\t\t\"manifest\"\t\t\"1234567890\"\n\t\t\t\"size\"\t\t\"100\"\n\t\t}\n\t}\n"
      "\t\"UserConfig\"\n\t{\n\t}\n}\n",
      // loginusers.vdf with names in several scripts and an escaped quote
      "\"users\"\n{\n\t\"76561198000000001\"\n\t{\n\t\t\"AccountName\"\t\t\"player_one\"\n"
      "\t\t\"PersonaName\"\t\t\"\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA \\\"One\\\"\"\n"
      "\t\t\"MostRecent\"\t\t\"1\"\n\t\t\"Timestamp\"\t\t\"1700000000\"\n\t}\n"
      "\t\"76561198000000002\"\n\t{\n\t\t\"AccountName\"\t\t\"two\"\n"
      "\t\t\"PersonaName\"\t\t\"\xE7\x8E\xA9\xE5\xAE\xB6\"\n\t\t\"MostRecent\"\t\t\"0\"\n\t}\n}\n",
      // registry.vdf, deep and with duplicate keys
      "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n"
      "\t\t\t\t\"Steam\"\n\t\t\t\t{\n\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
      "\t\t\t\t\t\t\"pid\"\t\t\"1234\"\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"39734273\"\n"
      "\t\t\t\t\t\t\"ActiveUser\"\t\t\"0\"\n\t\t\t\t\t}\n\t\t\t\t\t\"language\"\t\t\"english\"\n"
      "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n",
      // appworkshop_221100.acf, comments and unquoted words
      "// written by hand\n\"AppWorkshop\"\n{\n\tappid\t221100\n\t\"WorkshopItemsInstalled\"\n\t{\n"
      "\t\t\"1559212036\"\n\t\t{\n\t\t\t\"size\"\t\t\"4521\"\n\t\t\t\"timeupdated\"\t\t\"1690000000\"\n"
      "\t\t}\n\t\t\"1559212036\"\n\t\t{\n\t\t\t\"size\"\t\t\"1\"\n\t\t}\n\t}\n"
      "\t\"WorkshopItemDetails\"\n\t{\n\t}\n}\n",
  };
  nlohmann::json ours = nlohmann::json::array();
  for (const std::string& doc : corpus) {
    auto tree = parse_vdf(doc);
    ASSERT_TRUE(tree.has_value()) << doc;
    ours.push_back(as_pairs(*tree->object()));
  }
  // Sending the documents as one JSON array carries their quotes and line feeds through standard
  // input intact. dump throws on invalid UTF-8, so new corpus entries must be valid.
  nlohmann::json input = corpus;
  // VDFDict together with merge_duplicate_keys=False keeps repeated keys apart; a plain dict would
  // hold one value per key and the lists would differ.
  const std::string script = R"(
import json, sys, vdf
def pairs(d):
    return [[k, pairs(v) if isinstance(v, vdf.VDFDict) else v] for k, v in d.items()]
docs = json.load(sys.stdin)
print(json.dumps([pairs(vdf.loads(d, mapper=vdf.VDFDict, merge_duplicate_keys=False)) for d in docs]))
)";
  const auto theirs =
      nlohmann::json::parse(testing::run_capture({"/usr/bin/python3", "-c", script}, input.dump()));
  // The loop indexes both arrays by the same number, so unequal sizes have to end the test here.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << corpus[i];
}

}  // namespace
}  // namespace kelo
