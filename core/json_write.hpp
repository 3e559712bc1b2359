// Writing JSON state files: two-space indentation, keys in the order they were set, one final
// line feed. Text that is not valid UTF-8 is written with U+FFFD, never as invalid JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kelo::json {

using Out = nlohmann::ordered_json;

// The pretty form of a state file.
std::string to_pretty_text(const Out& value);
// The compact form (one line), for events and request bodies.
std::string to_compact_text(const Out& value);

}  // namespace kelo::json
