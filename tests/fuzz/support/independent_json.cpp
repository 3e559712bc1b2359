#include "tests/fuzz/support/independent_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace kelo::fuzz {

namespace {

// nlohmann-json skips a byte order mark before the value, which our reader refuses: such a text is
// not compared, like one holding a NUL byte (nlohmann-json takes that as the end of its input).
bool compared(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF");
}

}  // namespace

std::optional<nlohmann::json> independent_json(std::string_view text) {
  if (!compared(text)) return std::nullopt;
  std::vector<std::set<std::string>> open;  // the keys of every object being read
  bool repeated = false;
  auto value = nlohmann::json::parse(
      text,
      [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) open.emplace_back();
        if (event == E::object_end && !open.empty()) open.pop_back();
        if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        return true;
      },
      false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::optional<std::set<std::string>> repeated_outer_keys(std::string_view text) {
  if (!compared(text)) return std::nullopt;
  std::size_t level = 0;  // open objects and arrays
  std::set<std::string> seen, repeated;
  auto value = nlohmann::json::parse(
      text,
      [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start || event == E::array_start) ++level;
        if ((event == E::object_end || event == E::array_end) && level > 0) --level;
        if (event == E::key && level == 1 && !seen.insert(parsed.get<std::string>()).second) {
          repeated.insert(parsed.get<std::string>());
        }
        return true;
      },
      false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return repeated;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

}  // namespace kelo::fuzz
