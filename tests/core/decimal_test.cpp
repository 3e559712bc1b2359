/*
 * Checks that parse_u64_text reads whole decimal texts with an optional single plus, and refuses
 * signs, blanks and prefixes elsewhere.
 */
#include "core/decimal.hpp"

#include <limits>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(ParseU64, DecimalRule) {
  // 18446744073709551615 is the largest 64-bit value; one more gives nullopt instead of wrapping
  // to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},   {"+7", 7}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-1", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_u64_text(text), value) << text;
}

}  // namespace
}  // namespace kelo
