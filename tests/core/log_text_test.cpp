#include "core/log_text.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(LogTimestamp, IsUtcWithFixedWidths) {
  const struct {
    std::int64_t secs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-86400 * 400, "1970-01-01T00:00:00Z"},
      {1797313032, "2026-12-15T05:37:12Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp(c.secs), c.text) << c.secs;
}

TEST(MaskPasswordValues, HidesTheWholeValueOfEveryPasswordArgument) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"args: -connect=1.2.3.4 -password=hunter2 -name=x", "args: -connect=1.2.3.4 -password=*** -name=x"},
      // Blanks inside a password do not end it; the next argument does.
      {"-password=a b", "-password=***"},
      {"-password=a b c -name=x", "-password=*** -name=x"},
      {"-password=a\tb\xe3\x80\x80" "c  -port=1", "-password=***  -port=1"},
      // Quoted arguments end at their closing quote, escaped quotes included in the value.
      {"\"-password=a b\" \"-password=\"", "\"-password=***\" \"-password=***\""},
      {"[\"-password=a\\\"b c\", \"-name=x\"]", "[\"-password=***\", \"-name=x\"]"},
      {"\"-password=never closed\\\"", "\"-password=***"},
      // A quoted value goes with its quotes.
      {"-password=\"a b\" -name=x", "-password=*** -name=x"},
      {"-password=\"open", "-password=***"},
      {"-password=end", "-password=***"},
      {"-password=", "-password=***"},
      {"-PASSWORD=kept", "-PASSWORD=kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_values(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelo
