/*
 * Checks how clean_display_name prepares a name: control and invisible characters go, invalid
 * UTF-8 is replaced, outer blanks are trimmed and at most 64 characters stay, with nullopt when
 * nothing is left.
 */
#include "core/display_name.hpp"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(CleanDisplayName, Table) {
  const std::string seventy(70, 'n');
  // 64 letters take 128 bytes, so a limit counted in bytes would keep only half of them.
  std::string cyr64;
  for (int i = 0; i < 64; ++i) cyr64 += "\xD0\x96";  // Ж, two bytes each
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // Trimming must also follow the cut: 63 letters, a blank and b are 65 characters, and cutting to
  // 64 leaves the blank last.
  const Case cases[] = {
      {"plain", "Bo", "Bo"},
      {"blanks around", "  Bo  \t", "Bo"},
      {"only invisible and bidi", "\xE2\x80\x8B\xE2\x80\xAE\xEF\xBB\xBF\xE2\x81\xA6", std::nullopt},
      {"empty", "", std::nullopt},
      {"70 letters keep 64", seventy, std::string(64, 'n')},
      {"64 characters, not bytes", cyr64 + "\xD0\x96", cyr64},
      {"controls removed inside", "B\x01o\xC2\x85", "Bo"},
      {"invisible ones removed", "B\xC2\xAD" "o\xE3\x85\xA4\xF3\xA0\x80\x81", "Bo"},  // U+00AD, U+3164, U+E0001
      {"blank left at the cut is trimmed", std::string(63, 'a') + " b", std::string(63, 'a')},
      {"blank inside kept", "Big Bo", "Big Bo"},
      {"invisible before a blank", "\xE2\x80\x8B Bo", "Bo"},
      {"invalid UTF-8 replaced", "B\xFF", "B\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_name(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kelo
