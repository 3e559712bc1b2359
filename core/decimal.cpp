/*
 * Reads an unsigned decimal number digit by digit, stopping with nothing at the first bad
 * character or overflow.
 */
#include "core/decimal.hpp"

#include <limits>

namespace kelo {

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently: for 18446744073709551616
    // the last digit 6 allows at most 1844674407370955160, and the value is already one more.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kelo
