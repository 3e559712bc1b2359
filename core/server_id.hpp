// Server ids and the other plain identifiers of the community's documents: ASCII letters, digits,
// "_" and "-" only, so that they can name files and address paths safely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

inline constexpr std::size_t max_server_id_bytes = 64;

// An ASCII letter or digit, "_" or "-".
bool is_id_char(char c);

// 1 to 64 characters, each `is_id_char`.
bool is_server_id(std::string_view id);

// "{id}.json" for a server id; nothing otherwise, so an id never names a path outside the
// passport directory.
std::optional<std::string> passport_file_name(std::string_view server_id);

}  // namespace kelo
