#include "core/json_message.hpp"

#include <array>

namespace kelo::json {

namespace {

// What the reader calls a found value ("integer `5`", "string \"x\"", "sequence"), reduced to its
// kind: the kinds that carry a value are followed by it after one space.
std::string_view kind_of(std::string_view found) {
  static constexpr std::array<std::string_view, 4> with_value = {"boolean", "integer", "floating point", "string"};
  for (std::string_view kind : with_value)
    if (found.starts_with(kind) && (found.size() == kind.size() || found[kind.size()] == ' ')) return kind;
  return found;  // "unit value", "sequence", "map": no value in them
}

}  // namespace

std::string message_without_values(std::string_view message) {
  // The expected part is the reader's own text and never holds ", expected "; what was found may
  // hold anything, so the last occurrence ends it.
  constexpr std::string_view expected = ", expected ";
  for (std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!message.starts_with(prefix)) continue;
    const auto end = message.rfind(expected);
    if (end == std::string_view::npos || end < prefix.size()) return std::string(prefix) + "a value";
    const std::string_view found = message.substr(prefix.size(), end - prefix.size());
    return std::string(prefix) + std::string(kind_of(found)) + std::string(message.substr(end));
  }
  constexpr std::string_view variant = "unknown variant `";
  if (message.starts_with(variant)) {
    for (std::string_view rest : {std::string_view("`, expected "), std::string_view("`, there are no variants")}) {
      const auto end = message.rfind(rest);
      if (end != std::string_view::npos && end >= variant.size() - 1)
        return "unknown variant" + std::string(message.substr(end + 1));
    }
    return "unknown variant";
  }
  return std::string(message);
}

}  // namespace kelo::json
