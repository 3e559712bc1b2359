// The status lines of the Workshop helper process: the record separator 0x1E, "dzl", a blank,
// then one of the forms "ready", "item {id} {phase} {downloaded} {total}", "error {id}
// {result}", "fail {word}", "done".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/workshop_problem.hpp"

namespace kelo {

inline constexpr std::string_view helper_line_marker = "\x1e" "dzl ";


namespace helper {

struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Item {
  std::string id;  // decimal Workshop id, as written
  std::uint32_t phase = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Item&, const Item&) = default;
};
struct Error {
  std::string id;
  std::int32_t result = 0;
  friend bool operator==(const Error&, const Error&) = default;
};
// A fail line names its problem by a word only, so an item failure sent this way arrives as
// HelperFailed; single item failures travel as Error lines.
struct Fail {
  WorkshopProblem problem = workshop::HelperFailed{};
  friend bool operator==(const Fail&, const Fail&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};

}  // namespace helper

using HelperLine = std::variant<helper::Ready, helper::Item, helper::Error, helper::Fail, helper::Done>;

// A Workshop id: one or more ASCII digits whose value fits 64 bits; kept as written.
std::optional<std::string> parse_workshop_id(std::string_view text);

// The status line of `line`: the marker and its form, without the line feed. A fail line names
// an item failure "helper", as it has no room for the item.
std::string helper_line(const HelperLine& line);

// The status line that follows the first marker in `text`, or nothing.
std::optional<HelperLine> parse_helper_line(std::string_view text);

}  // namespace kelo
