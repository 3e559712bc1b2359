#include "core/readiness.hpp"

#include <algorithm>

namespace kelo {

bool mods_list_matches(std::span<const std::string> a, std::span<const std::string> b, bool loose) {
  if (!loose) return std::ranges::equal(a, b);
  if (a.size() < b.size()) return false;
  if (b.empty()) return true;
  return std::ranges::equal(a.last(b.size()), b) || std::ranges::equal(a.first(b.size()), b);
}

}  // namespace kelo
