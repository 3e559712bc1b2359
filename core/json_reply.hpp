// Command answers and events as compact JSON text. Their values carry outside text (paths, log
// lines, names, device labels) that need not be valid UTF-8; bytes that are not become U+FFFD,
// so the text is always valid JSON and writing it never throws.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kelo::json {

std::string to_compact_text(const nlohmann::json& value);

}  // namespace kelo::json
