/*
 * Reads two kinds of dotted version text and answers questions about them. Launcher versions go
 * through the strict parse_part into a three-number Version, which the minimum check compares in
 * order. Game versions go through the looser parse_game_version_part into a list of any length,
 * which compare_versions walks part by part. Both readers end in parse_digits, and one bad part
 * refuses the whole text. versions_match stays apart from all this and compares bytes.
 */
#include "core/version.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace kelo {
namespace {

// One or more decimal digits fitting in 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 the digit 5 still passes and gives exactly the 64-bit maximum, while 6
    // lowers the bound by one and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A part of a launcher version: no sign, no leading zero.
std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.size() > 1 && part[0] == '0') return std::nullopt;
  return parse_digits(part);
}

// A part of a game version: digits after an optional "+", leading zeros allowed.
std::optional<std::uint64_t> parse_game_version_part(std::string_view part) {
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  return parse_digits(part);
}

std::optional<std::vector<std::uint64_t>> parse_game_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    // Without a dot this takes the whole rest. An empty part, as in "1..2" or after the dot of
    // "1.", fails in parse_digits.
    const auto part = parse_game_version_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> numbers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::size_t dot = text.find('.', start);
    const bool last = i + 1 == numbers.size();
    // The last part runs to the end; a further dot makes a fourth part.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view part = text.substr(start, last ? std::string_view::npos : dot - start);
    const auto n = parse_part(part);
    if (!n) return std::nullopt;
    numbers[i] = *n;
    // After the last part dot is npos and the sum wraps to 0, but the loop ends before start is
    // read again.
    start = dot + 1;
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

std::optional<std::string> launcher_below_minimum(std::string_view launcher_version,
                                                  const std::optional<std::string>& minimum) {
  if (!minimum) return std::nullopt;
  const auto running = parse_version(launcher_version);
  const auto required = parse_version(*minimum);
  // An unreadable version on either side counts as below the minimum, so the check fails closed.
  if (!running || !required || *running < *required) return minimum;
  return std::nullopt;
}

bool versions_match(std::string_view client, std::string_view server) {
  if (client == server) return true;
  if (client.size() <= server.size()) return false;
  // The dot keeps a match on a part boundary: client "1.2.3" matches server "1.2", but "1.25" does
  // not. The size test above guarantees that the indexed character exists.
  return client.substr(0, server.size()) == server && client[server.size()] == '.';
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_game_version(a);
  const auto right = parse_game_version(b);
  if (!left || !right) return VersionOrder::Undecided;
  const std::size_t common = std::min(left->size(), right->size());
  for (std::size_t i = 0; i < common; ++i) {
    // The first differing part decides, whatever follows and however many parts each side has.
    if ((*left)[i] != (*right)[i]) return (*left)[i] > (*right)[i] ? VersionOrder::Newer : VersionOrder::Older;
  }
  return left->size() < right->size() ? VersionOrder::Older : VersionOrder::Undecided;
}

}  // namespace kelo
