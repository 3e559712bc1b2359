/*
 * Checks the small pointer document that names the current passport revision, and the addresses
 * derived from it. parse_pointer turns the bytes into a revision or an error, check_passport_url
 * decides whether a pointer address is acceptable, and passport_urls uses such an address and a
 * revision to name the passport and its signature.
 */
#include "core/pointer.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// The expectation holds either a revision or an error, so one comparison covers both outcomes.
struct PointerCase {
  std::string bytes;
  tl::expected<std::uint64_t, DocumentError> expected;
};

// The keys may come in either order and a final line feed is allowed, but a comma after the object
// is not. The schema must be the integer 1: the text "1" and the number 1.0 are both refused. An
// array is refused too, unlike the mods of a passport, which may be written that way.
TEST(ParsePointer, Table) {
  const PointerCase cases[] = {
      {R"({"schema": 1, "revision": 42})" "\n", 42u},
      {R"({"revision": 7, "schema": 1})", 7u},
      {R"({"schema": 1, "revision": 18446744073709551615})", 18446744073709551615ull},
      {R"({"schema": 2, "revision": 1})", tl::unexpected(DocumentError::bad_field("schema"))},
      {R"({"schema": "1", "revision": 1})", tl::unexpected(DocumentError::bad_field("schema"))},
      {R"({"schema": 1.0, "revision": 1})", tl::unexpected(DocumentError::bad_field("schema"))},
      {R"({"revision": 1})", tl::unexpected(DocumentError::bad_field("schema"))},
      {R"([1, 1])", tl::unexpected(DocumentError::bad_field("schema"))},
      {R"({"schema": 1})", tl::unexpected(DocumentError::bad_field("missing field `revision`"))},
      {R"({"schema": 1, "revision": 1, "note": "x"})",
       tl::unexpected(DocumentError::bad_field("unknown field `note`, expected `schema` or `revision`"))},
      {R"({"schema": 1, "revision": -1})",
       tl::unexpected(DocumentError::bad_field("invalid value: integer `-1`, expected u64"))},
      {R"({"schema": 1, "revision": 1},)", tl::unexpected(DocumentError::not_json())},
      {"", tl::unexpected(DocumentError::not_json())},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pointer(c.bytes), c.expected) << c.bytes;
}

TEST(ParsePointer, SizeLimitComesBeforeParsing) {
  const std::string head = R"({"schema": 1, "revision": 3})";
  // Trailing spaces fill the document up to exactly 1024 bytes without changing its meaning, so
  // one more space tests the size and nothing else.
  const std::string exact = head + std::string(1024 - head.size(), ' ');
  ASSERT_EQ(exact.size(), 1024u);
  EXPECT_EQ(parse_pointer(exact), 3u);
  EXPECT_EQ(parse_pointer(exact + " ").error(), DocumentError::too_large());
  // These bytes aren't valid JSON either, so getting too_large instead of not_json proves that the
  // size is checked first.
  EXPECT_EQ(parse_pointer(std::string(1025, '{')).error(), DocumentError::too_large());
}

struct UrlCase {
  std::string url;
  bool valid;
};

// The address needs a lower-case https scheme, a host and a file name at the end, with no query,
// fragment, space, backslash or byte outside printable ASCII.
TEST(CheckPassportUrl, Table) {
  const UrlCase cases[] = {
      {"https://data.example/servers/main/pointer.json", true},
      {"https://h/p", true},
      {"https://data.example/a/../pointer.json", true},  // earlier segments are not examined
      {"https://data.example", false},
      {"https:///pointer.json", false},
      {"https://data.example/", false},
      {"https://data.example/dir/", false},
      {"https://data.example/dir/.", false},
      {"https://data.example/dir/..", false},
      {"https://data.example/p.json?x=1", false},
      {"https://data.example/p.json#top", false},
      {"https://data.example/my file.json", false},
      {"https://data.example/p\\q.json", false},
      {"https://data.example/p\x7F.json", false},
      {"https://data.example/p\xC3\xA4.json", false},
      {"HTTPS://data.example/p.json", false},
      {"http://data.example/p.json", false},
      {"https:/", false},
      {"https://data.example/" + std::string(512 - 21, 'a'), true},
      {"https://data.example/" + std::string(513 - 21, 'a'), false},
  };
  for (const auto& c : cases) {
    const auto r = check_passport_url(c.url);
    EXPECT_EQ(r.has_value(), c.valid) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), DocumentError::bad_field("passport_url"));
    }
  }
}

// The last segment, pointer.json, is replaced and the directory before it is kept, so the three
// files must lie side by side.
TEST(PassportUrls, NamedByRevisionBesideThePointer) {
  const auto urls = passport_urls("https://data.example/servers/main/pointer.json", 42);
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(urls->passport, "https://data.example/servers/main/passport-42.json");
  EXPECT_EQ(urls->signature, "https://data.example/servers/main/passport-42.sig");

  // An address that names a directory has no segment to replace and gives the same error as
  // check_passport_url.
  EXPECT_EQ(passport_urls("https://data.example/dir/", 1).error(), DocumentError::bad_field("passport_url"));
}

}  // namespace
}  // namespace kelo
