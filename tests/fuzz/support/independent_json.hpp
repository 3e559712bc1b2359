// A second JSON reader for oracles: nlohmann-json, written apart from ours, reads the same text
// so that a target can check that a document means the same to both.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelo::fuzz {

// The value nlohmann-json reads from the whole text; none when it refuses the text, when any
// object in it repeats a key (readers may differ there by design), when the text holds a NUL
// byte (nlohmann-json takes one as the end of its input and ignores what follows) or begins with
// a byte order mark (which nlohmann-json skips and ours refuses).
std::optional<nlohmann::json> independent_json(std::string_view text);

// The keys that the outermost object of the text gives more than once, where nlohmann-json reads
// the text (repeated keys allowed; no NUL byte or byte order mark) and it is an object; none
// otherwise.
std::optional<std::set<std::string>> repeated_outer_keys(std::string_view text);

// A non-negative integer as nlohmann-json holds it: unsigned, or "-0", which it reads as a
// signed zero.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

}  // namespace kelo::fuzz
