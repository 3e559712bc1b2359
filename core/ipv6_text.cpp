#include "core/ipv6_text.hpp"

#include <cstddef>

namespace kelo {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four decimal numbers 0..255 separated by dots, no leading zeros, nothing else.
bool is_dotted_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && is_digit(s[i])) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    const std::size_t len = i - start;
    if (len == 0 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

// Counts the 16-bit groups of a colon-separated run without "::" (which may be empty).
// A dotted IPv4 tail is allowed only when `tail_allowed`, and counts as two groups.
// Returns -1 when the run is malformed.
int count_groups(std::string_view run, bool tail_allowed) {
  if (run.empty()) return 0;
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t end = run.find(':', i);
    const std::string_view group = run.substr(i, end == std::string_view::npos ? run.size() - i : end - i);
    if (end == std::string_view::npos && tail_allowed && group.find('.') != std::string_view::npos) {
      if (!is_dotted_ipv4(group)) return -1;
      return groups + 2;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group)
      if (!is_hex(c)) return -1;
    ++groups;
    if (end == std::string_view::npos) return groups;
    i = end + 1;
  }
}

}  // namespace

bool is_ipv6_text(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return count_groups(text, true) == 8;
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  const std::string_view head = text.substr(0, gap);
  const std::string_view tail = text.substr(gap + 2);
  const int before = count_groups(head, false);
  const int after = count_groups(tail, true);
  if (before < 0 || after < 0) return false;
  // "::" stands for at least one zero group.
  return before + after <= 7;
}

}  // namespace kelo
