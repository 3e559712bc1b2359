/*
 * Checks byte-string helpers that repair or validate UTF-8, trim white space, quote text for logs
 * and lower-case ASCII. Non-ASCII input is spelled in hex escapes, so the expected bytes do not
 * depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace kelo::text {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD in UTF-8. A sequence that begins well but is cut short costs one of these; ED A0 80
  // costs three, one for each byte.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xD0\x96\xF0\x9F\x98\x80", "\xD0\x96\xF0\x9F\x98\x80"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xE2\x82", r},                         // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xED\xA0\x80", r + r + r},             // a surrogate is not valid UTF-8
      {"\xC0\xAF", r + r},                     // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceCharacterAtTheEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\n\v\f\r key \r\n"), "key");
  EXPECT_EQ(trim_unicode_space("\xC2\x85\xC2\xA0key\xE3\x80\x80\xE2\x80\xA8"), "key");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8A" "a b" "\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80"), "a b");
  // Zero-width space (U+200B) is not white space.
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bkey"), "\xE2\x80\x8Bkey");
  EXPECT_EQ(trim_unicode_space("   "), "");
  // Trimming removes the blank but neither drops nor repairs the stray byte.
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
}

TEST(DebugQuote, EscapesLikeADebugRendering) {
  EXPECT_EQ(debug_quote("schema"), "\"schema\"");
  EXPECT_EQ(debug_quote("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(debug_quote(std::string("\x01", 1)), "\"\\u{1}\"");
  EXPECT_EQ(debug_quote("\xD0\x96"), "\"\xD0\x96\"");
}

TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("AbC\xD0\x96"), "abc\xD0\x96");
}

}  // namespace
}  // namespace kelo::text
